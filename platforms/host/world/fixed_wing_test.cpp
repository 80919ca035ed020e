// The plane and the flying wing against their figures: the wing's lift and drag, the propeller, the
// control surfaces' moments, and in flight the trim, the glide, the stall and the roll rate.

#include <gtest/gtest.h>

#include <world/aerodynamics.h>
#include <world/environment.h>
#include <world/flight_model.h>
#include <world/vehicle.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>

using namespace kav::world;

namespace
{

constexpr double kDeg = M_PI / 180.0;
constexpr int kStepsPerSecond = 4000;

const WingModel &wing_of(const char *name) { return *vehicle_model(name)->wing; }

// Level at a height and a speed along north.
BodyState cruising(double height, double speed, double pitch = 0.0)
{
	BodyState s;
	s.position.z() = -height;
	s.velocity.x() = speed;
	s.attitude = Eigen::Quaterniond(Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()));
	s.on_ground = false;
	return s;
}

Eigen::Vector3d euler(const Eigen::Quaterniond &q)
{
	const Eigen::Vector3d f = q * Eigen::Vector3d::UnitX();
	const Eigen::Vector3d r = q * Eigen::Vector3d::UnitY();
	return Eigen::Vector3d(std::asin(std::clamp(r.z(), -1.0, 1.0)), std::asin(std::clamp(-f.z(), -1.0, 1.0)),
			       std::atan2(f.y(), f.x()));
}

// A pilot on the truth for the plane: wings level, the altitude held by the pitch (or the airspeed
// by the pitch, gliding), the airspeed by the throttle.
struct Pilot {
	double height;
	double speed;
	bool glide{false};
	double throttle{0.0};
	double altitude_integral{0.0};
	double speed_integral{0.0};

	void fly(FlightModel &f)
	{
		const BodyState &s = f.state();
		const Eigen::Vector3d att = euler(s.attitude);
		const double dt = FlightModel::kStep;
		double pitch_sp;

		if (glide) {
			speed_integral += 0.02 * (s.air().airspeed - speed) * dt;
			pitch_sp = std::clamp(0.08 * (s.air().airspeed - speed) + speed_integral, -0.5, 0.5);
			throttle = 0.0;

		} else {
			const double climb_error = std::clamp(0.5 * (height + s.position.z()), -3.0, 3.0) + s.velocity.z();
			altitude_integral += 0.02 * climb_error * dt;
			pitch_sp = std::clamp(0.08 * climb_error + altitude_integral, -0.5, 0.5);
			const double e = speed - s.air().airspeed;
			speed_integral = std::clamp(speed_integral + 0.05 * e * dt, 0.0, 1.0);
			throttle = std::clamp(0.1 * e + speed_integral, 0.0, 1.0);
		}

		const double elevator = std::clamp(2.0 * (pitch_sp - att.y()) - 0.3 * s.rates.y(), -1.0, 1.0);
		const double roll = std::clamp(-1.5 * att.x() - 0.2 * s.rates.x(), -1.0, 1.0);
		f.set_command(0, throttle);
		f.set_surface(0, -roll);
		f.set_surface(1, roll);
		f.set_surface(2, elevator);
		f.set_surface(3, -0.5 * s.air().beta);
	}
};

struct Averages {
	double throttle{0.0};
	double sink{0.0};
	double airspeed{0.0};
};

// Flies the plane with the pilot for seconds, averaging over the last few.
Averages fly(FlightModel &f, Pilot &p, double seconds, double average_seconds)
{
	Averages a;
	const int n = int(seconds * kStepsPerSecond);
	const int from = n - int(average_seconds * kStepsPerSecond);

	for (int i = 0; i < n; i++) {
		p.fly(f);
		f.step();

		if (i >= from) {
			a.throttle += p.throttle / (n - from);
			a.sink += f.state().velocity.z() / (n - from);
			a.airspeed += f.state().air().airspeed / (n - from);
		}
	}

	return a;
}

