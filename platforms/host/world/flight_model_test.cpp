// The rigid body, its motors and the ground against the physics they model.

#include <gtest/gtest.h>

#include <world/battery.h>
#include <world/environment.h>
#include <world/flight_model.h>
#include <world/vehicle.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace kav::world;

namespace
{

constexpr int kStepsPerSecond = 4000;

void run(FlightModel &f, double seconds)
{
	for (int i = 0; i < int(seconds * kStepsPerSecond); i++) {
		f.step();
	}
}

BodyState airborne(double height)
{
	BodyState s;
	s.position.z() = -height;
	s.on_ground = false;
	return s;
}

TEST(FlightModel, EveryModelHoversAtHalfCommandWithItsWeightSpreadOverTheRotors)
{
	for (const char *name : {"quad_x", "quad_plus", "hexa_x", "octo_x"}) {
		const VehicleModel &v = *vehicle_model(name);
		ASSERT_EQ(vehicle_model_check(v), 0) << name;
		FlightModel f(v, StartPlace{});
		f.set_state(airborne(20.0));

		for (int i = 0; i < v.rotor_count; i++) {
			f.set_command(i, 0.5);
		}

		run(f, 3.0);   // the rotors spin up, then the thrust carries the weight

		for (int i = 0; i < v.rotor_count; i++) {
			EXPECT_NEAR(f.motor(i).thrust(v), v.mass * kGravity / v.rotor_count, 0.01 * v.mass * kGravity / v.rotor_count)
					<< name << " motor " << i;
		}

		// balanced: it does not turn (the rotors' arms and reaction torques cancel)
		EXPECT_LT(f.state().rates.norm(), 1e-9) << name;
		EXPECT_LT(std::fabs(f.state().specific_force.z() + kGravity), 0.01 * kGravity) << name;
	}

	const VehicleModel &quad = *vehicle_model("quad_x");
	EXPECT_NEAR(quad.max_thrust * 0.5 * 4, quad.mass * kGravity, 1e-9);   // hover thrust 0.5
}

TEST(FlightModel, FreeFallReachesGAfterOneSecond)
{
	FlightModel f(*vehicle_model("quad_x"), StartPlace{});
	f.set_state(airborne(100.0));
	run(f, 1.0);
	EXPECT_NEAR(f.state().velocity.z(), 9.81, 0.01 * 9.81);
	EXPECT_NEAR(f.state().position.z(), -100.0 + 0.5 * kGravity, 0.05);
	// falling freely, an accelerometer reads almost nothing (air drag only)
	EXPECT_LT(f.state().specific_force.norm(), 0.2);
	EXPECT_FALSE(f.state().on_ground);
}

TEST(FlightModel, RestsOnTheGroundForAMinuteInGustyWindWithTheMotorsIdling)
{
	WindModel wind;
	wind.mean = Eigen::Vector3d(6.0, -3.0, 0.0);
	wind.gust_sigma = 2.0;
	FlightModel f(*vehicle_model("quad_x"), StartPlace{}, wind);

	for (int i = 0; i < 4; i++) {
		f.set_command(i, 0.3);   // spinning, but lifting less than the weight
	}

	for (int i = 0; i < 60 * kStepsPerSecond; i++) {
		f.step();
		ASSERT_EQ(f.state().position.z(), 0.0) << "step " << i;
		ASSERT_TRUE(f.state().on_ground);
	}

	EXPECT_EQ(f.state().position.x(), 0.0);
	EXPECT_EQ(f.state().position.y(), 0.0);
	EXPECT_EQ(f.state().velocity.norm(), 0.0);
	EXPECT_EQ(f.state().rates.norm(), 0.0);
	// the ground carries it: the accelerometer reads the reaction to gravity
	EXPECT_NEAR(f.state().specific_force.z(), -kGravity, 1e-9);
}

bool same_bits(const double *a, const double *b, size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

TEST(FlightModel, StepsAtRestGiveWhatTheFullDynamicsGive)
{
	// on ice, so that a storm pushes the resting vehicle; gusts do not
	GroundModel ice;
	ice.friction = 0.05;
	WindModel gusty;
	gusty.mean = Eigen::Vector3d(4.0, -2.0, 0.0);
	gusty.gust_sigma = 1.0;
	WindModel storm;
	storm.mean = Eigen::Vector3d(0.0, 40.0, 0.0);
	const WindModel calm;
	struct Phase {
		double seconds;
		double command;
		const WindModel *wind;
	};
	// a rest that the wind ends, and one that the motors end (a flight and its landing)
	const std::vector<std::vector<Phase>> scripts = {
		{{0.5, 0.0, &calm}, {0.5, 0.0, &gusty}, {0.5, 0.0, &storm}, {1.0, 0.0, &calm}},
		{{0.5, 0.0, &calm}, {0.5, 0.3, &calm}, {1.0, 0.7, &calm}, {0.3, 0.0, &calm}, {3.0, 0.0, &calm}},
	};
	const VehicleModel &v = *vehicle_model("quad_x");

	for (size_t n = 0; n < scripts.size(); n++) {
		// g ends its rest before every step (set_ground) and so always runs the dynamics
		FlightModel f(v, StartPlace{});
		FlightModel g(v, StartPlace{});
		f.set_ground(ice);
		int step = 0;
		double reach = 0.0;   // m from the start

		for (const Phase &p : scripts[n]) {
			for (FlightModel *m : {&f, &g}) {
				m->set_wind(*p.wind);

				for (int i = 0; i < v.rotor_count; i++) {
					m->set_command(i, p.command);
				}
			}

			for (int k = 0; k < int(p.seconds * kStepsPerSecond); k++, step++) {
				f.step();
				g.set_ground(ice);
				g.step();
				const BodyState &a = f.state();
				const BodyState &b = g.state();
				ASSERT_TRUE(same_bits(a.position.data(), b.position.data(), 3)) << n << " step " << step;
				ASSERT_TRUE(same_bits(a.velocity.data(), b.velocity.data(), 3)) << n << " step " << step;
				ASSERT_TRUE(same_bits(a.attitude.coeffs().data(), b.attitude.coeffs().data(), 4)) << n << " step " << step;
				ASSERT_TRUE(same_bits(a.rates.data(), b.rates.data(), 3)) << n << " step " << step;
				ASSERT_TRUE(same_bits(a.specific_force.data(), b.specific_force.data(), 3)) << n << " step " << step;
				ASSERT_EQ(a.on_ground, b.on_ground) << n << " step " << step;
				reach = std::max(reach, a.position.norm());
			}
		}

		EXPECT_GT(reach, 0.1) << n;   // the storm pushed it, or it flew
		EXPECT_TRUE(f.state().on_ground) << n;
	}
}

TEST(FlightModel, FasterCounterClockwiseRotorsTurnTheVehicleClockwise)
{
	for (const char *name : {"quad_x", "hexa_x"}) {
		const VehicleModel &v = *vehicle_model(name);
		FlightModel f(v, StartPlace{});
		f.set_state(airborne(50.0));

		for (int i = 0; i < v.rotor_count; i++) {
			// counter-clockwise rotors (seen from above) faster, clockwise ones slower
			f.set_command(i, v.rotors[i].spin > 0 ? 0.55 : 0.45);
		}

		run(f, 1.0);
		// their drag turns the body the other way: clockwise from above, a positive yaw rate (NED)
		EXPECT_GT(f.state().rates.z(), 0.1) << name;
		EXPECT_LT(std::fabs(f.state().rates.x()) + std::fabs(f.state().rates.y()), 1e-6) << name;

		for (int i = 0; i < v.rotor_count; i++) {
			f.set_command(i, v.rotors[i].spin > 0 ? 0.45 : 0.55);
		}

		run(f, 2.0);
		EXPECT_LT(f.state().rates.z(), -0.1) << name;
	}
}

TEST(FlightModel, RollTorqueFromTheLeftRotorsRollsRight)
{
	const VehicleModel &v = *vehicle_model("quad_x");
	FlightModel f(v, StartPlace{});
	f.set_state(airborne(50.0));

	for (int i = 0; i < 4; i++) {
		f.set_command(i, v.rotors[i].position.y() < 0 ? 0.52 : 0.48);   // left side (body y < 0) stronger
	}

	run(f, 0.5);
	EXPECT_GT(f.state().rates.x(), 0.1);
}

// The helicopter: servo i at its swash-plate angle travels collective + pitch cos - roll sin.
void swash(FlightModel &f, double collective, double roll, double pitch)
{
	const HelicopterModel &h = *f.vehicle().heli;

	for (int i = 0; i < h.servo_count; i++) {
		f.set_surface(i, collective + pitch * std::cos(h.servo_angle[i]) - roll * std::sin(h.servo_angle[i]));
	}
}

TEST(FlightModel, TheHelicopterHoversOnItsCollectiveAndTurnsAtTheCyclicsRate)
{
	const VehicleModel &v = *vehicle_model_for_airframe(16001);
	ASSERT_EQ(vehicle_model_check(v), 0);
	EXPECT_EQ(vehicle_output_count(v), 5);
	const HelicopterModel &h = *v.heli;
	const double tail_hover = h.drag_torque * v.mass * kGravity / (h.tail_arm * h.tail_max_thrust);

	struct Case {
		double head, collective, roll, pitch;
		double climb_accel;   // m/s^2 up after 1 s
		double p, q;          // rad/s after 1 s
	} const cases[] = {
		{0.9, 0.2, 0.0, 0.0, 0.0, 0.0, 0.0},                              // hover
		{0.9, 0.3, 0.0, 0.0, 0.5 * kGravity, 0.0, 0.0},                   // half as much thrust again
		{0.45, 0.2, 0.0, 0.0, -0.75 * kGravity, 0.0, 0.0},                // half the head speed: a quarter
		{0.9, 0.2, 0.1, 0.0, 0.0, 0.1 * h.cyclic_rate, 0.0},              // steady roll rate
		{0.9, 0.2, 0.0, -0.05, 0.0, 0.0, -0.05 * h.cyclic_rate},          // pitch down
		{0.45, 0.2, 0.1, 0.0, -0.75 * kGravity, 0.05 * h.cyclic_rate, 0.0},   // the rate with the head speed
	};

	for (const Case &c : cases) {
		FlightModel f(v, StartPlace{});
		f.set_state(airborne(50.0));
		f.set_command(0, c.head);
		f.set_command(1, tail_hover * c.collective / 0.2 * (c.head / h.head_speed_command) * (c.head / h.head_speed_command));
		swash(f, c.collective, c.roll, c.pitch);
		// spun up and the servos moved before the vehicle is let go
		run(f, 2.0);
		f.set_state(airborne(50.0));
		run(f, 0.2);
		EXPECT_NEAR(-f.state().velocity.z() / 0.2, c.climb_accel, 0.02 * kGravity + std::fabs(c.climb_accel) * 0.05)
				<< c.collective << " " << c.head;
		run(f, 0.8);
		const BodyState &s = f.state();
		EXPECT_NEAR(s.rates.x(), c.p, 0.02) << c.roll;
		EXPECT_NEAR(s.rates.y(), c.q, 0.02) << c.pitch;
		EXPECT_NEAR(s.rates.z(), 0.0, 0.05) << "the tail balances the main rotor's drag";
	}

	// without the tail the main rotor's drag turns the body counter-clockwise
	FlightModel f(v, StartPlace{});
	f.set_state(airborne(50.0));
	f.set_command(0, 0.9);
	swash(f, 0.2, 0.0, 0.0);
	run(f, 1.0);
	EXPECT_LT(f.state().rates.z(), -0.5);
}

TEST(FlightModel, WindPushesAHoveringVehicleDownwind)
{
	const VehicleModel &v = *vehicle_model("quad_x");
	WindModel wind;
	wind.mean = Eigen::Vector3d(0.0, 5.0, 0.0);   // the air moves east
	FlightModel f(v, StartPlace{}, wind);
	f.set_state(airborne(30.0));

	for (int i = 0; i < 4; i++) {
		f.set_command(i, 0.5);
	}

	run(f, 0.5);   // rotors up to hover thrust, still almost at rest in the moving air
	const double expected = (v.rotor_drag * v.mass * kGravity * 5.0 + 0.5 * 1.17 * v.drag_area * 25.0) / v.mass;
	EXPECT_NEAR(f.state().specific_force.y(), expected, 0.1 * expected);
	EXPECT_GT(f.state().velocity.y(), 0.0);
	EXPECT_NEAR(f.state().velocity.x(), 0.0, 1e-9);
}

TEST(FlightModel, BouncesNeverGainEnergyAndComeToRest)
{
	FlightModel f(*vehicle_model("quad_x"), StartPlace{});
	f.set_state(airborne(3.0));
	double energy = f.energy();
	int bounces = 0;
	bool falling = false;

	for (int i = 0; i < 10 * kStepsPerSecond; i++) {
		f.step();
		const double e = f.energy();
		ASSERT_LE(e, energy + 1e-9) << "step " << i;
		energy = e;

		if (falling && f.state().velocity.z() < 0.0) {
			bounces++;
		}

		falling = f.state().velocity.z() > 0.0;
	}

	EXPECT_GE(bounces, 2);
	EXPECT_TRUE(f.state().on_ground);
	EXPECT_EQ(f.energy(), 0.0);
}

// A touch-down at a landing speed: the gear stops the fall over tens of milliseconds within the
// accelerometer's range, and what the accelerometer reads adds up to the change of the velocity (an
// estimator integrating it sees the vehicle stop). Faster than the rest speed it bounces with the
// restitution; slower it stops without a bounce. Either way it ends resting at height 0.
TEST(FlightModel, TheAccelerometerSeesATouchDown)
{
	const struct {
		double speed;
		bool bounces;
	} cases[] = {{0.5, true}, {0.2, false}, {1.5, true}};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.speed);
		FlightModel f(*vehicle_model("quad_x"), StartPlace{});
		BodyState s = airborne(0.0017);   // the feet just above the ground
		s.velocity.z() = c.speed;
		f.set_state(s);
		double measured = s.velocity.z();   // the velocity integrated from the accelerometer
		double peak = 0.0;
		double rebound = 0.0;
		int contact_steps = 0;

		for (int i = 0; i < 2 * kStepsPerSecond; i++) {
			const double before = f.state().velocity.z();
			f.step();
			const Eigen::Vector3d a = f.state().attitude * f.state().specific_force + Eigen::Vector3d(0, 0, kGravity);
			measured += a.z() / kStepsPerSecond;
			peak = std::max(peak, f.state().specific_force.norm());
			rebound = std::max(rebound, -f.state().velocity.z());

			if (f.state().position.z() > -0.005 && !f.state().on_ground && f.state().velocity.z() != before
			    && std::fabs(a.z() - kGravity) > 1.0) {
				contact_steps++;
			}

			ASSERT_NEAR(measured, f.state().velocity.z(), 1e-9) << "step " << i;
		}

		EXPECT_LT(peak, 16.0 * kGravity);   // within an IMU's range
		EXPECT_GT(contact_steps, 0.02 * kStepsPerSecond);             // not a one-step blow
		EXPECT_EQ(rebound > 0.0, c.bounces);

		if (c.bounces) {
			EXPECT_NEAR(rebound, 0.4 * c.speed, 0.1 * c.speed);
		}

		EXPECT_TRUE(f.state().on_ground);
		EXPECT_EQ(f.state().position.z(), 0.0);
		EXPECT_EQ(f.state().velocity.z(), 0.0);
	}
}

