#pragma once
// Cascaded multicopter position controller: P on position, PID on velocity to an acceleration
// setpoint, then a thrust vector under tilt, thrust and horizontal-margin limits.

#include <matrix/math.hpp>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>

struct PositionControlStates {
	matrix::Vector3f position;
	matrix::Vector3f velocity;
	matrix::Vector3f acceleration;
	float yaw;
};

class PositionControl
{
public:
	static constexpr float HOVER_THRUST_MIN = 0.05f;
	static constexpr float HOVER_THRUST_MAX = 0.9f;

	// timestamp 0, every other field NaN
	static const trajectory_setpoint_s empty_trajectory_setpoint;

	PositionControl() = default;
	~PositionControl() = default;

	void setPositionGains(const matrix::Vector3f &P) { _gain_pos_p = P; }
	void setVelocityGains(const matrix::Vector3f &P, const matrix::Vector3f &I, const matrix::Vector3f &D);
	void setVelocityLimits(float vel_horizontal, float vel_up, float vel_down);
	void setThrustLimits(float min, float max);
	void setHorizontalThrustMargin(float margin) { _lim_thr_xy_margin = margin; }
	void setTiltLimit(float tilt) { _lim_tilt = tilt; }
	void setHoverThrust(float hover_thrust);
	// Keeps the vertical thrust across the change by moving the integrator.
	void updateHoverThrust(float hover_thrust_new);
	void decoupleHorizontalAndVecticalAcceleration(bool val) { _decouple_horizontal_and_vertical_acceleration = val; }

	void setState(const PositionControlStates &states);
	void setInputSetpoint(const trajectory_setpoint_s &setpoint);

	// False when the input is invalid or the result is not finite.
	bool update(float dt);

	void resetIntegral() { _vel_int.setZero(); }
	void resetIntegralXY() { _vel_int(0) = _vel_int(1) = 0.f; }

	void getLocalPositionSetpoint(vehicle_local_position_setpoint_s &local_position_setpoint) const;
	void getAttitudeSetpoint(vehicle_attitude_setpoint_s &attitude_setpoint) const;

	const matrix::Vector3f &getVelocityIntegral() const { return _vel_int; }
	float getHoverThrust() const { return _hover_thrust; }

private:
	bool _inputValid();
	void _positionControl();
	void _velocityControl(float dt);
	void _accelerationControl();

	matrix::Vector3f _gain_pos_p;
	matrix::Vector3f _gain_vel_p;
	matrix::Vector3f _gain_vel_i;
	matrix::Vector3f _gain_vel_d;

	float _lim_vel_horizontal{0.f};
	float _lim_vel_up{0.f};
	float _lim_vel_down{0.f};

	float _lim_thr_min{0.f};
	float _lim_thr_max{0.f};
	float _lim_thr_xy_margin{0.f};
	float _lim_tilt{0.f};

	float _hover_thrust{0.f};
	bool _decouple_horizontal_and_vertical_acceleration{true};

	matrix::Vector3f _pos;
	matrix::Vector3f _vel;
	matrix::Vector3f _vel_dot;
	matrix::Vector3f _vel_int;
	float _yaw{0.f};

	matrix::Vector3f _pos_sp;
	matrix::Vector3f _vel_sp;
	matrix::Vector3f _acc_sp;
	matrix::Vector3f _thr_sp;
	float _yaw_sp{0.f};
	float _yawspeed_sp{0.f};
};