TEST(FixedWing, LiftIsLinearToTheStallThenBlendsIntoTheFlatPlate)
{
	const WingModel &w = wing_of("plane");
	struct Case {
		double alpha_deg, cl, stalled;
	} cases[] = {
		{0.0, 0.25, 0.0},
		{5.0, 0.25 + 4.8 * 5.0 * kDeg, 0.0},
		{12.5, 1.3, 0.0},
		{16.5, std::sin(33.0 * kDeg), 1.0},
		{30.0, std::sin(60.0 * kDeg), 1.0},
		{-25.0, -std::sin(50.0 * kDeg), 1.0},
	};

	for (const Case &c : cases) {
		double stalled = -1.0;
		EXPECT_NEAR(lift_coefficient(w, c.alpha_deg * kDeg, stalled), c.cl, 5e-3) << c.alpha_deg;
		EXPECT_NEAR(stalled, c.stalled, 1e-9) << c.alpha_deg;
	}

	// halfway into the blend: between the two, and below the maximum (the break)
	double stalled = 0.0;
	const double cl = lift_coefficient(w, 14.5 * kDeg, stalled);
	EXPECT_NEAR(stalled, 0.5, 1e-9);
	EXPECT_LT(cl, 1.3);
	EXPECT_GT(cl, std::sin(29.0 * kDeg));
}

TEST(FixedWing, DragAndLiftOfTheWingAtCruise)
{
	const WingModel &w = wing_of("plane");
	const double rho = 1.2;
	const double surfaces[kMaxSurfaces] {};
	const double speed = 15.0;
	const Wrench at_zero = wing_wrench(w, Eigen::Vector3d(speed, 0, 0), Eigen::Vector3d::Zero(), surfaces, rho);
	const double qs = 0.5 * rho * speed * speed * 0.6;
	// CD = 0.03 + 0.06 * 0.25^2 backwards, CL = 0.25 up
	EXPECT_NEAR(at_zero.force.x(), -qs * 0.03375, 1e-9);
	EXPECT_NEAR(at_zero.force.z(), -qs * 0.25, 1e-9);
	EXPECT_NEAR(at_zero.force.y(), 0.0, 1e-12);
	// the air from the right pushes left and turns the nose into it
	const Wrench slipping = wing_wrench(w, Eigen::Vector3d(speed, 2.0, 0), Eigen::Vector3d::Zero(), surfaces, rho);
	EXPECT_LT(slipping.force.y(), 0.0);
	EXPECT_GT(slipping.torque.z(), 0.0);
	// pitched up: the nose is pushed down (Cm alpha < 0)
	const Wrench nose_up = wing_wrench(w, Eigen::Vector3d(speed, 0, 2.0), Eigen::Vector3d::Zero(), surfaces, rho);
	EXPECT_LT(nose_up.torque.y(), at_zero.torque.y());
}

TEST(FixedWing, PropellerThrustFallsToZeroAtItsAdvanceRatio)
{
	const WingModel &w = wing_of("plane");
	const double rho = 1.225;
	const double d4 = std::pow(0.25, 4);
	EXPECT_NEAR(propeller_thrust(w, 200.0, 0.0, rho), 0.12 * rho * 200.0 * 200.0 * d4, 1e-9);
	EXPECT_NEAR(propeller_thrust(w, 200.0, 0.8 * 200.0 * 0.25, rho), 0.0, 1e-9);   // J = 0.8
	EXPECT_NEAR(propeller_thrust(w, 100.0, 10.0, rho), 0.12 * (1.0 - 0.4 / 0.8) * rho * 1e4 * d4, 1e-9);
	EXPECT_LT(propeller_thrust(w, 50.0, 15.0, rho), 0.0);   // windmilling drags
	EXPECT_EQ(propeller_thrust(w, 0.0, 15.0, rho), 0.0);    // stopped: neither, and finite
}