TEST(FlightModel, AVehicleLandsOnARaisedStepAndRestsOnIt)
{
	// descending over a 1 m step it comes to rest on the step's top, and beside the step on the
	// ground below
	const VehicleModel &v = *vehicle_model("quad_x");
	Terrain terrain;
	terrain.steps.push_back(GroundStep{-20.0, -8.0, 1.0});

	for (const double north : {-10.0, 0.0}) {
		FlightModel f(v, StartPlace{});
		f.set_terrain(terrain);
		BodyState s = airborne(3.0);
		s.position.x() = north;
		f.set_state(s);

		for (int i = 0; i < v.rotor_count; i++) {
			f.set_command(i, 0.45);   // a little less than the hover
		}

		run(f, 6.0);
		EXPECT_TRUE(f.state().on_ground) << north;
		EXPECT_EQ(f.state().position.z(), north == -10.0 ? -1.0 : 0.0) << north;
		EXPECT_EQ(f.state().velocity.z(), 0.0) << north;
	}
}

TEST(FlightModel, ASlidingVehicleStopsOnTheGround)
{
	FlightModel f(*vehicle_model("quad_x"), StartPlace{});
	BodyState s;
	s.velocity = Eigen::Vector3d(2.0, 1.0, 0.0);
	f.set_state(s);
	run(f, 1.0);
	EXPECT_EQ(f.state().velocity.norm(), 0.0);
	// Coulomb friction: stopping distance v^2 / (2 mu g)
	EXPECT_NEAR(f.state().position.head<2>().norm(), 5.0 / (2 * 0.8 * kGravity), 0.01);
}

