#pragma once
// A motor with its propeller: the command from the pulse width on its output, a first-order lag of
// the rotor, and the thrust and reaction torque of the lagged command.

#include <world/vehicle.h>

namespace kav::world
{

// The normalised command (0..1) a pulse of high_us gives; pulses outside the output range are
// clamped, no pulse (seen false) stops the motor.
double motor_command_from_pulse(const VehicleModel &m, bool seen, double high_us);

class Motor
{
public:
	void set_command(double command) { _command = command < 0.0 ? 0.0 : (command > 1.0 ? 1.0 : command); }
	void set_failed(bool failed) { _failed = failed; }
	void step(const VehicleModel &m, double dt);

	double command() const { return _command; }
	double state() const { return _state; }              // lagged command, 0..1
	double thrust(const VehicleModel &m) const;          // N along the body's -z
	double reaction_torque(const VehicleModel &m, const Rotor &r) const;   // N m about the body's z

private:
	double _command{0.0};
	double _state{0.0};
	bool _failed{false};
	// share of the command's step taken in one step of dt (kept: the step and the time constant do not change)
	double _lag{0.0};
	double _lag_dt{0.0};
	double _lag_tau{0.0};
	bool _lag_valid{false};
};

} // namespace kav::world
