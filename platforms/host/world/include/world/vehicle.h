#pragma once
// Vehicle models as data: mass, inertia, rotor layout and the coefficients of the motors.

#include <world/battery.h>

#include <Eigen/Dense>

namespace kav::world
{

constexpr int kMaxRotors = 8;

struct Rotor {
	Eigen::Vector3d position;   // m, body FRD from the centre of mass
	double spin;                // +1 counter-clockwise seen from above, -1 clockwise
};

struct VehicleModel {
	const char *name;
	double mass;                   // kg
	Eigen::Vector3d inertia;       // kg m^2, principal axes (body x, y, z)
	double max_thrust;             // N per rotor at full command
	double thrust_curve;           // 0: thrust linear in the command, 1: quadratic
	double torque_coefficient;     // N m of reaction torque per N of thrust
	double motor_time_constant;    // s, first-order lag of the rotor
	double drag_area;              // m^2, drag coefficient times reference area
	double rotor_drag;             // s/m: sideways force of a rotor per N of thrust and m/s of airspeed
	double motor_max_current;      // A per motor at full command (current grows with command^1.5)
	BatteryModel battery;
	double pwm_min;                // us: pulse of a stopped motor
	double pwm_max;                // us: pulse of full thrust
	int rotor_count;
	Rotor rotors[kMaxRotors];      // rotor i is wired to output i + 1
};

// A built-in model by name ("quad_x", "quad_plus", "hexa_x", "octo_x"), or null.
const VehicleModel *vehicle_model(const char *name);
// The model of an airframe number (SYS_AUTOSTART), or null when that airframe does not fly here.
const VehicleModel *vehicle_model_for_airframe(int airframe);

// 0 when the model can fly, -EINVAL for a non-positive mass, inertia, thrust or time constant, a bad
// rotor count or an empty output range.
int vehicle_model_check(const VehicleModel &m);

} // namespace kav::world