TEST(FlightModel, ATiltedVehicleOnTheGroundTurnsLevelAsTheGyrosSeeIt)
{
	// landed leaning 15 degrees into the wind with the motors at hover: the legs turn it level, and
	// the attitude integrated from the body rates (a gyro's) follows the body's own
	const VehicleModel &v = *vehicle_model("quad_x");
	FlightModel f(v, StartPlace{});
	BodyState s;
	const double tilt = 15.0 * M_PI / 180.0;
	s.attitude = Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()))
		     * Eigen::Quaterniond(Eigen::AngleAxisd(tilt, Eigen::Vector3d(1.0, -1.0, 0.0).normalized()));
	f.set_state(s);

	for (int i = 0; i < v.rotor_count; i++) {
		f.set_command(i, 0.3);
	}

	Eigen::Quaterniond gyro = s.attitude;
	double peak = 0.0;

	for (int i = 0; i < kStepsPerSecond; i++) {
		f.step();
		const Eigen::Vector3d turn = f.state().rates / kStepsPerSecond;
		peak = std::max(peak, f.state().rates.norm());

		if (turn.norm() > 0.0) {
			gyro = (gyro * Eigen::Quaterniond(Eigen::AngleAxisd(turn.norm(), turn.normalized()))).normalized();
		}

		ASSERT_LT(gyro.angularDistance(f.state().attitude), 1e-5) << "step " << i;
	}

	const Eigen::Vector3d up = f.state().attitude * Eigen::Vector3d::UnitZ();
	EXPECT_NEAR(up.z(), 1.0, 1e-12) << "level after a second";
	EXPECT_GT(peak, 0.1);                        // it turned
	EXPECT_LT(peak, 2000.0 * M_PI / 180.0);      // within a gyro's range
	EXPECT_TRUE(f.state().on_ground);
	EXPECT_EQ(f.state().position.head<2>().norm(), 0.0);
}

