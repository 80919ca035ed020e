// The receive thread: port reads, frame parsing, dispatch, reception statistics and heartbeats.

#include "mavlink_receiver.h"

#include "mavlink_main.h"
#include "mavlink_stream_table.h"

#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{

// Drives one link's receive side from a single thread: it polls the port, pushes the bytes through
// the channel's parser and hands each complete frame to the handlers and protocol services.
// Between reads the same loop ages heartbeats, plays pending tunes and lets the services send, so
// a handler that blocks delays all of these. Heartbeats feed the flags in the link's telemetry
// status and select the ground station whose ids go along with pilot input. Sequence numbers feed
// a per-component table used for loss counts and for component_was_seen. Stream intervals and
// single message requests act on the link's own stream list.
constexpr hrt_abstime HEARTBEAT_TIMEOUT = 2500000;
constexpr hrt_abstime BOOT_TIMEOUT = 20000000;

} // namespace

// The timesync object is handed to both input handlers, so it has to stay declared ahead of them
// in the class: members are built in declaration order.
MavlinkReceiver::MavlinkReceiver(Mavlink *parent) :
	_mavlink(parent), _parameters_manager(parent), _mission_manager(parent), _mavlink_timesync(parent),
	_inputs(parent, _mavlink_timesync), _companion_inputs(parent, _mavlink_timesync), _ftp(parent->link_port()),
	_log_handler(parent->link_port())
{
}

MavlinkReceiver::~MavlinkReceiver()
{
	// The thread uses the statistics and the tune publisher, so it has to be joined before they
	// are freed.
	stop();
	delete[] _received_msg_stats;
	delete _tune_publisher;
}

int MavlinkReceiver::start()
{
	kav_pthread_attr_t attr;
	kav_pthread_attr_init(&attr);
	kav_sched_param param{175};
	kav_pthread_attr_setschedparam(&attr, &param);
	kav_pthread_attr_setstacksize(&attr, 7496);
	// Cleared before the thread exists; left set by an earlier stop(), it would end run() at its
	// first check.
	_should_exit = false;
	_log_handler.set_instance(_mavlink->get_instance_id());
	const int r = kav_pthread_create(&_thread, &attr, start_trampoline, this);
	kav_pthread_attr_destroy(&attr);
	// Set only on success, so that stop() does not join a thread that was never created.
	_thread_started = r == 0;
	return r == 0 ? 0 : -r;
}

// Can be called repeatedly, as only a started thread is joined. The join waits for the loop to
// finish its current pass, including a poll or a sleep of up to 100 ms, and must not be made from
// the receive thread itself.
void MavlinkReceiver::stop()
{
	_should_exit = true;

	if (_thread_started) {
		kav_pthread_join(_thread, nullptr);
		_thread_started = false;
	}
}

void *MavlinkReceiver::start_trampoline(void *context)
{
	static_cast<MavlinkReceiver *>(context)->run();
	return nullptr;
}

void MavlinkReceiver::run()
{
	char name[24];
	snprintf(name, sizeof(name), "mavlink_rcv_if%d", _mavlink->get_instance_id());
	kav_pthread_setname(name);
	kav_pollfd fds[1] {};
	fds[0].fd = _mavlink->get_uart_fd();
	fds[0].events = KAV_POLLIN;
	uint8_t buf[64];

	while (!_should_exit) {
		if (_parameter_update_sub.updated()) {
			parameter_update_s update;
			_parameter_update_sub.copy(&update);
			_companion_inputs.update_params();
		}

		// The flag is taken and cleared before the reload, so a key change signalled during the
		// reload is picked up on the next pass.
		if (_mavlink->signing_key_dirty().exchange(false)) {
			_mavlink->sign_control().reload_key();
		}

		fds[0].revents = 0;
		// The 10 ms timeout keeps heartbeats, tunes and services running on a silent link.
		const int ret = kav_poll(fds, 1, 10);

		if (ret < 0) {
			kav_usleep(10000);

		} else if (ret > 0 && (fds[0].revents & (KAV_POLLHUP | KAV_POLLERR | KAV_POLLNVAL))) {
			// the peer went away: wait instead of spinning on the closed port
			kav_usleep(100000);

		} else if (ret > 0 && (fds[0].revents & KAV_POLLIN)) {
			const kav_ssize_t n = kav_read(fds[0].fd, buf, sizeof(buf));

			// Read errors arrive as negative error codes in the return value; these two get the
			// same long wait as a hang-up.
			if (n == -ENOTCONN || n == -EIO) {
				kav_usleep(100000);

			} else if (n > 0) {
				receive_bytes(buf, size_t(n));
			}
		}

		const hrt_abstime now = hrt_absolute_time();
		check_heartbeats(now);

		if (_tune_publisher != nullptr) {
			_tune_publisher->publish_next_tune(now);
		}

		// Under steady traffic the poll returns early, so the services are paced by time, more
		// than 10 ms apart, and not by loop passes.
		if (now - _last_service_time > 10000) {
			run_services(now);
		}
	}
}

