/*
 * Turns vehicle status, failsafe flags, the actuator armed topic and four parameters into arming
 * check failures for all navigation modes. The tests run one after another and do not stop at the
 * first failure, so one pass can report several. Termination, kill and USB are tested whether
 * armed or not; the other tests apply only while disarmed.
 */
#include "systemChecks.hpp"

#include "operatorText.hpp"
#include "arm_auth.h"

#include <vidi/topics/vehicle_command_ack.h>

namespace
{
using LL = events::LogLevel;
using LLI = events::LogLevelInternal;
constexpr events::LogLevels kError{LL::Error, LLI::Error};
constexpr events::LogLevels kWarning{LL::Warning, LLI::Warning};
}

void SystemChecks::checkAndReport(const Context &context, Report &reporter)
{
	const HealthComponentIndex kSystem = Report::index(health_component_t::system);
	const vehicle_status_s &status = context.status();
	const failsafe_flags_s &flags = reporter.failsafeFlags();
	const bool armed = context.isArmed();
	actuator_armed_s actuator_armed;

	// actuator_armed has no initial value, so copy() must succeed before its fields are read;
	// without a sample nothing is reported. Kill and termination share one event.
	if (_actuator_armed_sub.copy(&actuator_armed) && (actuator_armed.termination || actuator_armed.kill)) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_system_flight_term_active"),
					    events::LogLevels{LL::Critical, LLI::Critical}, "Flight termination active");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Flight termination active");
	}

	if (_param_cbrk_usb_chk.get() != kUsbCheckBreaker && status.usb_connected) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_system_usb_connected"), kError, "USB connected");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Flying with USB is not safe");
	}

	// COM_ARM_WO_GPS taken as a bool: only 0 requires global position and home (1 and 2 both allow without)
	if (_param_com_arm_wo_gps.get() == 0 && !armed) {
		// Home is looked at only once the global position is valid, so a missing position gives
		// one message, not two.
		if (flags.global_position_invalid) {
			reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_system_no_global_pos"), kError,
						    "Global position estimate required");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Global position estimate required");

		} else if (flags.home_position_invalid) {
			reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_system_no_home_pos"), kError,
						    "Home position required");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Home position required");
		}
	}

	if (status.safety_button_available && !status.safety_off && !armed) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_system_safety_button"),
					    events::LogLevels{LL::Info, LLI::Info}, "Press safety button first");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Press safety button first");
	}

	// The two VTOL tests are independent: in transition with a type other than rotary wing, both
	// report. The breaker value turns off just the second.
	if (status.is_vtol && !armed) {
		if (status.in_transition_mode) {
			reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_system_vtol_in_transition"), kWarning,
						    "Vehicle is in transition state");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Vehicle is in transition state");
		}

		if (_param_cbrk_vtolarming.get() != kVtolArmingBreaker && status.vehicle_type != vehicle_status_s::VEHICLE_TYPE_ROTARY_WING) {
			reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_system_vtol_in_fw_mode"), kWarning,
						    "Vehicle is not in multicopter mode");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Vehicle is not in multicopter mode");
		}
	}

	// The order of the conditions keeps arm_auth_check() from running unless an arming request is
	// being handled while disarmed. Any result but ACCEPTED counts as denied.
	if (_param_com_arm_auth_req.get() != 0 && !armed && context.isArmingRequest()
	    && arm_auth_check() != vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_system_arm_auth_failed"), kError,
					    "Arm authorization denied");
	}
}
