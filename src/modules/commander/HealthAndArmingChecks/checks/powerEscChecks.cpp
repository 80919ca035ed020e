/*
 * Checks the avionics supply and the ESCs, and turns brief disturbances into failures only once
 * they have lasted. The power check works from the outside in: power input, then the system power
 * sample, then voltage, redundancy and overcurrent. The ESC check copies one status sample and
 * passes it to helpers that a parameter each enables in pairs; their failure masks are merged into
 * one, which sets the motor failure flag. Hysteresis objects and latches carry state from pass to
 * pass, so both checks rely on being called regularly.
 */
#include "powerEscChecks.hpp"

#include "batteryChecks.hpp"
#include "checkLogLevels.hpp"
#include "operatorText.hpp"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{
using namespace check_levels;
const HealthComponentIndex kSystem = Report::index(health_component_t::system);
const HealthComponentIndex kEsc = Report::index(health_component_t::motors_escs);

// Indexed by failure bit number, so the order must follow the bits, and each bit below
// ESC_FAILURE_COUNT needs an entry.
const char *const kEscFailureTexts[] {
	"over current", "over voltage", "motor critical temperature", "over RPM", "control failure", "motor stall",
	"hardware failure", "motor over temperature", "over temperature", "critical temperature",
};

constexpr uint8_t kMotor1 = esc_report_s::ACTUATOR_FUNCTION_MOTOR1;
// Accepts twelve consecutive function numbers starting at kMotor1. Callers may subtract kMotor1
// only after this test, which keeps the result within 0 to 11.
bool isMotor(const esc_report_s &report) { return report.actuator_function >= kMotor1 && report.actuator_function < kMotor1 + 12; }
}

PowerChecks::PowerChecks()
{
	// Only the change from false to true is given this delay: a voltage must stay out of range for
	// 15 s before it is reported.
	_voltage_low_hysteresis.set_hysteresis_time_from(false, 15000000);
	_voltage_high_hysteresis.set_hysteresis_time_from(false, 15000000);
}

void PowerChecks::checkAndReport(const Context &context, Report &reporter)
{
	const vehicle_status_s &status = context.status();

	if (_param_cbrk_supply_chk.get() == BatteryChecks::kSupplyCheckBreaker || status.hil_state == vehicle_status_s::HIL_STATE_ON) {
		return;
	}

	if (!status.power_input_valid) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_avionics_power_missing"), kError,
				       "Power module not connected");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Power module not connected");
		return;
	}

	system_power_s power;

	if (!_system_power_sub.copy(&power)) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_missing_system_power"), kError,
				       "System power unavailable");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: system power unavailable");
		return;
	}

	// With USB connected the rest is skipped, including the hysteresis updates, so their states
	// stay as they were.
	if (power.usb_connected) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	const float v = power.voltage5v_v;
	// The states are read before the update so that the moment of change can be recognised below.
	const bool was_low = _voltage_low_hysteresis.get_state();
	const bool was_high = _voltage_high_hysteresis.get_state();
	_voltage_low_hysteresis.set_state_and_update(v < 4.7f, now);
	_voltage_high_hysteresis.set_state_and_update(v > 5.4f, now);

	// Keeps the voltage seen when the failure was declared. Later passes report that same value,
	// so the message does not change with each new reading.
	if (!was_low && _voltage_low_hysteresis.get_state()) {
		_latest_low_failure_val = v;
	}

	if (!was_high && _voltage_high_hysteresis.get_state()) {
		_latest_high_failure_val = v;
	}

	if (_voltage_low_hysteresis.get_state()) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_avionics_power_low"), kError,
				       "Avionics Power low: {3:.2} Volt", _latest_low_failure_val, 4.7f);
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Avionics Power low: %6.2f Volt", double(_latest_low_failure_val));

	} else if (_voltage_high_hysteresis.get_state()) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_avionics_power_high"), kError,
				       "Avionics Power high: {3:.2} Volt", _latest_high_failure_val, 5.4f);
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Avionics Power high: %6.2f Volt", double(_latest_high_failure_val));
	}

	int modules = 0;

	// Each round clears the lowest set bit, so the number of rounds is the number of valid bricks:
	// 0b101 becomes 0b100, then 0, giving 2.
	for (uint8_t bits = power.brick_valid; bits != 0; bits &= uint8_t(bits - 1)) {
		++modules;
	}

	const int32_t required = _param_com_power_count.get();

	if (modules < required) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_avionics_power_redundancy"), kError,
					    "Power redundancy not met", uint8_t(modules), uint8_t(required));
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Power redundancy not met: %d of %ld", modules, long(required));
	}

	if (power.hipower_5v_oc) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_power_oc_hipower"), kError,
				       "Overcurrent detected for the hipower 5V supply");
	}

	if (power.periph_5v_oc) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_power_oc_periph"), kError,
				       "Overcurrent detected for the peripheral 5V supply");
	}

	// The latch keeps this event from being sent on every armed pass while the overcurrent lasts;
	// the reports above are still repeated.
	if (context.isArmed() && (power.hipower_5v_oc || power.periph_5v_oc) && !_overcurrent_warning_sent) {
		events::send(events::ID("check_power_oc_report"), kError, "5V overcurrent detected, landing advised");
		_overcurrent_warning_sent = true;
	}
}