void MavlinkReceiver::run_services(hrt_abstime now)
{
	_mission_manager.check_active_mission();
	_mission_manager.send();

	if (_mavlink->ftp_enabled()) {
		_ftp.send();
	}

	_log_handler.send();

	if (_mavlink->get_mode() != MAVLINK_MODE_IRIDIUM) {
		_parameters_manager.send();
		const hrt_abstime last = _parameters_manager.last_param_sent();
		// Reports parameter sending for 2 s after the last parameter went out, which bridges the
		// gaps between them; 0 means none was sent yet.
		_mavlink->set_sending_parameters(last != 0 && now < last + 2000000);
	}

	_last_service_time = now;
}

// The parser state lives in the channel, so a frame may be split over several calls, and one call
// may complete several frames.
void MavlinkReceiver::receive_bytes(const uint8_t *buf, size_t n)
{
	mav::Channel &channel = _mavlink->channel();
	mav::message_s msg;

	for (size_t i = 0; i < n; ++i) {
		const mav::Framing r = channel.parse(buf[i], msg);
		_status = channel.status();

		if (r != mav::Framing::Ok) {
			continue;
		}

		// Goes upwards only: a later version 1 frame does not switch the link back.
		if (msg.magic == mav::MAGIC_V2 && _mavlink->get_protocol_version() != 2) {
			KAV_INFO("Upgrade to MAVLink v2 because of incoming packet");
			_mavlink->set_protocol_version(2);
		}

		// In gimbal mode a frame bypasses the commands, parameters, missions and other services;
		// only heartbeats and the link's own handler see it.
		if (_mavlink->get_mode() == MAVLINK_MODE_GIMBAL) {
			if (msg.msgid == mav::heartbeat_s::MSG_ID) {
				handle_message_heartbeat(msg);
			}

			_mavlink->handle_message(msg);

		} else {
			handle_message(msg);
		}

		_mavlink->set_has_received_messages(true);
		update_rx_stats(msg);

		if (_message_statistics_enabled) {
			update_message_statistics(msg);
		}
	}

	_mavlink->count_rxbytes(unsigned(n));
	telemetry_status_s &ts = _mavlink->telemetry_status();
	ts.rx_message_count = uint32_t(_total_received_counter);
	ts.rx_message_lost_count = uint32_t(_total_lost_counter);
	ts.rx_message_lost_rate = _total_received_counter > 0 ? float(_total_lost_counter) / float(_total_received_counter) : 0.f;

	// The test is for a difference, not for greater, so a wrap of the 8-bit counter from 255 to 0
	// still registers. However far the parser's counter moved, one call adds one.
	if (_status.buffer_overrun != _last_buffer_overrun) {
		ts.rx_buffer_overruns++;
		_last_buffer_overrun = _status.buffer_overrun;
	}

	if (_status.parse_error != _last_parse_error) {
		ts.rx_parse_errors++;
		_last_parse_error = _status.parse_error;
	}

	if (_status.packet_rx_drop_count != _last_packet_rx_drop_count) {
		ts.rx_packet_drop_count++;
		_last_packet_rx_drop_count = _status.packet_rx_drop_count;
	}
}