TEST(FixedWing, EachSurfaceTurnsTheWayItsAllocationSays)
{
	// the airframes' CA_SV_CS<n>_TRQ_R/P/Y: plane (aileron left, right, elevator, rudder), wing (elevons)
	struct Case {
		const char *vehicle;
		int surface;
		double roll, pitch, yaw;
	} cases[] = {
		{"plane", 0, -0.5, 0, 0}, {"plane", 1, 0.5, 0, 0}, {"plane", 2, 0, 1, 0}, {"plane", 3, 0, 0, 1},
		{"wing", 0, -0.5, 0.5, 0}, {"wing", 1, 0.5, 0.5, 0},
	};
	const double rho = 1.2;
	const Eigen::Vector3d air(15.0, 0.0, 0.0);

	for (const Case &c : cases) {
		const WingModel &w = wing_of(c.vehicle);
		double surfaces[kMaxSurfaces] {};
		const Wrench centred = wing_wrench(w, air, Eigen::Vector3d::Zero(), surfaces, rho);
		surfaces[c.surface] = 10.0 * kDeg;
		const Eigen::Vector3d moment = wing_wrench(w, air, Eigen::Vector3d::Zero(), surfaces, rho).torque - centred.torque;
		const double qs = 0.5 * rho * 225.0 * 0.6;
		// 0.15/1.1/0.05 per rad, about the span, chord, span
		const Eigen::Vector3d expected = qs * 10.0 * kDeg * Eigen::Vector3d(0.15 * 2.0 * c.roll, 1.1 * 0.3 * c.pitch,
						 0.05 * 2.0 * c.yaw);
		EXPECT_NEAR((moment - expected).norm(), 0.0, 1e-9) << c.vehicle << " surface " << c.surface;
	}
}

TEST(FixedWing, ServosLagAndAreRateLimitedWithinTheirTravel)
{
	const WingModel &w = wing_of("plane");
	double d = 0.0;
	const double dt = FlightModel::kStep;

	for (int i = 0; i < 0.05 * kStepsPerSecond; i++) {
		d = servo_step(w, d, 1.0, dt);
	}

	// 300 deg/s for 50 ms: 15 degrees at most
	EXPECT_LE(d, 15.0 * kDeg + 1e-9);
	EXPECT_GT(d, 10.0 * kDeg);

	for (int i = 0; i < 1 * kStepsPerSecond; i++) {
		d = servo_step(w, d, 3.0, dt);
	}

	EXPECT_NEAR(d, 25.0 * kDeg, 1e-6);
}

TEST(FixedWing, PlaneTrimsAt15MetresASecondOnAbout59PercentThrottle)
{
	FlightModel f(*vehicle_model("plane"), StartPlace{});
	f.set_state(cruising(100.0, 15.0, 0.02));
	Pilot p{100.0, 15.0};
	p.speed_integral = 0.5;
	const Averages a = fly(f, p, 60.0, 10.0);
	EXPECT_NEAR(a.airspeed, 15.0, 0.2);
	EXPECT_NEAR(a.sink, 0.0, 0.05);
	EXPECT_NEAR(a.throttle, 0.59, 0.05);
	EXPECT_NEAR(-f.state().position.z(), 100.0, 2.0);
}

TEST(FixedWing, PlaneGlidesAtIdleSinking1Point8MetresASecond)
{
	FlightModel f(*vehicle_model("plane"), StartPlace{});
	f.set_state(cruising(300.0, 15.0));
	Pilot p{0.0, 15.0};
	p.glide = true;
	const Averages a = fly(f, p, 40.0, 10.0);
	EXPECT_NEAR(a.airspeed, 15.0, 0.3);
	EXPECT_NEAR(a.sink, 1.8, 0.2);
}

TEST(FixedWing, PlaneStallsNear7Point2MetresASecondHoldingItsHeight)
{
	// at idle, holding the height: the speed bleeds off until the wing can no longer carry it
	FlightModel f(*vehicle_model("plane"), StartPlace{});
	f.set_state(cruising(200.0, 12.0, 0.05));
	Pilot p{200.0, 0.0};
	const double stall_alpha = (1.3 - 0.25) / 4.8;
	double stall_speed = 0.0;

	for (int i = 0; i < 30 * kStepsPerSecond && stall_speed == 0.0; i++) {
		p.fly(f);
		f.step();

		if (f.state().air().alpha > stall_alpha) {
			stall_speed = f.state().air().airspeed;
		}
	}

	EXPECT_NEAR(stall_speed, 7.2, 0.3);
}

