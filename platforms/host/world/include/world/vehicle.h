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

constexpr int kMaxSurfaces = 4;
constexpr int kMaxOutputs = kMaxRotors + kMaxSurfaces;

// A control surface on the servo output after the motors: how much of a roll, pitch and yaw control
// its deflection gives (what the airframe's CA_SV_CS<n>_TRQ_R/P/Y say of it).
struct Surface {
	Eigen::Vector3d torque;
};

// The aerodynamics of a fixed-wing vehicle: the wing, the tail's stability and damping, the control
// surfaces on their servos and the pulling propeller (the vehicle's motor 1 on the body's x axis).
struct WingModel {
	double area;                  // m^2
	double span;                  // m
	double chord;                 // m
	double cl0;                   // lift coefficient at zero angle of attack
	double cl_alpha;              // per rad
	double cl_max;                // where the linear lift ends (the stall)
	double stall_blend;           // rad over which the lift blends into the flat plate's
	double cd0;                   // drag coefficient at zero lift
	double cd_k;                  // induced drag: cd0 + cd_k CL^2
	double cm0;
	double cm_alpha;              // per rad
	double cm_q;                  // per unit q c / 2V
	double cl_p;                  // roll damping, per unit p b / 2V
	double cn_beta;               // weathercock stability, per rad
	double cn_r;                  // yaw damping, per unit r b / 2V
	double cy_beta;               // side force, per rad
	double stall_cm;              // nose-down break of the stalled wing
	double stall_roll;            // wing drop of the stalled wing (roll coefficient)
	Eigen::Vector3d control;      // roll, pitch, yaw coefficient per rad of a full-share deflection
	double surface_max;           // rad
	double servo_time_constant;   // s
	double servo_rate;            // rad/s
	double prop_diameter;         // m
	double prop_max_rev;          // rev/s at full command
	double prop_ct0;              // thrust coefficient at rest
	double prop_j_zero;           // advance ratio of zero thrust
	int surface_count;
	Surface surfaces[kMaxSurfaces];   // surface i is wired to output rotor_count + i + 1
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
	const WingModel *wing{nullptr};   // a fixed-wing vehicle: its one motor pulls along the body's x
};

// The outputs the vehicle's motors and control surfaces take.
inline int vehicle_output_count(const VehicleModel &m)
{
	return m.rotor_count + (m.wing != nullptr ? m.wing->surface_count : 0);
}

// A built-in model by name ("quad_x", "quad_plus", "hexa_x", "octo_x", "plane", "wing"), or null.
const VehicleModel *vehicle_model(const char *name);
// The model of an airframe number (SYS_AUTOSTART), or null when that airframe does not fly here.
const VehicleModel *vehicle_model_for_airframe(int airframe);

// 0 when the model can fly, -EINVAL for a non-positive mass, inertia, thrust or time constant, a bad
// rotor count or an empty output range.
int vehicle_model_check(const VehicleModel &m);

} // namespace kav::world
