// The commander's command table and its answers.

#include "Commander.hpp"
#include "calibration_procedures.h"

#include "commander_helper.h"
#include "mode_util.h"

#include <kav_os/time.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include "operator_text.h"
#include <kav_platform_common/shutdown.h>

#include <math.h>

using namespace commander_helper;
using vs = vehicle_status_s;
using vc = vehicle_command_s;
using ack = vehicle_command_ack_s;

namespace
{

// Decides what the commander does with each vehicle command and which result goes back to the
// sender. handle_command filters by address, lets pass-through commands go, and dispatches the
// rest to a case or a handler; one answer_command call at the end sends the result. Handlers that
// take a bool &answer clear it when they have answered themselves or want no answer. Mode requests
// go through changeMode, which relies on the time and component that
// handleCommandsFromModeExecutors records when it forwards an executor's command. Calibration and
// storage requests run on the worker thread, so they are refused while it is busy.
constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};
constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
// handleDoSetMode prints a mode rejection only for external commands from this component id.
constexpr uint16_t kMissionPlannerComponent = 190;
constexpr uint8_t kParachuteComponent = 161;

// Commands other modules execute; they pass without an answer.
constexpr uint32_t kPassThrough[] = {
	0, 1, 2, 80, 84, 93, 178, 189, 191, 195, 196, 197, 201, 203, 204, 205, 206, 211, 212, 214, 220, 242, 243, 260,
	309, 311, 312, 420, 500, 512, 521, 530, 531, 532, 620, 1000, 1001, 2003, 2510, 2511, 3000, 30001, 30002, 42600,
	43002, 43003, 43006, 100000,
};

// Linear search of the table. A command listed there never reaches the switch in handle_command,
// so a case added for it would not run until its id is removed from the table.
bool isPassThrough(uint32_t command)
{
	for (uint32_t id : kPassThrough) {
		if (id == command) {
			return true;
		}
	}

	return false;
}

// Rounds to the nearest integer, halves away from zero; NaN gives 0.
int32_t roundToInt(float value)
{
	// Infinities saturate to the int32 limits. NaN fails both comparisons and becomes 0, which is
	// often a valid parameter value, so callers that must tell the two apart test isfinite
	// themselves.
	if (!isfinite(value)) {
		return value > 0.f ? INT32_MAX : (value < 0.f ? INT32_MIN : 0);
	}

	const float r = roundf(value);
	// 2147483520 is the largest float below 2^31, as floats are 128 apart there. Clamping at it
	// keeps the cast in range; converting 2^31 itself would be undefined behaviour.
	return r >= 2147483520.f ? INT32_MAX : (r <= -2147483520.f ? INT32_MIN : int32_t(r));
}

// Truncates toward zero into the int32 range; a value that is not finite gives the fallback.
int32_t truncToInt(float value, int32_t fallback)
{
	if (!isfinite(value)) {
		return fallback;
	}

	// The fraction is dropped, so 2.9 gives 2 and -0.5 gives 0.
	return value >= 2147483520.f ? INT32_MAX : (value <= -2147483520.f ? INT32_MIN : int32_t(value));
}

// Brings an angle into the range from zero to two pi. fmodf keeps the sign of its input, so a
// negative remainder gets one full turn added: -90 degrees, about -1.571 rad, becomes about 4.712.
// The input has to be finite.
float wrap2pi(float rad)
{
	constexpr float kTwoPi = 6.28318530718f;
	float w = fmodf(rad, kTwoPi);
	return w < 0.f ? w + kTwoPi : w;
}

} // namespace

// Publishes the acknowledgement, addressed back to the sender by swapping source into target.
// Anything but ACCEPTED also plays the negative tune. Since handlers call this directly as well,
// each of them must clear its answer flag to avoid a second acknowledgement.
void Commander::answer_command(const vehicle_command_s &cmd, uint8_t result)
{
	// Results above FAILED are logged and not sent; this includes the 255 that
	// handleCommandActuatorTest uses as a marker.
	if (result > ack::VEHICLE_CMD_RESULT_FAILED) {
		KAV_ERR("command %lu invalid result %d", (unsigned long)cmd.command, int(result));
		return;
	}

	if (result == ack::VEHICLE_CMD_RESULT_UNSUPPORTED) {
		KAV_WARN("command %lu unsupported", (unsigned long)cmd.command);
	}

	if (result != ack::VEHICLE_CMD_RESULT_ACCEPTED) {
		tune_negative(true);
	}

	vehicle_command_ack_s command_ack{};
	command_ack.command = cmd.command;
	command_ack.result = result;
	command_ack.target_system = cmd.source_system;
	command_ack.target_component = cmd.source_component;
	command_ack.timestamp = hrt_absolute_time();
	_vehicle_command_ack_pub.publish(command_ack);
}

