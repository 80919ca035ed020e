#pragma once
// Nonlinear quaternion attitude law: roll and pitch (the thrust axis) first, yaw weighted down.

#include <matrix/math.hpp>

class AttitudeControl
{
public:
	AttitudeControl() = default;
	~AttitudeControl() = default;

	// The yaw gain is stored divided by the yaw weight, so a pure yaw error keeps the configured gain.
	void setProportionalGain(const matrix::Vector3f &proportional_gain, float yaw_weight);
	void setRateLimit(const matrix::Vector3f &rate_limit) { _rate_limit = rate_limit; }

	void setAttitudeSetpoint(const matrix::Quatf &qd, float yawspeed_setpoint)
	{
		_attitude_setpoint_q = qd;
		_attitude_setpoint_q.normalize();
		_yawspeed_setpoint = yawspeed_setpoint;
	}

	// Shifts the setpoint by an estimator attitude reset.
	void adaptAttitudeSetpoint(const matrix::Quatf &q_delta)
	{
		_attitude_setpoint_q = q_delta * _attitude_setpoint_q;
		_attitude_setpoint_q.normalize();
	}

	// Body-rate setpoint (rad/s) for the current attitude.
	matrix::Vector3f update(const matrix::Quatf &q) const;

private:
	matrix::Vector3f _proportional_gain;
	matrix::Vector3f _rate_limit;
	float _yaw_w{0.f};
	matrix::Quatf _attitude_setpoint_q;
	float _yawspeed_setpoint{0.f};
};

namespace AttitudeControlMath
{

// Turns a stick tilt about the vertical by the difference between the current heading and the yaw setpoint.
void correctTiltSetpointForYawError(matrix::Quatf &q_sp_tilt, const matrix::Quatf &q_att, const matrix::Quatf &q_sp_yaw);

} // namespace AttitudeControlMath
