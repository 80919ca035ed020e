#pragma once
// Nose-wheel steering on the runway: a heading held by a yaw-rate setpoint, and that rate by a PI law
// with feed-forward scaled by ground speed.

class WheelController
{
public:
	void set_time_constant(float tc) { _tc = tc; }
	void set_k_p(float k_p) { _k_p = k_p; }
	void set_k_i(float k_i) { _k_i = k_i; }
	void set_k_ff(float k_ff) { _k_ff = k_ff; }
	void set_integrator_max(float max) { _integrator_max = max; }
	void set_max_rate(float max_rate) { _max_rate = max_rate; }   // rad/s
	void reset_integrator() { _integrator = 0.f; }

	// Yaw-rate setpoint (rad/s) toward the heading; non-finite input keeps the last one.
	float control_attitude(float yaw_setpoint, float yaw);
	// Normalised steering (-1..1) for the yaw rate; non-finite input repeats the last output.
	float control_bodyrate(float dt, float body_z_rate, float groundspeed, float groundspeed_scaler);

	float integrator() const { return _integrator; }
	float body_rate_setpoint() const { return _body_rate_setpoint; }

private:
	float _tc{0.1f};
	float _k_p{0.f};
	float _k_i{0.f};
	float _k_ff{0.f};
	float _integrator_max{0.f};
	float _max_rate{0.f};
	float _last_output{0.f};
	float _integrator{0.f};
	float _body_rate_setpoint{0.f};
};
