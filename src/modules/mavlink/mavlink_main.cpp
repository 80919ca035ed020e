// The link object, its start-up, send loop, transmit path, rate control and forwarding.

#include "mavlink_main.h"

#include "mavlink_stream_table.h"

#include <kav_os/fs.h>
#include <kav_os/task.h>
#include <kav_os/termios.h>
#include <kav_os/time.h>
#include <kav_platform_common/cli.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <kav_platform_common/posix_string.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// One identity shared by all links. The constructor overwrites it from parameters, and write_frame
// stamps it on frames that carry no component id of their own.
mavlink_system_s mavlink_system{1, 1};

// A link's slot index is also its _instance_id. _instances_mutex guards the walks in
// forward_message, component_was_seen and signing_key_changed, and the claiming of a slot in
// register_instance.
Mavlink *Mavlink::_instances[MAVLINK_COMM_NUM_BUFFERS] {};
kav_mutex_t Mavlink::_instances_mutex = KAV_MUTEX_INITIALIZER;
std::atomic<int> Mavlink::_instance_count{0};
bool Mavlink::_boot_complete{false};
hrt_abstime Mavlink::_first_start_time{0};
// The event buffer and its subscription belong to the whole process, not to one link. The first
// link that gets through start-up creates them under _event_buffer_mutex, and later links reuse
// them.
events::EventBuffer *Mavlink::_event_buffer{nullptr};
vIDI::Subscription *Mavlink::_event_sub{nullptr};
uint16_t Mavlink::_event_sequence_offset{0};
kav_mutex_t Mavlink::_event_buffer_mutex = KAV_MUTEX_INITIALIZER;

namespace
{

// In bytes per second. The two loop delays below are in microseconds.
constexpr int MAX_DATA_RATE = 10000000;
constexpr unsigned MAIN_LOOP_DELAY_MIN = 1500;
constexpr unsigned MAIN_LOOP_DELAY_MAX = 10000;

// Indexed by mode number, so the order must match the mode enum. Entry 0 is null because the
// normal mode has no command-line word; a search by name has to start at 1, or strcmp would get a
// null pointer.
const char *const kModeArgs[MAVLINK_MODE_COUNT] = {
	nullptr, "custom", "onboard", "osd", "magic", "config", "iridium", "minimal", "extvision",
	"extvisionmin", "gimbal", "onboard_low_bandwidth", "uavionix", "low_bandwidth", "distance_sensor",
};

// Holds one entry more than there are modes: the last one, at index MAVLINK_MODE_COUNT, is what
// mode_name returns for a number outside the range, such as -1.
const char *const kModeNames[MAVLINK_MODE_COUNT + 1] = {
	"Normal", "Custom", "Onboard", "OSD", "Magic", "Config", "Iridium", "Minimal", "ExtVision",
	"ExtVisionMin", "Gimbal", "OnboardLowBandwidth", "uAvionix", "Low Bandwidth", "DistanceSensor", "Unknown",
};

// Accepts exact rates only. The -b option checks just the range 9600 to 3000000, so 100000 passes
// there and is turned down here when the port is opened.
bool supported_baudrate(int baud)
{
	static const int rates[] = {0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200,
				    38400, 57600, 115200, 230400, 460800, 500000, 921600, 1000000, 1500000, 2000000, 3000000
				   };

	for (int r : rates) {
		if (r == baud) {
			return true;
		}
	}

	return false;
}

} // namespace

const char *Mavlink::mode_name(int mode)
{
	return (mode >= 0 && mode < MAVLINK_MODE_COUNT) ? kModeNames[mode] : kModeNames[MAVLINK_MODE_COUNT];
}

Mavlink::Mavlink() : ModuleParams(nullptr), _receiver(this)
{
	kav_mutex_init(&_message_buffer_mutex, 0);
	kav_mutex_init(&_send_mutex, 0);
	kav_mutex_init(&_radio_status_mutex, 0);
	kav_mutex_init(&_shell_mutex, 0);
	_loop_perf = perf_alloc(PC_ELAPSED, "mavlink: tx run elapsed");
	_loop_interval_perf = perf_alloc(PC_INTERVAL, "mavlink: tx run interval");
	_send_byte_error_perf = perf_alloc(PC_COUNT, "mavlink: send_bytes error");
	_forwarding_error_perf = perf_alloc(PC_COUNT, "mavlink: forwarding error");
	update_parameters();

	// update_parameters must have run first, since it loads the values read here. Only 1 to 254 is
	// taken over; with 0 or 255 the identity stays as it was, which is 1 unless an earlier link
	// changed it.
	if (_param_mav_sys_id.get() > 0 && _param_mav_sys_id.get() < 255) {
		mavlink_system.sysid = uint8_t(_param_mav_sys_id.get());
	}

	if (_param_mav_comp_id.get() > 0 && _param_mav_comp_id.get() < 255) {
		mavlink_system.compid = uint8_t(_param_mav_comp_id.get());
	}

	// Static, so only the first link to be constructed sets it, and links started later leave it
	// alone.
	if (_first_start_time == 0) {
		_first_start_time = hrt_absolute_time();
	}
}

Mavlink::~Mavlink()
{
	// The task uses this object until it clears _task_running, so the destructor asks it to stop
	// and polls for up to 100 x 10 ms, one second, before it frees anything.
	if (_task_running) {
		request_stop();

		for (int i = 0; i < 100 && _task_running; ++i) {
			kav_usleep(10000);
		}
	}

	// Normally empty by now, because task_main deletes the streams on its way out. Streams remain
	// when task_main returned early, for example after the port could not be opened.
	while (_streams != nullptr) {
		MavlinkStream *s = _streams;
		_streams = s->next;
		delete s;
	}

	perf_free(_loop_perf);
	perf_free(_loop_interval_perf);
	perf_free(_send_byte_error_perf);
	perf_free(_forwarding_error_perf);
	delete[] _message_buffer;
	kav_mutex_destroy(&_message_buffer_mutex);
	kav_mutex_destroy(&_send_mutex);
	kav_mutex_destroy(&_radio_status_mutex);
	close_shell();
	kav_mutex_destroy(&_shell_mutex);
	delete _events;
}

// Runs in the constructor and again from the send loop after a parameter update, so a protocol
// change takes effect on a running link. Any protocol value other than 1 selects version 2.
void Mavlink::update_parameters()
{
	updateParams();
	set_protocol_version(_param_mav_proto_ver.get() == 1 ? 1 : 2);

	// The type is written back as 0 and stored, so the message is not repeated on the next update.
	if (_param_mav_type.get() >= 50) {
		_param_mav_type.set(0);
		_param_mav_type.commit_no_notification();
		KAV_ERR("MAV_TYPE parameter invalid, resetting to 0.");
	}
}

// _protocol_version is what gets reported in telemetry status; the channel flag is what makes the
// encoder write version 1 frames. Both have to change together, so set the version through this
// method.
void Mavlink::set_protocol_version(uint8_t version)
{
	_protocol_version = version;

	if (version == 1) {
		_channel.status().flags |= mav::STATUS_FLAG_OUT_MAVLINK1;

	} else {
		_channel.status().flags &= uint8_t(~mav::STATUS_FLAG_OUT_MAVLINK1);
	}
}