TEST(FlightModel, AFailedMotorStopsAndTheVehicleTurns)
{
	const VehicleModel &v = *vehicle_model("quad_x");
	FlightModel f(v, StartPlace{});
	f.set_state(airborne(50.0));

	for (int i = 0; i < 4; i++) {
		f.set_command(i, 0.5);
	}

	run(f, 1.0);
	f.set_motor_failed(0, true);
	run(f, 0.3);
	EXPECT_LT(f.motor(0).thrust(v), 0.01 * v.max_thrust);
	EXPECT_GT(f.state().rates.norm(), 0.5);
}

TEST(Battery, SagsWithTheHoverCurrentAndDrainsWithUse)
{
	const VehicleModel &v = *vehicle_model("quad_x");
	FlightModel f(v, StartPlace{});
	f.step();
	// full, feeding the avionics only: 4 cells at 4.2 V less the small drop
	EXPECT_NEAR(f.battery().voltage(), 16.8 - 0.5 * v.battery.resistance_ohm, 1e-3);
	f.set_state(airborne(500.0));

	for (int i = 0; i < 4; i++) {
		f.set_command(i, 0.5);
	}

	run(f, 60.0);
	const double hover_current = 0.5 + 4 * v.motor_max_current * std::pow(0.5, 1.5);
	EXPECT_NEAR(f.battery().current(), hover_current, 1e-6);
	// charge used: the current for a minute (less the spin-up)
	EXPECT_NEAR(f.battery().discharged_ah(), hover_current / 60.0, 0.01 * hover_current / 60.0);
	const double open = 4 * Battery::cell_voltage(f.battery().remaining());
	EXPECT_NEAR(f.battery().voltage(), open - hover_current * v.battery.resistance_ohm, 1e-9);
	EXPECT_LT(open, 16.8);
	// the curve: falling with the charge used, bounded at both ends
	EXPECT_EQ(Battery::cell_voltage(1.0), 4.2);
	EXPECT_EQ(Battery::cell_voltage(0.0), 3.3);
	EXPECT_EQ(Battery::cell_voltage(-1.0), 3.3);
	EXPECT_NEAR(Battery::cell_voltage(0.35), 3.75, 1e-12);
	Battery empty(BatteryModel{4, 0.001, 0.04, 0.5});
	empty.step(100.0, 3600.0);
	EXPECT_EQ(empty.remaining(), 0.0);
	EXPECT_GE(empty.voltage(), 0.0);
}