void MavlinkReceiver::handle_message(const mav::message_s &msg)
{
	switch (msg.msgid) {
	case mav::heartbeat_s::MSG_ID: handle_message_heartbeat(msg); break;

	case mav::command_long_s::MSG_ID: handle_message_command_long(msg); break;

	case mav::command_int_s::MSG_ID: handle_message_command_int(msg); break;

	case mav::command_ack_s::MSG_ID: handle_message_command_ack(msg); break;

	case mav::radio_status_s::MSG_ID: handle_message_radio_status(msg); break;

	case mav::statustext_s::MSG_ID: handle_message_statustext(msg); break;

	case mav::play_tune_s::MSG_ID: handle_message_play_tune(msg); break;

	case mav::play_tune_v2_s::MSG_ID: handle_message_play_tune_v2(msg); break;

	case mav::serial_control_s::MSG_ID: handle_message_serial_control(msg); break;

	case mav::request_event_s::MSG_ID: _mavlink->handle_request_event(msg); break;

	case mav::logging_ack_s::MSG_ID: handle_message_logging_ack(msg); break;

	case mav::ping_s::MSG_ID: handle_message_ping(msg); break;

	default:
		// Pilot and other inputs get the message only if the companion handler did not take it;
		// the station ids are 0 while no ground station is known.
		if (!_companion_inputs.handle_message(msg)) {
			_inputs.handle_message(msg, _gcs_sysid, _gcs_compid);
		}

		break;
	}

	// the parameter protocol starts once boot is complete (or 20 s after the first link)
	if (!Mavlink::boot_complete()) {
		// Boot is checked only when a message arrives. The message that ends the wait is not given
		// to the parameter manager; the next one is.
		if (hrt_absolute_time() - Mavlink::first_start_time() > BOOT_TIMEOUT) {
			KAV_ERR("system boot did not complete in 20 seconds");
			Mavlink::set_boot_complete();
		}

	} else {
		_parameters_manager.handle_message(msg);
	}

	_mission_manager.handle_message(msg);
	_mavlink_timesync.handle_message(msg);

	if (_mavlink->ftp_enabled()) {
		_ftp.handle_message(msg);
	}

	_log_handler.handle_message(msg, _gcs_sysid, _gcs_compid);

	_mavlink->handle_message(msg);
}

void MavlinkReceiver::handle_message_heartbeat(const mav::message_s &msg)
{
	mav::heartbeat_s hb;
	mav::decode(msg, hb);

	if (msg.sysid != mavlink_system.sysid && hb.type != 6) {
		return;   // only ground stations and own components count
	}

	const hrt_abstime now = hrt_absolute_time();
	telemetry_status_s &ts = _mavlink->telemetry_status();

	switch (hb.type) {
	case 5: _heartbeat_time[HB_ANTENNA_TRACKER] = now; break;

	case 6:
		_heartbeat_time[HB_GCS] = now;
		// pilot input is taken from this station only
		_gcs_sysid = msg.sysid;
		_gcs_compid = msg.compid;
		break;

	case 18: _heartbeat_time[HB_ONBOARD_CONTROLLER] = now; break;

	case 26: _heartbeat_time[HB_GIMBAL] = now; break;

	case 27: _heartbeat_time[HB_ADSB] = now; break;

	case 30: {
			_heartbeat_time[HB_CAMERA] = now;

			if (msg.compid >= CAMERA_FIRST && msg.compid <= CAMERA_LAST) {
				// The system id is written before the time, and camera_seen reads them in the
				// opposite order, so the send task does not pair a first sighting with an unset
				// id.
				_camera_sysid[msg.compid - CAMERA_FIRST].store(msg.sysid);
				// The low bit is forced on because 0 is reserved for never seen.
				_camera_seen_ms[msg.compid - CAMERA_FIRST].store(uint32_t(now / 1000) | 1u);
			}

			camera_status_s cs{};
			cs.timestamp = now;
			cs.active_sys_id = msg.sysid;
			cs.active_comp_id = msg.compid;
			_camera_status_pub.publish(cs);
			break;
		}

	case 32: _heartbeat_time[HB_FLARM] = now; break;

	case 34:
		_heartbeat_time[HB_ODID] = now;
		ts.open_drone_id_system_healthy = hb.system_status == 3 || hb.system_status == 4;
		break;

	case 37:
		_heartbeat_time[HB_PARACHUTE] = now;
		ts.parachute_system_healthy = hb.system_status == 3 || hb.system_status == 4;
		break;

	default: break;
	}

	// Independent of the type switch above, so one heartbeat can refresh two slots, one by its
	// type and one by its component id.
	switch (msg.compid) {
	case 68: _heartbeat_time[HB_RADIO] = now; break;

	case 155: _heartbeat_time[HB_LOG] = now; break;

	case 157: _heartbeat_time[HB_OSD] = now; break;

	case 197: _heartbeat_time[HB_VIO] = now; break;

	case 198: _heartbeat_time[HB_PAIRING] = now; break;

	case 240: _heartbeat_time[HB_UDP_BRIDGE] = now; break;

	case 241: _heartbeat_time[HB_UART_BRIDGE] = now; break;

	default: break;
	}

	// Forced, so that a new heartbeat shows in the flags at once and not at the next periodic
	// check.
	check_heartbeats(now, true);
}

