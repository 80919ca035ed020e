/*
 * Lets an operator move one control axis on the ground and reports the outcome by acknowledgement.
 * A command is checked, recorded as the running test and acknowledged as in progress; later it
 * ends as accepted after the full duration, or as cancelled when the arming, landing or navigation
 * state no longer fits or a newer valid command replaces it. The allocation cycle calls
 * handleCommand, then updateState, then applyOverrides, so an expired test no longer reaches the
 * control vectors.
 */
#include "ActuatorGroupPreflightCheck.hpp"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>

#include <cmath>

void ActuatorGroupPreflightCheck::handleCommand(hrt_abstime now, bool is_tiltrotor)
{
	vehicle_command_s cmd;

	while (_vehicle_command_sub.update(&cmd)) {
		if (cmd.command != vehicle_command_s::VEHICLE_CMD_ACTUATOR_GROUP_TEST) {
			continue;
		}

		// The preset result covers non-finite parameters, the one refusal that does not go through
		// validateCommand, which sets its own.
		uint8_t result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;
		const char *reason = nullptr;
		uint8_t group = 0;

		if (!std::isfinite(cmd.param1) || !std::isfinite(cmd.param2)) {
			reason = "invalid parameters";

		} else {
			// Rounded to 8 bits unsigned: negative values (-1 reads 255) and values beyond 8 bits are unknown.
			const long rounded = lroundf(math::constrain(cmd.param1, -1000.f, 1000.f));
			group = (rounded < 0 || rounded > 255) ? 255 : (uint8_t)rounded;
			reason = validateCommand(group, is_tiltrotor, result);
		}

		if (reason) {
			KAV_WARN("Actuator group preflight check rejected (%s)", reason);
			sendAck(now, cmd, result);
			continue;
		}

		// Collective tilt has no negative side: an input of -0.5 becomes 0 for tilt but stays -0.5
		// for the other groups.
		const float input = group == GROUP_COLLECTIVE_TILT ? math::constrain(cmd.param2, 0.f, 1.f)
				    : math::constrain(cmd.param2, -1.f, 1.f);

		// Reached only by a valid command, so a refused one leaves the running test alone. The
		// stop must come before start, because it acknowledges the old command that start
		// overwrites.
		if (_running) {
			stop(now, vehicle_command_ack_s::VEHICLE_CMD_RESULT_CANCELLED);
		}

		start(now, group, input, cmd);
	}
}

const char *ActuatorGroupPreflightCheck::validateCommand(uint8_t group, bool is_tiltrotor, uint8_t &result)
{
	result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED;

	if (!isKnownGroup(group)) {
		return "unknown actuator group";
	}

	if (group == GROUP_COLLECTIVE_TILT && !is_tiltrotor) {
		return "not a tiltrotor";
	}

	// From here on the refusals depend on vehicle state and may pass later, unlike the unsupported
	// ones above. Both messages start zeroed, so without data the vehicle counts as disarmed and
	// not landed.
	result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
	actuator_armed_s armed{};
	_armed_sub.copy(&armed);

	if (!armingConditionMet(group, armed)) {
		return isThrust(group) ? "thrust test requires armed" : "not (pre)armed";
	}

	vehicle_land_detected_s land{};
	_vehicle_land_detected_sub.copy(&land);

	if (!land.landed) {
		return "not landed";
	}

	return nullptr;
}

bool ActuatorGroupPreflightCheck::armingConditionMet(uint8_t group, const actuator_armed_s &armed) const
{
	return isThrust(group) ? armed.armed : (armed.armed || armed.prearmed);
}

void ActuatorGroupPreflightCheck::start(hrt_abstime now, uint8_t group, float input, const vehicle_command_s &cmd)
{
	vehicle_status_s status{};
	_vehicle_status_sub.copy(&status);
	_active_check.group = group;
	_active_check.input = input;
	_active_check.started = now;
	// A later change of navigation state cancels the test in updateState.
	_active_check.started_nav_state = status.nav_state;
	_active_check.last_command = cmd;
	_running = true;
	sendAck(now, cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_IN_PROGRESS);
}

void ActuatorGroupPreflightCheck::stop(hrt_abstime now, uint8_t result)
{
	_running = false;
	sendAck(now, _active_check.last_command, result);
}

void ActuatorGroupPreflightCheck::updateState(hrt_abstime now)
{
	if (!_running) {
		return;
	}

	actuator_armed_s armed;
	vehicle_land_detected_s land;
	vehicle_status_s status;

	if (_armed_sub.copy(&armed) && _vehicle_land_detected_sub.copy(&land) && _vehicle_status_sub.copy(&status)) {
		if (!armingConditionMet(_active_check.group, armed) || status.nav_state != _active_check.started_nav_state
		    || !land.landed) {
			stop(now, vehicle_command_ack_s::VEHICLE_CMD_RESULT_CANCELLED);
			return;
		}
	}

	if (now >= _active_check.started + PREFLIGHT_CHECK_DURATION_US) {
		stop(now, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	}
}

void ActuatorGroupPreflightCheck::applyOverrides(ControlVector (&c)[MAX_NUM_MATRICES], bool is_vtol,
		ActuatorEffectiveness &model) const
{
	const uint8_t group = _active_check.group;

	if (group == GROUP_COLLECTIVE_TILT) {
		model.overrideCollectiveTilt(_running, _active_check.input);
		return;
	}

	// Releases the tilt override that an earlier tilt test may have left set.
	model.overrideCollectiveTilt(false, _active_check.input);

	if (!_running) {
		return;
	}

	// Roll, pitch, yaw are axes 0..2 and groups 0..2; thrust x, y, z axes 3..5 and groups 4..6.
	const int axis = isThrust(group) ? group - 1 : group;
	// On a VTOL the torque axes go to the second matrix. Group 2 then writes c[1](2), while thrust
	// group 6 writes c[0](5).
	const int matrix_index = (!isThrust(group) && is_vtol) ? 1 : 0;
	c[matrix_index](axis) = _active_check.input;
}

void ActuatorGroupPreflightCheck::sendAck(hrt_abstime now, const vehicle_command_s &cmd, uint8_t result)
{
	if (!cmd.from_external) {
		return;
	}

	vehicle_command_ack_s ack{};
	ack.timestamp = now;
	ack.command = cmd.command;
	ack.result = result;
	// The reply goes back to the sender, so the command's source becomes the target.
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	ack.result_param1 = 0;
	ack.result_param2 = 0;
	ack.from_external = false;
	_command_ack_pub.publish(ack);
}