// Takes no lock itself: the caller must hold _instances_mutex, as task_main does. Returns null
// when no registered link uses the device.
Mavlink *Mavlink::get_instance_for_device(const char *device)
{
	for (Mavlink *inst : _instances) {
		if (inst != nullptr && strcmp(inst->_device_name, device) == 0) {
			return inst;
		}
	}

	return nullptr;
}

// Asks the receivers of the other links whether they have heard from a component. The calling link
// is left out; passing null for self asks every registered link.
bool Mavlink::component_was_seen(int system_id, int component_id, Mavlink *self)
{
	bool seen = false;
	kav_mutex_lock(&_instances_mutex);

	for (Mavlink *inst : _instances) {
		if (inst != nullptr && inst != self && inst->_receiver.component_was_seen(system_id, component_id)) {
			seen = true;
			break;
		}
	}

	kav_mutex_unlock(&_instances_mutex);
	return seen;
}

// Only raises a flag on the other links and touches none of their signing state from this thread.
// The calling link is skipped because the change was made through its own _sign_control.
void Mavlink::signing_key_changed(Mavlink *self)
{
	kav_mutex_lock(&_instances_mutex);

	for (Mavlink *inst : _instances) {
		if (inst != nullptr && inst != self) {
			inst->_signing_key_dirty = true;
		}
	}

	kav_mutex_unlock(&_instances_mutex);
}

// ---- transmit path ----

unsigned Mavlink::get_free_tx_buf()
{
	// Stays 0 when the port is closed or the query fails, so callers see a full buffer and drop
	// the frame instead of writing.
	int space = 0;

	if (_uart_fd < 0 || kav_ioctl(_uart_fd, KAV_FIONSPACE, (unsigned long)(uintptr_t)&space) < 0) {
		return 0;
	}

	// With automatic flow control, a nearly full buffer and no successful write for more than 500
	// ms suggest that nothing drives the CTS line, so hardware flow control is switched off. Once
	// that succeeds the mode is no longer AUTO, and the test cannot fire again.
	if (_flow_control_mode == FLOW_CONTROL_AUTO && space < 40 && _last_write_try_time != 0
	    && _last_write_success_time != _last_write_try_time
	    && hrt_elapsed_time(&_last_write_success_time) > 500000) {
		setup_flow_control(FLOW_CONTROL_OFF);
	}

	return unsigned(space);
}

bool Mavlink::send_message(uint32_t msgid, const void *payload, size_t len, int compid)
{
	return write_frame(msgid, payload, len, compid) > 0;
}

// Encodes one frame and writes it to the port, returning the number of bytes written or 0 if the
// frame was dropped. There is no retry and no queue: a frame that does not fit now is lost, and
// the caller learns it from the result.
size_t Mavlink::write_frame(uint32_t msgid, const void *payload, size_t len, int compid)
{
	// Held from encoding to writing, so frames from different threads cannot mix on the wire and
	// leave in the order in which they were encoded.
	kav_mutex_lock(&_send_mutex);
	uint8_t frame[mav::MAX_FRAME_LEN];
	// A negative compid means the system's own component id; zero or more lets a message go out in
	// the name of another component.
	const size_t n = _channel.encode(mavlink_system.sysid, compid >= 0 ? uint8_t(compid) : mavlink_system.compid,
					 msgid, payload, len, frame);
	size_t sent = 0;

	if (n > 0) {
		// start, bytes, finish: the frame leaves whole or not at all
		_last_write_try_time = hrt_absolute_time();
		_tx_buffer_low = get_free_tx_buf() < n;

		if (_tx_buffer_low) {
			_tstatus.tx_buffer_overruns++;
			// Dropped bytes count as errors. Once averaged in the send loop they lower
			// hardware_mult in update_rate_mult, which slows the streams down.
			_bytes_txerr += unsigned(n);

		} else if (_buf_fill + n > sizeof(_buf)) {
			// a frame of exactly the maximum length still fits
			perf_count(_send_byte_error_perf);

		} else {
			memcpy(_buf + _buf_fill, frame, n);
			_buf_fill += unsigned(n);
		}

		if (!_tx_buffer_low && _buf_fill > 0) {
			const kav_ssize_t written = kav_write(_uart_fd, _buf, _buf_fill);

			// A short write counts as a failure for the whole frame, since the receiver cannot use
			// part of one.
			if (written == kav_ssize_t(_buf_fill)) {
				_tstatus.tx_message_count++;
				_bytes_tx += _buf_fill;
				_last_write_success_time = _last_write_try_time;
				sent = _buf_fill;

			} else {
				_bytes_txerr += _buf_fill;
			}
		}

		// Cleared on success and on failure alike, so no bytes of a failed frame are put in front
		// of the next one.
		_buf_fill = 0;
	}

	kav_mutex_unlock(&_send_mutex);
	return sent;
}

// Writes a message that is already complete. serialize gets nothing but the message, so this
// link's channel state and the system's own ids are not applied to it. It takes the same send lock
// as write_frame to keep frames whole.
bool Mavlink::resend_message(const mav::message_s &msg)
{
	uint8_t frame[mav::MAX_FRAME_LEN];
	const size_t n = mav::Channel::serialize(msg, frame);
	kav_mutex_lock(&_send_mutex);
	bool sent = false;

	if (get_free_tx_buf() >= n) {
		sent = kav_write(_uart_fd, frame, n) == kav_ssize_t(n);

		if (sent) {
			_tstatus.tx_message_count++;
			_bytes_tx += unsigned(n);
		}

	} else {
		_tstatus.tx_buffer_overruns++;
		_bytes_txerr += unsigned(n);
	}

	kav_mutex_unlock(&_send_mutex);
	return sent;
}

// ---- forwarding ----

void Mavlink::forward_message(const mav::message_s &msg, Mavlink *source)
{
	// Cheap way out without the lock: with a single link there is nowhere to forward to.
	if (_instance_count < 2) {
		return;
	}

	int target_system = 0, target_component = 0;
	const mav::message_info_s *info = mav::message_info(msg.msgid);

	// A negative offset marks a message without that target field. An offset at or beyond the
	// received length also leaves the target at 0, which is correct because MAVLink 2 cuts
	// trailing zero bytes from the payload.
	if (info != nullptr) {
		if (info->target_system_ofs >= 0 && info->target_system_ofs < msg.len) {
			target_system = msg.payload[info->target_system_ofs];
		}

		if (info->target_component_ofs >= 0 && info->target_component_ofs < msg.len) {
			target_component = msg.payload[info->target_component_ofs];
		}
	}

	// Addressed to exactly this system and component, so it has reached its destination. A message
	// for another component of the same system still goes on.
	if (target_system == mavlink_system.sysid && target_component == mavlink_system.compid) {
		return;
	}

	// The setting of the link the heartbeat came in on decides, not that of the links it would go
	// out on.
	if (msg.msgid == mav::heartbeat_s::MSG_ID && source->_param_mav_hb_forw_en.get() == 0) {
		return;
	}

	if (msg.msgid == 390 && source->_mode == MAVLINK_MODE_LOW_BANDWIDTH) {
		return;   // ONBOARD_COMPUTER_STATUS stays off low-bandwidth links
	}

	kav_mutex_lock(&_instances_mutex);

	// The source is skipped so that a message is not echoed back. Each other link must have
	// forwarding on and have seen the target, which keeps traffic off links that do not lead to
	// it.
	for (Mavlink *inst : _instances) {
		if (inst != nullptr && inst != source && inst->_forwarding_on
		    && inst->_receiver.component_was_seen(target_system, target_component)) {
			inst->pass_message(msg);
		}
	}

	kav_mutex_unlock(&_instances_mutex);
}