// Asks _user_mode_intention for the mode and maps a refusal to TEMPORARILY_REJECTED. The request
// counts as an executor's only if it is internal and both its timestamp and component equal those
// recorded at the last forwarding; otherwise it counts as the user's.
uint8_t Commander::changeMode(const vehicle_command_s &cmd, uint8_t nav_state, bool force)
{
	// only a command this commander forwarded from the executor in charge is an executor's: one over a link or
	// from the bridge is not, whatever its component
	const bool forwarded = !cmd.from_external && cmd.source_component >= vc::COMPONENT_MODE_EXECUTOR_START
			       && cmd.timestamp == _executor_command_forwarded_time && cmd.source_component == _executor_command_component;
	const ModeChangeSource source = forwarded ? ModeChangeSource::ModeExecutor : ModeChangeSource::User;
	return _user_mode_intention.change(nav_state, source, false, force) ? ack::VEHICLE_CMD_RESULT_ACCEPTED
	       : ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
}

// Returns false only when the command is addressed to another system or component; true means it
// was for this commander or for everyone, even if it was then rejected.
bool Commander::handle_command(const vehicle_command_s &cmd)
{
	// A target of 0 is a broadcast and matches, for system and component separately.
	if ((cmd.target_system != _vehicle_status.system_id && cmd.target_system != 0)
	    || (cmd.target_component != _vehicle_status.component_id && cmd.target_component != 0)) {
		return false;
	}

	if (isPassThrough(cmd.command)) {
		return true;
	}

	// The lambda below and several handlers change these two by reference. UNSUPPORTED stands for
	// any case that leaves the result alone.
	bool answer = true;
	uint8_t result = ack::VEHICLE_CMD_RESULT_UNSUPPORTED;

	// a nav-state change with the rejection text on failure
	auto modeWithText = [&](uint8_t nav_state, bool force, const char *text, const char *event_name) {
		result = changeMode(cmd, nav_state, force);

		if (result == ack::VEHICLE_CMD_RESULT_ACCEPTED) {
			// Takeoff passes null for both strings, so a successful takeoff request sends neither
			// text nor event.
			if (text != nullptr) {
				operator_info(&_mavlink_log_pub, "%s", text);
				events::send(events::ID(event_name), kInfo, text);
			}

		} else {
			printRejectMode(nav_state);
		}
	};

	switch (cmd.command) {
	case 20: // NAV_RETURN_TO_LAUNCH
		modeWithText(vs::NAVIGATION_STATE_AUTO_RTL, false, "Returning to launch\t", "commander_rtl");
		break;

	case 21: // NAV_LAND
		// Landing is requested with force set, unlike the other mode commands here;
		// handleDoSetMode does the same for AUTO_LAND.
		modeWithText(vs::NAVIGATION_STATE_AUTO_LAND, true, "Landing at current position\t", "commander_landing_current_pos");
		break;

	case 22: // NAV_TAKEOFF
		modeWithText(vs::NAVIGATION_STATE_AUTO_TAKEOFF, false, nullptr, nullptr);
		break;

	case 23: // NAV_PRECLAND
		modeWithText(vs::NAVIGATION_STATE_AUTO_PRECLAND, false, "Precision landing\t", "commander_landing_prec_land");
		break;

	case 34: // DO_ORBIT
		if (!_vehicle_status.in_transition_mode) {
			// A fixed-wing vehicle gets loiter in place of the orbit mode.
			result = changeMode(cmd, _vehicle_status.vehicle_type == vs::VEHICLE_TYPE_FIXED_WING
					    ? vs::NAVIGATION_STATE_AUTO_LOITER : vs::NAVIGATION_STATE_ORBIT);

		} else {
			operator_critical(&_mavlink_log_pub, "Orbit command rejected");
			result = ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
		}

		break;

	case 35: // DO_FIGUREEIGHT
		operator_critical(&_mavlink_log_pub, "Figure 8 command not supported.");
		answer = false;
		break;

	case 176: // DO_SET_MODE
		result = handleDoSetMode(cmd);
		break;

	case 179: // DO_SET_HOME
		result = handleSetHomeCommand(cmd);
		break;

	case 185: // DO_FLIGHTTERMINATION
		// NaN fails the comparison, so a missing parameter is denied like a low one.
		if (cmd.param1 > 0.5f && isArmed()) {
			result = changeMode(cmd, vs::NAVIGATION_STATE_TERMINATION);

		} else {
			result = ack::VEHICLE_CMD_RESULT_DENIED;
		}

		break;

	case 186: // DO_CHANGE_ALTITUDE
		// Only the current mode is judged here; the requested altitude is not read.
		result = (_vehicle_status.nav_state == vs::NAVIGATION_STATE_GUIDED_COURSE
			  || _vehicle_status.nav_state == vs::NAVIGATION_STATE_AUTO_LOITER)
			 ? ack::VEHICLE_CMD_RESULT_ACCEPTED : ack::VEHICLE_CMD_RESULT_DENIED;
		break;

	case 187: // DO_SET_ACTUATOR
		result = ack::VEHICLE_CMD_RESULT_ACCEPTED;
		break;

	case 192: // DO_REPOSITION
		// With any other value of param2 the result stays UNSUPPORTED and the mode is left alone.
		if (cmd.param2 == 1.f) {
			uint8_t target = vs::NAVIGATION_STATE_AUTO_LOITER;

			// A reposition without a full finite position keeps a vehicle in guided course there;
			// with both coordinates finite it moves on to loiter.
			if (_vehicle_status.nav_state == vs::NAVIGATION_STATE_GUIDED_COURSE
			    && !(isfinite(cmd.param5) && isfinite(cmd.param6))) {
				target = vs::NAVIGATION_STATE_GUIDED_COURSE;
			}

			result = changeMode(cmd, target);

			if (result != ack::VEHICLE_CMD_RESULT_ACCEPTED) {
				printRejectMode(target);
			}
		}

		break;

	case 241: // PREFLIGHT_CALIBRATION
		result = handleCalibrationCommand(cmd, answer);
		break;

	case 245: // PREFLIGHT_STORAGE
		result = handleStorageCommand(cmd, answer);
		break;

	case 246: // PREFLIGHT_REBOOT_SHUTDOWN
		result = handleRebootCommand(cmd);
		break;

	case 262: { // DO_SET_STANDARD_MODE
			const bool rotary = _vehicle_status.vehicle_type == vs::VEHICLE_TYPE_ROTARY_WING;
			const bool fixed = _vehicle_status.vehicle_type == vs::VEHICLE_TYPE_FIXED_WING;
			const bool vtol = _vehicle_status.is_vtol;
			// Stays -1 when the requested mode does not suit the vehicle, which ends as FAILED. A
			// VTOL asking for 1 gets FAILED, while asking for 2 in rotary-wing state gives ORBIT.
			int mode = -1;

			switch (truncToInt(cmd.param1, 0)) {
			case 1: if (rotary && !vtol) { mode = vs::NAVIGATION_STATE_POSCTL; } break;

			case 2: if (rotary) { mode = vs::NAVIGATION_STATE_ORBIT; } else if (fixed) { mode = vs::NAVIGATION_STATE_AUTO_LOITER; } break;

			case 3: if (fixed && !vtol) { mode = vs::NAVIGATION_STATE_POSCTL; } break;

			case 4: if (vtol || rotary || fixed) { mode = vs::NAVIGATION_STATE_ALTCTL; } break;

			case 5: mode = vs::NAVIGATION_STATE_AUTO_RTL; break;

			case 6: mode = vs::NAVIGATION_STATE_AUTO_MISSION; break;

			case 7: mode = vs::NAVIGATION_STATE_AUTO_LAND; break;

			case 8: mode = vs::NAVIGATION_STATE_AUTO_TAKEOFF; break;

			default: break;
			}

			result = mode < 0 ? ack::VEHICLE_CMD_RESULT_FAILED : changeMode(cmd, uint8_t(mode));
			break;
		}

	case 300: // MISSION_START
		if (_failsafe_flags.auto_mission_missing) {
			operator_critical(&_mavlink_log_pub, "Mission start denied! No valid mission\t");
			events::send(events::ID("commander_mission_start_denied_no_mission"), kCritical,
				     "Mission start denied! No valid mission");
			result = ack::VEHICLE_CMD_RESULT_DENIED;

		} else if (!isfinite(cmd.param1) || cmd.param1 < -1.f || cmd.param1 >= float(_mission_result.seq_total)) {
			result = ack::VEHICLE_CMD_RESULT_DENIED;

		} else if (changeMode(cmd, vs::NAVIGATION_STATE_AUTO_MISSION) == ack::VEHICLE_CMD_RESULT_ACCEPTED
			   && arm(arm_disarm_reason_t::mission_start, true) != TransitionResult::Denied) {
			result = ack::VEHICLE_CMD_RESULT_ACCEPTED;

		} else {
			printRejectMode(vs::NAVIGATION_STATE_AUTO_MISSION);
			result = ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
		}

		break;

	case 310: // ACTUATOR_TEST
		result = handleCommandActuatorTest(cmd);
		// 255 marks a function number outside the supported ranges, which gets no answer.
		answer = result != 255;
		break;

	case 400: // COMPONENT_ARM_DISARM
		result = handleArmDisarmCommand(cmd, answer);
		break;

	case 401: // RUN_PREARM_CHECKS
		_health_and_arming_checks.update(true, false);
		// Accepted means that the checks were run, not that they passed.
		result = ack::VEHICLE_CMD_RESULT_ACCEPTED;
		break;

	case 2600: // CONTROL_HIGH_LATENCY
		// Once such a link has been seen, this command gets no answer from here; only the failure
		// is reported.
		if (_high_latency_link_seen) {
			answer = false;

		} else {
			operator_critical(&_mavlink_log_pub, "Control high latency failed! Telemetry unavailable\t");
			events::send(events::ID("commander_ctrl_high_latency_failed"), kCritical,
				     "Control high latency failed! Telemetry unavailable");
			result = ack::VEHICLE_CMD_RESULT_FAILED;
		}

		break;

	case 5300: // DO_SET_SAFETY_SWITCH_STATE
		// The safety state can be changed by command only while disarmed.
		if (isArmed()) {
			result = ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;

		} else if (cmd.param1 == float(vc::SAFETY_OFF)) {
			_safety.deactivateSafety();
			result = ack::VEHICLE_CMD_RESULT_ACCEPTED;

		} else if (cmd.param1 == float(vc::SAFETY_ON)) {
			_safety.activateSafety();
			result = ack::VEHICLE_CMD_RESULT_ACCEPTED;

		} else {
			result = ack::VEHICLE_CMD_RESULT_FAILED;
		}

		break;

	case 42006: // FIXED_MAG_CAL_YAW
		// The worker runs one task at a time for this class, so its data must not be replaced
		// while it is busy.
		if (isArmed() || _worker_thread.isBusy()) {
			result = ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;

		} else if (_vehicle_status.hil_state == vs::HIL_STATE_ON) {
			operator_critical(&_mavlink_log_pub, "Calibration denied: not supported in SIH mode\t");
			events::send(events::ID("commander_mag_yaw_calib_denied_sih"), kCritical,
				     "Calibration denied: not supported in SIH mode");
			result = ack::VEHICLE_CMD_RESULT_DENIED;

		} else {
			const float heading = isfinite(cmd.param1) ? cmd.param1 * 0.017453292f : NAN;
			// Both coordinates have to be finite and nonzero to count; otherwise both are passed
			// as NaN. For example, 47.4 with 0 gives no position at all.
			const bool position = isfinite(cmd.param3) && isfinite(cmd.param4) && cmd.param3 != 0.f && cmd.param4 != 0.f;
			// Must come before startCalibration, which starts the worker that uses this data.
			_worker_thread.setMagQuickData(heading, position ? cmd.param3 : NAN, position ? cmd.param4 : NAN);
			result = startCalibration(cmd, WorkerThread::Request::MagCalibrationQuick, answer);
		}

		break;

	case 100001: { // SET_NAV_STATE
			// roundToInt would turn NaN into 0, which passes the range test below, so a value that
			// is not finite is mapped to -1 and rejected.
			const int32_t nav_state = isfinite(cmd.param1) ? roundToInt(cmd.param1) : -1;
			result = nav_state >= 0 && nav_state < vs::NAVIGATION_STATE_MAX ? changeMode(cmd, uint8_t(nav_state))
				 : ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
			break;
		}

	default:
		result = ack::VEHICLE_CMD_RESULT_UNSUPPORTED;
		break;
	}

	if (answer) {
		answer_command(cmd, result);
	}

	return true;
}

