// dshot: the telemetry steps of each cycle (bidirectional answers, serial polling) into esc_status.

#include "DShot.hpp"

#include <kav_platform_common/log.h>

namespace
{
// Collects ESC telemetry from two sources and merges it into _esc_status.
// process_bdshot_telemetry() handles the bidirectional motors together in one pass, while
// process_serial_telemetry() works on one motor at a time and set_next_telemetry_index() picks the
// next. Both hand their samples to consume_esc_data(), which chooses the source of each value and
// works out the online flag from the online masks. The masks must therefore be updated before a
// sample is handed over.
constexpr hrt_abstime kBdshotStartDelay = 5000000;      // bidirectional telemetry from 5 s after boot
constexpr hrt_abstime kSerialOnlineAfterUs = 100000;    // good frames for this long before online
constexpr hrt_abstime kParseErrorDelayUs = 1000000;
} // namespace

// Divides by pole pairs: 14 poles make 7 pairs, so 50000 eRPM gives 7142 rpm, rounded toward zero.
// The lower limit of 2 poles keeps the divisor at 1 or more.
int32_t DShot::mechanical_rpm(int motor, int32_t erpm) const
{
	const int32_t poles = _motor_poles[motor] < 2 ? 2 : _motor_poles[motor];
	return erpm / (poles / 2);
}

bool DShot::process_bdshot_telemetry()
{
	if (_bdshot_output_mask == 0 || hrt_absolute_time() < kBdshotStartDelay) {
		return false;
	}

	// Waits until every bidirectional output is reported ready, so that one pass covers them all;
	// true is returned after such a pass.
	if ((up_bdshot_get_ready_mask() & _bdshot_output_mask) != _bdshot_output_mask) {
		return false;
	}

	const hrt_abstime now = hrt_absolute_time();

	for (int m = 0; m < kMaxMotors; m++) {
		const int ch = _motor_channel[m];

		if (ch < 0 || !(_bdshot_output_mask & (1u << ch))) {
			continue;
		}

		const uint16_t bit = uint16_t(1u << m);
		EscData &last = _bdshot_last[m];
		EscData sample{};
		sample.motor_index = m;
		sample.source = TelemetrySource::BDShot;
		sample.timestamp = now;
		_bdshot_telem_errors[m] = up_bdshot_num_errors(uint8_t(ch));

		if (up_bdshot_channel_online(uint8_t(ch))) {
			// Stamped at the change to online and then left alone, since select_next_command()
			// measures the time online from it.
			if (!(_bdshot_telem_online_mask & bit)) {
				_bdshot_telem_online_mask |= bit;
				_bdshot_telem_online_timestamps[m] = now;
			}

			int erpm = 0;

			if (up_bdshot_get_erpm(uint8_t(ch), &erpm) == 0) {
				last.erpm = erpm * 100;
				last.timestamp = now;
				perf_count(_bdshot_recv_perf);
			}

			// without a new answer (a bad capture) the rpm keeps the time of its last answer
			sample.erpm = last.erpm;
			sample.timestamp = last.timestamp;

			if (_param_bidir_edt) {
				uint8_t value = 0;

				if (up_bdshot_get_extended_telemetry(uint8_t(ch), DSHOT_TELEMETRY_TEMPERATURE, &value) == 0) {
					last.temperature = float(value);
				}

				if (up_bdshot_get_extended_telemetry(uint8_t(ch), DSHOT_TELEMETRY_VOLTAGE, &value) == 0) {
					// Steps of a quarter volt: 67 becomes 16.75 V.
					last.voltage = float(value) * 0.25f;
				}

				if (up_bdshot_get_extended_telemetry(uint8_t(ch), DSHOT_TELEMETRY_CURRENT, &value) == 0) {
					last.current = float(value) * 0.5f;
				}

				sample.temperature = last.temperature;
				sample.voltage = last.voltage;
				sample.current = last.current;
			}

		} else {
			_bdshot_telem_online_mask &= uint16_t(~bit);
			_bdshot_telem_online_timestamps[m] = 0;
			_bdshot_edt_requested_mask &= uint16_t(~bit);   // asked again when back
			last = EscData{};
			perf_count(_bdshot_error_perf);
		}

		consume_esc_data(sample);
	}

	return true;
}

