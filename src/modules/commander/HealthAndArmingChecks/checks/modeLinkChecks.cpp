/*
 * Turns failsafe flags, link states, switch positions and RC parameters into arming failures and
 * into the set of modes that may run. The checks meet in the reporter's failsafe flags: the link
 * check writes manual_control_signal_lost, for example, and ModeChecks reads it to decide which
 * modes to withhold. ModeChecks acts on whatever the flags hold when it runs, so the order of the
 * checks matters. Refusing to arm and barring a mode from running are separate calls, and many
 * conditions make both.
 */
#include "modeLinkChecks.hpp"

#include "operatorText.hpp"

#include <stdio.h>

namespace
{
using LL = events::LogLevel;
using LLI = events::LogLevelInternal;
constexpr events::LogLevels kError{LL::Error, LLI::Error};
constexpr events::LogLevels kCritical{LL::Critical, LLI::Critical};
constexpr events::LogLevels kInfo{LL::Info, LLI::Info};
const HealthComponentIndex kSystem = Report::index(health_component_t::system);
}

void ModeChecks::checkAndReport(const Context &context, Report &reporter)
{
	const failsafe_flags_s &f = reporter.failsafeFlags();
	// The guard keeps the shift within the 32 bits of the mask; a larger nav_state gives 0 and
	// matches no mode. A nav_state of 4 gives 1u << 4 = 16.
	const uint32_t nav_bit = context.status().nav_state < 32 ? 1u << context.status().nav_state : 0u;

	// Raised only if the present mode is in the mask, yet the failure then covers every mode in
	// it.
	if (!context.isArmed() && f.mode_req_prevent_arming != 0 && (f.mode_req_prevent_arming & nav_bit)) {
		reporter.armingCheckFailure(NavModes(f.mode_req_prevent_arming), kSystem, events::ID("check_modes_cannot_takeoff"),
					    kInfo, "Mode not suitable for arming");
	}

	// A bad flag alone is not enough: with an empty mask no mode depends on the estimate and
	// nothing is reported. The conditions below follow the same pairing.
	if (f.angular_velocity_invalid && f.mode_req_angular_velocity != 0) {
		reporter.armingCheckFailure(NavModes(f.mode_req_angular_velocity), kSystem, events::ID("check_modes_angular_velocity"),
					    kCritical, "Angular velocity not valid");
		reporter.clearCanRunBits(NavModes(f.mode_req_angular_velocity));
	}

	if (f.attitude_invalid && f.mode_req_attitude != 0) {
		reporter.armingCheckFailure(NavModes(f.mode_req_attitude), Report::index(health_component_t::attitude_estimate),
					    events::ID("check_modes_attitude"), kCritical, "No valid attitude estimate");
		reporter.clearCanRunBits(NavModes(f.mode_req_attitude));
	}

	// Strict and relaxed needs are merged so that one event covers both. With strict mask 0b0100
	// and relaxed mask 0b1000, a position that fails only the strict test gives 0b0100; failing
	// both gives 0b1100.
	const uint32_t local = (f.local_position_invalid ? f.mode_req_local_position : 0u)
			       | (f.local_position_invalid_relaxed ? f.mode_req_local_position_relaxed : 0u);

	if (local != 0) {
		reporter.armingCheckFailure(NavModes(local), Report::index(health_component_t::local_position_estimate),
					    events::ID("check_modes_local_pos"), kError, "Navigation error: No valid position estimate");
		reporter.clearCanRunBits(NavModes(local));
	}

	const uint32_t global = (f.global_position_invalid ? f.mode_req_global_position : 0u)
				| (f.global_position_invalid_relaxed ? f.mode_req_global_position_relaxed : 0u);

	if (global != 0) {
		reporter.armingCheckFailure(NavModes(global), Report::index(health_component_t::global_position_estimate),
					    events::ID("check_modes_global_pos"), kError, "Navigation error: No valid global position estimate");
		reporter.clearCanRunBits(NavModes(global));
	}

	if (f.local_altitude_invalid && f.mode_req_local_alt != 0) {
		reporter.armingCheckFailure(NavModes(f.mode_req_local_alt), kSystem, events::ID("check_modes_local_alt"), kCritical,
					    "Navigation error: No valid altitude estimate");
		reporter.clearCanRunBits(NavModes(f.mode_req_local_alt));
	}

	if (f.auto_mission_missing && f.mode_req_mission != 0) {
		// COM_ARM_MIS_REQ widens only the arming failure to all modes; the modes barred from
		// running stay those that need a mission.
		reporter.armingCheckFailure(_param_com_arm_mis_req.get() ? NavModes::All : NavModes(f.mode_req_mission), kSystem,
					    events::ID("check_modes_mission"), kInfo, "No valid mission available");
		reporter.clearCanRunBits(NavModes(f.mode_req_mission));
	}

	if (f.home_position_invalid && f.mode_req_home_position != 0) {
		reporter.armingCheckFailure(NavModes(f.mode_req_home_position), kSystem, events::ID("check_modes_home_position"),
					    kInfo, "Home position not set");
		reporter.clearCanRunBits(NavModes(f.mode_req_home_position));
	}

	if (f.manual_control_signal_lost && f.mode_req_manual_control != 0) {
		const HealthComponentIndex rc = Report::index(health_component_t::remote_control);

		if (_param_com_rc_in_mode.get() == 4) {
			reporter.armingCheckFailure(NavModes(f.mode_req_manual_control), rc, events::ID("check_modes_manual_control"),
						    kError, "No manual control input");

		} else {
			// NavModes::None makes this a warning that names no mode, so the clearArmingBits call
			// below is what withholds arming in these modes.
			reporter.armingCheckFailure(NavModes::None, rc, events::ID("check_modes_manual_control"),
						    events::LogLevels{LL::Warning, LLI::Warning}, "No manual control input");
		}

		reporter.clearArmingBits(NavModes(f.mode_req_manual_control));
		reporter.clearCanRunBits(NavModes(f.mode_req_manual_control));
	}

	// No event goes with this mask: the modes are withheld silently, as they are for the flight
	// time and wind limits below.
	if (f.mode_req_other != 0) {
		reporter.clearCanRunBits(NavModes(f.mode_req_other));
	}

	if ((f.flight_time_limit_exceeded || f.wind_limit_exceeded) && f.mode_req_wind_and_flight_time_compliance != 0) {
		reporter.clearCanRunBits(NavModes(f.mode_req_wind_and_flight_time_compliance));
	}
}