// Translates the base mode bits, or the custom main and sub mode, into a navigation state. Each
// unsupported combination returns early with a text, so mode is no longer -1 when it is cast for
// changeMode.
uint8_t Commander::handleDoSetMode(const vehicle_command_s &cmd)
{
	int32_t base_mode = truncToInt(cmd.param1, 0);
	const int32_t main_mode = truncToInt(cmd.param2, 0);
	// The fallback is -1 and not 0 because sub mode 0 selects the mission; a sub mode that is not
	// finite must not start one.
	const int32_t sub_mode = truncToInt(cmd.param3, -1);
	int mode = -1;

	// Out-of-range values become 0, which has none of the bits tested below and so ends as an
	// unsupported base mode.
	if (base_mode < 0 || base_mode > 255) {
		base_mode = 0;
	}


	if (base_mode & 1) { // custom mode
		switch (main_mode) {
		case KAV_CUSTOM_MAIN_MODE_MANUAL: mode = vs::NAVIGATION_STATE_MANUAL; break;

		case KAV_CUSTOM_MAIN_MODE_ALTCTL: mode = vs::NAVIGATION_STATE_ALTCTL; break;

		case KAV_CUSTOM_MAIN_MODE_ALTITUDE_CRUISE: mode = vs::NAVIGATION_STATE_ALTITUDE_CRUISE; break;

		case KAV_CUSTOM_MAIN_MODE_POSCTL:
			mode = sub_mode == KAV_CUSTOM_SUB_MODE_POSCTL_SLOW ? vs::NAVIGATION_STATE_POSITION_SLOW : vs::NAVIGATION_STATE_POSCTL;
			break;

		case KAV_CUSTOM_MAIN_MODE_ACRO: mode = vs::NAVIGATION_STATE_ACRO; break;

		case KAV_CUSTOM_MAIN_MODE_OFFBOARD: mode = vs::NAVIGATION_STATE_OFFBOARD; break;

		case KAV_CUSTOM_MAIN_MODE_STABILIZED: mode = vs::NAVIGATION_STATE_STAB; break;

		case KAV_CUSTOM_MAIN_MODE_AUTO:
			switch (sub_mode) {
			case 0:
			case KAV_CUSTOM_SUB_MODE_AUTO_MISSION: mode = vs::NAVIGATION_STATE_AUTO_MISSION; break;

			case KAV_CUSTOM_SUB_MODE_AUTO_TAKEOFF: mode = vs::NAVIGATION_STATE_AUTO_TAKEOFF; break;

			case KAV_CUSTOM_SUB_MODE_AUTO_LOITER: mode = vs::NAVIGATION_STATE_AUTO_LOITER; break;

			case KAV_CUSTOM_SUB_MODE_AUTO_RTL: mode = vs::NAVIGATION_STATE_AUTO_RTL; break;

			case KAV_CUSTOM_SUB_MODE_AUTO_LAND: mode = vs::NAVIGATION_STATE_AUTO_LAND; break;

			case KAV_CUSTOM_SUB_MODE_AUTO_FOLLOW_TARGET: mode = vs::NAVIGATION_STATE_AUTO_FOLLOW_TARGET; break;

			case KAV_CUSTOM_SUB_MODE_AUTO_PRECLAND: mode = vs::NAVIGATION_STATE_AUTO_PRECLAND; break;

			case KAV_CUSTOM_SUB_MODE_AUTO_GUIDED_COURSE: mode = vs::NAVIGATION_STATE_GUIDED_COURSE; break;

			default:
				if (sub_mode >= KAV_CUSTOM_SUB_MODE_EXTERNAL1 && sub_mode <= KAV_CUSTOM_SUB_MODE_EXTERNAL8) {
					// Maps by offset, so the external entries of both enumerations must stay
					// consecutive and in the same order: the third external sub mode gives
					// EXTERNAL1 + 2.
					mode = vs::NAVIGATION_STATE_EXTERNAL1 + (sub_mode - KAV_CUSTOM_SUB_MODE_EXTERNAL1);

				} else {
					operator_critical(&_mavlink_log_pub, "Unsupported auto mode\t");
					events::send(events::ID("commander_unsupported_auto_mode"), kCritical, "Unsupported auto mode");
					return ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
				}

				break;
			}

			break;

		default:
			operator_critical(&_mavlink_log_pub, "Unsupported main mode\t");
			events::send(events::ID("commander_unsupported_main_mode"), kCritical, "Unsupported main mode");
			return ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
		}

	} else if (base_mode & 4) { // auto
		mode = vs::NAVIGATION_STATE_AUTO_MISSION;

	} else if (!(base_mode & 64)) { // no manual input
		operator_critical(&_mavlink_log_pub, "Unsupported base mode\t");
		events::send(events::ID("commander_unsupported_base_mode"), kCritical, "Unsupported base mode");
		return ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;

	} else if (base_mode & 8) { // guided
		mode = vs::NAVIGATION_STATE_POSCTL;

	} else if (base_mode & 16) { // stabilize
		mode = vs::NAVIGATION_STATE_STAB;

	} else {
		mode = vs::NAVIGATION_STATE_MANUAL;
	}

	const uint8_t result = changeMode(cmd, uint8_t(mode), mode == vs::NAVIGATION_STATE_AUTO_LAND);

	if (result != ack::VEHICLE_CMD_RESULT_ACCEPTED && cmd.from_external
	    && cmd.source_component == kMissionPlannerComponent) {
		printRejectMode(uint8_t(mode));
	}

	return result;
}

