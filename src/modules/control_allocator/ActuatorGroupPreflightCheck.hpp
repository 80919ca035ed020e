/*
 * Keeps the state of a single test: a running flag and a record of what was asked, when and in
 * which navigation state. handleCommand and updateState change that state, while applyOverrides
 * only reads it and writes the input into the control vectors or the tilt override.
 */
#pragma once
// Ground test of one control axis: a vehicle command moves every actuator of that axis for half a
// second through the normal allocation path.

#include <ActuatorEffectiveness.hpp>

#include <drivers/drv_hrt.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_status.h>

class ActuatorGroupPreflightCheck
{
public:
	static constexpr int NUM_AXES = ActuatorEffectiveness::NUM_AXES;
	static constexpr int MAX_NUM_MATRICES = ActuatorEffectiveness::MAX_NUM_MATRICES;
	static constexpr hrt_abstime PREFLIGHT_CHECK_DURATION_US = 500000;
	// Lies between the torque groups 0 to 2 and the thrust groups 4 to 6, so the group number is
	// not an axis index from here on.
	static constexpr uint8_t GROUP_COLLECTIVE_TILT = 3;
	static constexpr uint8_t MAX_GROUP = 6;

	using ControlVector = matrix::Vector<float, NUM_AXES>;

	// Stays filled after a test ends; only the running flag tells whether it applies.
	struct ActiveCheck {
		uint8_t group;
		float input;
		hrt_abstime started;
		uint8_t started_nav_state;
		// Full copy, because the final acknowledgement needs the command id and its sender long
		// after the message was read.
		vehicle_command_s last_command;
	};

	void handleCommand(hrt_abstime now, bool is_tiltrotor);
	void updateState(hrt_abstime now);
	void applyOverrides(ControlVector (&c)[MAX_NUM_MATRICES], bool is_vtol, ActuatorEffectiveness &model) const;
	bool isActive() const { return _running; }

	// Thrust groups need a fully armed vehicle, the others accept prearmed too.
	static bool isThrust(uint8_t group) { return group >= 4 && group <= MAX_GROUP; }
	static bool isKnownGroup(uint8_t group) { return group <= MAX_GROUP; }

private:
	// Reason text of a refusal with its result, or nullptr when the command may run.
	const char *validateCommand(uint8_t group, bool is_tiltrotor, uint8_t &result);
	bool armingConditionMet(uint8_t group, const actuator_armed_s &armed) const;
	void start(hrt_abstime now, uint8_t group, float input, const vehicle_command_s &cmd);
	void stop(hrt_abstime now, uint8_t result);
	void sendAck(hrt_abstime now, const vehicle_command_s &cmd, uint8_t result);

	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription _armed_sub{ORB_ID(actuator_armed)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};

	bool _running{false};
	ActiveCheck _active_check{};
};
