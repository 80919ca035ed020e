#pragma once
// The vehicle in flight: a rigid body with six degrees of freedom (quaternion attitude) driven by its
// motors, gravity, air drag in the wind and the contact with the ground (flat, or raised by the
// terrain's steps), stepped at 4 kHz.

#include <world/aerodynamics.h>
#include <world/battery.h>
#include <world/environment.h>
#include <world/motor.h>
#include <world/vehicle.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cstdint>

namespace kav::world
{

struct BodyState {
	Eigen::Vector3d position{Eigen::Vector3d::Zero()};        // m, NED from the start place (flat ground at 0)
	Eigen::Vector3d velocity{Eigen::Vector3d::Zero()};        // m/s, NED
	Eigen::Quaterniond attitude{Eigen::Quaterniond::Identity()};   // body (FRD) to NED
	Eigen::Vector3d rates{Eigen::Vector3d::Zero()};           // rad/s, body
	Eigen::Vector3d specific_force{0.0, 0.0, -9.80665};       // m/s^2, body: what an accelerometer reads
	bool on_ground{true};
	Eigen::Vector3d air_body{Eigen::Vector3d::Zero()};        // m/s, the motion through the wind, body (a tailsitter's: its wing's axes)
	double air_density{1.225};                                // kg/m^3, there

	// airspeed, its angles and the dynamic pressure, made when asked (a step does not need them)
	AirData air() const { return air_data(air_body, air_density); }
};

// The ground and the landing gear. A touch-down compresses the gear, a damped spring whose
// uncompressed feet reach the ground when the vehicle is weight / stiffness above its resting height
// (0): the fall stops over tens of milliseconds, as an accelerometer on a real vehicle sees it.
struct GroundModel {
	double restitution{0.4};        // share of the vertical speed a bounce gives back
	double rest_speed{0.3};         // m/s: slower touch-downs do not bounce
	double gear_frequency{75.0};    // rad/s, undamped natural frequency of the vehicle on its gear
	double friction{0.8};           // Coulomb coefficient against sliding
	double yaw_friction{0.05};      // N m of turning resistance per N of weight on the ground
	double level_rate{20.0};        // 1/s: a tilted vehicle on its legs turns level at this rate of its tilt
};

class FlightModel
{
public:
	static constexpr uint64_t kStepUs = 250;
	static constexpr double kStep = kStepUs * 1e-6;

	FlightModel(const VehicleModel &vehicle, const StartPlace &start, const WindModel &wind = WindModel(),
		    double battery_charge = 1.0);

	// Normalised command of motor i (0..1); out-of-range values are clamped.
	void set_command(int i, double command)
	{
		if (i >= 0 && i < _v.rotor_count) {
			_motors[i].set_command(command);
		}
	}

	// Command of control surface or swash-plate servo i (-1..1 of its full travel), or of the nose
	// wheel's steering after the surfaces; out-of-range values are clamped.
	void set_surface(int i, double command)
	{
		if (i >= 0 && i < vehicle_servo_count(_v)) {
			_surface_command[i] = command < -1.0 ? -1.0 : (command > 1.0 ? 1.0 : command);
		}
	}

	// Carried level at height (m) and speed (m/s) along the start heading, shaking a little as in a
	// hand or on a car (no estimator takes it for rest), until released into free flight.
	void carry(double height, double speed);
	void release() { _carried = false; }
	// The carrier pushes the vehicle forward along the start heading at accel (m/s^2) for duration (s)
	// from now and lets it go then; nothing when it is not carried.
	void launch(double accel, double duration);
	bool carried() const { return _carried; }

	// The ground under the vehicle from now on (a step that rises under a vehicle lower than its top
	// lifts it onto the step).
	void set_terrain(const Terrain &terrain)
	{
		_terrain = terrain;
		_rest = false;
	}
	const Terrain &terrain() const { return _terrain; }

	void set_motor_failed(int i, bool failed);
	void set_wind(const WindModel &wind) { _wind.set_model(wind); }
	void set_ground(const GroundModel &ground)
	{
		_ground = ground;
		_rest = false;
	}

	// Places the vehicle (tests): position, velocity, attitude and rates as given, the gear unloaded.
	void set_state(const BodyState &s)
	{
		_s = s;
		_gear = Gear::Free;
		_rest = false;
		_moves++;
	}

	void step();