// Sets home either to the current position or to the given coordinates. DENIED means that the
// feature is disabled or the coordinates are unusable; TEMPORARILY_REJECTED means that
// _home_position did not take the value.
uint8_t Commander::handleSetHomeCommand(const vehicle_command_s &cmd)
{
	if (!_param_com_home_en.get()) {
		return ack::VEHICLE_CMD_RESULT_DENIED;
	}

	bool set = false;

	// NaN fails this test and so selects the manual branch.
	if (cmd.param1 > 0.5f) {
		set = _home_position.setHomePosition(true);

	} else {
		const double lat = cmd.param5;
		const double lon = cmd.param6;
		const float alt = cmd.param7;

		// a manual home needs a finite position on the globe
		if (!isfinite(lat) || !isfinite(lon) || !isfinite(alt) || fabs(lat) > 90. || fabs(lon) > 180.) {
			return ack::VEHICLE_CMD_RESULT_DENIED;
		}

		const float d2r = 0.017453292f;
		// Angles arrive in degrees and are stored in radians. One that is not finite is handed on
		// as NaN, so a home can be set without an attitude.
		const float roll = isfinite(cmd.param2) ? wrap2pi(cmd.param2 * d2r) : NAN;
		const float pitch = isfinite(cmd.param3) ? wrap2pi(cmd.param3 * d2r) : NAN;
		const float yaw = isfinite(cmd.param4) ? wrap2pi(cmd.param4 * d2r) : NAN;
		set = _home_position.setManually(lat, lon, alt, roll, pitch, yaw);
	}

	return set ? ack::VEHICLE_CMD_RESULT_ACCEPTED : ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
}