void MavlinkReceiver::check_heartbeats(hrt_abstime t, bool force)
{
	// Within the first 2.5 s of the clock nothing is evaluated, even when forced. After that,
	// unforced checks run at most every 1.25 s.
	if (t < HEARTBEAT_TIMEOUT || (!force && t - _last_heartbeat_check < HEARTBEAT_TIMEOUT / 2)) {
		return;
	}

	telemetry_status_s &ts = _mavlink->telemetry_status();
	// The order must match the HeartbeatSlot enum, as the loop below pairs flag and time by index
	// alone.
	bool *const flags[HB_COUNT] = {
		&ts.heartbeat_type_antenna_tracker, &ts.heartbeat_type_gcs, &ts.heartbeat_type_onboard_controller,
		&ts.heartbeat_type_gimbal, &ts.heartbeat_type_adsb, &ts.heartbeat_type_flarm, &ts.heartbeat_type_camera,
		&ts.heartbeat_type_parachute, &ts.heartbeat_type_open_drone_id, &ts.heartbeat_component_telemetry_radio,
		&ts.heartbeat_component_log, &ts.heartbeat_component_osd, &ts.heartbeat_component_vio,
		&ts.heartbeat_component_pairing_manager, &ts.heartbeat_component_udp_bridge,
		&ts.heartbeat_component_uart_bridge,
	};

	// A heartbeat at 10.0 s holds its flag up to 12.5 s; the flag drops at the first check after
	// that.
	for (unsigned i = 0; i < HB_COUNT; ++i) {
		*flags[i] = _heartbeat_time[i] != 0 && _heartbeat_time[i] + HEARTBEAT_TIMEOUT >= t;
	}

	if (!ts.heartbeat_type_gcs) {
		_gcs_sysid = _gcs_compid = 0;   // the station is gone: no pilot input from anyone
	}

	_mavlink->telemetry_status_updated();
	_last_heartbeat_check = t;
}

void MavlinkReceiver::handle_message_radio_status(const mav::message_s &msg)
{
	mav::radio_status_s rs;
	mav::decode(msg, rs);
	radio_status_s status{};
	status.timestamp = hrt_absolute_time();
	status.rssi = rs.rssi;
	status.remote_rssi = rs.remrssi;
	status.txbuf = rs.txbuf;
	status.noise = rs.noise;
	status.remote_noise = rs.remnoise;
	status.rxerrors = rs.rxerrors;
	status.fix = rs.fixed;
	_mavlink->update_radio_status(status);
	_radio_status_pub.publish(status);
}

// For an id outside the camera range system_id is left untouched; for a stale or unseen camera it
// is still written, so use it only when the result is true.
bool MavlinkReceiver::camera_seen(uint8_t component_id, uint8_t &system_id) const
{
	constexpr uint32_t kSeenTimeoutMs = 5000;

	if (component_id < CAMERA_FIRST || component_id > CAMERA_LAST) {
		return false;
	}

	const uint32_t seen = _camera_seen_ms[component_id - CAMERA_FIRST].load();
	system_id = _camera_sysid[component_id - CAMERA_FIRST].load();
	// The unsigned difference stays right when the 32-bit millisecond count wraps, after about 49
	// days.
	return seen != 0 && uint32_t(hrt_absolute_time() / 1000) - seen < kSeenTimeoutMs;
}