// Called from the source link's thread, so it only queues the frame in this link's ring buffer;
// this link's own send loop writes it to the port. If the ring is missing or too full, the whole
// frame is dropped and counted.
void Mavlink::pass_message(const mav::message_s &msg)
{
	uint8_t frame[mav::MAX_FRAME_LEN];
	const unsigned n = unsigned(mav::Channel::serialize(msg, frame));
	kav_mutex_lock(&_message_buffer_mutex);

	if (_message_buffer == nullptr || _message_buffer_fill + n + 2 > MESSAGE_BUFFER_SIZE) {
		perf_count(_forwarding_error_perf);

	} else {
		// Each record is a two-byte length, low byte first, followed by the frame. A frame of 279
		// bytes is stored as 23, 1 and then its bytes, taking 281 in all. The send loop reads the
		// same layout back.
		const uint8_t len[2] = {uint8_t(n), uint8_t(n >> 8)};

		// The modulo is applied per byte, so a record, and even its length prefix, may wrap round
		// the end of the ring.
		for (unsigned i = 0; i < n + 2; ++i) {
			_message_buffer[(_message_buffer_head + _message_buffer_fill + i) % MESSAGE_BUFFER_SIZE] =
				i < 2 ? len[i] : frame[i - 2];
		}

		_message_buffer_fill += n + 2;
	}

	kav_mutex_unlock(&_message_buffer_mutex);
}

// Handles signing set-up itself and never forwards it, so a key is not passed on to other links.
// Other messages go to forward_message if this link forwards.
void Mavlink::handle_message(const mav::message_s &msg)
{
	if (msg.msgid == mav::setup_signing_s::MSG_ID) {
		vIDI::SubscriptionData<vehicle_status_s> status{ORB_ID(vehicle_status)};

		if (status.get().arming_state == vehicle_status_s::ARMING_STATE_ARMED) {
			send_statustext_critical("MAVLink signing: rejected while armed");
			return;
		}

		// with signing off, only the secure (USB) link may install a key
		if (!_sign_control.signing_on() && !_is_usb_uart) {
			send_statustext_critical("MAVLink signing: key only accepted over USB");
			return;
		}

		const int result = _sign_control.check_for_signing(msg);

		if (result == MavlinkSignControl::SIGNING_DISABLED) {
			send_statustext_info("MAVLink signing disabled");

		} else if (result == MavlinkSignControl::BLANK_KEY_REJECTED) {
			send_statustext_critical("MAVLink signing: blank key rejected");

		} else if (result == MavlinkSignControl::KEY_ACCEPTED) {
			send_statustext_info("MAVLink signing key accepted");
		}

		// Only these two results change the signing state; after a rejected key the other links
		// have nothing to pick up.
		if (result == MavlinkSignControl::KEY_ACCEPTED || result == MavlinkSignControl::SIGNING_DISABLED) {
			signing_key_changed(this);
		}

		return;
	}

	// The two gimbal device messages are forwarded even if this link has forwarding off. The
	// receiving link still needs it on, as forward_message checks.
	if (_forwarding_on || msg.msgid == mav::gimbal_device_attitude_status_s::MSG_ID
	    || msg.msgid == mav::gimbal_device_information_s::MSG_ID) {
		forward_message(msg, this);
	}
}

// ---- operator texts ----

void Mavlink::send_statustext_info(const char *text)
{
	// The text is passed as an argument, not as the format, so a percent sign in it is printed as
	// it stands.
	mavlink_vasprintf(_MSG_PRIO_INFO, &_mavlink_log_pub, "%s", text);
	KAV_INFO("%s", text);
}

void Mavlink::send_statustext_critical(const char *text)
{
	mavlink_vasprintf(_MSG_PRIO_CRITICAL, &_mavlink_log_pub, "%s", text);
	KAV_WARN("%s", text);
}

// ---- radio status and rate control ----

void Mavlink::update_radio_status(const radio_status_s &radio_status)
{
	// update_rate_mult reads and resets the same fields under this lock.
	kav_mutex_lock(&_radio_status_mutex);
	_rstatus = radio_status;
	_rstatus_time = hrt_absolute_time();
	_radio_status_available = true;

	if (_use_software_mav_throttling) {
		_radio_status_critical = radio_status.txbuf < 35;

		// Steers the multiplier by the radio's free buffer: a sharp cut below 25, a gentle one
		// from 25 to 34, no change from 35 to 50, and slow growth above 50. Three reports of 20 in
		// a row take 1.0 to 0.8, 0.64 and 0.512. The unchanged band keeps the rate from swinging
		// to and fro.
		if (radio_status.txbuf < 25) {
			_radio_status_mult *= 0.8f;

		} else if (radio_status.txbuf < 35) {
			_radio_status_mult *= 0.975f;

		} else if (radio_status.txbuf > 50) {
			_radio_status_mult *= 1.025f;
		}

		// The floor matters: growth is by multiplication, so a value that had sunk to 0 could
		// never recover.
		_radio_status_mult = fminf(fmaxf(_radio_status_mult, 0.01f), 1.f);
	}

	kav_mutex_unlock(&_radio_status_mutex);
}

