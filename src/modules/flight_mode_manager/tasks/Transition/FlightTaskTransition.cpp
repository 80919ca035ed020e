/*
 * Commands the multicopter tilt of a VTOL transition as a horizontal acceleration, tan(tilt) times
 * gravity, while the vertical velocity setpoint fades to zero. Towards fixed wing the tilt is a
 * constant parameter along the heading. On the way back an integrator builds it up against the
 * direction of flight. updateInitialize refreshes the vehicle status and target that the other
 * methods read.
 */
#include "FlightTaskTransition.hpp"

#include <mathlib/math/Limits.hpp>

#include <float.h>

using matrix::Vector2f;

namespace
{
constexpr float kGravity = 9.80665f;

float readParam(const char *name, float fallback)
{
	float value = fallback;
	const param_t handle = param_find(name);

	if (handle == PARAM_INVALID || param_get(handle, &value) != 0) {
		return fallback;
	}

	return value;
}
} // namespace

FlightTaskTransition::FlightTaskTransition()
{
	_param_fw_psp_off = readParam("FW_PSP_OFF", 0.f);
	_param_vt_b_dec_i = readParam("VT_B_DEC_I", .1f);
	_param_vt_b_dec_mss = readParam("VT_B_DEC_MSS", 2.f);
}

bool FlightTaskTransition::updateInitialize()
{
	const bool ret = FlightTask::updateInitialize();
	_sub_vehicle_status.update();
	_sub_position_sp_triplet.update();
	return ret;
}

bool FlightTaskTransition::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTask::activate(last_setpoint);
	// The filter starts at the previous vertical velocity setpoint, so the fade to zero begins
	// without a step.
	_vel_z_filter.reset(isfinite(last_setpoint.velocity[2]) ? last_setpoint.velocity[2] : _velocity(2));
	_accel_filter.reset(Vector2f(_sub_vehicle_local_position.get().ax, _sub_vehicle_local_position.get().ay));
	_decel_error_bt_int = 0.f;
	_gear.landing_gear = _sub_vehicle_status.get().in_transition_to_fw ? landing_gear_s::GEAR_UP :
			     landing_gear_s::GEAR_DOWN;
	return ret;
}

bool FlightTaskTransition::update()
{
	const bool ret = FlightTask::update();

	_vel_z_filter.setParameters(_deltatime, 2.f);
	_velocity_setpoint(2) = _vel_z_filter.update(0.f);

	float tilt;
	Vector2f direction;

	if (_sub_vehicle_status.get().in_transition_to_fw) {
		tilt = math::radians(_param_fw_psp_off);
		// The minus sign makes a negative pitch push forwards: -5 degrees gives tan = -0.087, or
		// about 0.86 m/s^2 along the heading.
		direction = -Vector2f(cosf(_yaw), sinf(_yaw));

	} else {
		tilt = computeBackTransitionTiltSetpoint();
		direction = -Vector2f(_velocity(0), _velocity(1)).unit_or_zero(1e-5f);
	}

	_acceleration_setpoint.xy() = direction * tanf(tilt) * kGravity;
	_yawspeed_setpoint = 0.f;
	_yaw_setpoint = NAN;
	return ret;
}

float FlightTaskTransition::computeBackTransitionTiltSetpoint()
{
	const Vector2f velocity_xy(_velocity(0), _velocity(1));
	const Vector2f u = velocity_xy.unit_or_zero(1e-5f);
	float deceleration_setpoint = _param_vt_b_dec_mss;
	const vehicle_local_position_s &lpos = _sub_vehicle_local_position.get();
	const position_setpoint_s &current = _sub_position_sp_triplet.get().current;

	if (lpos.eph < 10.f && current.valid && lpos.xy_global && _geo_projection.isInitialized()
	    && isfinite(_position(0)) && isfinite(_position(1)) && velocity_xy.isAllFinite()) {
		const Vector2f target = _geo_projection.project(current.lat, current.lon);
		// This is the distance along the direction of travel, negative once the target is passed.
		const float distance = (target - Vector2f(_position(0), _position(1))).dot(u);
		// Stopping within the distance takes v^2 / (2d): 15 m/s over 50 m needs 2.25 m/s^2. The
		// result is capped at twice the parameter, which is also used once the target is reached
		// or passed.
		const float required = distance > FLT_EPSILON ? velocity_xy.norm_squared() / (2.f * distance) :
				       2.f * _param_vt_b_dec_mss;
		deceleration_setpoint = fminf(required, 2.f * _param_vt_b_dec_mss);
	}

	_accel_filter.setParameters(_deltatime, .05f);
	const Vector2f accel = _accel_filter.update(Vector2f(lpos.ax, lpos.ay));
	const float accel_along = accel.dot(u);

	// Braking makes accel_along negative, so a positive sum means too little braking and raises
	// the tilt. Slowing at 1.5 with 2 wanted adds 0.5 * 0.1 * 0.02 = 0.001 rad in a 0.02 s cycle.
	// The clamp prevents windup and a tilt that would speed the vehicle up.
	_decel_error_bt_int = math::constrain(_decel_error_bt_int + (accel_along + deceleration_setpoint) * _param_vt_b_dec_i *
					      _deltatime, 0.f, .3f);
	return _decel_error_bt_int;
}