void OffboardChecks::checkAndReport(const Context &, Report &reporter)
{
	failsafe_flags_s &f = reporter.failsafeFlags();
	// Lost until shown otherwise, so both a missing message and the early return below leave the
	// flag set.
	f.offboard_control_signal_lost = true;
	const NavModes affected = NavModes(f.mode_req_offboard_signal);
	offboard_control_mode_s mode;

	if (_offboard_control_mode_sub.copy(&mode)) {
		const bool requested = mode.position || mode.velocity || mode.acceleration || mode.attitude || mode.body_rate
				       || mode.thrust_and_torque || mode.direct_actuator;
		// A message that requests no kind of control never counts as a signal. The timeout goes
		// from seconds to microseconds, so 0.5 becomes 500000; adding it to the timestamp avoids
		// an unsigned difference that could wrap.
		const bool recent = requested
				    && hrt_absolute_time() < mode.timestamp + hrt_abstime(_param_com_of_loss_t.get() * 1e6f);
		uint32_t reason = 0;

		// The first unmet need wins, in the order position, velocity, attitude. Body rate, thrust
		// and torque, and direct actuator requests need no estimate here.
		if (mode.position && f.local_position_invalid) {
			reason = events::ID("check_modes_offboard_no_local_position");

		} else if (mode.velocity && f.local_velocity_invalid) {
			reason = events::ID("check_modes_offboard_no_local_velocity");

		} else if ((mode.acceleration || mode.attitude) && f.attitude_invalid) {
			reason = events::ID("check_modes_offboard_no_attitude");
		}

		if (reason != 0) {
			if (affected != NavModes::None) {
				reporter.armingCheckFailure(affected, kSystem, reason, kError, "Offboard requires an estimate");
				reporter.clearCanRunBits(affected);
			}

			// With an estimate missing, even a live stream leaves offboard_control_signal_lost
			// true; returning here keeps the signal-lost event from appearing beside the actual
			// cause.
			return;
		}

		f.offboard_control_signal_lost = !recent;
	}

	if (f.offboard_control_signal_lost && affected != NavModes::None) {
		reporter.armingCheckFailure(affected, kSystem, events::ID("check_modes_offboard_signal_lost"), kError,
					    "No offboard signal");
		reporter.clearCanRunBits(affected);
	}
}