uint8_t Commander::handleArmDisarmCommand(const vehicle_command_s &cmd, bool &answer)
{
	const int32_t rounded = roundToInt(cmd.param1);
	// Clamps before narrowing, since a plain cast to eight bits would turn 257 into 1, while the
	// clamp gives 127.
	const int8_t action = int8_t(rounded < INT8_MIN ? INT8_MIN : (rounded > INT8_MAX ? INT8_MAX : rounded));

	// NaN has already been rounded to 0 here, so the original parameter is tested as well.
	if (!isfinite(cmd.param1) || (action != vc::ARMING_ACTION_DISARM && action != vc::ARMING_ACTION_ARM)) {
		operator_critical(&_mavlink_log_pub, "Unsupported ARM_DISARM param: %.3f\t", double(cmd.param1));
		events::send(events::ID("commander_unsupported_arm_disarm_param"), kCritical, "Unsupported ARM_DISARM param: {1}",
			     cmd.param1);
		// The sender gets the text and the event but no acknowledgement.
		answer = false;
		return ack::VEHICLE_CMD_RESULT_UNSUPPORTED;
	}

	const arm_disarm_reason_t reason = cmd.from_external ? arm_disarm_reason_t::command_external
					   : arm_disarm_reason_t::command_internal;
	const bool forced = roundToInt(cmd.param2) == 21196;
	TransitionResult transition;

	if (action == vc::ARMING_ACTION_ARM) {
		// The force code has no effect on arming from a link: the second argument is then true
		// regardless. Only an internal command can pass false. Disarming honours the force code
		// from either source.
		transition = arm(reason, cmd.from_external || !forced);

	} else {
		transition = disarm(reason, forced);
	}

	return transition == TransitionResult::Denied ? ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED
	       : ack::VEHICLE_CMD_RESULT_ACCEPTED;
}

