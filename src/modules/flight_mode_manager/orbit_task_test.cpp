// The orbit task through the manager: which orbit commands are taken, the speed on the circle, the
// approach facing the centre, the sticks on the radius, the refusal text and the status it reports.

#include "flight_mode_manager_test_fixture.hpp"

#include <kav_platform_common/events.h>
#include <vidi/topics/event.h>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/orbit_status.h>

#include <cstring>

using namespace fmm_test;

namespace
{
vehicle_command_s orbit(float radius, float speed, float yaw_behaviour = NAN, double lat = NAN, double lon = NAN,
			float alt = NAN)
{
	vehicle_command_s c{};
	c.command = vehicle_command_s::VEHICLE_CMD_DO_ORBIT;
	c.param1 = radius;
	c.param2 = speed;
	c.param3 = yaw_behaviour;
	c.param4 = NAN;
	c.param5 = lat;
	c.param6 = lon;
	c.param7 = alt;
	return c;
}
} // namespace

class OrbitTaskTest : public FlightModeManagerTest
{
protected:
	void SetUp() override
	{
		FlightModeManagerTest::SetUp();
		_state.z = -10.f;
		_state.global = true;
	}

	// Hovering at the origin 10 m up in position mode, then the command with the switch to orbit, as the
	// commander makes it.
	void orbitWith(const vehicle_command_s &command)
	{
		kav_usleep(300000);   // an earlier case's command has timed out
		fly(vehicle_status_s::NAVIGATION_STATE_POSCTL);
		cycles(_state, 3);
		Mode mode;
		mode.nav_state = vehicle_status_s::NAVIGATION_STATE_ORBIT;
		publishMode(mode);
		publishCommand(command);
		cycles(_state, 2);
	}

	orbit_status_s status() { return mc_model::latest<orbit_status_s>(ORB_ID(orbit_status)); }

	State _state;
};

TEST_F(OrbitTaskTest, CommandsTakenOrRefused)
{
	const float inf = INFINITY;
	struct Case {
		const char *name;
		vehicle_command_s command;
		bool global;
		bool taken;
		float radius;            // reported, signed by the direction
		uint8_t yaw_behaviour;
	} cases[] = {
		{"clockwise", orbit(15.f, 3.f, 0.f, latOf(20.), lonOf(0.)), true, true, 15.f, 0},
		{"counter-clockwise", orbit(-15.f, 3.f), true, true, -15.f, 0},
		{"radius and speed kept", orbit(NAN, NAN), true, true, 1.f, 0},
		{"largest radius", orbit(1000.f, 3.f), true, true, 1000.f, 0},
		{"heading behaviour truncated", orbit(10.f, 3.f, 2.4f), true, true, 10.f, 2},
		{"heading behaviour 5 first: MC_ORBIT_YAW_MOD", orbit(10.f, 3.f, 5.f), true, true, 10.f, 3},
		{"heading behaviour just below 0", orbit(10.f, 3.f, -.4f), true, true, 10.f, 0},
		{"radius below 1 m", orbit(.5f, 3.f), true, false, 0.f, 0},
		{"radius above MC_ORBIT_RAD_MAX", orbit(1000.5f, 3.f), true, false, 0.f, 0},
		{"infinite radius", orbit(inf, 3.f), true, false, 0.f, 0},
		{"infinite speed", orbit(10.f, inf), true, false, 0.f, 0},
		{"heading behaviour 6", orbit(10.f, 3.f, 6.f), true, false, 0.f, 0},
		{"heading behaviour -1", orbit(10.f, 3.f, -1.f), true, false, 0.f, 0},
		{"infinite heading behaviour", orbit(10.f, 3.f, inf), true, false, 0.f, 0},
		{"latitude beyond 90", orbit(10.f, 3.f, NAN, 90.5, lonOf(0.)), true, false, 0.f, 0},
		{"longitude beyond 180", orbit(10.f, 3.f, NAN, latOf(0.), 180.5), true, false, 0.f, 0},
		{"infinite latitude", orbit(10.f, 3.f, NAN, inf, lonOf(0.)), true, false, 0.f, 0},
		{"centre farther than MC_ORBIT_RAD_MAX", orbit(10.f, 3.f, NAN, latOf(1001.), lonOf(0.)), true, false, 0.f, 0},
		{"centre without a global origin", orbit(10.f, 3.f, NAN, latOf(20.), lonOf(0.)), false, false, 0.f, 0},
		{"altitude without a global origin", orbit(10.f, 3.f, NAN, NAN, NAN, 500.f), false, false, 0.f, 0},
		{"infinite altitude", orbit(10.f, 3.f, NAN, NAN, NAN, inf), true, false, 0.f, 0},
	};

	for (const Case &c : cases) {
		setParam("MC_ORBIT_YAW_MOD", int32_t(3));
		_state.global = c.global;
		orbitWith(c.command);
		EXPECT_EQ(int(task()), int(c.taken ? FlightTaskIndex::Orbit : FlightTaskIndex::Failsafe)) << c.name;

		if (c.taken) {
			EXPECT_FLOAT_EQ(status().radius, c.radius) << c.name;
			EXPECT_EQ(status().yaw_behaviour, c.yaw_behaviour) << c.name;
		}

		param_test::capture([] { fmm({"stop"}); });
	}
}

