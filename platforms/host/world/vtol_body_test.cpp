// The VTOL bodies against their figures: each hovers on its lift rotors at half command, the tilt
// servos turn the thrust forward at their rate limit, the tailsitter's wing over the whole circle of
// the angle of attack and its elevons in the slipstream.

#include <gtest/gtest.h>

#include <world/aerodynamics.h>
#include <world/flight_model.h>
#include <world/vehicle.h>
#include <world/vtol.h>

#include <cmath>

using namespace kav::world;

namespace
{

constexpr double kDeg = M_PI / 180.0;
constexpr int kStepsPerSecond = 4000;

BodyState in_air(double height)
{
	BodyState s;
	s.position.z() = -height;
	s.on_ground = false;
	return s;
}

void run(FlightModel &f, double seconds)
{
	for (int i = 0; i < int(seconds * kStepsPerSecond); i++) {
		f.step();
	}
}

TEST(VtolBody, AirframesChooseTheirBodies)
{
	struct Case {
		int airframe;
		const char *name;
		int rotors, servos;
	} cases[] = {
		{13000, "vtol_standard", 5, 4}, {13100, "vtol_tiltrotor", 4, 6}, {13030, "vtol_quad_tiltrotor", 4, 8},
		{13200, "vtol_tailsitter", 2, 2},
	};

	for (const Case &c : cases) {
		const VehicleModel *m = vehicle_model_for_airframe(c.airframe);
		ASSERT_NE(m, nullptr) << c.airframe;
		EXPECT_STREQ(m->name, c.name);
		EXPECT_EQ(m, vehicle_model(c.name));
		EXPECT_EQ(vehicle_model_check(*m), 0) << c.name;
		EXPECT_EQ(m->rotor_count, c.rotors) << c.name;
		EXPECT_EQ(vehicle_servo_count(*m), c.servos) << c.name;
	}

	EXPECT_NEAR(vehicle_model("vtol_standard")->mass, 4.0, 1e-12);
	EXPECT_NEAR(vehicle_model("vtol_tailsitter")->mass, 1.6, 1e-12);
}

TEST(VtolBody, HoversOnItsLiftRotorsAtHalfCommand)
{
	// the pusher stopped, tilts upright, surfaces centred: 3 s in still air, level
	for (const char *name : {"vtol_standard", "vtol_tiltrotor", "vtol_quad_tiltrotor", "vtol_tailsitter"}) {
		const VehicleModel &m = *vehicle_model(name);
		FlightModel f(m, StartPlace{});

		for (int i = 0; i < m.rotor_count; i++) {
			f.set_command(i, i == m.vtol->pusher ? 0.0 : 0.5);
		}

		for (int k = 0; k < m.vtol->tilt_count; k++) {
			f.set_surface(m.wing->surface_count + k, -1.0);
		}

		// held while the rotors spin up, then let go
		f.carry(50.0, 0.0);
		run(f, 0.5);
		f.set_state(in_air(50.0));
		f.release();
		run(f, 3.0);
		const BodyState &s = f.state();
		EXPECT_NEAR(s.velocity.norm(), 0.0, 0.05) << name;
		EXPECT_NEAR(s.position.z(), -50.0, 0.1) << name;
		EXPECT_NEAR(s.rates.norm(), 0.0, 1e-3) << name;
	}
}

// The force along the body's x at 15 m/s level with rotor i spun up to command.
double forward_force(const VehicleModel &m, int rotor, double command)
{
	FlightModel f(m, StartPlace{});
	BodyState s = in_air(50.0);
	s.velocity.x() = 15.0;
	f.set_command(rotor, command);
	run(f, 0.5);
	f.set_state(s);
	f.step();
	return f.state().specific_force.x() * m.mass;
}

TEST(VtolBody, PusherGivesMoreThanThePlanesPropeller)
{
	const VehicleModel &plane = *vehicle_model("plane");
	const VehicleModel &vtol = *vehicle_model("vtol_standard");
	const int pusher = vtol.vtol->pusher;
	const double plane_thrust = forward_force(plane, 0, 0.8) - forward_force(plane, 0, 0.0);
	const double pusher_thrust = forward_force(vtol, pusher, 0.8) - forward_force(vtol, pusher, 0.0);
	EXPECT_GT(plane_thrust, 2.0);
	EXPECT_NEAR(pusher_thrust / plane_thrust, 1.3, 1e-3);
	// a lift rotor at full command pushes nothing forward
	EXPECT_NEAR(forward_force(vtol, 0, 1.0), forward_force(vtol, 0, 0.0), 1e-3);
}

TEST(VtolBody, TiltServosTurnTheThrustForwardAtTheirRate)
{
	// 13100 tilts its front rotors (0, 2), 13030 all four; 90 deg/s at most
	struct Case {
		const char *name;
		unsigned tilted;
	} cases[] = {{"vtol_tiltrotor", 0b0101u}, {"vtol_quad_tiltrotor", 0b1111u}};

	for (const Case &c : cases) {
		const VehicleModel &m = *vehicle_model(c.name);
		FlightModel f(m, StartPlace{});
		f.set_state(in_air(50.0));
		const int first = m.wing->surface_count;

		for (int k = 0; k < m.vtol->tilt_count; k++) {
			f.set_surface(first + k, 1.0);
		}

		double last = 0.0;
		double fastest = 0.0;

		for (int i = 0; i < kStepsPerSecond / 2; i++) {
			f.step();
			fastest = std::max(fastest, (f.tilt(0) - last) * kStepsPerSecond);
			last = f.tilt(0);
		}

		EXPECT_LE(fastest, 90.0 * kDeg + 1e-9) << c.name;
		EXPECT_NEAR(f.tilt(0), 45.0 * kDeg, 1.0 * kDeg) << c.name;   // rate-limited all the way
		run(f, 1.0);

		for (int k = 0; k < m.vtol->tilt_count; k++) {
			EXPECT_NEAR(f.tilt(k), 90.0 * kDeg, 0.5 * kDeg) << c.name << " tilt " << k;
		}

		double tilts[kMaxTilts];

		for (int k = 0; k < kMaxTilts; k++) {
			tilts[k] = f.tilt(k);
		}

		for (int i = 0; i < m.rotor_count; i++) {
			const Eigen::Vector3d axis = rotor_axis(m, tilts, i);
			const bool tilted = ((c.tilted >> unsigned(i)) & 1u) != 0;
			EXPECT_NEAR(axis.x(), tilted ? 1.0 : 0.0, 1e-4) << c.name << " rotor " << i;
			EXPECT_NEAR(axis.z(), tilted ? 0.0 : -1.0, 1e-4) << c.name << " rotor " << i;
		}

		// half command on all from rest: the tilted rotors push it forward
		f.set_state(in_air(50.0));

		for (int i = 0; i < m.rotor_count; i++) {
			f.set_command(i, 0.5);
		}

		run(f, 0.1);
		EXPECT_GT(f.state().specific_force.x(), c.tilted == 0b1111u ? 8.0 : 3.5) << c.name;
	}
}

TEST(VtolBody, TailsitterWingOverTheWholeCircle)
{
	// the wing's air at alpha (its axes), turned into the hover's: lift and drag over 0..360 degrees
	const WingModel &w = *vehicle_model("vtol_tailsitter")->wing;
	const double surfaces[kMaxSurfaces] {};
	const double v = 10.0, rho = 1.2, qs = 0.5 * rho * v * v * w.area;
	double last_lift = 0.0, last_drag = 0.0;

	for (int deg = 0; deg <= 360; deg++) {
		const double a = deg * kDeg;
		const Eigen::Vector3d air_wing(v * std::cos(a), 0.0, v * std::sin(a));
		const Wrench body = wing_wrench(w, air_wing, Eigen::Vector3d::Zero(), surfaces, rho);
		const Eigen::Vector3d hover = hover_axes(body.force);
		EXPECT_NEAR((wing_axes(hover) - body.force).norm(), 0.0, 1e-9);
		const Eigen::Vector3d along = air_wing / v;
		const Eigen::Vector3d up(air_wing.z() / v, 0.0, -air_wing.x() / v);
		const double drag = -body.force.dot(along) / qs;
		const double lift = body.force.dot(up) / qs;
		EXPECT_GT(drag, 0.0) << deg;

		if (deg > 0) {
			// no jump anywhere, through the stall's break or at 180 degrees
			EXPECT_LT(std::fabs(lift - last_lift), 0.3) << deg;
			EXPECT_LT(std::fabs(drag - last_drag), 0.1) << deg;
		}

		last_lift = lift;
		last_drag = drag;
	}

	struct Case {
		double deg, lift_min, lift_max, drag_min, drag_max;
	} cases[] = {
		{10.0, 0.9, 1.1, 0.03, 0.12}, {45.0, 0.9, 1.01, 1.0, 1.1}, {90.0, -0.01, 0.01, 2.0, 2.1},
		{135.0, -1.01, -0.9, 1.0, 1.1}, {180.0, -0.01, 0.01, 0.03, 0.04}, {270.0, -0.01, 0.01, 2.0, 2.1},
		{315.0, -1.01, -0.9, 1.0, 1.1},
	};

	for (const Case &c : cases) {
		const double a = c.deg * kDeg;
		const Eigen::Vector3d air(v * std::cos(a), 0.0, v * std::sin(a));
		const Wrench out = wing_wrench(w, air, Eigen::Vector3d::Zero(), surfaces, rho);
		const double drag = -out.force.dot(air / v) / qs;
		const double lift = out.force.dot(Eigen::Vector3d(air.z(), 0.0, -air.x()) / v) / qs;
		EXPECT_GE(lift, c.lift_min) << c.deg;
		EXPECT_LE(lift, c.lift_max) << c.deg;
		EXPECT_GE(drag, c.drag_min) << c.deg;
		EXPECT_LE(drag, c.drag_max) << c.deg;
	}
}

TEST(VtolBody, TailsitterFliesOnItsWingNoseForward)
{
	// pitched 90 degrees forward (the nose, body -z, to the north) at 15 m/s: the wing's lift is along
	// the body's -x (up) and more than the weight at zero alpha (CL0); the pitot reads along the nose
	const VehicleModel &m = *vehicle_model("vtol_tailsitter");
	FlightModel f(m, StartPlace{});
	BodyState s = in_air(100.0);
	s.attitude = Eigen::Quaterniond(Eigen::AngleAxisd(-90.0 * kDeg, Eigen::Vector3d::UnitY()));
	s.velocity.x() = 15.0;
	f.set_state(s);
	f.step();
	EXPECT_NEAR(f.state().air().airspeed, 15.0, 1e-6);
	EXPECT_NEAR(f.state().air().alpha, 0.0, 1e-6);
	EXPECT_GT(f.state().air().dynamic_pressure, 100.0);
	EXPECT_LT(f.state().specific_force.x() * m.mass, -1.1 * m.mass * 9.80665);
	EXPECT_GT(f.state().specific_force.z(), 0.0);   // drag against the nose's motion

	// moving along the body's x in the hover: the wing is a flat plate across the air
	FlightModel g(m, StartPlace{});
	BodyState h = in_air(100.0);
	h.velocity.x() = 5.0;
	g.set_state(h);
	g.step();
	EXPECT_NEAR(g.state().air().alpha, 90.0 * kDeg, 1e-6);
	EXPECT_LT(g.state().specific_force.x() * m.mass, -0.5 * 1.1 * 25.0 * m.wing->area * 1.9);
}

TEST(VtolBody, TailsitterElevonsWorkInTheSlipstream)
{
	// hovering without airspeed: the elevons together pitch it, against each other yaw it (the
	// allocation's CA_SV_CS<n>_TRQ_P/Y), and only with the rotors blowing over them
	struct Case {
		double e0, e1, rotors;
		int axis;
		double sign;
	} cases[] = {
		{0.5, 0.5, 0.5, 1, 1.0}, {-0.5, -0.5, 0.5, 1, -1.0}, {0.5, -0.5, 0.5, 2, 1.0}, {0.5, 0.5, 0.0, 1, 0.0},
	};
	const VehicleModel &m = *vehicle_model("vtol_tailsitter");
	// the body's rates after 0.1 s
	auto rates = [&m](double e0, double e1, double rotors) {
		FlightModel f(m, StartPlace{});
		f.set_state(in_air(100.0));
		f.set_command(0, rotors);
		f.set_command(1, rotors);
		f.set_surface(0, e0);
		f.set_surface(1, e1);
		run(f, 0.1);
		return f.state().rates;
	};

	for (const Case &c : cases) {
		const Eigen::Vector3d turn = rates(c.e0, c.e1, c.rotors) - rates(0.0, 0.0, c.rotors);

		if (c.sign == 0.0) {
			EXPECT_LT(turn.norm(), 0.05);   // falling, a little of the air's

		} else {
			EXPECT_GT(turn(c.axis) * c.sign, 0.2) << c.e0 << " " << c.e1;
			EXPECT_LT(std::fabs(turn(3 - c.axis)), 1e-3) << c.e0 << " " << c.e1;   // pitch alone, or yaw alone
		}
	}
}

} // namespace