// Returns true when the round is complete. With active 0x05 and index -1 the calls pick 0, then 2;
// the third finds both asked and sets the index back to -1. The request itself is not started
// here.
bool DShot::set_next_telemetry_index()
{
	const uint16_t active = uint16_t(_motor_mask & ~_serial_telem_skip_mask);

	if (active == 0) {
		_telemetry_motor_index = -1;
		_telemetry_requested_mask = 0;
		return true;
	}

	const int start = _telemetry_motor_index + 1;

	for (int i = 0; i < kMaxMotors; i++) {
		const int m = (start + i) % kMaxMotors;
		const uint16_t bit = uint16_t(1u << m);

		if ((active & bit) && !(_telemetry_requested_mask & bit)) {
			_telemetry_motor_index = m;
			_telemetry_requested_mask |= bit;
			return false;
		}
	}

	_telemetry_motor_index = -1;
	_telemetry_requested_mask = 0;
	perf_count(_serial_all_sampled_perf);
	return true;
}

// The online bit is cleared before consume_esc_data() runs, so the report already shows the motor
// offline. One error is enough, and the 100 ms of good frames start over.
void DShot::serial_telemetry_error(int motor, EscData &sample)
{
	_serial_telem_errors[motor]++;
	_serial_telem_online_mask &= uint16_t(~(1u << motor));
	_serial_telem_online_timestamps[motor] = 0;
	sample.timestamp = 0;   // nothing measured: the report reads 0
	consume_esc_data(sample);
}

// Returns true when a polling round ends. A pending settings answer has the shared line to itself:
// no telemetry frame is parsed until it is finished.
bool DShot::process_serial_telemetry()
{
	if (!_serial_telemetry_enabled) {
		return false;
	}

	const hrt_abstime now = hrt_absolute_time();

	// skipped ESCs are tried again now and then while every motor is stopped
	if (_esc_status.esc_armed_flags == 0 && _serial_telem_skip_mask != 0
	    && now - _serial_telem_last_retry > SERIAL_TELEM_RETRY_INTERVAL) {
		_serial_telem_skip_mask = 0;

		// Without this reset the counters would still be at the threshold, and a single new
		// time-out would skip the ESC again.
		for (uint8_t &t : _serial_telem_consecutive_timeouts) { t = 0; }

		_serial_telem_last_retry = now;
	}

	if (!_telemetry->commandResponseFinished()) {
		if (_telemetry->commandResponseStarted()) {
			_telemetry->parseCommandResponse();
		}

		return false;
	}

	const int m = _telemetry_motor_index;

	if (m < 0) {
		return set_next_telemetry_index();
	}

	const uint16_t bit = uint16_t(1u << m);
	EscData sample{};
	sample.motor_index = m;
	sample.source = TelemetrySource::Serial;

	switch (_telemetry->parseTelemetryPacket(&sample)) {
	case DShotTelemetry::TelemetryStatus::Ready:
		_serial_telem_consecutive_timeouts[m] = 0;
		_serial_telem_skip_mask &= uint16_t(~bit);

		// With good frames at 0, 60 and 120 ms, the first sets the start time, the third sets the
		// online bit, and the fourth is the first one passed on.
		if (!(_serial_telem_online_mask & bit)) {
			// online after good frames over 100 ms; the same motor is polled again meanwhile
			if (_serial_telem_online_timestamps[m] == 0) {
				_serial_telem_online_timestamps[m] = now;

			} else if (now - _serial_telem_online_timestamps[m] > kSerialOnlineAfterUs) {
				_serial_telem_online_mask |= bit;
			}

			return false;
		}

		consume_esc_data(sample);
		perf_count(_serial_success_perf);
		return set_next_telemetry_index();

	case DShotTelemetry::TelemetryStatus::Timeout:
		if (_serial_telem_consecutive_timeouts[m] < SERIAL_TELEM_SKIP_THRESHOLD) {
			_serial_telem_consecutive_timeouts[m]++;
		}

		if (_serial_telem_consecutive_timeouts[m] >= SERIAL_TELEM_SKIP_THRESHOLD) {
			_serial_telem_skip_mask |= bit;
		}

		serial_telemetry_error(m, sample);
		perf_count(_serial_timeout_perf);
		return set_next_telemetry_index();

	case DShotTelemetry::TelemetryStatus::ParseError:
		KAV_WARN("Telem parse error, ESC %d", m);
		serial_telemetry_error(m, sample);
		_serial_telem_delay_until = now + kParseErrorDelayUs;
		perf_count(_serial_error_perf);
		return set_next_telemetry_index();

	// Nothing requested or not complete yet: the index stays on this motor.
	default:
		return false;
	}
}