TEST_F(OrbitTaskTest, RefusedRadiusTextAndEvent)
{
	vIDI::Subscription texts{ORB_ID(mavlink_log)};
	vIDI::Subscription events{ORB_ID(event)};
	texts.subscribe();
	events.subscribe();
	orbitWith(orbit(.5f, 3.f));

	int text_count = 0;
	mavlink_log_s text;

	while (texts.update(&text)) {
		if (strcmp(text.text, "Orbit radius limit exceeded\t") == 0 && text.severity == 2) { text_count++; }
	}

	int event_count = 0;
	event_s event;

	while (events.update(&event)) {
		if (event.id == events::ID("orbit_radius_exceeded")) { event_count++; }
	}

	EXPECT_EQ(text_count, 1);
	EXPECT_EQ(event_count, 1);
	EXPECT_EQ(int(task()), int(FlightTaskIndex::Failsafe));
}

// On the circle south of the centre after the speed ramp: the velocity setpoint is the tangential
// speed (west when clockwise), the acceleration the centripetal one and the heading faces the centre.
TEST_F(OrbitTaskTest, SpeedOnTheCircle)
{
	struct Case {
		float radius;
		float speed;
		float expected_vy;
	} cases[] = {
		{15.f, 3.f, -3.f},
		{-15.f, 3.f, 3.f},
		{20.f, 10.f, -6.3245553f},    // v^2 / r = 2 m/s^2
		{300.f, 20.f, -12.f},         // MPC_XY_VEL_MAX
		{-2.f, 1.5f, 1.5f},
	};

	for (const Case &c : cases) {
		orbitWith(orbit(c.radius, c.speed, 0.f, latOf(20.), lonOf(0.)));
		State on_circle = _state;
		on_circle.x = 20.f - fabsf(c.radius);
		cycles(on_circle, 250);
		const trajectory_setpoint_s sp = setpoint();
		EXPECT_NEAR(sp.velocity[0], 0.f, .01f) << c.radius;
		EXPECT_NEAR(sp.velocity[1], c.expected_vy, .01f) << c.radius;
		EXPECT_NEAR(sp.acceleration[0], c.expected_vy * c.expected_vy / fabsf(c.radius), .01f) << c.radius;
		EXPECT_TRUE(std::isnan(sp.position[0]) && std::isnan(sp.position[1])) << c.radius;
		EXPECT_NEAR(sp.yaw, 0.f, .01f) << "faces the centre, north";
		EXPECT_NEAR(sp.yawspeed, -c.expected_vy / fabsf(c.radius), .001f) << c.radius;
		param_test::capture([] { fmm({"stop"}); });
	}
}