// Works out the factor by which the streams are slowed down to fit the link. It takes the smaller
// of what the data rate allows and what the hardware or radio reports, and starts a new schedule
// epoch when the result changes.
void Mavlink::update_rate_mult()
{
	// the streams' sums are worked out again only when a stream's size or interval, or the list, changed
	bool changed = !_stream_loads_valid;
	const uint32_t nodes = vIDI::Manager::nodes_created();
	const uint32_t adverts = vIDI::Manager::advertisement_changes();

	// Short path: as long as no node was created and no advertisement changed, only the streams
	// noted in _sizes_to_ask are asked for their size, not the whole list.
	if (_size_plan_valid && nodes == _size_plan_nodes && adverts == _size_plan_adverts) {
		// the other streams' sizes follow the advertisements, which did not change: only these can differ
		for (unsigned i = 0; i < _sizes_to_ask_count; i++) {
			MavlinkStream *s = _sizes_to_ask[i];
			changed |= s->record_load(s->get_interval() > 0 ? s->get_size() : 0);
		}

	} else {
		unsigned n = 0;
		bool fits = true;

		for (MavlinkStream *s = _streams; s != nullptr; s = s->next) {
			changed |= s->record_load(s->get_interval() > 0 ? s->get_size() : 0);

			if (!s->size_follows_advertisement()) {
				if (n < SIZES_TO_ASK_MAX) {
					_sizes_to_ask[n++] = s;

				} else {
					fits = false;
				}
			}
		}

		_sizes_to_ask_count = n;
		_size_plan_nodes = nodes;
		_size_plan_adverts = adverts;
		// If more than SIZES_TO_ASK_MAX streams need asking, the plan stays invalid and every pass
		// walks the whole list: slower, but no stream is missed.
		_size_plan_valid = fits;
	}

	if (changed) {
		float const_rate = 0.f, rate = 0.f;

		for (MavlinkStream *s = _streams; s != nullptr; s = s->next) {
			if (s->get_interval() > 0) {
				// Bytes per second: a 50 byte message at an interval of 100000 us adds 500.
				// Streams with an interval of 0 or below have no fixed rate and are left out.
				const float load = float(s->load_size()) * 1000000.f / float(s->get_interval());
				(s->const_rate() ? const_rate : rate) += load;
			}
		}

		_const_rate_load = const_rate;
		_rate_load = rate;
		_stream_loads_valid = true;
	}

	// Constant-rate streams are paid for first and the rest share what is left. With a data rate
	// of 5760, no log share, 500 constant and 10000 wanted, the factor is (5760 - 500) / 10000 =
	// 0.526. If the constant load exceeds the budget the result is negative, and the lower limit
	// further down catches it.
	const float const_rate = _const_rate_load, rate = _rate_load;

	// the log stream's share of the data rate is not the other streams'
	float bandwidth_mult = rate > 0.f ? (float(_datarate) * (1.f - ruzi_rate_share()) - const_rate) / rate : 1.f;

	// While parameters are being sent, the streams on a low-bandwidth link get at most a quarter
	// of their rate, which leaves room for the transfer.
	if (_mode == MAVLINK_MODE_LOW_BANDWIDTH && _sending_parameters) {
		bandwidth_mult = fminf(bandwidth_mult, 0.25f);
	}

	if (_flow_control_mode == FLOW_CONTROL_OFF) {
		bandwidth_mult = fminf(bandwidth_mult, 1.f);
	}

	float hardware_mult = 1.f;
	bool timed_out = false;
	kav_mutex_lock(&_radio_status_mutex);

	// Measured losses take precedence unless the radio reports a critically low buffer: 900 B/s
	// sent and 100 B/s lost give 0.9. Otherwise the multiplier kept by update_radio_status is
	// used.
	if (_tstatus.tx_error_rate_avg > 0.f && !_radio_status_critical) {
		hardware_mult = _tstatus.tx_rate_avg / (_tstatus.tx_error_rate_avg + _tstatus.tx_rate_avg);

	} else if (_radio_status_available) {
		// The parameter is in seconds. Without fresh reports the last multiplier would hold the
		// link down for good, so a timeout puts it back to 1.
		if (hrt_elapsed_time(&_rstatus_time) > hrt_abstime(_param_mav_radio_timeout.get()) * 1000000) {
			_radio_status_available = false;

			if (_use_software_mav_throttling) {
				_radio_status_critical = false;
				_radio_status_mult = 1.f;
				timed_out = true;
			}
		}

		hardware_mult = _radio_status_mult;
	}

	kav_mutex_unlock(&_radio_status_mutex);

	// Logged after the radio lock is released, so a slow console cannot hold up
	// update_radio_status.
	if (timed_out) {
		KAV_ERR("instance %d: RADIO_STATUS timeout", _instance_id);
	}

	// Never below 0.05, so the streams keep trickling even on a badly overloaded link, and never
	// above 1, so spare bandwidth does not push a stream past its configured rate.
	const float rate_mult = fminf(fmaxf(fminf(bandwidth_mult, hardware_mult), 0.05f), 1.f);

	// Compares the bits, so even the smallest change starts a new epoch and an unchanged factor
	// leaves the schedule alone.
	if (memcmp(&rate_mult, &_rate_mult, sizeof(rate_mult)) != 0) {
		_rate_mult = rate_mult;
		next_schedule_epoch();
	}
}

// ---- streams ----

int Mavlink::configure_stream(const char *stream_name, float rate)
{
	// Also needed for memory safety: _sizes_to_ask holds plain pointers into the list, and one to
	// a deleted stream would be used in the next pass if the plan were kept.
	_size_plan_valid = false;   // the list or an interval changes
	int interval = 0;

	// Turns a rate in Hz into an interval in microseconds, so 20 Hz becomes 50000. A negative rate
	// becomes -1, and a rate of 0 leaves 0, which removes a stream that is already in the list.
	if (rate > 0.000001f) {
		interval = int(1000000.f / rate);

	} else if (rate < 0.f) {
		interval = -1;
	}

	MavlinkStream *prev = nullptr;

	for (MavlinkStream *s = _streams; s != nullptr; prev = s, s = s->next) {
		if (strcmp(stream_name, s->get_name()) == 0) {
			if (interval != 0) {
				s->set_interval(interval);

			} else {
				(prev ? prev->next : _streams) = s->next;
				delete s;
				// A removed stream can no longer report a changed load, so the sums have to be
				// marked stale by hand.
				_stream_loads_valid = false;
			}

			return 0;
		}
	}

	if (stream_table_has(stream_name) && !stream_is_built(stream_name)) {
		return 0;   // a catalogued message this image does not produce yet
	}

	MavlinkStream *stream = create_mavlink_stream(stream_name, this);

	if (stream == nullptr) {
		KAV_WARN("stream %s not found", stream_name);
		return -1;
	}

	stream->set_interval(interval);
	// New streams go to the end, so the loop serves them in the order in which they were
	// configured.
	MavlinkStream **tail = &_streams;

	while (*tail != nullptr) {
		tail = &(*tail)->next;
	}

	*tail = stream;
	return 0;
}

// Hands a request to the link's task through a single slot and blocks until the task has served it
// or is stopping. Calling it from the link's own task would wait for itself.
void Mavlink::configure_stream_threadsafe(const char *stream_name, float rate)
{
	if (_task_should_exit) {
		return;
	}

	while (_subscribe_to_stream != nullptr) {
		if (_task_should_exit || !_task_running) {
			return;
		}

		kav_usleep(5000);
	}

	// The copy belongs to this thread, which also frees it; the task only clears the slot. Its
	// address is unique, so comparing pointers tells this request from another one for the same
	// stream.
	char *name = strdup(stream_name);

	if (name == nullptr) {
		KAV_ERR("stream allocation failed");
		return;
	}

	// The rate must be stored before the name, because a name in the slot is the signal on which
	// the task reads both.
	_subscribe_to_stream_rate = rate;
	_subscribe_to_stream = name;

	// a stopping link joins this thread without serving the slot: give up then
	while (_subscribe_to_stream == name && _task_running && !_task_should_exit) {
		kav_usleep(5000);
	}

	const char *mine = name;
	// Clears the slot only if it still holds this request; one placed by another thread in the
	// meantime stays.
	_subscribe_to_stream.compare_exchange_strong(mine, nullptr);   // still pending when the task ended
	free(name);
}