// A motor counts as online only if each source enabled for it is online. Where a motor has both,
// rpm and its time come from the bidirectional answer, and voltage, current and temperature from
// the serial frame: a serial frame with 16.8 V leaves rpm and timestamp untouched.
void DShot::consume_esc_data(const EscData &data)
{
	const int m = data.motor_index;

	if (m < 0 || m >= kMaxMotors) {
		return;
	}

	const uint16_t bit = uint16_t(1u << m);
	esc_report_s &esc = _esc_status.esc[m];
	const bool bdshot_motor = (_bdshot_motor_mask & bit) != 0;
	const bool online = !(bdshot_motor && !(_bdshot_telem_online_mask & bit))
			    && !(_serial_telemetry_enabled && !(_serial_telem_online_mask & bit));

	_esc_status.esc_online_flags = online ? uint16_t(_esc_status.esc_online_flags | bit)
				       : uint16_t(_esc_status.esc_online_flags & ~bit);
	esc.esc_errorcount = _serial_telem_errors[m] + _bdshot_telem_errors[m];
	const bool take_rpm = data.source == TelemetrySource::BDShot || !bdshot_motor;
	const bool take_values = data.source == TelemetrySource::Serial || !_serial_telemetry_enabled;

	if (take_rpm) {
		esc.esc_rpm = mechanical_rpm(m, data.erpm);
		esc.timestamp = data.timestamp;
	}

	if (take_values) {
		esc.esc_voltage = data.voltage;
		esc.esc_current = data.current;
		esc.esc_temperature = data.temperature;
	}
}

// A failed open leaves the pointer null, so a later call can try again.
void DShot::init_telemetry()
{
	if (_telemetry != nullptr) {
		return;   // the port stays as first opened
	}

	_telemetry = new (std::nothrow) DShotTelemetry();

	if (_telemetry == nullptr || _telemetry->init(_telemetry_device, _telemetry_swap_rxtx) != 0) {
		KAV_ERR("telemetry init failed");
		delete _telemetry;
		_telemetry = nullptr;
		return;
	}

	// Set after the port is open, because process_serial_telemetry() uses _telemetry on the
	// strength of this flag alone.
	_serial_telemetry_enabled = true;
	_telemetry->initSettingsHandlers(ESCType(_param_esc_type), _motor_mask);
}

// Lists the outputs in channel order and counts motors from 1, so motor index 3 on output 0 prints
// as 0 and 4.
void DShot::print_telemetry_status()
{
	KAV_INFO_RAW("Telemetry Status:\n");
	KAV_INFO_RAW("  %-4s %-6s %-8s %-8s %-12s %-12s\n", "Ch", "Motor", "BDShot", "Serial", "BDShot Err", "Serial Err");

	for (int i = 0; i < kNumOutputs; i++) {
		const int m = motor_index_from_output(i);

		if (m < 0 || !(_output_mask & (1u << i))) {
			continue;
		}

		const char *bdshot = !(_bdshot_output_mask & (1u << i)) ? "-" :
				     !up_bdshot_channel_capture_supported(uint8_t(i)) ? "No DMA" :
				     up_bdshot_channel_online(uint8_t(i)) ? "Online" : "Offline";
		const char *serial = !_serial_telemetry_enabled ? "-" :
				     (_serial_telem_online_mask & (1u << m)) ? "Online" : "Offline";
		KAV_INFO_RAW("  %-4d %-6d %-8s %-8s %-12lu %-12lu\n", i, m + 1, bdshot, serial,
			     (unsigned long)_bdshot_telem_errors[m], (unsigned long)_serial_telem_errors[m]);
	}

	KAV_INFO_RAW("  EDT Requested Mask (motor order): 0x%02x\n", unsigned(_bdshot_edt_requested_mask));
	KAV_INFO_RAW("  Settings Requested Mask (motor order): 0x%02x\n", unsigned(_settings_requested_mask));

	if (_bdshot_output_mask) {
		KAV_INFO_RAW("Bidirectional DShot Hardware:\n");
		up_bdshot_status();
	}

	if (_serial_telemetry_enabled) {
		KAV_INFO_RAW("Serial Telemetry Stats:\n");
		_telemetry->printStatus();
	}
}