bool MavlinkReceiver::component_was_seen(int system_id, int component_id) const
{
	// System 0 means any system, and component_id is then ignored; component 0 means any component
	// of the given system.
	if (system_id == 0) {
		return _component_states_count > 0;
	}

	for (unsigned i = 0; i < _component_states_count; ++i) {
		if (_component_states[i].system_id == system_id
		    && (component_id == 0 || _component_states[i].component_id == component_id)) {
			return true;
		}
	}

	return false;
}

void MavlinkReceiver::update_rx_stats(const mav::message_s &msg)
{
	for (unsigned i = 0; i < MAX_REMOTE_COMPONENTS; ++i) {
		ComponentState &c = _component_states[i];

		if (c.system_id == msg.sysid && c.component_id == msg.compid) {
			// Counts the gap modulo 256: after sequence 254 a 2 gives 2 - 255 = 3, for the missing
			// 255, 0 and 1.
			const uint8_t lost = uint8_t(msg.seq - uint8_t(c.last_sequence + 1));
			c.missed_messages += lost;
			c.received_messages++;
			c.last_sequence = msg.seq;
			_total_received_counter++;
			_total_lost_counter += lost;
			return;
		}

		// Entries fill from the front and are not removed, so the first empty one proves the
		// sender is new. Its first frame has no predecessor and counts no loss.
		if (c.system_id == 0 && c.component_id == 0) {
			c.system_id = msg.sysid;
			c.component_id = msg.compid;
			c.received_messages++;
			c.last_sequence = msg.seq;
			_component_states_count = i + 1;
			_total_received_counter++;
			return;
		}
	}

	// Reached only with all 16 entries taken by others: such a frame is missing from the totals
	// too, and its sender stays unknown to component_was_seen.
	if (!_warned_component_states_full_once) {
		KAV_WARN("Max remote components of %u used up", MAX_REMOTE_COMPONENTS);
		_warned_component_states_full_once = true;
	}
}

void MavlinkReceiver::update_message_statistics(const mav::message_s &msg)
{
	if (_received_msg_stats == nullptr) {
		// Allocated on first use; if that fails, the message goes uncounted and the next one tries
		// again.
		_received_msg_stats = new (std::nothrow) ReceivedMessageStats[MAX_MSG_STAT_SLOTS] {};

		if (_received_msg_stats == nullptr) {
			return;
		}
	}

	const uint32_t now_ms = uint32_t(hrt_absolute_time() / 1000);
	int free_slot = -1;

	for (unsigned i = 0; i < MAX_MSG_STAT_SLOTS; ++i) {
		ReceivedMessageStats &s = _received_msg_stats[i];

		if (s.msg_id == msg.msgid && s.system_id == msg.sysid && s.component_id == msg.compid
		    && s.last_time_received_ms != 0) {
			const float rate = (s.last_time_received_ms >= now_ms) ? 0.f : 1000.f / float(now_ms - s.last_time_received_ms);
			// The second message sets the average, later ones move it by a tenth: at 10 Hz, a gap
			// of 50 ms gives 0.9 * 10 + 0.1 * 20 = 11 Hz.
			s.avg_rate_hz = std::isfinite(s.avg_rate_hz) ? 0.9f * s.avg_rate_hz + 0.1f * rate : rate;
			s.last_time_received_ms = now_ms;
			return;
		}

		// The search goes on past a free slot, because the matching one may lie further along.
		if (s.last_time_received_ms == 0) {
			free_slot = int(i);
		}
	}

	// With no slot free, a new kind of message is not tracked; old slots are not reused.
	if (free_slot >= 0) {
		ReceivedMessageStats &s = _received_msg_stats[free_slot];
		// NaN marks that there is no rate yet, since one message gives no interval.
		s.avg_rate_hz = NAN;
		s.last_time_received_ms = now_ms;
		s.msg_id = uint16_t(msg.msgid);
		s.system_id = msg.sysid;
		s.component_id = msg.compid;
	}
}