	const BodyState &state() const { return _s; }
	const VehicleModel &vehicle() const { return _v; }
	const StartPlace &start() const { return _start; }
	const Motor &motor(int i) const { return _motors[i]; }
	// A (i) motor's current draw and its rotor's speed now.
	double motor_current(int i) const
	{
		const double c = _motors[i].state();
		// c^1.5; a stopped motor's +-0 is its own root (no square root a step at rest)
		return _v.motor_max_current * c * (c == 0.0 ? c : std::sqrt(c));
	}
	double rotor_rpm(int i) const
	{
		const double share = _motors[i].thrust(_v) / _v.max_thrust;
		return share > 0.0 ? _v.max_rotor_rpm * std::sqrt(share) : 0.0;
	}
	double deflection(int i) const { return _deflection[i]; }   // rad; a swash-plate servo's travel -1..1
	double tilt(int i) const { return _tilt[i]; }               // rad of a VTOL's tilt servo i
	const Battery &battery() const { return _battery; }
	Eigen::Vector3d wind() const { return _wind.velocity(); }
	uint64_t steps() const { return _steps; }
	// Counts the steps that ran the dynamics (and set_state): while it stays, state() is bit for bit
	// what it was.
	uint64_t moves() const { return _moves; }
	// Kinetic (translation and rotation) plus potential energy relative to the resting height, plus
	// what the compressed gear holds, J.
	double energy() const;

private:
	enum class Gear {
		Free,          // in the air, or resting (the ground carries the vehicle at the floor)
		Compressed,    // a touch-down: the gear's spring and damper act
		Lifting,       // left the rest: the gear is unloaded until the feet leave the ground
	};

	double gear_stiffness() const;   // N/m
	// Height (down) at which the uncompressed feet touch the ground.
	double gear_touch() const;
	// One step of the compressed gear from height z0 and vertical speed v0: the exact motion of the
	// damped spring under the other vertical forces (force_z, N, with the weight).
	void step_gear(double force_z, double z0, double v0, double dt);
	// The attitude with its tilt removed: the same heading, level (kept for the last attitude).
	const Eigen::Quaterniond &level(const Eigen::Quaterniond &q);
	// Body rates (roll and pitch) that turn a vehicle on its legs level; below kLevelSnap of tilt
	// the attitude is set level and the rates are 0.
	Eigen::Vector3d levelling_rates();
	static constexpr double kLevelSnap = 1e-6;   // rad
	// The standard atmosphere's density (kept for the last altitude).
	double air_density(double altitude);

	static bool same_body(const BodyState &a, const BodyState &b);   // bit for bit, but the specific force
	// The wind and the lagged motor commands are those of the resting step.
	bool same_drive() const;
	// The dynamics of one step of dt from the current input.
	void move(double dt);
	// On its wheels with normal (N) on the ground: the tyres' forces on net (NED, N) and the body
	// rates the gear leaves from torque (body, N m) over dt.
	void roll_on_wheels(double normal, const Eigen::Vector3d &torque, Eigen::Vector3d &net, Eigen::Vector3d &rates,
			    double dt);
	// A step of the carried vehicle: its motion is the carrier's.
	void move_carried(double t);
	// The rotors' thrust and moments (body); a VTOL's pusher is the wing's propeller.
	void add_rotors(const Eigen::Vector3d &air_body, Eigen::Vector3d &force, Eigen::Vector3d &torque) const;
	// The propeller's and the wing's forces and moments (body) at the current state.
	void add_wing(double density, const Eigen::Vector3d &air_body, Eigen::Vector3d &force, Eigen::Vector3d &torque);
	// The main and tail rotors' forces and moments (body) from the head speed and the swash plate.
	void add_helicopter(Eigen::Vector3d &force, Eigen::Vector3d &torque) const;
	// The swash plate's collective, roll and pitch from its servos' travel.
	Eigen::Vector3d swash_plate() const;

	VehicleModel _v;
	StartPlace _start;
	Wind _wind;
	GroundModel _ground;
	Terrain _terrain;
	double _floor{0.0};   // m, down: the ground under the vehicle in this step
	Motor _motors[kMaxRotors];
	Battery _battery;
	double _motor_lag;   // the motors' lag over one step
	BodyState _s;
	Gear _gear{Gear::Free};
	double _touchdown_speed{0.0};   // m/s, vertical speed when the gear touched
	uint64_t _steps{0};
	uint64_t _moves{0};

	bool _level_valid{false};
	Eigen::Quaterniond _level_from{Eigen::Quaterniond::Identity()};
	Eigen::Quaterniond _level{Eigen::Quaterniond::Identity()};
	bool _density_valid{false};
	double _density_altitude{0.0};
	double _density{0.0};

	// the last step left the body, the gear and the touch-down speed as they were, under this wind
	// and these lagged motor commands
	bool _rest{false};
	Eigen::Vector3d _rest_wind{Eigen::Vector3d::Zero()};
	double _rest_motors[kMaxRotors]{};

	Eigen::Matrix<double, 3, kMaxSurfaces> _swash_inverse{Eigen::Matrix<double, 3, kMaxSurfaces>::Zero()};
	double _surface_command[kMaxServos]{};
	double _deflection[kMaxServos]{};   // rad
	double _tilt[kMaxTilts]{};          // rad
	bool _carried{false};
	double _carry_height{0.0};
	double _carry_speed{0.0};
	uint64_t _carry_start{0};   // the step the carrying began at
	double _launch_accel{0.0};   // m/s^2, 0: no launch
	double _launch_duration{0.0};
	double _launch_from{0.0};    // s after the carrying began
};

} // namespace kav::world