// Picks one calibration from seven parameters. The tests run in order and the first match wins, so
// a command with both param1 and param2 at 1 calibrates the gyro only. Refusals return a result
// for handle_command to send; started tasks are answered by startCalibration.
uint8_t Commander::handleCalibrationCommand(const vehicle_command_s &cmd, bool &answer)
{
	// a running calibration answers a ground station's command itself: a cancel or a denial
	if (cmd.from_external && _vehicle_status.calibration_enabled && _worker_thread.isBusy()) {
		answer = false;
		return ack::VEHICLE_CMD_RESULT_ACCEPTED;
	}

	if (isArmed() || _worker_thread.isBusy()) {
		return ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
	}

	if (_vehicle_status.hil_state == vs::HIL_STATE_ON) {
		operator_critical(&_mavlink_log_pub, "Calibration denied: not supported in SIH mode\t");
		events::send(events::ID("commander_calib_denied_sih"), kCritical, "Calibration denied: not supported in SIH mode");
		return ack::VEHICLE_CMD_RESULT_DENIED;
	}

	// The isfinite test matters for the value 0: without it, NaN in param4 would match and restore
	// RC input.
	const auto is = [](float param, float value) { return roundToInt(param) == int32_t(value) && isfinite(param); };

	if (is(cmd.param1, 3) || is(cmd.param5, 3) || is(cmd.param7, 3)) {
		// temperature calibration: another module runs it
		if (!is(cmd.param1, 1)) {
			answer = false;
			return ack::VEHICLE_CMD_RESULT_ACCEPTED;
		}
	}

	if (is(cmd.param1, 1)) {
		return startCalibration(cmd, WorkerThread::Request::GyroCalibration, answer);
	}

	if (is(cmd.param2, 1)) {
		return startCalibration(cmd, WorkerThread::Request::MagCalibration, answer);
	}

	if (is(cmd.param3, 1)) {
		return startCalibration(cmd, WorkerThread::Request::BaroCalibration, answer);
	}

	if (is(cmd.param4, 1)) {
		// No worker task is involved: the flag stays set after this command until a later one
		// reaches the param4 == 0 test at the end.
		_vehicle_status.rc_calibration_in_progress = true;
		operator_info(&_mavlink_log_pub, "Calibration: Disabling RC input\t");
		events::send(events::ID("commander_calib_rc_off"), kInfo, "Calibration: Disabling RC input");
		return ack::VEHICLE_CMD_RESULT_ACCEPTED;
	}

	if (is(cmd.param4, 2)) {
		return startCalibration(cmd, WorkerThread::Request::RCTrimCalibration, answer);
	}

	if (is(cmd.param5, 1)) {
		return startCalibration(cmd, WorkerThread::Request::AccelCalibration, answer);
	}

	if (is(cmd.param5, 2)) {
		return startCalibration(cmd, WorkerThread::Request::LevelCalibration, answer);
	}

	if (is(cmd.param5, 4)) {
		return startCalibration(cmd, WorkerThread::Request::AccelCalibrationQuick, answer);
	}

	if (is(cmd.param6, 1) || is(cmd.param6, 2)) {
		return startCalibration(cmd, WorkerThread::Request::AirspeedCalibration, answer);
	}

	if (is(cmd.param7, 1)) {
		if (!check_battery_disconnected(&_mavlink_log_pub)) {
			return ack::VEHICLE_CMD_RESULT_DENIED;
		}

		if (_safety.isButtonAvailable() && !_safety.isSafetyOff()) {
			// refused: the answer says so
			operator_critical(&_mavlink_log_pub, "ESC calibration denied! Press safety button first\t");
			events::send(events::ID("commander_esc_calibration_denied"), kCritical,
				     "ESC calibration denied! Press safety button first");
			return ack::VEHICLE_CMD_RESULT_DENIED;
		}

		// Raised only after both checks above, so a refused request cannot leave it set;
		// checkWorkerThread clears it when the worker has a result.
		_actuator_armed.in_esc_calibration_mode = true;
		return startCalibration(cmd, WorkerThread::Request::ESCCalibration, answer);
	}

	// Has to stay last. A command for another sensor may well carry 0 in param4, and an earlier
	// test would accept it without starting its calibration.
	if (is(cmd.param4, 0)) {
		if (_vehicle_status.rc_calibration_in_progress) {
			operator_info(&_mavlink_log_pub, "Calibration: Restoring RC input\t");
			events::send(events::ID("commander_calib_rc_on"), kInfo, "Calibration: Restoring RC input");
			_vehicle_status.rc_calibration_in_progress = false;
		}

		return ack::VEHICLE_CMD_RESULT_ACCEPTED;
	}

	return ack::VEHICLE_CMD_RESULT_UNSUPPORTED;
}