// 15 m from a 5 m circle around a centre 20 m east: the approach turns to face the centre and moves
// east; on the circle it starts circling, the speed ramping up at MPC_ACC_HOR.
TEST_F(OrbitTaskTest, ApproachFacesTheCentreThenCircles)
{
	orbitWith(orbit(5.f, 3.f, 0.f, latOf(0.), lonOf(20.)));
	EXPECT_NEAR(status().x, latOf(0.), 1e-7);
	EXPECT_NEAR(status().y, lonOf(20.), 1e-7);
	EXPECT_EQ(status().frame, orbit_status_s::FRAME_GLOBAL);

	// a vehicle that goes where the approach puts it
	State s = _state;
	trajectory_setpoint_s sp = setpoint();
	float max_vx = 0.f;
	int n = 0;

	for (; n < 1000 && std::isfinite(sp.position[1]); n++) {
		s.x = sp.position[0];
		s.y = sp.position[1];
		s.z = sp.position[2];
		s.vx = sp.velocity[0];
		s.vy = sp.velocity[1];
		s.heading = sp.yaw;
		max_vx = fmaxf(max_vx, fabsf(sp.velocity[0]));
		EXPECT_GE(sp.yaw, -.001f) << "turns the short way, to the east";
		cycle(s);
		sp = setpoint();
	}

	ASSERT_LT(n, 1000) << "never on the circle";
	EXPECT_GT(s.y, 13.f) << "circling starts within 2 m of the circle";
	EXPECT_LT(s.y, 13.5f);
	EXPECT_NEAR(s.heading, 1.5707963f, .02f) << "facing the centre";
	EXPECT_LT(max_vx, .01f) << "straight east";
	EXPECT_NEAR(status().z, 498.f, .05f);

	// circling from zero speed, ramped at MPC_ACC_HOR: north on the west side, clockwise
	State on_circle = _state;
	on_circle.y = 13.1f;
	on_circle.heading = s.heading;
	cycles(on_circle, 25);
	sp = setpoint();
	EXPECT_TRUE(std::isnan(sp.position[1]));
	EXPECT_NEAR(sp.velocity[0], 1.56f, .07f) << "26 cycles of the ramp";
	EXPECT_NEAR(sp.velocity[1], 1.9f, .01f) << "radial correction";

	// the height held through the switch from the approach
	cycles(on_circle, 100);
	EXPECT_FLOAT_EQ(setpoint().position[2], -10.f);
	EXPECT_FLOAT_EQ(setpoint().velocity[2], 0.f);
}

TEST_F(OrbitTaskTest, PitchStickShrinksTheRadius)
{
	orbitWith(orbit(15.f, 3.f, 0.f, latOf(20.), lonOf(0.)));
	publishSticks(0.f, 1.f, 0.f, 0.f);
	cycles(_state, 50);
	EXPECT_NEAR(status().radius, 10.f, .15f) << "MPC_XY_CRUISE 5 m/s";
	cycles(_state, 150);
	EXPECT_FLOAT_EQ(status().radius, 1.f);
}

// Uncontrolled heading: the turn is braked and the heading held, with a zero rate setpoint.
TEST_F(OrbitTaskTest, UncontrolledHeadingHolds)
{
	orbitWith(orbit(15.f, 3.f, 2.f, latOf(20.), lonOf(0.)));
	State on_circle = _state;
	on_circle.x = 5.f;
	on_circle.heading = .5f;
	cycles(on_circle, 200);
	const trajectory_setpoint_s sp = setpoint();
	EXPECT_TRUE(std::isfinite(sp.yaw));
	EXPECT_FLOAT_EQ(sp.yawspeed, 0.f);
	cycles(on_circle, 20);
	EXPECT_FLOAT_EQ(setpoint().yaw, sp.yaw) << "held";
}