void Mavlink::check_requested_subscriptions()
{
	const char *name = _subscribe_to_stream;

	if (name == nullptr) {
		return;
	}

	// A rate below -1.5, such as -2, asks for the mode's default, while -1 goes on to
	// configure_stream as an ordinary negative rate.
	if (_subscribe_to_stream_rate < -1.5f) {
		if (configure_streams_to_default(name) != 0) {
			KAV_ERR("setting stream %s to default failed", name);
		}

	} else if (configure_stream(name, _subscribe_to_stream_rate) != 0) {
		KAV_ERR("stream %s on device %s not found", name, _device_name);
	}

	// Releases the caller waiting in configure_stream_threadsafe, which then frees the name. The
	// name must not be used after this.
	_subscribe_to_stream = nullptr;
}

// Applies the mode's table to all streams, or to one if a name is given. A failing stream does not
// stop the others; the last error is returned.
int Mavlink::configure_streams_to_default(const char *configure_single_stream)
{
	const default_stream_s *table = nullptr;
	const unsigned count = default_streams_of_mode(_mode, &table);

	// Custom and magic modes may have no table and then start without default streams. For any
	// other mode a missing table is an error.
	if (table == nullptr && _mode != MAVLINK_MODE_CUSTOM && _mode != MAVLINK_MODE_MAGIC) {
		return -1;
	}

	int result = 0;
	bool matched = false;

	for (unsigned i = 0; i < count; ++i) {
		const char *name = table[i].name;
		const float rate = table[i].rate < 0.f && table[i].rate > -1.5f ? -1.f : table[i].rate;

		if (configure_single_stream == nullptr || strcmp(configure_single_stream, name) == 0) {
			// In Iridium mode the frequency from the -F option replaces every rate in the table.
			const int r = configure_stream(name, _mode == MAVLINK_MODE_IRIDIUM ? _high_latency_freq : rate);

			if (r != 0) {
				result = r;
			}

			matched = true;
		}
	}

	// A stream that is not in the mode's table is off by default, so it is removed. HEARTBEAT is
	// spared because task_main adds it apart from the tables.
	if (configure_single_stream != nullptr && !matched && strcmp(configure_single_stream, "HEARTBEAT") != 0) {
		return configure_stream(configure_single_stream, 0.f);
	}

	return result;
}

// ---- acknowledgements and status ----

void Mavlink::handle_and_get_current_command_ack()
{
	vehicle_command_ack_s ack;

	// Checks for room before taking an acknowledgement, so that with a full buffer it stays in the
	// subscription for a later pass.
	while (_vehicle_command_ack_sub.updated() && get_free_tx_buf() > 21) {
		const uint32_t before = _vehicle_command_ack_sub.get_last_generation();

		if (!_vehicle_command_ack_sub.update(&ack)) {
			break;
		}

		// The generation goes up by one per publication, so a larger step means that
		// acknowledgements were overwritten before they were read.
		if (_vehicle_command_ack_sub.get_last_generation() != before + 1) {
			KAV_ERR("vehicle_command_ack lost, generation %u -> %u", unsigned(before),
				unsigned(_vehicle_command_ack_sub.get_last_generation()));
		}

		// Drops acknowledgements that came from outside, since they are not this system's to
		// report, and those for a target this link has never heard from.
		if (ack.from_external || ack.command > 65536 || ack.target_component >= 1000
		    || !_receiver.component_was_seen(ack.target_system, ack.target_component)) {
			continue;
		}

		handle_ruzi_command_ack(ack);

		// Comes after handle_ruzi_command_ack, which still sees the acknowledgement. An Iridium
		// link takes it off the queue but does not spend air time on it.
		if (_mode == MAVLINK_MODE_IRIDIUM) {
			continue;
		}

		mav::command_ack_s msg{};
		msg.command = uint16_t(ack.command);
		msg.result = ack.result;
		msg.progress = ack.result_param1;
		msg.result_param2 = ack.result_param2;
		msg.target_system = ack.target_system;
		msg.target_component = uint8_t(ack.target_component);
		send(msg);
	}
}

void Mavlink::set_transmitting(bool on, bool by_command)
{
	char text[96];
	snprintf(text, sizeof(text), "%s transmitting with IRIDIUM mavlink on device %s%s\t", on ? "Enable" : "Disable",
		 _device_name, by_command ? " by command" : "");
	send_statustext_info(text);
	static constexpr events::LogLevels levels{events::LogLevel::Info, events::LogLevelInternal::Info};
	const uint32_t id = by_command ? (on ? events::ID("mavlink_iridium_enable_cmd") : events::ID("mavlink_iridium_disable_cmd"))
			    : (on ? events::ID("mavlink_iridium_enable") : events::ID("mavlink_iridium_disable"));
	events::send(id, levels, "Enable or disable transmitting with IRIDIUM mavlink on instance {1}", int8_t(_instance_id));
	_transmitting_enabled = on;
}

void Mavlink::handle_status()
{
	vehicle_status_s status;

	if (!_vehicle_status_sub.update(&status)) {
		return;
	}

	// Needs both simulation switched on and a data rate above 5000 B/s, so slow links never count
	// as HIL links.
	_hil_enabled = status.hil_state == vehicle_status_s::HIL_STATE_ON && _datarate > 5000;

	if (_mode != MAVLINK_MODE_IRIDIUM) {
		return;
	}

	// An Iridium link falls silent once the normal ground connection is back, even if it was
	// enabled by command. It also does so when the high-latency link itself is lost, but only
	// after its first message has gone out and if nobody commanded it on.
	if (_transmitting_enabled && (!status.gcs_connection_lost || (status.high_latency_data_link_lost
				      && !_transmitting_enabled_commanded && _first_heartbeat_sent))) {
		set_transmitting(false, false);

	} else if (!_transmitting_enabled && status.gcs_connection_lost && !status.high_latency_data_link_lost) {
		set_transmitting(true, false);
	}
}