TEST(Battery, AFlightStartsWithTheScenariosCharge)
{
	const VehicleModel &v = *vehicle_model("quad_x");
	FlightModel f(v, StartPlace{}, WindModel(), 0.2);
	f.step();
	EXPECT_NEAR(f.battery().remaining(), 0.2, 1e-6);
	EXPECT_NEAR(f.battery().discharged_ah(), 4.0, 1e-3);   // of 5 Ah
	// 4 cells at 3.7 V, less the avionics' drop
	EXPECT_NEAR(f.battery().voltage(), 14.8 - 0.5 * v.battery.resistance_ohm, 1e-3);
}

TEST(Motor, PulseWidthsAreClampedToTheOutputRange)
{
	const VehicleModel &v = *vehicle_model("quad_x");
	const struct {
		bool seen;
		double high_us;
		double command;
	} cases[] = {
		{false, 1500, 0.0}, {true, 0, 0.0}, {true, 900, 0.0}, {true, 1000, 0.0}, {true, 1250, 0.25},
		{true, 1500, 0.5}, {true, 2000, 1.0}, {true, 2600, 1.0}, {true, NAN, 0.0},
	};

	for (const auto &c : cases) {
		EXPECT_DOUBLE_EQ(motor_command_from_pulse(v, c.seen, c.high_us), c.command) << c.high_us;
	}
}

