#pragma once
// A motor with its propeller: the command from the pulse width on its output, a first-order lag of
// the rotor, and the thrust and reaction torque of the lagged command.

#include <world/vehicle.h>

#include <cmath>

namespace kav::world
{

// The normalised command (0..1) a pulse of high_us gives; pulses outside the output range are
// clamped, no pulse (seen false) stops the motor.
inline double motor_command_from_pulse(const VehicleModel &m, bool seen, double high_us)
{
	if (!seen || !(high_us > m.pwm_min)) {
		return 0.0;
	}

	return high_us >= m.pwm_max ? 1.0 : (high_us - m.pwm_min) / (m.pwm_max - m.pwm_min);
}

// The command (-1..1) of a servo from its pulse: 1500 us centres it, 1000 and 2000 us are the ends;
// no pulse leaves it centred.
inline double servo_command_from_pulse(bool seen, double high_us)
{
	if (!seen || !(high_us > 0.0)) {
		return 0.0;
	}

	const double c = (high_us - 1500.0) / 500.0;
	return c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
}

// Inline: the flight model steps every motor at 4 kHz.
class Motor
{
public:
	void set_command(double command) { _command = command < 0.0 ? 0.0 : (command > 1.0 ? 1.0 : command); }
	void set_failed(bool failed) { _failed = failed; }

	// Share of the command's step the rotor takes in one step of dt.
	static double lag(const VehicleModel &m, double dt) { return 1.0 - std::exp(-dt / m.motor_time_constant); }
	void step(const VehicleModel &m, double dt) { step(lag(m, dt)); }
	// One step whose lag is known (the flight model's steps share one).
	void step(double lag) { _state += ((_failed ? 0.0 : _command) - _state) * lag; }

	double command() const { return _command; }
	double state() const { return _state; }              // lagged command, 0..1

	// N along the body's -z
	double thrust(const VehicleModel &m) const
	{
		return m.max_thrust * ((1.0 - m.thrust_curve) * _state + m.thrust_curve * _state * _state);
	}

	// N m about the body's z: a rotor turning counter-clockwise seen from above turns the body clockwise
	// (positive yaw)
	double reaction_torque(const VehicleModel &m, const Rotor &r) const
	{
		return r.spin * m.torque_coefficient * thrust(m);
	}

private:
	double _command{0.0};
	double _state{0.0};
	bool _failed{false};
};

} // namespace kav::world