void MavlinkReceiver::print_detailed_rx_stats() const
{
	if (_component_states_count == 0) {
		return;
	}

	KAV_INFO_RAW("\tReceived Messages:\n");
	const uint32_t now_ms = uint32_t(hrt_absolute_time() / 1000);

	for (unsigned i = 0; i < _component_states_count; ++i) {
		const ComponentState &c = _component_states[i];

		if (c.received_messages == 0) {
			continue;
		}

		KAV_INFO_RAW("\t  sysid:%3u, compid:%3u, Total: %lu (lost: %lu)\n", c.system_id, c.component_id,
			     (unsigned long)c.received_messages, (unsigned long)c.missed_messages);

		if (_message_statistics_enabled && _received_msg_stats != nullptr) {
			for (unsigned k = 0; k < MAX_MSG_STAT_SLOTS; ++k) {
				const ReceivedMessageStats &s = _received_msg_stats[k];

				// Kinds of message silent for 10 s or more are left out of the printout but keep
				// their slot.
				if (s.last_time_received_ms != 0 && s.system_id == c.system_id && s.component_id == c.component_id
				    && now_ms - s.last_time_received_ms < 10000) {
					KAV_INFO_RAW("\t    msgid:%5u, Rate:%5.1f Hz, last %.2fs ago\n", s.msg_id, double(s.avg_rate_hz),
						     double(now_ms - s.last_time_received_ms) / 1000.0);
				}
			}
		}
	}
}

// ---- message intervals ----

bool MavlinkReceiver::set_message_interval(int msg_id, float interval_us, float param3, float param4, float param7)
{
	if (msg_id <= 0 || msg_id > 0xFFFF) {
		return false;
	}

	// a finite value that does not round to 0 (value + 0.5 truncated) asks for something not offered
	auto asks = [](float v) { return std::isfinite(v) && !(v + 0.5f > -1.f && v + 0.5f < 1.f); };

	// NaN counts as not given. 0.4 passes, as 0.9 truncates to 0, while 0.5 gives 1.0 and is
	// refused.
	if (asks(param3)) {
		KAV_ERR("SET_MESSAGE_INTERVAL requested param3 not supported.");
		return false;
	}

	if (asks(param4)) {
		KAV_ERR("SET_MESSAGE_INTERVAL requested param4 not supported.");
		return false;
	}

	if (asks(param7)) {
		KAV_ERR("SET_MESSAGE_INTERVAL response target not supported.");
		return false;
	}

	float rate = -2.f;   // the stream's default

	// Negative stops the stream, and 20000 us gives 50 Hz. Zero, or a NaN that fails both tests,
	// keeps the default.
	if (interval_us < -0.00001f) {
		rate = 0.f;

	} else if (interval_us > 0.00001f) {
		rate = 1000000.f / interval_us;
	}

	const char *name = get_stream_name(uint16_t(msg_id));

	if (name == nullptr) {
		return false;
	}

	_mavlink->configure_stream_threadsafe(name, rate);
	return true;
}

void MavlinkReceiver::get_message_interval(int msg_id)
{
	if (msg_id < 0 || msg_id > 0xFFFF) {
		return;
	}

	// Stays -1 if the link has no stream with this id; the answer is sent either way.
	int interval = -1;

	for (MavlinkStream *s = _mavlink->first_stream(); s != nullptr; s = s->next) {
		if (s->get_id() == msg_id) {
			interval = s->get_interval();
			break;
		}
	}

	mav::message_interval_s msg{};
	msg.message_id = uint16_t(msg_id);
	msg.interval_us = interval;
	_mavlink->send(msg);
}

uint8_t MavlinkReceiver::handle_request_message_command(uint16_t message_id, float param2, float param3,
		float param4, float param5, float param6, float param7)
{
	auto find = [this, message_id]() -> MavlinkStream * {
		for (MavlinkStream *s = _mavlink->first_stream(); s != nullptr; s = s->next)
		{
			if (s->get_id() == message_id) {
				return s;
			}
		}

		return nullptr;
	};

	MavlinkStream *stream = find();

	if (stream == nullptr) {
		const char *name = get_stream_name(message_id);

		if (name != nullptr) {
			// Adds the stream at rate 0, so it is there to be asked without sending periodically.
			// The second search relies on it being in the list once this call returns.
			_mavlink->configure_stream_threadsafe(name, 0.f);
			stream = find();
		}
	}

	// Denied covers an id without a stream name, a stream that could not be added, and one that
	// declines the request.
	if (stream != nullptr && stream->request_message(param2, param3, param4, param5, param6, param7)) {
		return vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
	}

	return vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;
}