TEST(Motor, FirstOrderLag)
{
	const VehicleModel &v = *vehicle_model("quad_x");
	Motor m;
	m.set_command(1.7);   // clamped
	EXPECT_EQ(m.command(), 1.0);
	const int steps = int(std::lround(v.motor_time_constant / FlightModel::kStep));

	for (int i = 0; i < steps; i++) {
		m.step(v, FlightModel::kStep);
	}

	EXPECT_NEAR(m.state(), 1.0 - std::exp(-1.0), 1e-9);
}

TEST(VehicleModel, ModelsThatCannotFlyAreRefused)
{
	VehicleModel v = *vehicle_model("quad_x");
	EXPECT_EQ(vehicle_model_check(v), 0);
	const auto refused = [](void (*change)(VehicleModel &)) {
		VehicleModel m = *vehicle_model("quad_x");
		change(m);
		return vehicle_model_check(m);
	};
	EXPECT_EQ(refused([](VehicleModel & m) { m.mass = 0.0; }), -EINVAL);
	EXPECT_EQ(refused([](VehicleModel & m) { m.mass = -1.0; }), -EINVAL);
	EXPECT_EQ(refused([](VehicleModel & m) { m.inertia.y() = 0.0; }), -EINVAL);
	EXPECT_EQ(refused([](VehicleModel & m) { m.inertia.z() = -0.1; }), -EINVAL);
	EXPECT_EQ(refused([](VehicleModel & m) { m.rotor_count = 0; }), -EINVAL);
	EXPECT_EQ(refused([](VehicleModel & m) { m.pwm_max = m.pwm_min; }), -EINVAL);
	EXPECT_EQ(refused([](VehicleModel & m) { m.battery.capacity_ah = 0.0; }), -EINVAL);
	v.mass = -2.0;
	EXPECT_EQ(World::instance().start_flight(v, Scenario{}, nullptr), -EINVAL);
	EXPECT_FALSE(World::instance().flying());
}

TEST(Atmosphere, StandardValues)
{
	const Atmosphere sea = standard_atmosphere(0.0);
	EXPECT_NEAR(sea.pressure, 101325.0, 0.01);
	EXPECT_NEAR(sea.temperature, 288.15, 1e-9);
	EXPECT_NEAR(sea.density, 1.2250, 0.0001);
	const Atmosphere km = standard_atmosphere(1000.0);
	EXPECT_NEAR(km.pressure, 89874.6, 1.0);
	EXPECT_NEAR(km.temperature, 281.65, 1e-9);
	EXPECT_NEAR(km.density, 1.1117, 0.0002);
}

TEST(Wind, GustsVaryAroundTheMeanWithTheirDeviation)
{
	WindModel m;
	m.mean = Eigen::Vector3d(3.0, 0.0, 0.0);
	m.gust_sigma = 1.5;
	m.gust_time_constant = 0.5;
	Wind w(m);
	double sum = 0.0, sum2 = 0.0;
	const int n = 400000;   // 100 s

	for (int i = 0; i < n; i++) {
		w.step(uint64_t(i), FlightModel::kStep);
		const double d = w.velocity().x() - 3.0;
		sum += d;
		sum2 += d * d;
	}

	EXPECT_NEAR(sum / n, 0.0, 0.3);
	EXPECT_NEAR(std::sqrt(sum2 / n), 1.5, 0.25);

	// a calmer model from then on: the gusts take its deviation
	m.gust_sigma = 0.5;
	w.set_model(m);
	sum2 = 0.0;

	for (int i = n; i < 2 * n; i++) {
		w.step(uint64_t(i), FlightModel::kStep);
		const double d = w.velocity().x() - 3.0;
		sum2 += i >= n + 8000 ? d * d : 0.0;   // after a few time constants
	}

	EXPECT_NEAR(std::sqrt(sum2 / (n - 8000)), 0.5, 0.1);
}

} // namespace