EscChecks::EscChecks() :
	_start_time(hrt_absolute_time())
{
	// An arming mismatch has to last 400 ms, which gives ESCs time to follow an arm command.
	_esc_arm_hysteresis.set_hysteresis_time_from(false, 400000);
}

void EscChecks::checkAndReport(const Context &context, Report &reporter)
{
	esc_status_s esc_status;

	if (!_esc_status_sub.copy(&esc_status)) {
		// Missing telemetry is tolerated for the first 3 s after construction, and altogether when
		// the ESC check is disabled.
		if (_param_com_arm_chk_escs.get() && hrt_absolute_time() > _start_time + 3000000) {
			reporter.healthFailure(NavModes::All, kEsc, events::ID("check_escs_telem_missing"), kCritical,
					       "ESC telemetry missing");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: ESC telemetry missing");
		}

		return;
	}

	if (esc_status.esc_count == 0) {
		return;
	}

	uint16_t mask = 0;

	if (_param_com_arm_chk_escs.get()) {
		mask = checkEscOnline(context, reporter, esc_status);   // its reports come first
		mask |= checkEscStatus(context, reporter, esc_status);
	}

	if (_param_fd_act_en.get()) {
		// Needs the same parameter as the current check, but feeds its own failsafe flag and adds
		// nothing to the mask.
		updateEscsStatus(context, reporter, esc_status);
		mask |= checkMotorStatus(context, reporter, esc_status);
	}

	_motor_failure_mask = mask;
	reporter.setIsPresent(health_component_t::motors_escs);
	reporter.failsafeFlags().fd_motor_failure = mask != 0;
}

uint16_t EscChecks::checkEscOnline(const Context &context, Report &reporter, const esc_status_s &esc_status)
{
	const hrt_abstime now = hrt_absolute_time();
	char text[73] {};
	size_t used = 0;
	uint16_t mask = 0;

	for (int n = 1; n <= kEscs; ++n) {
		const esc_report_s &report = esc_status.esc[n - 1];

		if (!isMotor(report)) {
			continue;
		}

		// An online flag alone is not enough: a report older than 400 ms also counts as offline.
		const bool stale = now > report.timestamp + 400000;

		if (stale || (esc_status.esc_online_flags & (1u << (n - 1))) == 0) {
			reporter.healthFailure(NavModes::All, kEsc, events::ID("check_escs_offline"), kCritical, "ESC {3} offline",
					       uint8_t(n));
			mask |= uint16_t(1u << (n - 1));
			snprintf(text + used, sizeof(text) - used, "ESC%d ", n);   // at most 72 characters
			// The length is measured again because snprintf returns the untruncated length, which
			// could point past the buffer. The names collect into one text, such as "ESC1 ESC3
			// offline.", while the events are sent per ESC.
			used = strlen(text);
		}
	}

	if (used > 0) {
		CHECK_TEXT_CRITICAL(reporter, "%soffline. %s\t", text, context.isArmed() ? "Land now!" : "");
	}

	return mask;
}

uint16_t EscChecks::checkEscStatus(const Context &context, Report &reporter, const esc_status_s &esc_status)
{
	const bool armed = context.isArmed();
	uint16_t mask = 0;

	for (int n = 1; n <= kEscs; ++n) {
		const esc_report_s &report = esc_status.esc[n - 1];

		if (!isMotor(report) || report.failures == 0) {
			continue;
		}

		// One ESC can have several failure bits set, and each gets its own report. With failures
		// at 0b1001, bits 0 and 3 are reported as "over current" and "over RPM".
		for (uint8_t b = 0; b < esc_report_s::ESC_FAILURE_COUNT; ++b) {
			if ((report.failures & (1u << b)) == 0) {
				continue;
			}

			// suggested action: 0 none, 1 land, 2 reduce throttle
			const bool reduce = b == esc_report_s::FAILURE_OVER_RPM || b == esc_report_s::FAILURE_MOTOR_WARN_TEMPERATURE
					    || b == esc_report_s::FAILURE_WARN_ESC_TEMPERATURE;
			// Action and text use the same conditions and must be changed together. Disarmed, no
			// action is suggested.
			const uint8_t action = !armed ? 0 : reduce ? 2 : 1;
			const char *action_text = !armed ? "" : reduce ? "Reduce throttle" : "Land now!";
			reporter.healthFailure(NavModes::All, kEsc, events::ID("check_failure_detector_arm_esc"), kCritical,
					       "ESC {3}: {4}", uint8_t(n), b, action);
			CHECK_TEXT_EMERGENCY(reporter, "ESC%d: %s. %s \t", n, kEscFailureTexts[b], action_text);
		}

		// The bit follows the motor number rather than the ESC slot: slot 0 driving the third
		// motor sets bit 2.
		mask |= uint16_t(1u << (report.actuator_function - kMotor1));
	}

	return mask;
}

