// Motor model.

#include <world/motor.h>

#include <cmath>

namespace kav::world
{

double motor_command_from_pulse(const VehicleModel &m, bool seen, double high_us)
{
	if (!seen || !(high_us > m.pwm_min)) {
		return 0.0;
	}

	return high_us >= m.pwm_max ? 1.0 : (high_us - m.pwm_min) / (m.pwm_max - m.pwm_min);
}

void Motor::step(const VehicleModel &m, double dt)
{
	const double target = _failed ? 0.0 : _command;

	if (!_lag_valid || dt != _lag_dt || m.motor_time_constant != _lag_tau) {   // the same at every step
		_lag = 1.0 - std::exp(-dt / m.motor_time_constant);
		_lag_dt = dt;
		_lag_tau = m.motor_time_constant;
		_lag_valid = true;
	}

	_state += (target - _state) * _lag;
}

double Motor::thrust(const VehicleModel &m) const
{
	return m.max_thrust * ((1.0 - m.thrust_curve) * _state + m.thrust_curve * _state * _state);
}

double Motor::reaction_torque(const VehicleModel &m, const Rotor &r) const
{
	// a rotor turning counter-clockwise seen from above turns the body clockwise (positive yaw)
	return r.spin * m.torque_coefficient * thrust(m);
}

} // namespace kav::world