TEST(FixedWing, FullAileronRollsAt2Point2RadiansASecondAt15MetresASecond)
{
	FlightModel f(*vehicle_model("plane"), StartPlace{});
	f.set_state(cruising(100.0, 15.0, 0.01));
	f.set_surface(0, -1.0);   // a unit roll torque: the ailerons as the allocation sets them
	f.set_surface(1, 1.0);

	for (int i = 0; i < 0.3 * kStepsPerSecond; i++) {
		f.step();
	}

	EXPECT_NEAR(f.state().rates.x(), 2.2, 0.15);
	EXPECT_NEAR(f.state().air().airspeed, 15.0, 0.6);
}

TEST(FixedWing, AirDataComesFromTheMotionThroughTheWind)
{
	WindModel wind;
	wind.mean = Eigen::Vector3d(-5.0, 0.0, 0.0);   // a head wind
	FlightModel f(*vehicle_model("plane"), StartPlace{}, wind);
	BodyState s = cruising(100.0, 10.0);
	s.velocity.y() = 1.0;   // drifting right: the air comes from the right
	f.set_state(s);
	f.step();
	EXPECT_NEAR(f.state().air().airspeed, std::hypot(15.0, 1.0), 0.05);
	EXPECT_NEAR(f.state().air().beta, std::asin(1.0 / std::hypot(15.0, 1.0)), 0.01);
	EXPECT_NEAR(f.state().air().dynamic_pressure, 0.5 * standard_atmosphere(588.0).density * 225.0, 2.0);
}

TEST(FixedWing, CarriedLevelItShakesThenFliesFreeWhenReleased)
{
	FlightModel f(*vehicle_model("plane"), StartPlace{});
	f.carry(100.0, 15.0);
	double max_rate = 0.0;
	double min_speed = 15.0;

	for (int i = 0; i < 2 * kStepsPerSecond; i++) {
		f.step();
		max_rate = std::max(max_rate, std::fabs(f.state().rates.x()));
		min_speed = std::min(min_speed, f.state().air().airspeed);
		ASSERT_NEAR(-f.state().position.z(), 100.0, 0.01);
		ASSERT_NEAR(euler(f.state().attitude).x(), 0.0, 0.01);
	}

	EXPECT_GT(max_rate, 0.05);   // not at rest for an estimator
	EXPECT_NEAR(min_speed, 14.7, 0.01);
	// the speed wavers by 0.3 m/s over 2 s periods: after one, 30 m on at 15 m/s
	EXPECT_NEAR(f.state().position.x(), 30.0, 0.01);
	EXPECT_NEAR(f.state().air().airspeed, 15.0, 0.01);
	f.release();

	for (int i = 0; i < 1 * kStepsPerSecond; i++) {
		f.step();
	}

	EXPECT_LT(-f.state().position.z(), 100.0);   // no longer carried: it sinks without its motor
	EXPECT_GT(f.state().position.x(), 40.0);
}

TEST(FixedWing, AHandLaunchPushesItForwardThenLetsGo)
{
	FlightModel f(*vehicle_model("plane"), StartPlace{});
	f.carry(1.5, 0.0);

	for (int i = 0; i < kStepsPerSecond; i++) {
		f.step();
	}

	// 40 m/s^2 for 0.3 s: 12 m/s, 1.8 m of push; the accelerometer feels it
	f.launch(40.0, 0.3);
	const double x0 = f.state().position.x();
	double max_force = 0.0;

	for (int i = 0; i < kStepsPerSecond * 3 / 10 - 1; i++) {
		f.step();
		max_force = std::max(max_force, f.state().specific_force.x());
		ASSERT_TRUE(f.carried());
	}

	f.step();
	f.step();
	EXPECT_FALSE(f.carried()) << "let go at the end of the push";
	EXPECT_NEAR(max_force, 40.0, 1.0);
	EXPECT_NEAR(f.state().position.x() - x0, 1.8, 0.15);   // with the carrier's waver
	EXPECT_NEAR(f.state().velocity.x(), 12.0, 0.35);
	EXPECT_NEAR(-f.state().position.z(), 1.5, 0.01);
	f.launch(40.0, 0.3);   // in free flight: nothing
	f.step();
	EXPECT_LT(f.state().velocity.x(), 12.4);
}

} // namespace