void Mavlink::handle_commands()
{
	vehicle_command_s cmd;

	if (_mode == MAVLINK_MODE_IRIDIUM) {
		// At most eight commands per pass, so a burst cannot stall the send loop. The rest wait
		// for the next pass.
		for (int i = 0; i < 8 && _vehicle_command_sub.updated(); ++i) {
			const uint32_t before = _vehicle_command_sub.get_last_generation();

			if (!_vehicle_command_sub.update(&cmd)) {
				break;
			}

			if (_vehicle_command_sub.get_last_generation() != before + 1) {
				KAV_ERR("vehicle_command lost, generation %u -> %u", unsigned(before),
					unsigned(_vehicle_command_sub.get_last_generation()));
			}

			if (cmd.command != 2600) {   // CONTROL_HIGH_LATENCY
				continue;
			}

			const bool on = cmd.param1 > 0.5f;

			if (on != _transmitting_enabled) {
				set_transmitting(on, true);
			}

			// Remembered even if the state did not change, because handle_status does not switch
			// off a commanded link for losing the high-latency connection.
			_transmitting_enabled_commanded = on;
			vehicle_command_ack_s ack{};
			ack.timestamp = cmd.timestamp;
			ack.command = cmd.command;
			ack.result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
			ack.target_system = cmd.source_system;
			ack.target_component = cmd.source_component;
			// Inverted on purpose: the answer to an external command counts as internal, so
			// handle_and_get_current_command_ack sends it out, while the answer to an internal
			// command is skipped there.
			ack.from_external = !cmd.from_external;
			_vehicle_command_ack_pub.publish(ack);
		}
	}

	if (_gimbal_v1_command_sub.update(&cmd)) {
		mav::command_long_s msg{};
		msg.param1 = cmd.param1;
		msg.param2 = cmd.param2;
		msg.param3 = cmd.param3;
		msg.param4 = cmd.param4;
		msg.param5 = float(cmd.param5);
		msg.param6 = float(cmd.param6);
		msg.param7 = cmd.param7;
		msg.command = uint16_t(cmd.command);
		msg.target_system = cmd.target_system;
		msg.target_component = cmd.target_component;
		send(msg);
	}
}

// Runs in every transmitting pass but returns at once unless the parameter is set. When it is, the
// whole send loop stands still for about 3 seconds of waiting.
void Mavlink::configure_sik_radio()
{
	const int32_t id = _param_sik_radio_id.get();

	if (_uart_fd < 0 || id == 0) {
		return;
	}

	auto say = [this](const char *text, unsigned wait_us) {
		kav_write(_uart_fd, text, strlen(text));
		kav_usleep(wait_us);
	};
	// The radio takes +++ as the switch to command mode only if the line is silent before and
	// after it, hence a pause of 1.2 s on both sides.
	kav_usleep(1200000);
	say("+++", 1200000);

	// A positive value is written as the network id, so 25 sends ATS3=25. A negative one restores
	// the radio's factory settings instead.
	if (id > 0) {
		char line[24];
		snprintf(line, sizeof(line), "ATS3=%lu\r\n", (unsigned long)id);
		say(line, 200000);

	} else {
		say("AT&F\r\n", 200000);
	}

	say("AT&W\r\n", 200000);
	say("ATZ\r\n", 200000);
	// Back to 0 and stored, otherwise the next pass, or the next start, would configure the radio
	// again.
	_param_sik_radio_id.set(0);
	_param_sik_radio_id.commit_no_notification();
}

void Mavlink::publish_telemetry_status()
{
	_tstatus.mode = uint8_t(_mode);
	_tstatus.data_rate = float(_datarate);
	_tstatus.rate_multiplier = _rate_mult;
	_tstatus.flow_control = _flow_control_mode != FLOW_CONTROL_OFF;
	_tstatus.ftp = _ftp_on;
	_tstatus.forwarding = _forwarding_on;
	_tstatus.mavlink_v2 = _protocol_version == 2;
	unsigned streams = 0;

	for (MavlinkStream *s = _streams; s != nullptr; s = s->next) {
		streams++;
	}

	_tstatus.streams = uint8_t(streams);
	_tstatus.timestamp = hrt_absolute_time();
	_telemetry_status_pub.publish(_tstatus);
	_tstatus_updated = false;
	_last_telemetry_publish = _tstatus.timestamp;
}

// ---- start-up ----

int Mavlink::setup_flow_control(FLOW_CONTROL_MODE mode)
{
	kav_termios t{};

	if (kav_tcgetattr(_uart_fd, &t) < 0) {
		return -1;
	}

	if (mode == FLOW_CONTROL_OFF) {
		t.c_cflag &= ~KAV_CRTSCTS;

	} else {
		t.c_cflag |= KAV_CRTSCTS;
	}

	if (kav_tcsetattr(_uart_fd, KAV_TCSANOW, &t) < 0) {
		if (mode != FLOW_CONTROL_AUTO) {
			KAV_WARN("hardware flow control not supported");
		}

		return -1;
	}

	// Updated only once the port has accepted the setting, so the field describes what is really
	// in force.
	_flow_control_mode = mode;
	return 0;
}

int Mavlink::open_uart(int baud, const char *device, FLOW_CONTROL_MODE flow_control)
{
	if (!supported_baudrate(baud)) {
		KAV_ERR("Unsupported baudrate: %d\n\tsupported examples:\n\t9600, 19200, 38400, 57600\t\n115200\n230400\n"
			"460800\n500000\n921600\n1000000\n", baud);
		return -EINVAL;
	}

	const int fd = kav_open(device, KAV_O_RDWR);

	if (fd < 0) {
		return fd;
	}

	// The Iridium device is used as it was opened: no baud rate or flow control is set on it.
	if (_mode == MAVLINK_MODE_IRIDIUM) {
		_uart_fd = fd;
		return fd;
	}

	kav_termios t{};
	int ret = kav_tcgetattr(fd, &t);

	if (ret < 0) {
		KAV_ERR("ERR GET CONF %s: %d\n", device, ret);
		kav_close(fd);
		return -1;
	}

	// With this flag on, the driver would put a carriage return before every byte of value 10 and
	// corrupt binary frames.
	t.c_oflag &= ~KAV_ONLCR;

	if (kav_cfsetispeed(&t, kav_speed_t(baud)) < 0 || kav_cfsetospeed(&t, kav_speed_t(baud)) < 0) {
		KAV_ERR("ERR SET BAUD %s: %d\n", device, ret);
		kav_close(fd);
		return -1;
	}

	if (kav_tcsetattr(fd, KAV_TCSANOW, &t) < 0) {
		KAV_WARN("ERR SET CONF %s\n", device);
		kav_close(fd);
		return -1;
	}

	// Stored only when the port is fully configured, and before setup_flow_control, which works on
	// this field. A refused flow control setting does not fail the opening.
	_uart_fd = fd;
	setup_flow_control(flow_control);
	return fd;
}