void RcAndDataLinkChecks::checkAndReport(const Context &context, Report &reporter)
{
	failsafe_flags_s &f = reporter.failsafeFlags();
	const hrt_abstime now = hrt_absolute_time();
	manual_control_setpoint_s setpoint{};
	const bool have = _manual_control_setpoint_sub.copy(&setpoint);
	// now is read before the copy, so a setpoint published in between may be newer; a plain
	// subtraction would then wrap to a huge unsigned age and count as a loss.
	const hrt_abstime age = setpoint.timestamp >= now ? 0 : now - setpoint.timestamp;
	const bool lost = !have || !setpoint.valid || age > hrt_abstime(_param_com_rc_loss_t.get() * 1e6f);

	if (lost) {
		// The flag still holds the earlier verdict here, so the event marks only the change and
		// must come before the assignment. A zero _last_valid_manual_control_setpoint means
		// control was never present, so a start without it stays silent.
		if (!f.manual_control_signal_lost && _last_valid_manual_control_setpoint != 0) {
			events::send(events::ID("commander_rc_lost"), kInfo, "Manual control lost");
		}

		f.manual_control_signal_lost = true;

	} else {
		reporter.setIsPresent(health_component_t::remote_control);

		if (f.manual_control_signal_lost && _last_valid_manual_control_setpoint != 0) {
			// Measured from the last good setpoint, not from when the loss was declared, so the
			// timeout is included: last valid at 10.0 s and regained at 13.5 s gives 3.5. The
			// stored timestamp must therefore be replaced afterwards.
			const float seconds = float(now - _last_valid_manual_control_setpoint) * 1e-6f;
			events::send(events::ID("commander_rc_regained"), kInfo, "Manual control regained after {1:.1} s", seconds);
		}

		f.manual_control_signal_lost = false;
		_last_valid_manual_control_setpoint = setpoint.timestamp;
	}

	f.gcs_connection_lost = context.status().gcs_connection_lost;
	const HealthComponentIndex links = Report::index(health_component_t::communication_links);

	if (!f.gcs_connection_lost) {
		reporter.setIsPresent(health_component_t::communication_links);

	} else if (_param_nav_dll_act.get() >= 1) {
		reporter.armingCheckFailure(NavModes::All, links, events::ID("check_rc_dl_no_dllink"), kError,
					    "No connection to the ground control station");
		CHECK_TEXT_WARNING(reporter, "Preflight Fail: No connection to the GCS");

	} else {
		// With NAV_DLL_ACT below 1 a lost link is only mentioned and no mode is withheld.
		reporter.armingCheckFailure(NavModes::None, links, events::ID("check_rc_dl_no_dllink"), kInfo,
					    "No connection to the ground control station");
	}
}

void ArmPermissionChecks::checkAndReport(const Context &, Report &reporter)
{
	if (_param_com_armable.get() <= 0) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_armable_configuration"), kError,
					    "Vehicle is in safety configuration");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Vehicle is in safety configuration");
	}
}

void FailureDetectorChecks::checkAndReport(const Context &, Report &reporter)
{
	failure_detector_status_s s;

	// Without a status the failsafe flags keep the values they had.
	if (!_failure_detector_status_sub.copy(&s)) {
		return;
	}

	// Roll hides pitch, so a failure in both gives one attitude event; fd_critical_failure below
	// still takes in either.
	if (s.fd_roll) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_failure_detector_roll"), kCritical,
					    "Attitude failure detected");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Attitude failure (roll)");

	} else if (s.fd_pitch) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_failure_detector_pitch"), kCritical,
					    "Attitude failure detected");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Attitude failure (pitch)");
	}

	if (s.fd_alt) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_failure_detector_alt"), kCritical,
					    "Altitude failure detected");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Altitude failure");
	}

	if (s.fd_ext) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_failure_detector_ext"), kCritical,
					    "Failure triggered by external system");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: triggered by external system");
	}

	failsafe_flags_s &f = reporter.failsafeFlags();
	// Altitude loss and an imbalanced propeller have flags of their own and do not count as
	// critical here, though their reports name all modes too.
	f.fd_critical_failure = s.fd_roll || s.fd_pitch || s.fd_ext;
	f.fd_alt_loss = s.fd_alt;
	f.fd_imbalanced_prop = s.fd_imbalanced_prop;

	if (s.fd_imbalanced_prop) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_failure_detector_imbalanced_prop"), kCritical,
				       "Imbalanced propeller detected");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Imbalanced propeller detected");
	}
}

