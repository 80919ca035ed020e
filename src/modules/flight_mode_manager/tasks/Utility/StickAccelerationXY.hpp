/*
 * Keeps horizontal position, velocity and acceleration setpoints as state that carries over from
 * one cycle to the next. A caller sets any speed limit first, then runs generateSetpoints() with
 * the sticks and the step dt, then reads the result through the const getSetpoints(). The reset
 * methods and addToPositionSetpoint() let the caller move that state from outside between cycles.
 */
#pragma once
// Acceleration-based position mode, horizontally: sticks command an acceleration, a speed-dependent
// drag brings the vehicle to a steady speed and back to rest, the velocity is integrated, and the
// position is locked once stopped.

#include <lib/collision_prevention/CollisionPrevention.hpp>
#include <lib/parameters/module_params.h>
#include <mathlib/math/SlewRate.hpp>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/takeoff_status.h>

class StickAccelerationXY : public ModuleParams
{
public:
	explicit StickAccelerationXY(ModuleParams *parent);

	// NaN stands for "no position locked"; the overload below puts a known position in its place.
	void resetPosition() { _position_setpoint.setNaN(); }
	void resetPosition(const matrix::Vector2f &position) { _position_setpoint = position; }
	void resetVelocity(const matrix::Vector2f &velocity);
	void resetAcceleration(const matrix::Vector2f &acceleration);

	void generateSetpoints(matrix::Vector2f stick_xy, float yaw, float yaw_sp, const matrix::Vector3f &pos,
			       const matrix::Vector2f &vel_sp_feedback, float dt);
	void getSetpoints(matrix::Vector3f &pos_sp, matrix::Vector3f &vel_sp, matrix::Vector3f &acc_sp) const;

	// NaN plus any delta stays NaN, so a shift made while no position is locked has no effect and
	// cannot create a lock.
	void addToPositionSetpoint(const matrix::Vector2f &delta) { _position_setpoint += delta; }
	// Lowest limit asked for this cycle wins.
	void setVelocityConstraint(float vel);

	float getMaxAcceleration() const { return _param_mpc_acc_hor.get(); }
	float getMaxJerk() const { return _param_mpc_jerk_max.get(); }
	float getVelocityConstraint() const { return _velocity_constraint; }

private:
	matrix::Vector2f calculateDrag(matrix::Vector2f drag_coefficient, float dt, const matrix::Vector2f &stick_xy,
				       const matrix::Vector2f &vel_sp);
	void applyJerkLimit(float dt);
	void applyTiltLimit(matrix::Vector2f &acceleration);
	void lockPosition(const matrix::Vector3f &pos, const matrix::Vector2f &vel_sp_feedback);

	CollisionPrevention _collision_prevention{this};
	vIDI::Subscription _takeoff_status_sub{ORB_ID(takeoff_status)};
	// Starts at zero, the value at which the vehicle is given no horizontal acceleration.
	float _tilt_limit{0.f};

	SlewRate<float> _acceleration_slew_rate_x;
	SlewRate<float> _acceleration_slew_rate_y;
	SlewRate<float> _velocity_slew_rate_xy;
	AlphaFilter<float> _brake_boost_filter;

	matrix::Vector2f _position_setpoint{NAN, NAN};
	matrix::Vector2f _velocity_setpoint{0.f, 0.f};
	matrix::Vector2f _acceleration_setpoint{0.f, 0.f};
	matrix::Vector2f _acceleration_setpoint_prev{0.f, 0.f};
	// INFINITY means unlimited, so the first finite limit asked for is lower and takes effect.
	float _velocity_constraint{INFINITY};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::MPC_VEL_MANUAL>) _param_mpc_vel_manual,
		(ParamFloat<kav::params::MPC_VEL_MAN_SIDE>) _param_mpc_vel_man_side,
		(ParamFloat<kav::params::MPC_VEL_MAN_BACK>) _param_mpc_vel_man_back,
		(ParamFloat<kav::params::MPC_ACC_HOR>) _param_mpc_acc_hor,
		(ParamFloat<kav::params::MPC_JERK_MAX>) _param_mpc_jerk_max
	)
};