uint8_t Commander::startCalibration(const vehicle_command_s &cmd, WorkerThread::Request request, bool &answer)
{
	// answer first: the procedure's texts follow
	answer = false;
	answer_command(cmd, ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// checkWorkerThread plays the outcome tune only while this flag is set, so it is raised before
	// the task starts. The caller must have made sure that the worker is idle and the vehicle
	// disarmed.
	_vehicle_status.calibration_enabled = true;
	_status_changed = true;
	_worker_thread.startTask(request);
	return ack::VEHICLE_CMD_RESULT_ACCEPTED;
}

// Hands parameter storage work to the worker thread. Unlike startCalibration it leaves
// calibration_enabled alone, so checkWorkerThread collects the result without playing a tune.
uint8_t Commander::handleStorageCommand(const vehicle_command_s &cmd, bool &answer)
{
	if (isArmed() || _worker_thread.isBusy()) {
		return ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
	}

	WorkerThread::Request request;

	// The fallback is -1 because 0 is a real request, loading the parameters; a value that is not
	// finite must not trigger it.
	switch (truncToInt(cmd.param1, -1)) {
	case 0: request = WorkerThread::Request::ParamLoadDefault; break;

	case 1: request = WorkerThread::Request::ParamSaveDefault; break;

	case 2: request = WorkerThread::Request::ParamResetAllConfig; break;

	case 3: request = WorkerThread::Request::ParamResetSensorFactory; break;

	case 4: request = WorkerThread::Request::ParamResetAll; break;

	default:
		answer = false;
		return ack::VEHICLE_CMD_RESULT_UNSUPPORTED;
	}

	// answer first, then start the request
	answer = false;
	answer_command(cmd, ack::VEHICLE_CMD_RESULT_ACCEPTED);
	_worker_thread.startTask(request);
	return ack::VEHICLE_CMD_RESULT_ACCEPTED;
}

// Action 0 is accepted and does nothing, 1 asks for a reboot and 3 for the bootloader. Fractions
// are dropped, so 1.9 counts as 1.
uint8_t Commander::handleRebootCommand(const vehicle_command_s &cmd)
{
	const int action = isfinite(cmd.param1) ? int(cmd.param1) : -1;

	if (action == 0) {
		return ack::VEHICLE_CMD_RESULT_ACCEPTED;
	}

	// The request is the last operand, so it is made only for a known action on a disarmed
	// vehicle.
	if ((action == 1 || action == 3) && !isArmed()
	    && kav_reboot_request(action == 1 ? REBOOT_REQUEST : REBOOT_TO_BOOTLOADER, 400000) == 0) {
		// Sent from here because the loop below holds this thread, so handle_command could not
		// answer in time.
		answer_command(cmd, ack::VEHICLE_CMD_RESULT_ACCEPTED);

		// nothing more until the reset
		while (!should_exit()) {
			kav_usleep(100000);
		}
	}

	// An unknown action, an armed vehicle and a reboot request that did not return 0 all end here.
	return ack::VEHICLE_CMD_RESULT_DENIED;
}

// Publishes a single actuator test. It is denied when armed, or when a safety button exists and
// safety is not off.
uint8_t Commander::handleCommandActuatorTest(const vehicle_command_s &cmd)
{
	if (isArmed() || (_safety.isButtonAvailable() && !_safety.isSafetyOff())) {
		return ack::VEHICLE_CMD_RESULT_DENIED;
	}

	actuator_test_s test{};
	const int32_t function = roundToInt(cmd.param5);

	// Three number ranges map onto output functions: from 1000 up, 1000 is subtracted; 1 to 12
	// become 101 to 112; 33 to 40 become 201 to 208. So 1101 and 1 both select 101.
	if (function >= 1000) {
		test.function = uint16_t(function - 1000);

	} else if (function >= 1 && function <= 12) {
		test.function = uint16_t(function + 100);

	} else if (function >= 33 && function <= 40) {
		test.function = uint16_t(function + 168);

	} else {
		return 255; // unsupported function: no answer
	}

	test.value = cmd.param1;
	// param2 is in seconds: 0.5 gives 500 ms. Zero, negative or non-finite values turn the test
	// into a release of control.
	const int32_t timeout_ms = isfinite(cmd.param2) ? roundToInt(cmd.param2 * 1000.f) : 0;
	test.action = timeout_ms <= 0 ? actuator_test_s::ACTION_RELEASE_CONTROL : actuator_test_s::ACTION_DO_CONTROL;
	// Limits a test to 3 seconds, so a request for 5 s runs with 3000 ms. A release carries 3000
	// too.
	test.timeout_ms = (timeout_ms < 1 || timeout_ms > 3000) ? 3000 : uint32_t(timeout_ms);
	test.timestamp = hrt_absolute_time();
	_actuator_test_pub.publish(test);
	return ack::VEHICLE_CMD_RESULT_ACCEPTED;
}

// Takes at most one executor command per call and forwards it to the normal command topic if its
// executor is in charge; otherwise it answers with a rejection.
void Commander::handleCommandsFromModeExecutors()
{
	// Read before update, which advances it; a step of more than one means that commands were
	// missed, and this is only logged.
	const uint32_t last_generation = _vehicle_command_mode_executor_sub.get_last_generation();
	vehicle_command_s cmd;

	if (!_vehicle_command_mode_executor_sub.update(&cmd)) {
		return;
	}

	if (_vehicle_command_mode_executor_sub.get_last_generation() != last_generation + 1) {
		KAV_ERR("vehicle_command from executor lost, generation %u -> %u", unsigned(last_generation),
			unsigned(_vehicle_command_mode_executor_sub.get_last_generation()));
	}

	// Overwritten with this vehicle's own id, so a rejection below is addressed to the executor's
	// component on this system.
	cmd.source_system = _vehicle_status.system_id;
	// The executor number is the component's offset from the start of the range: start + 2 is
	// executor 2. Number 0 is never treated as in charge.
	const int executor = int(cmd.source_component) - vc::COMPONENT_MODE_EXECUTOR_START;

	if (_vehicle_status.executor_in_charge != 0 && executor == _vehicle_status.executor_in_charge) {
		// The fresh timestamp and the component are recorded before publishing; changeMode
		// compares both to recognise the command as the executor's. Changing either field after
		// this point would make it count as the user's.
		cmd.timestamp = hrt_absolute_time();
		cmd.from_external = false;
		_executor_command_forwarded_time = cmd.timestamp;
		_executor_command_component = cmd.source_component;
		_vehicle_command_pub.publish(cmd);

	} else {
		answer_command(cmd, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
		KAV_WARN("Got cmd from executor %i not in charge (in charge: %i)", executor, int(_vehicle_status.executor_in_charge));
	}
}

// Sends the release command to the parachute component of this same vehicle and requests the
// release tune. The message starts zeroed, so the unused parameters are 0. It does not wait for an
// acknowledgement.
void Commander::send_parachute_command()
{
	vehicle_command_s cmd{};
	cmd.command = vc::VEHICLE_CMD_DO_PARACHUTE;
	cmd.param1 = float(vc::PARACHUTE_ACTION_RELEASE);
	cmd.source_system = _vehicle_status.system_id;
	cmd.target_system = _vehicle_status.system_id;
	cmd.source_component = _vehicle_status.component_id;
	cmd.target_component = kParachuteComponent;
	cmd.timestamp = hrt_absolute_time();
	_vehicle_command_pub.publish(cmd);

	set_tune_override(tune_control_s::TUNE_ID_PARACHUTE_RELEASE);
}