void ManualControlChecks::checkAndReport(const Context &context, Report &reporter)
{
	manual_control_switches_s switches;

	// Nothing is reported once armed, so using the return or kill switch in flight raises no
	// arming failure.
	if (context.isArmed() || !_manual_control_switches_sub.copy(&switches)) {
		return;
	}

	const HealthComponentIndex rc = Report::index(health_component_t::remote_control);

	if (switches.return_switch == manual_control_switches_s::SWITCH_POS_ON) {
		reporter.armingCheckFailure(NavModes::All, rc, events::ID("check_man_control_rtl_engaged"), kError,
					    "RTL switch engaged");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: RTL switch engaged");
	}

	if (switches.kill_switch == manual_control_switches_s::SWITCH_POS_ON) {
		reporter.armingCheckFailure(NavModes::All, rc, events::ID("check_man_control_kill_engaged"), kError,
					    "Kill switch engaged");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Kill switch engaged");
	}

	if (switches.gear_switch == manual_control_switches_s::SWITCH_POS_ON) {
		reporter.armingCheckFailure(NavModes::All, rc, events::ID("check_man_control_landing_gear_up"), kError,
					    "Landing gear switch set in UP position");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Landing gear switch set in UP position");
	}
}

RcCalibrationChecks::RcCalibrationChecks()
{
	static const char *const kSuffix[3] {"MIN", "TRIM", "MAX"};

	for (int n = 0; n < kChannels; ++n) {
		for (int k = 0; k < 3; ++k) {
			// The longest name, RC18_TRIM, needs 10 bytes with its terminator. Looking the names
			// up once here lets later updates go by handle.
			char name[17];
			snprintf(name, sizeof(name), "RC%d_%s", n + 1, kSuffix[k]);
			_param_handles[n][k] = param_find(name);
		}
	}

	// Must follow the loop, since the update reads through the handles filled there. Inside a
	// constructor the call resolves to this class's own override.
	updateParams();
}

void RcCalibrationChecks::updateParams()
{
	HealthAndArmingCheckBase::updateParams();

	for (int n = 0; n < kChannels; ++n) {
		float *values[3] {&_param_values[n].min, &_param_values[n].trim, &_param_values[n].max};

		// Zeroing first gives a missing parameter the value 0. A channel with all three missing is
		// then 0/0/0 and passes each test in checkAndReport.
		for (int k = 0; k < 3; ++k) {
			*values[k] = 0.f;

			if (_param_handles[n][k] != PARAM_INVALID) {
				param_get(_param_handles[n][k], values[k]);
			}
		}
	}
}

void RcCalibrationChecks::checkAndReport(const Context &context, Report &reporter)
{
	const int32_t mode = _param_com_rc_in_mode.get();

	if (context.isArmed() || mode == 1 || mode == 4) {
		return;
	}

	const HealthComponentIndex rc = Report::index(health_component_t::remote_control);

	for (int i = 0; i < kChannels; ++i) {
		const int n = i + 1;
		const Channel &c = _param_values[i];

		if (c.min < 0.f) {
			reporter.armingCheckFailure(NavModes::All, rc, events::ID("check_rc_min_too_small"), kError,
						    "RC MIN invalid", uint8_t(n), uint16_t(0));
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: RC ERROR: RC%d_MIN < %u", n, 0u);
		}

		if (c.max > 2500.f) {
			reporter.armingCheckFailure(NavModes::All, rc, events::ID("check_rc_max_too_high"), kError,
						    "RC MAX invalid", uint8_t(n), uint16_t(2500));
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: RC ERROR: RC%d_MAX > %u", n, 2500u);
		}

		// Equality passes, so a trim resting at the minimum is accepted. MIN 1000 with TRIM 900
		// fails and prints (900/1000); if MAX is 800 as well, the next test also fails and the
		// channel gives two reports.
		if (c.min > c.trim) {
			reporter.armingCheckFailure(NavModes::All, rc, events::ID("check_rc_trim_too_small"), kError,
						    "RC TRIM below MIN", uint8_t(n), int16_t(c.trim), int16_t(c.min));
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: RC ERROR: RC%d_TRIM < MIN (%d/%d)", n, int(c.trim), int(c.min));
		}

		if (c.max < c.trim) {
			reporter.armingCheckFailure(NavModes::All, rc, events::ID("check_rc_trim_too_high"), kError,
						    "RC TRIM above MAX", uint8_t(n), int16_t(c.trim), int16_t(c.max));
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: RC ERROR: RC%d_TRIM > MAX (%d/%d)", n, int(c.trim), int(c.max));
		}
	}
}