// Goes on after a bad option, so one start attempt reports all the mistakes, and returns -1 at the
// end if there were any.
int Mavlink::parse_options(int argc, char *argv[])
{
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;
	bool err_flag = false;
	int temp_int = 0;
	float temp_float = 0.f;

	while ((ch = kav_getopt(argc, argv, "b:r:d:n:u:o:m:t:c:F:fswxzZp", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'b':
			if (kav_get_parameter_value(myoptarg, temp_int) != 0) {
				KAV_ERR("baudrate parsing failed");
				err_flag = true;

			} else if (temp_int < 9600 || temp_int > 3000000) {
				KAV_ERR("invalid baud rate '%s'", myoptarg);
				err_flag = true;

			} else {
				_baudrate = temp_int;
			}

			break;

		case 'r':
			if (kav_get_parameter_value(myoptarg, temp_int) != 0) {
				KAV_ERR("datarate parsing failed");
				err_flag = true;

			} else if (temp_int < 0 || temp_int > MAX_DATA_RATE) {
				KAV_ERR("invalid data rate '%s'", myoptarg);
				err_flag = true;

			} else {
				_datarate = temp_int;
				// Lets task_main tell a rate chosen by the user from the default, which it
				// replaces on USB.
				_datarate_given = true;
			}

			break;

		case 'd':
			// Keeps the pointer into argv, so the arguments must stay valid for as long as the
			// link exists.
			_device_name = myoptarg;

			if (!kav_driver_exists(_device_name)) {
				KAV_ERR("Device %s does not exist", _device_name);
				err_flag = true;
			}

			break;

		case 'n':
			break;   // interface name: no transport here uses it

		case 'm': {
				int mode = -1;

				for (int i = 1; i < MAVLINK_MODE_COUNT; ++i) {
					if (strcmp(myoptarg, kModeArgs[i]) == 0) {
						mode = i;
					}
				}

				if (strcmp(myoptarg, "camera") == 0) {
					mode = MAVLINK_MODE_ONBOARD;
				}

				// A mode that matches no name may be given as a number: 2 is the same as onboard.
				// Normal mode can be named in no other way than as 0.
				if (mode < 0 && kav_get_parameter_value(myoptarg, temp_int) == 0 && temp_int >= 0
				    && temp_int < MAVLINK_MODE_COUNT) {
					mode = temp_int;
				}

				if (mode < 0) {
					KAV_ERR("invalid mode");
					err_flag = true;

				} else {
					_mode = MAVLINK_MODE(mode);

					if (_mode == MAVLINK_MODE_IRIDIUM) {
						_tstatus.type = telemetry_status_s::LINK_TYPE_IRIDIUM;
					}
				}

				break;
			}

		case 'F':
			if (kav_get_parameter_value(myoptarg, temp_float) != 0) {
				KAV_ERR("iridium mode frequency parsing failed");
				err_flag = true;

			} else if (temp_float < 0.f) {
				KAV_ERR("Invalid value for iridium mode frequency.");
				err_flag = true;

			} else {
				_high_latency_freq = temp_float;
			}

			break;

		case 'f': _forwarding_on = true; break;

		case 's': _use_software_mav_throttling = true; break;

		case 'w': _wait_to_transmit = true; break;

		case 'x': _ftp_on = true; break;

		case 'z': _flow_control_requested = FLOW_CONTROL_ON; break;

		case 'Z': _flow_control_requested = FLOW_CONTROL_OFF; break;

		case 'u':
		case 'o':
		case 't':
		case 'p':
			KAV_ERR("UDP options not supported on this platform");
			err_flag = true;
			break;

		default:
			err_flag = true;
			break;
		}
	}

	return err_flag ? -1 : 0;
}

// Takes the first free slot. Everything that uses _instance_id, such as the signing set-up and the
// thread name, has to come after this.
bool Mavlink::register_instance()
{
	kav_mutex_lock(&_instances_mutex);
	bool ok = false;

	for (int i = 0; i < MAVLINK_COMM_NUM_BUFFERS; ++i) {
		if (_instances[i] == nullptr) {
			_instances[i] = this;
			_instance_id = i;
			_instance_count++;
			ok = true;
			break;
		}
	}

	kav_mutex_unlock(&_instances_mutex);

	if (!ok) {
		KAV_ERR("no instances available");
	}

	return ok;
}

int Mavlink::task_main(int argc, char *argv[])
{
	if (parse_options(argc, argv) != 0) {
		usage();
		return 1;
	}

	// USB ports are recognised by their device name. The baud rate given is overridden and
	// forwarding and file transfer are switched on, whatever the options said.
	if (strncmp(_device_name, "/dev/ttyACM", 11) == 0) {
		if (!_datarate_given) {
			_datarate = 100000;
		}

		_baudrate = 2000000;
		_is_usb_uart = true;
		_forwarding_on = true;
		_ftp_on = true;
		_tstatus.type = telemetry_status_s::LINK_TYPE_USB;
	}

	// The parser accepts only numbers below this one, so the value means that no mode was chosen.
	if (_mode == MAVLINK_MODE_COUNT) {
		_mode = MAVLINK_MODE_NORMAL;
	}

	// Ten bits go over the line per byte, so baud / 20 is half of what it can carry: 57600 baud
	// gives 2880 B/s.
	if (_datarate == 0) {
		_datarate = _baudrate / 20;
	}

	if (_datarate > MAX_DATA_RATE) {
		_datarate = MAX_DATA_RATE;
	}

	// a USB port takes bytes as fast as they come: the data rate paces the bulk transfers there
	_bulk_budget.set_rate(_is_usb_uart ? unsigned(_datarate) : 0);

	kav_mutex_lock(&_instances_mutex);
	const bool taken = get_instance_for_device(_device_name) != nullptr;
	kav_mutex_unlock(&_instances_mutex);

	if (taken) {
		KAV_ERR("%s already running", _device_name);
		return 1;
	}

	KAV_INFO("mode: %s, data rate: %d B/s on %s @ %dB", mode_name(_mode), _datarate, _device_name, _baudrate);

	if (!register_instance()) {
		return 1;
	}

	char name[24];
	snprintf(name, sizeof(name), "mavlink_if%d", _instance_id);
	kav_pthread_setname(name);
	// The callback captures nothing and gets only the channel status, so it finds its link by
	// comparing link_id with the instance id that was passed to start.
	_sign_control.start(_instance_id, &_channel.status(), [](const mav::channel_status_s * status, uint32_t msgid) {
		for (Mavlink *inst : _instances) {
			if (inst != nullptr && status->signing != nullptr && inst->_instance_id == status->signing->link_id) {
				return inst->_sign_control.accept_unsigned(msgid);
			}
		}

		return false;
	});

	if (_forwarding_on) {
		_message_buffer = new (std::nothrow) uint8_t[MESSAGE_BUFFER_SIZE];

		if (_message_buffer == nullptr) {
			KAV_ERR("msg buf alloc fail");
			return 1;
		}
	}

	_transmitting_enabled = true;
	// Only an Iridium link starts uncommanded, which lets handle_status silence it by itself
	// later.
	_transmitting_enabled_commanded = _mode != MAVLINK_MODE_IRIDIUM;

	// Added before the mode's own streams, so they stand at the head of the list and are served
	// first in each pass.
	if (_mode != MAVLINK_MODE_IRIDIUM) {
		configure_stream("HEARTBEAT", 1.f);
		configure_stream("STATUSTEXT", 20.f);
		configure_stream("COMMAND_LONG", -1.f);
	}

	if (configure_streams_to_default() != 0) {
		KAV_ERR("configure_streams_to_default() failed");
	}

	// Time to send 10 bytes at the data rate, kept between 1500 and 10000 us: 5760 B/s gives 1736
	// us, while 100000 B/s gives 100 and is raised to 1500.
	unsigned delay = unsigned(10000000.0 / double(_datarate > 0 ? _datarate : 1));
	_main_loop_delay = delay < MAIN_LOOP_DELAY_MIN ? MAIN_LOOP_DELAY_MIN : (delay > MAIN_LOOP_DELAY_MAX ?
			   MAIN_LOOP_DELAY_MAX : delay);
	next_schedule_epoch();

	// Three attempts one second apart, as the device may not be ready at once.
	for (int attempt = 1; _uart_fd < 0; ++attempt) {
		if (open_uart(_baudrate, _device_name, _flow_control_requested) >= 0) {
			break;
		}

		if (attempt >= 3) {
			KAV_ERR("failed to open %s after %d attempts, exiting!", _device_name, attempt);
			return 1;
		}

		KAV_ERR("could not open %s, retrying", _device_name);
		kav_sleep(1);
	}

	kav_mutex_lock(&_event_buffer_mutex);

	// the first link creates the system's event buffer
	if (_event_buffer == nullptr) {
		events::EventBuffer *buffer = new (std::nothrow) events::EventBuffer();
		_event_sub = new (std::nothrow) vIDI::Subscription(ORB_ID(event));

		// All or nothing: if any part fails, everything is released and _event_buffer stays null,
		// so the next link to start tries again.
		if (buffer == nullptr || _event_sub == nullptr || buffer->init() != 0) {
			KAV_ERR("event buffer alloc failed");
			delete buffer;
			delete _event_sub;
			_event_sub = nullptr;

		} else {
			_event_buffer = buffer;
		}
	}

	kav_mutex_unlock(&_event_buffer_mutex);

	if (_event_buffer != nullptr) {
		_events = new (std::nothrow) events::SendProtocol(*_event_buffer, *this);
	}

	_task_id = kav_getpid();
	send_autopilot_capabilities();
	// Set before the receiver starts, because a stream request from its thread gives up at once if
	// the task does not seem to be running.
	_task_running = true;

	if (_receiver.start() != 0) {
		_task_running = false;
		kav_close(_uart_fd);
		_uart_fd = -1;
		return 1;
	}

	_mavlink_start_time = hrt_absolute_time();

	while (!_task_should_exit) {
		kav_usleep(_main_loop_delay);

		// A silent link still serves requests, status and commands; without this an Iridium link
		// could never be switched on again.
		if (!should_transmit()) {
			check_requested_subscriptions();
			handle_status();
			handle_commands();
			handle_and_get_current_command_ack();

			for (MavlinkStream *s = _streams; s != nullptr; s = s->next) {
				s->update_idle();
			}

			continue;
		}

		perf_count(_loop_interval_perf);
		perf_begin(_loop_perf);
		const hrt_abstime t = hrt_absolute_time();
		update_rate_mult();

		if (_parameter_update_sub.updated()) {
			parameter_update_s pupdate;
			_parameter_update_sub.copy(&pupdate);
			update_parameters();
		}

		configure_sik_radio();
		handle_status();
		handle_commands();
		handle_and_get_current_command_ack();
		check_requested_subscriptions();

		if (_events != nullptr) {
			if (has_events_duty()) {
				fill_event_buffer();
			}

			_events->update(t);
		}

		handle_mavlink_shell_output();

		for (MavlinkStream *s = _streams; s != nullptr; s = s->next) {
			s->update_in_pass(t, _schedule_epoch, _rate_mult, _main_loop_delay, vIDI::Manager::nodes_created());

			// On an Iridium link HIGH_LATENCY2 takes the place of the heartbeat. handle_status
			// waits for this flag before it may switch the link off for a lost connection.
			if (!_first_heartbeat_sent && s->get_id() == (_mode == MAVLINK_MODE_IRIDIUM ? mav::high_latency2_s::MSG_ID
					: mav::heartbeat_s::MSG_ID)) {
				_first_heartbeat_sent = s->first_message_sent();
			}
		}

		handle_ruzi_streaming();

		if (_forwarding_on && _message_buffer != nullptr) {
			kav_mutex_lock(&_message_buffer_mutex);

			// Takes at most one forwarded frame per pass, so forwarding cannot crowd out the
			// link's own streams. Fewer than two bytes means there is no record.
			if (_message_buffer_fill >= 2) {
				const unsigned n = unsigned(_message_buffer[_message_buffer_head])
						   | unsigned(_message_buffer[(_message_buffer_head + 1) % MESSAGE_BUFFER_SIZE]) << 8;
				uint8_t frame[mav::MAX_FRAME_LEN];

				for (unsigned i = 0; i < n && i < sizeof(frame); ++i) {
					frame[i] = _message_buffer[(_message_buffer_head + 2 + i) % MESSAGE_BUFFER_SIZE];
				}

				_message_buffer_head = (_message_buffer_head + n + 2) % MESSAGE_BUFFER_SIZE;
				_message_buffer_fill -= n + 2;
				// Released before the send lock is taken, so other links can go on queueing frames
				// during the write. The frame has already left the ring and is lost if it does not
				// fit.
				kav_mutex_unlock(&_message_buffer_mutex);
				kav_mutex_lock(&_send_mutex);

				if (get_free_tx_buf() >= n && kav_write(_uart_fd, frame, n) == kav_ssize_t(n)) {
					_tstatus.tx_message_count++;
					_bytes_tx += n;
				}

				kav_mutex_unlock(&_send_mutex);

			} else {
				kav_mutex_unlock(&_message_buffer_mutex);
			}
		}

		// Divides by the time that really passed, since a pass rarely ends exactly on the second:
		// 2880 bytes in 1.2 s give 2400 B/s. The first pass only sets the start time.
		// update_rate_mult uses these averages.
		if (_bytes_timestamp != 0 && t - _bytes_timestamp > 1000000) {
			const float dt = float(t - _bytes_timestamp) / 1e6f;
			_tstatus.tx_rate_avg = float(_bytes_tx) / dt;
			_tstatus.tx_error_rate_avg = float(_bytes_txerr) / dt;
			_tstatus.rx_rate_avg = float(_bytes_rx.load()) / dt;
			_bytes_tx = 0;
			_bytes_txerr = 0;
			_bytes_rx = 0;
			_bytes_timestamp = t;

		} else if (_bytes_timestamp == 0) {
			_bytes_timestamp = t;
		}

		if (t - _last_telemetry_publish >= 1000000 || _tstatus_updated) {
			publish_telemetry_status();
		}

		perf_end(_loop_perf);
	}

	// The receiver has to stop first: its thread works with this link while the streams are
	// deleted and the port is closed below.
	_receiver.stop();

	while (_streams != nullptr) {
		MavlinkStream *s = _streams;
		_streams = s->next;
		delete s;
	}

	// Frees a caller that is still waiting for its stream request to be served.
	_subscribe_to_stream = nullptr;
	kav_close(_uart_fd);
	_uart_fd = -1;
	stop_ruzi_streaming();
	KAV_INFO("exiting channel %i", _instance_id);
	// Must stay the last access to the object, because the destructor waits for this flag and then
	// frees the members.
	_task_running = false;
	return 0;
}