namespace
{

// On its wheels at speed along north, the motor and the surfaces as given.
FlightModel rolling(double speed, const WindModel &wind = WindModel())
{
	FlightModel f(*vehicle_model("plane"), StartPlace{}, wind);
	BodyState s;
	s.velocity.x() = speed;
	f.set_state(s);
	return f;
}

void run(FlightModel &f, double seconds)
{
	for (int i = 0; i < int(seconds * kStepsPerSecond); i++) {
		f.step();
	}
}

} // namespace

TEST(FixedWing, ThePlaneRollsOnItsWheelsAgainstTheirRollingFriction)
{
	// 2 m/s, motor off: 0.03 g of rolling friction stops it within v^2 / (2 0.03 g) (the air's drag
	// and lift are a few hundredths of that at this speed)
	FlightModel f = rolling(2.0);
	run(f, 8.0);
	const double distance = 4.0 / (2.0 * 0.03 * kGravity);
	EXPECT_NEAR(f.state().position.x(), distance, 0.05 * distance);
	EXPECT_EQ(f.state().velocity.x(), 0.0) << "stopped, not rolling back";
	EXPECT_TRUE(f.state().on_ground);
	EXPECT_NEAR(euler(f.state().attitude).y(), 0.0, 1e-9) << "level on its three wheels";
	const uint64_t moves = f.moves();
	run(f, 0.1);
	EXPECT_EQ(f.moves(), moves) << "at rest the dynamics are skipped";

	// the motor pulls it off the rest: its static thrust far above 0.03 of its weight
	f.set_command(0, 1.0);
	run(f, 2.0);
	EXPECT_GT(f.state().velocity.x(), 5.0);
	EXPECT_TRUE(f.state().on_ground);
}

TEST(FixedWing, TheTyresHoldItsHeadingInACrosswindAndTheNoseWheelSteers)
{
	// 3 m/s from the east at a taxiing speed: the tyres hold it to its heading
	WindModel wind;
	wind.mean = Eigen::Vector3d(0.0, -3.0, 0.0);
	FlightModel f = rolling(6.0, wind);
	run(f, 2.0);
	EXPECT_TRUE(f.state().on_ground);
	EXPECT_GT(f.state().velocity.x(), 5.0);
	EXPECT_NEAR(f.state().position.y(), 0.0, 0.01) << "no drift across the heading";
	EXPECT_NEAR(euler(f.state().attitude).z(), 0.0, 0.01) << "the heading held";

	// the nose wheel turned 3 deg (a tenth of its travel): the heading turns at v tan(3 deg) / wheelbase
	f.set_surface(4, 0.1);
	run(f, 0.2);
	const double v = f.state().velocity.head<2>().norm();
	EXPECT_NEAR(f.state().rates.z(), v * std::tan(3.0 * kDeg) / 0.5, 0.01 * v);
	const Eigen::Vector3d forward = f.state().attitude * Eigen::Vector3d::UnitX();
	EXPECT_NEAR(f.state().velocity.normalized().dot(forward), 1.0, 1e-3) << "it rolls where it points";
}

TEST(FixedWing, TheElevatorRotatesItOnTheMainGearOnlyNearFlyingSpeed)
{
	// at 5 m/s full up elevator cannot lift the nose against the weight's moment about the main gear
	FlightModel slow = rolling(5.0);
	slow.set_command(0, 0.3);
	slow.set_surface(2, 1.0);
	run(slow, 0.5);
	EXPECT_NEAR(euler(slow.state().attitude).y(), 0.0, 1e-6);
	EXPECT_TRUE(slow.state().on_ground);

	// at 10 m/s it rotates, the tail stays off the ground, and the plane lifts off
	FlightModel f = rolling(10.0);
	f.set_command(0, 1.0);
	f.set_surface(2, 1.0);
	double max_pitch = 0.0;
	bool airborne = false;

	for (int i = 0; i < 2 * kStepsPerSecond && !airborne; i++) {
		f.step();

		if (f.state().on_ground) {
			max_pitch = std::max(max_pitch, euler(f.state().attitude).y());
		}

		airborne = -f.state().position.z() > 0.3;
	}

	EXPECT_GT(max_pitch, 2.0 * kDeg);
	EXPECT_LE(max_pitch, 15.0 * kDeg + 1e-3);
	EXPECT_TRUE(airborne);
}
