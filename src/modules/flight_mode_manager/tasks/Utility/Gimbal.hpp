/*
 * Holds the gimbal state that an owner needs between cycles: the cached telemetry and whether
 * control was requested. Control is tied to the object's lifetime, as destroying it gives
 * requested control back.
 */
#pragma once
// Takes and gives back control of a gimbal through the gimbal manager, and commands its attitude.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/gimbal_device_attitude_status.h>
#include <vidi/topics/gimbal_manager_set_attitude.h>
#include <vidi/topics/gimbal_manager_status.h>
#include <vidi/topics/vehicle_command.h>

class Gimbal : public ModuleParams
{
public:
	explicit Gimbal(ModuleParams *parent) : ModuleParams(parent) {}
	// The body runs before the members are destroyed, so the publications still exist for the
	// final messages.
	~Gimbal() override { releaseGimbalControlIfNeeded(); }

	// True while the gimbal reported its attitude within the last 2 s.
	bool checkForTelemetry(hrt_abstime now);
	void acquireGimbalControlIfNeeded();
	void releaseGimbalControlIfNeeded();
	void publishGimbalManagerSetAttitude(uint16_t gimbal_flags, const matrix::Quatf &q_gimbal_setpoint,
					     const matrix::Vector3f &gimbal_rates);

	// The flags and yaw are those of the last message and are not cleared when it gets old;
	// checkForTelemetry both refreshes them and tells whether they are recent.
	uint16_t telemetryFlags() const { return _telemetry_flags; }
	float telemetryYaw() const { return _telemetry_yaw; }

	static constexpr uint16_t FLAGS_ALL_AXES_LOCKED = 28; // roll, pitch and yaw lock
	// Differs from the value above by 16, the yaw lock, so yaw is left unlocked.
	static constexpr uint16_t FLAGS_ROLL_PITCH_LOCKED = 12;

private:
	void publishConfigure(float primary_sysid, float primary_compid);

	// Set when control is requested, not when the manager confirms it.
	bool _tried_to_have_gimbal_control{false};
	vIDI::Subscription _gimbal_device_attitude_status_sub{ORB_ID(gimbal_device_attitude_status)};
	vIDI::Subscription _gimbal_manager_status_sub{ORB_ID(gimbal_manager_status)};
	hrt_abstime _telemtry_timestamp{0};
	uint16_t _telemetry_flags{0};
	float _telemetry_yaw{0.f};

	vIDI::Publication<gimbal_manager_set_attitude_s> _gimbal_manager_set_attitude_pub{ORB_ID(gimbal_manager_set_attitude)};
	vIDI::Publication<vehicle_command_s> _vehicle_command_pub{ORB_ID(vehicle_command)};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::MAV_SYS_ID>) _param_mav_sys_id,
		(ParamInt<kav::params::MAV_COMP_ID>) _param_mav_comp_id
	)
};