void EscChecks::updateEscsStatus(const Context &context, Report &reporter, const esc_status_s &esc_status)
{
	const hrt_abstime now = hrt_absolute_time();
	failsafe_flags_s &flags = reporter.failsafeFlags();

	if (!context.isArmed()) {
		// Disarming withdraws the request, so each arming starts a new 400 ms wait.
		_esc_arm_hysteresis.set_state_and_update(false, now);
		flags.fd_esc_arming_failure = false;
		return;
	}

	const int count = esc_status.esc_count < kEscs ? esc_status.esc_count : kEscs;
	// One bit per ESC: a count of 4 gives 0b1111. The flags must match exactly, so a single
	// unarmed ESC is enough to start the timer.
	const uint16_t all_armed = uint16_t((1u << count) - 1);
	_esc_arm_hysteresis.set_state_and_update(esc_status.esc_armed_flags != all_armed, now);

	if (_esc_arm_hysteresis.get_state()) {
		reporter.healthFailure(NavModes::All, kEsc, events::ID("check_escs_not_all_armed"), kCritical,
				       "Not all ESCs are armed");
		CHECK_TEXT_CRITICAL(reporter, "ESC failure: Not all ESCs are armed. Land now!");
		flags.fd_esc_arming_failure = true;
	}
}

uint16_t EscChecks::checkMotorStatus(const Context &context, Report &reporter, const esc_status_s &esc_status)
{
	const hrt_abstime now = hrt_absolute_time();

	// Disarming is the only way out of a detected current failure, since the armed path stops
	// updating a hysteresis once it is true.
	if (!context.isArmed()) {
		for (int i = 0; i < kEscs; ++i) {
			_esc_undercurrent_hysteresis[i].set_state_and_update(false, now);
			_esc_overcurrent_hysteresis[i].set_state_and_update(false, now);
		}

		return 0;
	}

	// Zeroed first so that the commands are defined even if nothing is copied.
	actuator_motors_s motors{};
	_actuator_motors_sub.copy(&motors);
	// Converts seconds to microseconds; read on each pass, so a changed parameter takes effect
	// without a restart.
	const hrt_abstime persist = hrt_abstime(_param_motfail_time.get() * 1e6f);
	uint16_t mask = 0;

	for (int i = 0; i < kEscs; ++i) {
		const esc_report_s &report = esc_status.esc[i];

		if (!isMotor(report)) {
			continue;
		}

		const int m = report.actuator_function - kMotor1;
		const float current = report.esc_current;

		// Remembers that this ESC measures current at all. Without it, an ESC that always sends 0
		// would look like a motor drawing too little. The latch is not cleared on disarm.
		if (current > 1.1920929e-7f) {
			_esc_has_reported_current[i] = true;
		}

		if (!_esc_has_reported_current[i]) {
			continue;
		}

		systemlib::Hysteresis &under = _esc_undercurrent_hysteresis[i];
		systemlib::Hysteresis &over = _esc_overcurrent_hysteresis[i];
		under.set_hysteresis_time_from(false, persist);
		over.set_hysteresis_time_from(false, persist);
		// The sign is dropped, so a reversed motor is expected to draw as much as a forward one; a
		// non-finite command counts as 0.
		const float command = isfinite(motors.control[m]) ? fabsf(motors.control[m]) : 0.f;
		const float expected = command * _param_motfail_c2t.get();

		// once found they stay until disarm
		if (!under.get_state()) {
			// The offset forms a band around the expected current. With a factor of 20 and an
			// offset of 5, a command of 0.5 expects 10: below 5 is under, above 15 is over, and
			// the limits themselves pass.
			under.set_state_and_update(current < expected - _param_motfail_off.get(), now);
		}

		if (!over.get_state()) {
			over.set_state_and_update(current > expected + _param_motfail_off.get(), now);
		}

		if (under.get_state()) {
			reporter.healthFailure(NavModes::All, kEsc, events::ID("check_motor_undercurrent"), kCritical,
					       "Motor {3} undercurrent detected", uint8_t(m + 1));
			CHECK_TEXT_CRITICAL(reporter, "Motor failure: Motor %d undercurrent detected", m + 1);
		}

		if (over.get_state()) {
			reporter.healthFailure(NavModes::All, kEsc, events::ID("check_motor_overcurrent"), kCritical,
					       "Motor {3} overcurrent detected", uint8_t(m + 1));
			CHECK_TEXT_CRITICAL(reporter, "Motor failure: Motor %d overcurrent detected", m + 1);
		}

		if (under.get_state() || over.get_state()) {
			// Hysteresis is kept per ESC slot, but the mask and the reported number follow the
			// motor.
			mask |= uint16_t(1u << m);
		}
	}

	return mask;
}
