// septentrio: Septentrio receivers on serial ports, configured with their ASCII commands and read
// through their SBF output.

#include "septentrio.h"

#include "blocks.h"
#include "gnss_instances.h"
#include "gnss_records.h"

#include <kav_os/time.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <kav_platform_common/module_usage.h>
#include <kav_platform_common/tasks.h>
#include <lib/parameters/param.h>
#include <vidi/print_message.hpp>

#include <math.h>
#include <matrix/math.hpp>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace septentrio
{

ModuleBase::Descriptor SeptentrioDriver::desc{SeptentrioDriver::task_spawn, SeptentrioDriver::custom_command,
	SeptentrioDriver::print_usage};
// Set and cleared by runSecondary(), which owns the object. The main instance reads it to print
// the second receiver's status, to pass on resets and to stop it.
kav::atomic<SeptentrioDriver *> SeptentrioDriver::_secondary_instance{nullptr};

namespace
{
constexpr hrt_abstime kMessageTimeout = 6000000;     // a tracked block older than this: reconfigure
constexpr hrt_abstime kStateTimeout = 5000000;       // RF and quality states expire
constexpr hrt_abstime kInjectSourceTimeout = 5000000;
// The rates in publishSensorGps() and printStatusOfInstance() divide by these 5 s, as / 5 or *
// 0.2, so they must change together with this value.
constexpr hrt_abstime kMonitoringInterval = 5000000;
// Limits the time spent on corrections in one pass, so that the loop gets back to reading the
// receiver.
constexpr unsigned kMaxInjectionsPerPass = 8;
// A receiver time at or below this is taken as not set; the -1 from utcSeconds() falls under it
// too.
constexpr int64_t kClockMinUtc = 1234567890;
constexpr int64_t kClockMaxOffsetS = 4;

int septentrio_run_trampoline(int argc, char *argv[])
{
	return ModuleBase::run_trampoline_impl(SeptentrioDriver::desc, SeptentrioDriver::instantiate, argc, argv);
}

// Values outside 0..max become 0, not the nearest limit: with a maximum of 3, a parameter of 7
// gives 0. Casting them directly would produce values the enum doesn't name.
template<typename E>
E clampedEnum(int32_t v, E max)
{
	return (v < 0 || v > int32_t(max)) ? E(0) : E(v);
}
} // namespace

// Copies the parameters into members and allocates only the buffers that the chosen options need.
// A buffer that is not wanted or could not be allocated stays null, and the code that uses it
// tests for that, so a failed allocation costs one feature and not the driver.
SeptentrioDriver::SeptentrioDriver(const char *device_path, Instance instance, uint32_t baud_rate) :
	device::Device("septentrio"),
	_instance(instance),
	_chosen_baud_rate(baud_rate)
{
	strncpy(_port, device_path, sizeof(_port) - 1);
	set_device_type(0xA4);

	_heading_offset = gnss_instances::paramFloat("SEP_YAW_OFFS", 0.f);
	_pitch_offset = gnss_instances::paramFloat("SEP_PITCH_OFFS", 0.f);
	_receiver_stream_main = gnss_instances::paramInt("SEP_STREAM_MAIN", 1);
	_receiver_stream_log = gnss_instances::paramInt("SEP_STREAM_LOG", 2);
	_sbf_output_frequency = clampedEnum(gnss_instances::paramInt("SEP_OUTP_HZ", 1), SBFOutputFrequency::Hz25_0);
	_receiver_logging_frequency = clampedEnum(gnss_instances::paramInt("SEP_LOG_HZ", 0), ReceiverLogFrequency::Hz50_0);
	_receiver_logging_level = clampedEnum(gnss_instances::paramInt("SEP_LOG_LEVEL", 2), ReceiverLogLevel::Full);
	_receiver_logging_overwrite = gnss_instances::paramInt("SEP_LOG_FORCE", 0) != 0;
	_automatic_configuration = gnss_instances::paramInt("SEP_AUTO_CONFIG", 1) != 0;
	_receiver_setup = clampedEnum(gnss_instances::paramInt("SEP_HARDW_SETUP", 0), ReceiverSetup::MovingBase);
	_receiver_constellation_usage = gnss_instances::paramInt("SEP_CONST_USAGE", 0) & 0x1F;
	_dump_communication_mode = clampedEnum(gnss_instances::paramInt("SEP_DUMP_COMM", 0), DumpMode::Both);

	// Equal streams only cause a warning; the settings are kept as they are.
	if (_receiver_stream_log == _receiver_stream_main) {
		mavlink_log_warning(&_mavlink_log_pub, "Septentrio: Logging stream should be different from main stream");
		KAV_WARN("Septentrio: Logging stream should be different from main stream");
	}

	if (gnss_instances::paramInt("SEP_SAT_INFO", 0) != 0) {
		_message_satellite_info = new (std::nothrow) satellite_info_s{};
	}

	// Each direction has its own record, so that bytes sent and bytes received don't mix. dump()
	// picks the one to fill.
	if (_dump_communication_mode == DumpMode::FromReceiver || _dump_communication_mode == DumpMode::Both) {
		_message_data_from_receiver = new (std::nothrow) gps_dump_s{};

		if (_message_data_from_receiver == nullptr) {
			KAV_ERR("Failed to allocate incoming dump buffer");
		}
	}

	if (_dump_communication_mode == DumpMode::ToReceiver || _dump_communication_mode == DumpMode::Both) {
		_message_data_to_receiver = new (std::nothrow) gps_dump_s{};

		if (_message_data_to_receiver == nullptr) {
			KAV_ERR("failed to allocated dump data");
		}
	}

	if (_message_data_from_receiver != nullptr || _message_data_to_receiver != nullptr) {
		_gps_dump_pub.advertise();
	}

	// In a moving-base setup the secondary receiver's stream also carries RTCM. Its driver
	// publishes the frames on the injection topic, from which injectData() of the main instance
	// takes them. Without this decoder parseByte() handles SBF alone.
	if (_receiver_setup == ReceiverSetup::MovingBase && _instance == Instance::Secondary) {
		_rtcm_decoder = new (std::nothrow) RTCMParsing();

		if (_rtcm_decoder != nullptr) {
			_rtcm_decoder->reset();
		}
	}

	// NaN marks the heading as unknown until an AttEuler block without error brings one; 0 would
	// read as north.
	_sensor_gps.heading = NAN;
	// Degrees to radians, wrapped to half a turn either way: an offset of 270 becomes -pi/2.
	_sensor_gps.heading_offset = matrix::wrap_pi(_heading_offset * matrix::pi<float> / 180.f);
	_message_sensor_gnss_status.quality_corrections = 255;
	_message_sensor_gnss_status.quality_receiver = 255;
	_message_sensor_gnss_status.quality_gnss_signals = 255;
	_message_sensor_gnss_status.quality_post_processing = 255;
}

// The main instance stops the secondary before its own buffers go. The secondary must not do this,
// since runSecondary() is what deletes it.
SeptentrioDriver::~SeptentrioDriver()
{
	if (_instance == Instance::Main) {
		gnss_instances::stopSecondary(_secondary_instance);
	}

	delete _rtcm_decoder;
	delete _message_data_to_receiver;
	delete _message_data_from_receiver;
	delete _message_satellite_info;
}

// Healthy means that data is being received and each of the five tracked blocks has come within
// the last 6 s. One missing kind is enough to fail, even while the others keep arriving.
bool SeptentrioDriver::healthy() const
{
	if (_state != State::ReceivingData) {
		return false;
	}

	const hrt_abstime now = hrt_absolute_time();
	const hrt_abstime times[] = {_message_tracker.dop, _message_tracker.pvt_geodetic, _message_tracker.vel_cov_geodetic,
				     _message_tracker.att_euler, _message_tracker.att_cov_euler
				    };

	for (hrt_abstime t : times) {
		// Adding to the old time avoids the unsigned wrap that now - t would give if t were later
		// than now.
		if (now > t + kMessageTimeout) {
			return false;
		}
	}

	return true;
}

// The driver's main loop, a state machine: open the port, find the baud rate, configure the
// receiver, then receive. Trouble while configuring or receiving leads back to baud rate
// detection, not to reopening the port. Resets, corrections and monitoring are served after each
// step, whatever the state.
void SeptentrioDriver::run()
{
	_monitoring_start = hrt_absolute_time();

	while (!should_exit()) {
		switch (_state) {
		case State::OpeningSerialPort:
			if (_uart.setPort(_port) && _uart.open()) {
				_state = State::DetectingBaudRate;

			} else {
				// Waits before the next attempt, so that a port that can't be opened doesn't keep
				// the loop spinning.
				kav_usleep(200000);
			}

			break;

		case State::DetectingBaudRate:
			detectBaudRate();
			break;

		case State::ConfiguringDevice: {
				const ConfigureResult result = configure();

				if (result == ConfigureResult::FailedCompletely) {
					_state = State::DetectingBaudRate;
					break;
				}

				// Missing internal logging doesn't stop navigation data, so the driver warns and
				// goes on to receive.
				if (result == ConfigureResult::NoLogging) {
					mavlink_log_warning(&_mavlink_log_pub, "Septentrio: Failed to configure receiver internal logging");
					KAV_WARN("Septentrio: Failed to configure receiver internal logging");
				}

				const hrt_abstime now = hrt_absolute_time();
				// Starts all five timers now. With their old times healthy() would fail at once
				// and the receiver would be configured again without end.
				_message_tracker = {now, now, now, now, now};
				_state = State::ReceivingData;
				break;
			}

		case State::ReceivingData:
			if (receive(500) == -1 || !healthy()) {
				KAV_WARN("Receiver unhealthy, reconfiguring the receiver.");
				_state = State::DetectingBaudRate;
			}

			break;
		}

		int reset = _scheduled_reset.load();

		// Clears the request only if it is still the one just read. If another command changed it
		// in between, the exchange fails and the newer request is served on the next pass.
		if (reset != int(ReceiverResetType::None) && _scheduled_reset.compare_exchange(&reset, int(ReceiverResetType::None))) {
			if (resetReceiver(ReceiverResetType(reset)) == 0) {
				KAV_INFO("Reset succeeded.");

			} else {
				KAV_INFO("Reset failed.");
			}
		}

		if (_uart.isOpen()) {
			handleInjectDataTopic();
		}

		updateMonitoring();
	}

	_uart.close();
}

// Reads and parses until a block makes parseByte() return 1, or until the time is up or the read
// fails, which both give -1. Bytes behind the block that ended the call stay in _read_buffer for
// the next call, so the read position must survive between calls.
int SeptentrioDriver::receive(unsigned timeout_ms)
{
	const hrt_abstime end = hrt_absolute_time() + hrt_abstime(timeout_ms) * 1000;

	while (true) {
		// bytes left over from the last read first
		while (_read_pos < _read_len) {
			if (parseByte(_read_buffer[_read_pos++]) == 1) {
				return 1;
			}
		}

		const hrt_abstime now = hrt_absolute_time();

		// Tested only after the buffered bytes are used up, so data already read is never held
		// back by the timeout.
		if (now >= end) {
			return -1;
		}

		const unsigned left_ms = unsigned((end - now) / 1000);
		// Waits at most 50 ms at a time and at least 1 ms: with less than a millisecond left, the
		// division gives 0, which would ask for no wait at all.
		const int n = pollOrRead(_read_buffer, sizeof(_read_buffer), int(left_ms < 50 ? (left_ms > 0 ? left_ms : 1) : 50));

		if (n < 0) {
			KAV_ERR("poll_or_read err");
			return -1;
		}

		_read_len = size_t(n);
		_read_pos = 0;
	}
}

// Passes a byte to the decoder in charge. While searching, SBF goes first and RTCM gets only the
// bytes that SBF refuses. Once an RTCM frame has begun, SBF is bypassed until it ends, so a '$'
// inside the frame can't start a block. Returns 1 only for a block that processSbfBlock() counts
// as progress.
int SeptentrioDriver::parseByte(uint8_t b)
{
	using R = sbf::Decoder::Result;

	if (_active_decoder == DecodingStatus::Searching || _active_decoder == DecodingStatus::SBF) {
		const R r = _sbf_decoder.addByte(b);

		if (r == R::Complete) {
			_active_decoder = DecodingStatus::Searching;
			return processSbfBlock();
		}

		// Covers both Taken and Rejected. After a rejection the decoder is no longer receiving,
		// which returns the choice to Searching.
		if (r != R::NotStarted) {
			_active_decoder = _sbf_decoder.receiving() ? DecodingStatus::SBF : DecodingStatus::Searching;
			return 0;
		}
	}

	if (_rtcm_decoder != nullptr) {
		// only whole frames with a correct CRC-24Q go on
		if (_rtcm_decoder->addByte(b)) {
			gnss_records::publishRtcm(_gps_inject_data_pub, get_device_id(), _rtcm_decoder->message(),
						  _rtcm_decoder->messageLength());
			_rtcm_decoder->reset();
		}

		_active_decoder = _rtcm_decoder->receiving() ? DecodingStatus::RTCMv3 : DecodingStatus::Searching;
	}

	return 0;
}

// Applies a complete block to the records shared by the whole epoch. The values collect in
// _sensor_gps and are published together at EndOfPVT. Only DOP and PVTGeodetic return 1, which
// ends receive(); a block too short for its fields leaves its timer alone, so repeated short
// blocks end in a reconfiguration.
int SeptentrioDriver::processSbfBlock()
{
	const uint8_t *b = _sbf_decoder.block();
	const size_t len = _sbf_decoder.length();
	const hrt_abstime now = hrt_absolute_time();
	int ret = 0;

	switch (_sbf_decoder.id()) {
	case sbf::BlockID::DOP:
		if (sbf::applyDop(b, len, _sensor_gps) == 0) {
			_message_tracker.dop = now;
			ret = 1;
		}

		break;

	case sbf::BlockID::PVTGeodetic:
		if (sbf::applyPvtGeodetic(b, len, _sensor_gps) == 0) {
			processPvtGeodetic();
			_message_tracker.pvt_geodetic = now;
			// Remembers the epoch, so that EndOfPVT can tell whether it closes this position or a
			// later one.
			_pvt_tow = _sbf_decoder.tow();
			_pvt_pending = true;
			ret = 1;
		}

		break;

	case sbf::BlockID::ReceiverStatus:
		sbf::applyReceiverStatus(b, len, _sensor_gps, _time_synced);
		break;

	case sbf::BlockID::QualityInd:
		if (sbf::applyQualityInd(b, len, _message_sensor_gnss_status) == 0) {
			_message_sensor_gnss_status.timestamp = now;
			_message_sensor_gnss_status.device_id = get_device_id();
			_sensor_gnss_status_pub.publish(_message_sensor_gnss_status);
			_last_quality_ind = now;
		}

		break;

	case sbf::BlockID::RFStatus:
		if (sbf::applyRfStatus(b, len, _sensor_gps) == 0) {
			_last_rf_status = now;
		}

		break;

	case sbf::BlockID::GALAuthStatus:
		sbf::applyGalAuthStatus(b, len, _sensor_gps);
		break;

	case sbf::BlockID::VelCovGeodetic:
		if (sbf::applyVelCovGeodetic(b, len, _sensor_gps) == 0) {
			_message_tracker.vel_cov_geodetic = now;
		}

		break;

	case sbf::BlockID::EndOfPVT:
		// only the epoch's own position: none when its PVTGeodetic was lost
		if (_pvt_pending && _sbf_decoder.tow() == _pvt_tow) {
			publishSensorGps();
		}

		// Cleared whether or not a record went out, so one position is published at most once.
		_pvt_pending = false;
		break;

	case sbf::BlockID::AttEuler:
		if (sbf::applyAttEuler(b, len, _sensor_gps) == 0) {
			_message_tracker.att_euler = now;
		}

		break;

	case sbf::BlockID::AttCovEuler:
		if (sbf::applyAttCovEuler(b, len, _sensor_gps) == 0) {
			_message_tracker.att_cov_euler = now;
		}

		break;

	default:
		break;
	}

	checkStaleStates();
	return ret;
}

// Completes the record after a position block with the times, and sets the system clock when the
// receiver knows the time.
void SeptentrioDriver::processPvtGeodetic()
{
	// Zeroed first, so that a record without a valid receiver time doesn't repeat the UTC of the
	// one before.
	_sensor_gps.time_utc_usec = 0;
	_sensor_gps.timestamp = hrt_absolute_time();

	if (_message_satellite_info != nullptr) {
		_message_satellite_info->timestamp = _sensor_gps.timestamp;
		_message_satellite_info->count = _sensor_gps.satellites_used;
	}

	if (!_time_synced) {
		return;
	}

	const uint32_t tow = _sbf_decoder.tow();
	const int64_t utc = sbf::utcSeconds(_sbf_decoder.wnc(), tow);

	if (utc > kClockMinUtc) {
		// utcSeconds() drops the milliseconds, so they are added here: a time of week of 345600123
		// ms contributes 123000 us.
		_sensor_gps.time_utc_usec = uint64_t(utc) * 1000000ULL + uint64_t(tow % 1000) * 1000ULL;
		setClock(utc, tow % 1000);
	}
}

void SeptentrioDriver::setClock(int64_t utc_s, uint32_t ms)
{
	// only from a position fix, and never under a flying vehicle's logs and estimators
	if (_sensor_gps.fix_type < sensor_gps_s::FIX_TYPE_3D) {
		return;
	}

	actuator_armed_s armed{};

	// If no arming state can be copied, the vehicle counts as not armed and the clock may be set.
	if (_actuator_armed_sub.copy(&armed) && armed.armed) {
		return;
	}

	timespec now{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
	const int64_t diff = utc_s - int64_t(now.tv_sec);

	// Small differences are left alone, so the clock doesn't jump with every position. Whole
	// seconds are compared: a difference of 4 changes nothing, 5 sets the clock.
	if (diff > kClockMaxOffsetS || diff < -kClockMaxOffsetS) {
		timespec t{};
		t.tv_sec = time_t(utc_s);
		t.tv_nsec = long(ms) * 1000000L;
		kav_clock_settime(KAV_CLOCK_REALTIME, &t);
	}
}

void SeptentrioDriver::publishSensorGps()
{
	_sensor_gps.device_id = get_device_id();
	_sensor_gps.selected_rtcm_instance = _selected_rtcm_instance;
	// Injections counted over the last full 5 s window, so 25 of them give 5 Hz.
	_sensor_gps.rtcm_injection_rate = float(_rtcm_injections_last) * 0.2f;
	_sensor_gps.timestamp = hrt_absolute_time();
	_sensor_gps_pub.publish(_sensor_gps);
}

// Publishes a separate record, leaving _message_sensor_gnss_status as the last QualityInd block
// filled it.
void SeptentrioDriver::publishGnssStatusUnavailable()
{
	sensor_gnss_status_s s{};
	s.timestamp = hrt_absolute_time();
	s.device_id = get_device_id();
	s.quality_available = false;
	s.quality_corrections = 255;
	s.quality_receiver = 255;
	s.quality_gnss_signals = 255;
	s.quality_post_processing = 255;
	_sensor_gnss_status_pub.publish(s);
}

// Runs after every block. Once RF or quality data is older than 5 s its state is reported as
// unknown or unavailable, so that an old "no jamming" doesn't stand for the present.
void SeptentrioDriver::checkStaleStates()
{
	const hrt_abstime now = hrt_absolute_time();

	if (now > _last_rf_status + kStateTimeout) {
		_sensor_gps.jamming_state = sensor_gps_s::JAMMING_STATE_UNKNOWN;
		_sensor_gps.spoofing_state = sensor_gps_s::SPOOFING_STATE_UNKNOWN;
	}

	if (now > _last_quality_ind + kStateTimeout) {
		publishGnssStatusUnavailable();
	}
}

// Reads what the receiver sent, waiting no more than 50 ms whatever the caller asks for. It
// requests 32 bytes, or the whole buffer if that is smaller, so that one call doesn't return for
// each single byte. A negative result is passed on for receive() to handle.
int SeptentrioDriver::pollOrRead(uint8_t *buf, size_t len, int timeout_ms)
{
	const uint32_t wait = uint32_t(timeout_ms < 0 ? 0 : (timeout_ms > 50 ? 50 : timeout_ms));
	const size_t at_least = len < 32 ? len : 32;
	const kav_ssize_t n = _uart.readAtLeast(buf, len, at_least, wait);

	if (n > 0) {
		_bytes_read_current += uint32_t(n);
		dump(buf, size_t(n), false);
	}

	return int(n);
}

int SeptentrioDriver::writeBytes(const uint8_t *buf, size_t len)
{
	// Dumped before the write, so the dump shows what was meant to be sent even if the port takes
	// less. The byte counter below uses what the port accepted.
	dump(buf, len, true);
	const kav_ssize_t n = _uart.write(buf, len);

	if (n > 0) {
		_bytes_written_current += uint32_t(n);
	}

	return int(n);
}

bool SeptentrioDriver::setBaudRate(uint32_t baud_rate)
{
	if (!_uart.setBaudrate(baud_rate)) {
		return false;
	}

	// Stored only after the port has accepted it, so the status output doesn't show a rate that
	// was refused.
	_baud_rate = baud_rate;
	return true;
}

bool SeptentrioDriver::injectData(const gps_inject_data_s &msg)
{
	if (_receiver_setup == ReceiverSetup::MovingBase) {
		// the main receiver takes only the moving base's output, the secondary only other sources
		const bool own_kind = msg.device_id == get_device_id();

		// The main instance refuses messages whose device ID differs from its own, the secondary
		// those where it is equal. A refused message leaves the counter and the injection time
		// alone, so it doesn't keep its source selected.
		if ((_instance == Instance::Main) != own_kind) {
			return false;
		}
	}

	// The length comes with the message and is limited to the size of its array.
	const size_t len = msg.len < sizeof(msg.data) ? msg.len : sizeof(msg.data);
	writeBytes(msg.data, len);
	++_rtcm_injections_current;
	_last_rtcm_injection_time = hrt_absolute_time();
	return true;
}

// Forwards corrections from one source at a time. A new source is looked for when nothing has been
// injected yet or the last injection is over 5 s old; otherwise the selected one is kept, even if
// others also publish. The first message counts towards the limit of 8 per pass.
void SeptentrioDriver::handleInjectDataTopic()
{
	const hrt_abstime now = hrt_absolute_time();
	gps_inject_data_s msg;
	unsigned taken = 0;

	if (_last_rtcm_injection_time == 0 || now > _last_rtcm_injection_time + kInjectSourceTimeout) {
		for (uint8_t i = 0; i < _gps_inject_data_sub.size(); ++i) {
			vIDI::Subscription &sub = _gps_inject_data_sub[i];

			// the message that selects the source is the first one taken from it
			if (sub.advertised() && sub.update(&msg) && msg.timestamp + kInjectSourceTimeout > now) {
				_selected_rtcm_instance = i;
				injectData(msg);
				taken = 1;
				break;
			}
		}
	}

	vIDI::Subscription &sub = _gps_inject_data_sub[_selected_rtcm_instance];

	// Messages beyond the limit wait in the subscription for the next pass.
	while (taken < kMaxInjectionsPerPass && sub.update(&msg)) {
		injectData(msg);
		++taken;
	}
}

void SeptentrioDriver::dump(const uint8_t *data, size_t len, bool to_receiver)
{
	gps_dump_s *record = to_receiver ? _message_data_to_receiver : _message_data_from_receiver;

	if (record != nullptr) {
		gnss_records::dump(_gps_dump_pub, *record, uint8_t(_instance), get_device_id(), data, len, to_receiver);
	}
}

// Closes a counting window after 5 s: the current counts become the last ones, which the rates are
// computed from, and counting starts again. Readers thus see a full window and not one just begun.
void SeptentrioDriver::updateMonitoring()
{
	const hrt_abstime now = hrt_absolute_time();

	if (now > _monitoring_start + kMonitoringInterval) {
		_rtcm_injections_last = _rtcm_injections_current;
		_bytes_written_last = _bytes_written_current;
		_bytes_read_last = _bytes_read_current;
		_rtcm_injections_current = 0;
		_bytes_written_current = 0;
		_bytes_read_current = 0;
		_monitoring_start = now;
	}
}

int SeptentrioDriver::print_status()
{
	KAV_INFO_RAW("Main GPS\n");
	printStatusOfInstance();
	SeptentrioDriver *secondary = _secondary_instance.load();

	if (_instance == Instance::Main && secondary != nullptr) {
		KAV_INFO_RAW("\nSecondary GPS\n");
		secondary->printStatusOfInstance();
	}

	return 0;
}

void SeptentrioDriver::printStatusOfInstance()
{
	KAV_INFO_RAW("health: %s, port: %s, baud rate: %lu\n", healthy() ? "OK" : "NOT OK", _port, (unsigned long)_baud_rate);
	KAV_INFO_RAW("controller -> receiver data rate: %lu B/s\n", (unsigned long)(_bytes_written_last / 5));
	KAV_INFO_RAW("receiver -> controller data rate: %lu B/s\n", (unsigned long)(_bytes_read_last / 5));
	KAV_INFO_RAW("sat info: %s\n", _message_satellite_info != nullptr ? "enabled" : "disabled");
	KAV_INFO_RAW("SBF blocks: %lu, CRC errors: %lu, bad lengths: %lu\n", (unsigned long)_sbf_decoder.stats().blocks,
		     (unsigned long)_sbf_decoder.stats().crc_errors, (unsigned long)_sbf_decoder.stats().bad_lengths);

	// The timestamp is first set by a position block; before that there is nothing to print.
	if (_sensor_gps.timestamp != 0) {
		KAV_INFO_RAW("rate RTCM injection: %6.2f Hz\n", double(_rtcm_injections_last) * 0.2);
		print_message(ORB_ID(sensor_gps), _sensor_gps);
	}
}

int SeptentrioDriver::task_spawn(int argc, char *argv[])
{
	(void)argc;
	const int id = kav_task_spawn_cmd("septentrio", SCHED_FIFO, 205, 2048, septentrio_run_trampoline, argv);

	if (id < 0) {
		return id;
	}

	desc.task_id.store(id);
	return 0;
}

// Fills options from the command line. Parsing goes on after an error, so one run reports every
// bad flag, and the result is -1 if there was one. The device paths point into argv and aren't
// copied.
int SeptentrioDriver::parseOptions(int argc, char *argv[], Options &options)
{
	bool error = false;
	int myoptind = 1;
	int ch;
	const char *myoptarg = nullptr;

	while ((ch = kav_getopt(argc, argv, "d:e:b:g:", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'b':
		case 'g':
			// 'b' and 'g' share this code and differ only in the field that receives the rate.
			if (gnss_instances::parseBaudrate(myoptarg, ch == 'b' ? options.baud_main : options.baud_secondary) != 0) {
				KAV_ERR("Baud rate parsing failed");
				error = true;
			}

			break;

		case 'd':
			options.device_main = myoptarg;
			break;

		case 'e':
			options.device_secondary = myoptarg;
			break;

		default:
			KAV_WARN("unrecognized flag");
			error = true;
			break;
		}
	}

	return error ? -1 : 0;
}

// Body of the second instance's task: builds the driver, runs it until it is told to exit, then
// deletes it. The paths were checked by instantiate() before this task was started with the same
// arguments.
int SeptentrioDriver::runSecondary(int argc, char *argv[])
{
	Options options{};

	// Drops one leading argument. parseOptions() itself starts at index 1, so the options are read
	// from argv[2] on.
	if (parseOptions(argc - 1, argv + 1, options) != 0 || options.device_secondary == nullptr) {
		return -1;
	}

	SeptentrioDriver *driver = new (std::nothrow) SeptentrioDriver(options.device_secondary, Instance::Secondary,
			checkedBaudRate(options.baud_secondary));

	if (driver == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	_secondary_instance.store(driver);
	driver->run();
	// Cleared before the delete, so that the pointer never leads to an object already destroyed.
	_secondary_instance.store(nullptr);
	delete driver;
	return 0;
}

// Checks all arguments before it creates anything, then builds the main driver and, if -e was
// given, starts the second one in its own task. Returns null on bad arguments or when the main
// driver can't be allocated.
ModuleBase *SeptentrioDriver::instantiate(int argc, char *argv[])
{
	Options options{};

	if (parseOptions(argc, argv, options) != 0) {
		return nullptr;
	}

	if (options.device_main == nullptr || !device::Serial::validatePort(options.device_main)) {
		KAV_ERR("Invalid device (-d) %s", options.device_main ? options.device_main : "");
		return nullptr;
	}

	if (options.device_secondary != nullptr) {
		if (!device::Serial::validatePort(options.device_secondary)) {
			KAV_ERR("Invalid secondary device (-e) %s", options.device_secondary);
			return nullptr;
		}

		// Two drivers on one port would take each other's bytes. The comparison is of the path
		// text.
		if (strcmp(options.device_main, options.device_secondary) == 0) {
			KAV_ERR("Septentrio: Device paths must be different");
			return nullptr;
		}
	}

	SeptentrioDriver *driver = new (std::nothrow) SeptentrioDriver(options.device_main, Instance::Main,
			checkedBaudRate(options.baud_main));

	if (driver == nullptr) {
		KAV_ERR("alloc failed");
		return nullptr;
	}

	if (options.device_secondary != nullptr) {
		if (!gnss_instances::startSecondary("septentrio", 2048, runSecondary, argv, _secondary_instance)) {
			// A secondary that doesn't start is only reported; the main receiver carries on alone.
			KAV_ERR("Timed out while waiting for second instance to start");
		}
	}

	return driver;
}

// Handles "reset hot|warm|cold". The request is only scheduled here; run() of each instance
// carries it out in its own task, where the port is used.
int SeptentrioDriver::custom_command(int argc, char *argv[])
{
	SeptentrioDriver *driver = ModuleBase::get_instance<SeptentrioDriver>(desc);

	if (!is_running(desc) || driver == nullptr) {
		KAV_INFO("not running");
		return -1;
	}

	if (argc >= 1 && strcmp(argv[0], "reset") == 0) {
		if (argc != 2) {
			return print_usage("incorrect usage of reset command");
		}

		const char *const names[] = {"hot", "warm", "cold"};

		for (int i = 0; i < 3; ++i) {
			if (strcmp(argv[1], names[i]) == 0) {
				// The position in names plus one is the reset type, because 0 is left for None:
				// "hot" is 1, "cold" is 3. The order of the names must follow the enum.
				driver->scheduleReset(ReceiverResetType(i + 1));
				SeptentrioDriver *secondary = _secondary_instance.load();

				if (secondary != nullptr) {
					secondary->scheduleReset(ReceiverResetType(i + 1));
				}

				return 0;
			}
		}

		return print_usage("unknown reset type");
	}

	return print_usage("unknown command");
}

int SeptentrioDriver::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("septentrio", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS0", "<file:dev>", "Primary receiver port", false);
	PRINT_MODULE_USAGE_PARAM_INT('b', 0, 0, 1500000, "Primary baud rate (can also be p:<param_name>)", true);
	PRINT_MODULE_USAGE_PARAM_STRING('e', nullptr, "<file:dev>", "Secondary receiver port", true);
	PRINT_MODULE_USAGE_PARAM_INT('g', 0, 0, 1500000, "Secondary baud rate (can also be p:<param_name>)", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	PRINT_MODULE_USAGE_COMMAND_DESCR("reset", "Restart the receiver");
	PRINT_MODULE_USAGE_ARG("cold|warm|hot", "Reset type", false);
	return 0;
}

} // namespace septentrio

extern "C" int septentrio_main(int argc, char *argv[])
{
	return ModuleBase::main(septentrio::SeptentrioDriver::desc, argc, argv);
}
