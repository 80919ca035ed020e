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
constexpr int kMaxTilts = 4;
constexpr int kMaxServos = kMaxSurfaces + kMaxTilts;   // surfaces, then a steered nose wheel or the tilts
constexpr int kMaxOutputs = kMaxRotors + kMaxServos;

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

// A single-rotor helicopter: the main rotor's motor (output 1) sets the head speed, the swash plate's
// servos (outputs 3..) the rotor's collective and cyclic pitch (servo i at angle[i] clockwise from
// forward seen from above, as CA_SP0_ANG<i>), the tail rotor's motor (output 2) turns the body
// against the main rotor's drag (the main rotor turns clockwise seen from above). The rotor disc
// follows the cyclic with a lag, damped by the body's rate: full cyclic at full head speed gives a
// steady rate of cyclic_rate.
struct HelicopterModel {
	int servo_count;
	double servo_angle[kMaxSurfaces];   // rad
	double servo_time_constant;         // s
	double head_speed_command;          // main motor command of the full head speed
	double thrust_per_collective;       // N per unit of collective (servo travel) at full head speed
	double cyclic_rate;                 // rad/s of roll or pitch per unit of cyclic at full head speed
	double flapping_time_constant;      // s, the lag of the body's rate behind the cyclic
	double drag_torque;                 // N m of the main rotor's drag per N of thrust
	double tail_arm;                    // m
	double tail_max_thrust;             // N at full tail motor command
	double tail_damping;                // N m s/rad against the yaw rate at full head speed
};

// The wheels of a fixed-wing vehicle (a tricycle): the main gear behind the centre of mass, a nose
// wheel ahead of it steered by the servo output after the control surfaces (Landing_Gear_Wheel).
// Rolling, the tyres hold the vehicle to its heading up to the ground's friction; the nose lifts
// off when the pitch moment about the main gear turns it up.
struct WheelGear {
	double main_x;             // m, body x of the main gear (negative: behind the centre of mass)
	double nose_x;             // m, body x of the nose wheel
	double rolling_friction;   // coefficient against rolling along the heading
	double steer_max;          // rad, nose-wheel angle at full command
	double pitch_max;          // rad: the tail touches the ground at this pitch
};

// A VTOL: the wing's vehicle lifted by rotors thrusting along the body's -z (linear in their command,
// falling with the air coming through the disc), and by its type a pusher on the wing's propeller law
// along the body's x (standard), servos after the control surfaces that tilt rotors forward about
// the body's y from vertical (command -1) to tilt_max (command 1; tiltrotor), or a wing whose forward
// is the body's -z and whose down is the body's x, with its surfaces in the rotors' slipstream
// (tailsitter: the body axes are those of the hover).
struct VtolModel {
	int pusher;                           // rotor on the propeller law, -1: none
	double pusher_scale;                  // its thrust per the wing propeller's
	double inflow_zero;                   // m/s of axial inflow at which a lift rotor's thrust is gone
	int tilt_count;
	unsigned tilt_rotors[kMaxTilts];      // the rotors each tilt servo turns (bit i: rotor i)
	double tilt_max;                      // rad
	double tilt_rate;                     // rad/s
	double tilt_time_constant;            // s
	bool tailsitter;
	double slipstream;                    // dynamic pressure times area on the surfaces per N of rotor thrust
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
	const HelicopterModel *heli{nullptr};   // a helicopter: motor 1 the main rotor, motor 2 the tail
	double max_rotor_rpm{10000.0};   // rotor speed at full thrust (thrust grows with its square)
	const WheelGear *wheels{nullptr};       // a fixed-wing vehicle on wheels (else it rests on skids)
	const VtolModel *vtol{nullptr};         // with wing: a VTOL, rotor_count rotors
};

// Servos after the motors: the control surfaces (and the nose wheel's) or the swash plate's.
inline int vehicle_servo_count(const VehicleModel &m)
{
	return m.wing != nullptr ? m.wing->surface_count + (m.wheels != nullptr ? 1 : 0)
	       + (m.vtol != nullptr ? m.vtol->tilt_count : 0)
	       : (m.heli != nullptr ? m.heli->servo_count : 0);
}

// The outputs the vehicle's motors and servos take.
inline int vehicle_output_count(const VehicleModel &m)
{
	return m.rotor_count + vehicle_servo_count(m);
}

// A built-in model by name ("quad_x", "quad_plus", "hexa_x", "octo_x", "plane", "wing", "helicopter",
// "vtol_standard", "vtol_tiltrotor", "vtol_quad_tiltrotor", "vtol_tailsitter"), or null.
const VehicleModel *vehicle_model(const char *name);
// The model of an airframe number (SYS_AUTOSTART), or null when that airframe does not fly here.
const VehicleModel *vehicle_model_for_airframe(int airframe);

// 0 when the model can fly, -EINVAL for a non-positive mass, inertia, thrust or time constant, a bad
// rotor count or an empty output range.
int vehicle_model_check(const VehicleModel &m);

} // namespace kav::world
