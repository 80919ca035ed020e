// fw_mode_manager: the offboard curvature radius, the manual height rate, the leg altitude, and as a
// module the fixed-bank loiter without position, the speed-change command and the manual bank angle.

#include <gtest/gtest.h>

#include "FixedWingModeManager.hpp"

#include <fixed_wing_inputs.hpp>
#include <kav_os/time.h>
#include <kav_platform_common/events.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/longitudinal_control_configuration.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int fw_mode_manager_main(int argc, char *argv[]);

using matrix::Vector2f;

namespace
{

// The radius is speed squared over the acceleration across the track: 10 m/s with 2 m/s^2 gives
// 100 / 2 = 50 m, and 20 m/s with 4 m/s^2 gives 400 / 4 = 100 m. The sign is that of vx * ay - vy
// * ax, positive for a right turn.
TEST(FwOffboardRadius, SignedClockwisePositive)
{
	struct Case {
		Vector2f v, a;
		float radius;
	} cases[] = {
		{Vector2f(10.f, 0.f), Vector2f(0.f, 2.f), 50.f},      // north, accelerating east: right turn
		{Vector2f(10.f, 0.f), Vector2f(0.f, -2.f), -50.f},    // left turn
		{Vector2f(10.f, 0.f), Vector2f(3.f, 2.f), 50.f},      // the along-track part does not count
		{Vector2f(0.f, 20.f), Vector2f(4.f, 0.f), -100.f},    // east, accelerating north: left turn
	};

	for (const Case &c : cases) {
		EXPECT_NEAR(fw_offboard_loiter_radius(c.v, c.a), c.radius, 1e-3f) << c.a(0) << " " << c.a(1);
	}

	// No radius exists when the acceleration lies along the track, when an input is NAN or when
	// the vehicle stands still; each gives NAN rather than an infinite or zero radius.
	EXPECT_TRUE(std::isnan(fw_offboard_loiter_radius(Vector2f(10.f, 0.f), Vector2f(2.f, 0.f))));
	EXPECT_TRUE(std::isnan(fw_offboard_loiter_radius(Vector2f(10.f, 0.f), Vector2f(NAN, 0.f))));
	EXPECT_TRUE(std::isnan(fw_offboard_loiter_radius(Vector2f(0.f, 0.f), Vector2f(0.f, 1.f))));
}

// The expected values fit a deadzone of 0.06 with the rest stretched to full range: (0.53 - 0.06)
// / 0.94 = 0.5. A positive stick descends at up to 2 m/s and a negative one climbs at up to 3 m/s,
// so the same half deflection gives -1 or 1.5.
TEST(FwManualHeightRate, StickMap)
{
	struct Case {
		float stick, rate;
	} cases[] = {{0.53f, -1.f}, {1.f, -2.f}, {-1.f, 3.f}, {-0.53f, 1.5f}, {0.f, 0.f}, {0.05f, 0.f}, {-0.05f, 0.f}};

	for (const Case &c : cases) {
		EXPECT_NEAR(fw_manual_height_rate(c.stick, 3.f, 2.f), c.rate, 1e-4f) << c.stick;
	}
}

// The four cases are the middle of the leg (100 + 100 * 500 / 950), its start, a point inside the
// radius, and a leg shorter than the radius, where the interpolation has no room and the target
// altitude applies at once.
TEST(FwLegAltitude, Interpolation)
{
	EXPECT_NEAR(fw_leg_altitude(100.f, 200.f, 1000.f, 500.f, 50.f), 152.63158f, 1e-3f);
	EXPECT_NEAR(fw_leg_altitude(100.f, 200.f, 1000.f, 1000.f, 50.f), 100.f, 1e-3f);
	EXPECT_NEAR(fw_leg_altitude(100.f, 200.f, 1000.f, 40.f, 50.f), 200.f, 1e-3f);
	EXPECT_NEAR(fw_leg_altitude(100.f, 200.f, 40.f, 40.f, 50.f), 200.f, 1e-3f) << "leg shorter than R";
}

// The fixed 0.5 in the call is the wing's height over the ground with the vehicle on it. At 2 m
// the wing is 1.5 m up, and 2 * 1.5 / 3 = 1 rad of bank brings the tip down to the ground. An
// unknown height leaves the plain limit, while a senseless span allows no bank.
TEST(FwMaxRollNearGround, WingTipClearance)
{
	struct Case {
		float altitude, ground, span, limit, roll;
	} cases[] = {
		{102.f, 100.f, 3.f, 1.2f, 1.f},      // wing 1.5 m above its ground height: 2 h / span
		{102.f, 100.f, 3.f, 0.8f, 0.8f},     // FW_R_LIM smaller
		{100.2f, 100.f, 3.f, 0.8f, 0.f},     // below the wing height
		{NAN, 100.f, 3.f, 0.8f, 0.8f},       // no altitude: the limit
		{102.f, NAN, 3.f, 0.8f, 0.8f},
		{102.f, 100.f, -1.f, 0.8f, 0.f},     // negative span
	};

	for (const Case &c : cases) {
		EXPECT_NEAR(fw_max_roll_near_ground(c.altitude, c.ground, 0.5f, c.span, c.limit), c.roll, 1e-5f)
				<< c.altitude << " " << c.ground << " " << c.span;
	}
}

// The slope may not be steeper than the landing angle. 100 m over 1000 m is 0.1, more than tan 5
// deg = 0.0875, so the entrance moves out to 100 / 0.0875 = 1143 m along its own line; over 2000 m
// the slope is 0.05 and the entrance stays.
TEST(FwLandingGeometry, ApproachEntranceAndGlideSlope)
{
	const float five_deg = 5.f * 0.017453292f;
	struct Case {
		Vector2f entrance;
		float height;
		float length, rel_alt;   // of the approach
	} cases[] = {
		{Vector2f(-1000.f, 0.f), 100.f, 1143.005f, 100.f},   // tan 5 deg < 0.1: moved back
		{Vector2f(0.f, -2000.f), 100.f, 2000.f, 100.f},      // shallow enough: kept
		{Vector2f(-1000.f, 0.f), -5.f, 1000.f, FLT_EPSILON}, // below the land point
	};

	for (const Case &c : cases) {
		const FwLandingApproach a = fw_landing_approach(c.entrance, c.height, Vector2f(0.f, 0.f), five_deg, 0.f);
		EXPECT_NEAR(a.offset.norm(), c.length, 0.01f) << c.entrance(0) << " " << c.entrance(1);
		EXPECT_NEAR(a.offset.normalized().dot(c.entrance.normalized()), 1.f, 1e-5f) << "along the entrance's line";
		EXPECT_FLOAT_EQ(a.rel_alt, c.rel_alt);
	}

	// over the land point: the entrance lies along the yaw at the slope's distance
	const FwLandingApproach over = fw_landing_approach(Vector2f(0.f, 0.f), 50.f, Vector2f(0.f, 0.f), five_deg, 1.5707964f);
	// With no direction from the land point to the entrance, the yaw supplies it. A yaw of a
	// quarter turn points east, so the whole distance of 50 / tan 5 deg = 571.5 m shows up in the
	// second component.
	EXPECT_NEAR(over.offset(0), 0.f, 1e-3f);
	EXPECT_NEAR(over.offset(1), 50.f / tanf(five_deg), 0.01f);

	// The height is proportional to the distance before touchdown, 100 * 500 / 1143 = 43.7 m. It
	// is capped at the entrance's height, but not at zero: beyond the touchdown point the slope
	// carries on below the ground.
	struct Slope {
		float along, height;
	} slopes[] = {
		{-500.f, 43.745f},    // 500 m before the touchdown point
		{-2000.f, 100.f},     // beyond the entrance: its height
		{0.f, 0.f},
		{20.f, -1.75f},       // past the touchdown point
	};

	for (const Slope &c : slopes) {
		EXPECT_NEAR(fw_glide_slope_height(c.along, 100.f, 1143.005f), c.height, 0.01f) << c.along;
	}
}

// The flare height is the sink rate times the flare time of 1 s, with a floor of 0.5 m that also
// covers a slow sink and a climb.
TEST(FwLandingGeometry, FlareHeightAndNudging)
{
	struct Flare {
		float vz, height;
	} flares[] = {{2.f, 2.f}, {0.3f, 0.5f}, {-1.f, 0.5f}};

	for (const Flare &c : flares) {
		EXPECT_FLOAT_EQ(fw_flare_height(c.vz, 1.f, 0.5f), c.height) << c.vz;
	}

	// The stick moves the touchdown point at a rate, so the result depends on dt and on the offset
	// so far. Full stick for 1 s adds 4 * 0.85 = 3.4 m, which would take 2.5 m to 5.9 m; the limit
	// holds it at 3 m on either side.
	struct Nudge {
		float offset, stick, dt, result;
	} nudges[] = {
		{0.f, 0.65f, 1.f, 2.f},      // 4 m/s * (0.65 - 0.15)
		{0.f, -0.65f, 0.5f, -1.f},
		{0.f, 0.15f, 1.f, 0.f},      // in the deadzone
		{2.5f, 1.f, 1.f, 3.f},       // held at FW_LND_TD_OFF
		{-2.5f, -1.f, 1.f, -3.f},
	};

	for (const Nudge &c : nudges) {
		EXPECT_NEAR(fw_nudged_touchdown_offset(c.offset, c.stick, c.dt, 3.f), c.result, 1e-5f) << c.offset << " " << c.stick;
	}
}

// The flare starts from the values flown at its beginning (-2 m/s, pitch 0.05, throttle 0.4) and
// blends to the parameters' values, where it stays once the flare time of 1 s is over.
TEST(FwLandingGeometry, FlareBlend)
{
	const FwFlareStates flare{true, 0, -2.f, 0.05f, 0.4f};
	FwFlareParameters p{};
	p.time = 1.f;
	p.sink_rate = 0.25f;
	p.pitch_min = 0.0436f;
	p.pitch_max = 0.2618f;
	// A negative touchdown time switches the runway pitch part off, so the first set of cases sees
	// the flare blend alone.
	p.touchdown_time = -1.f;
	p.runway_pitch = 0.f;
	p.idle_throttle = 0.1f;
	// After a quarter of the flare time the expected blend is already 0.5, so the early part goes
	// faster than a linear one: -2 * 0.5 - 0.25 * 0.5 = -1.125 m/s, and 0.4 * 0.5 + 0.1 * 0.5 =
	// 0.25 throttle.
	struct Case {
		float seconds, height_rate, pitch_min, throttle_max;
	} cases[] = {
		{0.f, -2.f, 0.05f, 0.4f},
		{0.25f, 0.5f * -2.f - 0.125f, 0.5f * 0.05f + 0.5f * 0.0436f, 0.25f},   // s = 0.5
		{1.f, -0.25f, 0.0436f, 0.1f},
		{3.f, -0.25f, 0.0436f, 0.1f},
	};

	for (const Case &c : cases) {
		const FwFlareSetpoints out = fw_flare_blend(flare, c.seconds, p);
		EXPECT_NEAR(out.height_rate, c.height_rate, 1e-5f) << c.seconds;
		EXPECT_NEAR(out.pitch_min, c.pitch_min, 1e-5f) << c.seconds;
		EXPECT_NEAR(out.throttle_max, c.throttle_max, 1e-5f) << c.seconds;
	}

	// a touchdown time: both pitch limits reach the runway pitch half a second after it
	p.touchdown_time = 2.f;
	// At the touchdown time the upper pitch limit is still the flare's. A quarter of a second
	// later it is halfway to the runway pitch of 0, at 0.2618 / 2 = 0.1309.
	EXPECT_NEAR(fw_flare_blend(flare, 2.f, p).pitch_max, 0.2618f, 1e-5f);
	EXPECT_NEAR(fw_flare_blend(flare, 2.25f, p).pitch_max, 0.1309f, 1e-5f);
	EXPECT_NEAR(fw_flare_blend(flare, 2.5f, p).pitch_min, 0.f, 1e-6f);
}

// A refused request leaves nothing to compare, so next is checked only for accepted ones. While
// flaring, even a reset to NOT_ABORTED is refused, and a number outside the known criteria is
// stored as the unknown criterion.
TEST(FwLandingAbort, StatusTransitions)
{
	using S = position_controller_landing_status_s;
	struct Case {
		uint8_t requested;
		bool flaring;
		bool accepted;
		uint8_t next;
	} cases[] = {
		{S::TERRAIN_NOT_FOUND, false, true, S::TERRAIN_NOT_FOUND},
		{S::TERRAIN_TIMEOUT, true, false, 0},               // while flaring only the operator aborts
		{S::ABORTED_BY_OPERATOR, true, true, S::ABORTED_BY_OPERATOR},
		{S::NOT_ABORTED, false, true, S::NOT_ABORTED},
		{S::NOT_ABORTED, true, false, 0},
		{9, false, true, S::UNKNOWN_ABORT_CRITERION},
	};

	for (const Case &c : cases) {
		uint8_t next = 0;
		EXPECT_EQ(fw_landing_abort_next(c.requested, c.flaring, next), c.accepted) << int(c.requested) << " " << c.flaring;

		if (c.accepted) {
			EXPECT_EQ(next, c.next) << int(c.requested);
		}
	}
}

// Keeps the publications alive for a whole test. They are made before the module starts and
// outlive it, so the module has its inputs from the first cycle on.
struct TestPublications {
	fw_test::FixedWingInputs inputs;
	vIDI::Publication<vehicle_local_position_s> local_pos{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_control_mode_s> mode{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_command_s> command{ORB_ID(vehicle_command)};
	vIDI::Publication<position_setpoint_triplet_s> triplet{ORB_ID(position_setpoint_triplet)};
	vIDI::Publication<vehicle_attitude_s> attitude{ORB_ID(vehicle_attitude)};
	vIDI::Publication<airspeed_validated_s> airspeed{ORB_ID(airspeed_validated)};
};

// Owned by the fixture and valid only between SetUp() and TearDown(); the helpers below use it
// without a check.
TestPublications *g_pubs = nullptr;

int run(std::vector<std::string> args)
{
	return mc_model::runCommand(fw_mode_manager_main, "fw_mode_manager", args);
}

// One position sample 20 ms later; ax: the forward acceleration (m/s^2).
void tick(bool xy_valid = true, float ax = 0.f, float z = -100.f)
{
	// The values left at zero matter: x and y put the vehicle on the local origin. With ref_alt
	// 400 and z down, the default z of -100 is 500 m AMSL, and vx makes it fly north at 15 m/s
	// without the position ever changing.
	vehicle_local_position_s lp{};
	lp.ax = ax;
	lp.timestamp = lp.timestamp_sample = hrt_absolute_time();
	lp.xy_valid = xy_valid;
	lp.z_valid = lp.v_z_valid = true;
	lp.z = z;
	lp.vx = 15.f;
	lp.z_global = lp.xy_global = true;
	lp.ref_lat = 47.;
	lp.ref_lon = 8.;
	lp.ref_alt = 400.f;
	g_pubs->local_pos.publish(lp);
	// Real time passes here, so the loop counts in the tests are durations: 50 ticks take at least
	// 1 s.
	kav_usleep(20000);
}

// A level attitude (the acceleration is taken with each new attitude), then a position sample.
void levelTick(float ax, float z)
{
	// The identity quaternion means level and heading north. It has to go out before the position
	// sample, or the sample would be handled with the acceleration of the cycle before.
	vehicle_attitude_s att{};
	att.q[0] = 1.f;
	att.timestamp = att.timestamp_sample = hrt_absolute_time();
	g_pubs->attitude.publish(att);
	tick(true, ax, z);
}

// Velocity control follows the position flag and climb rate control the altitude flag. Flags
// without an argument, offboard among them, stay false.
void publishMode(bool manual, bool auto_mode, bool position, bool altitude)
{
	vehicle_control_mode_s m{};
	m.flag_armed = true;
	m.flag_control_manual_enabled = manual;
	m.flag_control_auto_enabled = auto_mode;
	m.flag_control_position_enabled = position;
	m.flag_control_velocity_enabled = position;
	m.flag_control_altitude_enabled = altitude;
	m.flag_control_climb_rate_enabled = altitude;
	m.timestamp = hrt_absolute_time();
	g_pubs->mode.publish(m);
}

fixed_wing_lateral_setpoint_s lateral()
{
	return mc_model::latest<fixed_wing_lateral_setpoint_s>(ORB_ID(fixed_wing_lateral_setpoint));
}

fixed_wing_longitudinal_setpoint_s longitudinal()
{
	return mc_model::latest<fixed_wing_longitudinal_setpoint_s>(ORB_ID(fixed_wing_longitudinal_setpoint));
}

longitudinal_control_configuration_s longitudinalConfiguration()
{
	return mc_model::latest<longitudinal_control_configuration_s>(ORB_ID(longitudinal_control_configuration));
}

uint8_t launchState()
{
	return mc_model::latest<launch_detection_status_s>(ORB_ID(launch_detection_status)).launch_detection_state;
}

// A triplet with only a current setpoint of the type at 47 N 8 E (the local origin), altitude in m AMSL.
void publishCurrent(uint8_t type, float alt, double lat = 47., double lon = 8.)
{
	// Zero would be a valid value in several fields, so the unused ones are set explicitly: a NAN
	// course keeps courseMode() false, and a negative cruising speed requests no airspeed.
	position_setpoint_triplet_s triplet{};
	triplet.current.valid = true;
	triplet.current.type = type;
	triplet.current.lat = lat;
	triplet.current.lon = lon;
	triplet.current.alt = alt;
	triplet.current.course = NAN;
	triplet.current.cruising_speed = -1.f;
	triplet.current.alt_acceptance_radius = NAN;
	// NAN coordinates mark the previous and next setpoints as absent, so no leg is formed and the
	// waypoint is flown to directly.
	triplet.previous.lat = triplet.previous.lon = NAN;
	triplet.next.lat = triplet.next.lon = NAN;
	triplet.timestamp = hrt_absolute_time();
	g_pubs->triplet.publish(triplet);
}

// A leg from a position setpoint to a current setpoint of the type, both on the 8 E meridian.
void publishLeg(uint8_t current_type, double previous_lat, float previous_alt, double current_lat, float current_alt)
{
	// Both ends have the same longitude, so the leg runs due north or south and its expected
	// course and length can be worked out from the latitudes alone.
	position_setpoint_triplet_s triplet{};
	triplet.previous.valid = triplet.current.valid = true;
	triplet.previous.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
	triplet.current.type = current_type;
	triplet.previous.lat = previous_lat;
	triplet.previous.lon = 8.;
	triplet.previous.alt = previous_alt;
	triplet.current.lat = current_lat;
	triplet.current.lon = 8.;
	triplet.current.alt = current_alt;
	triplet.current.course = triplet.previous.course = NAN;
	triplet.current.cruising_speed = -1.f;
	triplet.next.lat = triplet.next.lon = NAN;
	triplet.timestamp = hrt_absolute_time();
	g_pubs->triplet.publish(triplet);
}
} // namespace

class FwModeManagerTest : public testing::Test
{
protected:
	// The parameter store is set up once for the suite; each test's changes are undone by
	// reset_store() in TearDown().
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// The order matters: vehicle type and landed state are published before the module starts,
		// and "in the air" is the default that the takeoff tests override.
		g_pubs = new TestPublications();
		g_pubs->inputs.publishStatus(vehicle_status_s::VEHICLE_TYPE_FIXED_WING);
		g_pubs->inputs.publishLanded(false);
		param_test::capture([] { ASSERT_EQ(run({"start"}), 0); });
	}

	void TearDown() override
	{
		// The module is stopped and given 50 ms to finish before the parameters are reset and the
		// publications it listens to are deleted.
		param_test::capture([] { run({"stop"}); });
		kav_usleep(50000);
		param_test::reset_store();
		delete g_pubs;
	}
};

// Position is lost but height is still valid. For FW_GPSF_LT = 2 s the vehicle circles at a fixed
// bank with a zero height rate, and after that it descends at 0.5 m/s.
TEST_F(FwModeManagerTest, FixedBankLoiterThenDescendWithoutPosition)
{
	ASSERT_EQ(param_test::set_int("FW_GPSF_LT", 2), 0);
	kav_usleep(1100000);   // the parameter update is taken at most once a second
	vIDI::Subscription events{ORB_ID(event)};
	events.subscribe();
	event_s e{};

	// Empties the queue, so the events of the module's start do not enter the counts at the end.
	while (events.update(&e)) {}

	publishMode(false, true, false, true);

	for (int i = 0; i < 50; i++) { tick(false); }   // 1 s

	// The 15 deg bank appears as a lateral acceleration, tan 15 deg * 9.81 = 2.63 m/s^2.
	EXPECT_NEAR(lateral().lateral_acceleration, tanf(15.f * 0.017453292f) * 9.80665f, 1e-4f);
	EXPECT_FLOAT_EQ(longitudinal().height_rate, 0.f);
	EXPECT_TRUE(std::isnan(longitudinal().altitude));

	// Together with the first second this makes 2.5 s, half a second past the limit.
	for (int i = 0; i < 75; i++) { tick(false); }   // past 2 s

	EXPECT_FLOAT_EQ(longitudinal().height_rate, -0.5f);
	int loiter = 0;
	int descend = 0;

	while (events.update(&e)) {
		loiter += e.id == events::ID("fixedwing_position_control_fb_loiter");
		descend += e.id == events::ID("fixedwing_position_control_descend");
	}

	// The modes run for many cycles, but each of the two changes may be reported only once.
	EXPECT_EQ(loiter, 1);
	EXPECT_EQ(descend, 1);
}

TEST_F(FwModeManagerTest, ManualAltitudeBankAndSpeedCommand)
{
	publishMode(true, false, false, true);
	fw_test::Sticks sticks;
	sticks.roll = 0.5f;
	g_pubs->inputs.publishSticks(sticks);

	for (int i = 0; i < 10; i++) { tick(); }

	// Half a roll stick gives a 25 deg bank, that is tan 25 deg * 9.81 = 4.57 m/s^2. In this mode
	// no course is published along with it.
	EXPECT_NEAR(lateral().lateral_acceleration, tanf(25.f * 0.017453292f) * 9.80665f, 1e-3f);
	EXPECT_TRUE(std::isnan(lateral().course));
	EXPECT_NEAR(longitudinal().equivalent_airspeed, 15.f, 1e-4f) << "airspeed stick centred: trim";

	// The command that is accepted comes last: its 18 m/s could remain in force and would then
	// break the NAN checks of the refused ones.
	struct Command {
		float speed_type, speed;
		uint8_t target_system;
		float expected;
	} commands[] = {
		{1.f, 18.f, 0, NAN},     // ground speed: ignored
		{0.f, -3.f, 0, NAN},     // not positive: ignored
		{0.f, 18.f, 42, NAN},    // another vehicle's
		{0.f, 18.f, 1, 18.f},
	};

	// With the airspeed stick centred the setpoint is the trim value, a number. Switching the
	// stick off makes it NAN, so any speed seen afterwards can only come from a command.
	ASSERT_EQ(param_test::set_int("FW_POS_STK_CONF", 0), 0);
	kav_usleep(1100000);
	tick();
	EXPECT_TRUE(std::isnan(longitudinal().equivalent_airspeed)) << "airspeed stick off: the controller's trim";

	for (const Command &c : commands) {
		vehicle_command_s cmd{};
		cmd.command = vehicle_command_s::VEHICLE_CMD_DO_CHANGE_SPEED;
		cmd.param1 = c.speed_type;
		cmd.param2 = c.speed;
		cmd.target_system = c.target_system;
		cmd.timestamp = hrt_absolute_time();
		g_pubs->command.publish(cmd);
		tick();
		tick();

		if (std::isnan(c.expected)) {
			EXPECT_TRUE(std::isnan(longitudinal().equivalent_airspeed)) << c.speed_type << " " << c.speed;

		} else {
			EXPECT_FLOAT_EQ(longitudinal().equivalent_airspeed, c.expected);
		}
	}
}

// The setpoint's loiter radius is 0, so loiterRadius() takes both size and direction from the
// parameter; its negative sign means counter-clockwise and comes back in the orbit status.
TEST_F(FwModeManagerTest, LoiterDefaultRadiusCounterClockwise)
{
	ASSERT_EQ(param_test::set_float("NAV_LOITER_RAD", -80.f), 0);
	kav_usleep(1100000);
	publishMode(false, true, true, true);
	publishCurrent(position_setpoint_s::SETPOINT_TYPE_LOITER, 500.f, 47.001, 8.);   // loiter radius 0

	for (int i = 0; i < 10; i++) { tick(); }

	const orbit_status_s orbit = mc_model::latest<orbit_status_s>(ORB_ID(orbit_status));
	EXPECT_FLOAT_EQ(orbit.radius, -80.f);
	EXPECT_FLOAT_EQ(orbit.z, 500.f);
	EXPECT_FLOAT_EQ(longitudinal().altitude, 500.f);
	EXPECT_TRUE(std::isnan(longitudinal().equivalent_airspeed)) << "no cruising speed: trim";
	EXPECT_TRUE(std::isfinite(lateral().course));
	// 111 m south of the centre heading north: beyond the 80 m circle, so the course points
	// north towards it; a counter-clockwise circle turns left there (negative feed-forward when on it).
	EXPECT_LT(fabsf(lateral().course), 1.f);
	const vehicle_local_position_setpoint_s sp =
		mc_model::latest<vehicle_local_position_setpoint_s>(ORB_ID(vehicle_local_position_setpoint));
	// 0.001 deg of latitude puts the centre 111.2 m north of the vehicle. navigateLoiter() goes
	// from there 80 m back towards the vehicle, which leaves 31.2 m.
	EXPECT_NEAR(sp.x, 111.2f - 80.f, 1.f) << "the circle's closest point";
}

// atan2(10, 0) turns the velocity into a course of pi / 2, and the vz of 2 m/s down becomes a
// height rate of -2. Only the direction of vx and vy is used; the airspeed comes from the cruising
// speed.
TEST_F(FwModeManagerTest, VelocitySetpointHeightRateCountsUp)
{
	publishMode(false, true, true, true);
	position_setpoint_triplet_s triplet{};
	triplet.current.valid = true;
	triplet.current.type = position_setpoint_s::SETPOINT_TYPE_VELOCITY;
	triplet.current.lat = 47.;
	triplet.current.lon = 8.;
	triplet.current.alt = 500.f;
	triplet.current.vx = 0.f;
	triplet.current.vy = 10.f;   // east
	triplet.current.vz = 2.f;    // NED: descending
	triplet.current.cruising_speed = 17.f;
	triplet.current.course = NAN;
	triplet.previous.lat = triplet.previous.lon = NAN;
	triplet.next.lat = triplet.next.lon = NAN;
	triplet.timestamp = hrt_absolute_time();
	g_pubs->triplet.publish(triplet);

	for (int i = 0; i < 5; i++) { tick(); }

	EXPECT_FLOAT_EQ(longitudinal().height_rate, -2.f);
	EXPECT_FLOAT_EQ(longitudinal().equivalent_airspeed, 17.f);
	EXPECT_NEAR(lateral().course, 1.5707964f, 1e-4f) << "on the line along the bearing: east";
}

TEST_F(FwModeManagerTest, OffboardPathClearsTheNavigatorsLegs)
{
	// A navigator leg first, then offboard: the previous setpoint of the old triplet must not be used.
	publishMode(false, true, true, true);
	// The leg runs from about 1.1 km south to 1.1 km north of the vehicle. The two ticks let the
	// module take it over before the mode changes.
	publishLeg(position_setpoint_s::SETPOINT_TYPE_POSITION, 46.99, 500.f, 47.01, 500.f);
	tick();
	tick();

	vehicle_control_mode_s m{};
	m.flag_armed = true;
	m.flag_control_offboard_enabled = true;
	m.flag_control_position_enabled = m.flag_control_velocity_enabled = true;
	m.flag_control_altitude_enabled = m.flag_control_climb_rate_enabled = true;
	m.timestamp = hrt_absolute_time();
	g_pubs->mode.publish(m);
	vIDI::Publication<trajectory_setpoint_s> trajectory_pub{ORB_ID(trajectory_setpoint)};

	for (int i = 0; i < 5; i++) {
		trajectory_setpoint_s t{};
		t.position[0] = 1000.f;   // 1 km north, 100 m up
		t.position[1] = 0.f;
		t.position[2] = -100.f;
		// NAN marks velocity and acceleration as not given, which leaves the position alone to be
		// flown to; zeros would be real setpoints.
		t.velocity[0] = t.velocity[1] = t.velocity[2] = NAN;
		t.acceleration[0] = t.acceleration[1] = t.acceleration[2] = NAN;
		t.timestamp = hrt_absolute_time();
		trajectory_pub.publish(t);
		tick();
	}

	// Straight to the offboard point at its altitude, not along a leg from the zeroed previous setpoint.
	EXPECT_FLOAT_EQ(longitudinal().altitude, 500.f);
	// The point lies straight north of the origin, so a course of 0 shows the direct path. Its
	// altitude is 400 m of reference plus 100 m up.
	EXPECT_NEAR(lateral().course, 0.f, 1e-3f);
}

// The roll stick is centred throughout; what changes is the yaw rate. At 0.3 rad/s the wings are
// only levelled, and once it has dropped to 0.05 rad/s the course is held.
TEST_F(FwModeManagerTest, HeadingHoldOnceTheTurnStops)
{
	publishMode(true, false, true, true);
	g_pubs->inputs.publishSticks(fw_test::Sticks{});   // centred
	vIDI::Publication<vehicle_attitude_s> attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_angular_velocity_s> rates_pub{ORB_ID(vehicle_angular_velocity)};
	const float yaw = 0.3f;

	// Rates and attitude go out before the position sample that tick() publishes, so that the
	// cycle sees the yaw rate and yaw belonging to it.
	auto fly = [&](float yaw_rate) {
		vehicle_angular_velocity_s rates{};
		rates.xyz[2] = yaw_rate;
		rates.timestamp = rates.timestamp_sample = hrt_absolute_time();
		rates_pub.publish(rates);
		vehicle_attitude_s att{};
		matrix::Quatf(matrix::Eulerf(0.f, 0.f, yaw)).copyTo(att.q);
		att.timestamp = att.timestamp_sample = hrt_absolute_time();
		attitude_pub.publish(att);
		tick();
	};

	for (int i = 0; i < 5; i++) { fly(0.3f); }

	EXPECT_TRUE(std::isnan(lateral().course)) << "still turning: no hold";
	EXPECT_FLOAT_EQ(lateral().lateral_acceleration, 0.f);

	for (int i = 0; i < 5; i++) { fly(0.05f); }

	// The ground speed points north, at course 0, while the yaw is 0.3. A result near 0.3
	// therefore shows that the line is laid along the yaw and not along the ground track.
	EXPECT_NEAR(lateral().course, yaw, 0.02f) << "the line along the yaw at release";
	EXPECT_TRUE(std::isnan(lateral().airspeed_direction));
	EXPECT_TRUE(std::isnan(longitudinal().altitude));
	EXPECT_FLOAT_EQ(longitudinal().height_rate, 0.f);
}

TEST_F(FwModeManagerTest, WaypointReachedTooLowIsLoitered)
{
	publishMode(false, true, true, true);
	vIDI::Publication<vehicle_global_position_s> global_pub{ORB_ID(vehicle_global_position)};
	// Returns how far the published position setpoint is from the vehicle, which sits on the local
	// origin: the radius when circling, 0 when the waypoint itself is flown to.
	auto fly = [&](float waypoint_alt) {
		position_setpoint_triplet_s triplet{};
		triplet.current.valid = true;
		triplet.current.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
		triplet.current.lat = 47.;   // overhead
		triplet.current.lon = 8.;
		triplet.current.alt = waypoint_alt;
		triplet.current.course = NAN;
		triplet.current.alt_acceptance_radius = NAN;
		triplet.previous.lat = triplet.previous.lon = NAN;
		triplet.next.lat = triplet.next.lon = NAN;
		triplet.timestamp = hrt_absolute_time();
		g_pubs->triplet.publish(triplet);

		for (int i = 0; i < 3; i++) {
			vehicle_global_position_s g{};
			g.lat = 47.;
			g.lon = 8.;
			g.alt = 500.f;
			g.timestamp = hrt_absolute_time();
			global_pub.publish(g);
			tick();
		}

		// Overhead, navigateLoiter() has no radial direction and takes the ground speed's, north,
		// which puts the closest point 80 m north. In navigateWaypoint() the waypoint is stored
		// before the early return, hence the 0.
		const vehicle_local_position_setpoint_s sp =
			mc_model::latest<vehicle_local_position_setpoint_s>(ORB_ID(vehicle_local_position_setpoint));
		return Vector2f(sp.x, sp.y).norm();
	};

	// 20 m below the waypoint with NAV_FW_ALT_RAD 10: circle it (80 m) until the height is reached.
	EXPECT_NEAR(fly(520.f), 80.f, 0.5f);
	EXPECT_FLOAT_EQ(longitudinal().altitude, 520.f);
	// 505 m is 5 m above the vehicle and within the 10 m acceptance, unlike the 20 m before.
	EXPECT_NEAR(fly(505.f), 0.f, 0.5f) << "within the acceptance: the waypoint itself";
}

// Follows a hand launch through its states: waiting at idle throttle, detected with the motor
// held, then flying. The acceleration has to last for a while, and the motor delay of 1.5 s counts
// from the detection.
TEST_F(FwModeManagerTest, HandLaunchHoldsTheMotorForItsDelay)
{
	ASSERT_EQ(param_test::set_int("FW_LAUN_DETCN_ON", 1), 0);
	ASSERT_EQ(param_test::set_float("FW_LAUN_MOT_DEL", 1.5f), 0);
	ASSERT_EQ(param_test::set_float("FW_THR_IDLE", 0.05f), 0);
	// Overrides the fixture's "in the air", since the launch detection is skipped for a vehicle
	// that already flies.
	g_pubs->inputs.publishLanded(true);
	kav_usleep(1100000);
	publishMode(false, true, true, true);
	publishCurrent(position_setpoint_s::SETPOINT_TYPE_TAKEOFF, 530.f);

	for (int i = 0; i < 10; i++) { levelTick(0.f, 0.f); }

	EXPECT_EQ(launchState(), launch_detection_status_s::STATE_WAITING_FOR_LAUNCH);
	EXPECT_TRUE(mc_model::latest<launch_detection_status_s>(ORB_ID(launch_detection_status)).selected_control_surface_disarmed);
	EXPECT_NEAR(longitudinal().pitch_direct, 10.f * 0.017453292f, 1e-5f) << "FW_TKO_PITCH_MIN in radians";
	EXPECT_FLOAT_EQ(longitudinal().throttle_direct, 0.05f);
	EXPECT_FLOAT_EQ(lateral().lateral_acceleration, 0.f);

	for (int i = 0; i < 2; i++) { levelTick(40.f, 0.f); }

	EXPECT_EQ(launchState(), launch_detection_status_s::STATE_WAITING_FOR_LAUNCH) << "40 ms: too short";

	// Three more samples make 100 ms of acceleration, enough to be taken as a launch where 40 ms
	// were not.
	for (int i = 0; i < 3; i++) { levelTick(40.f, 0.f); }

	// An assertion, as everything below checks a climb that has already begun.
	ASSERT_EQ(launchState(), launch_detection_status_s::STATE_LAUNCH_DETECTED_DISABLED_MOTOR);
	levelTick(0.f, -1.f);
	EXPECT_FLOAT_EQ(longitudinalConfiguration().throttle_max, 0.05f) << "motor held at idle";
	EXPECT_FLOAT_EQ(longitudinal().height_rate, 5.f) << "FW_T_CLMB_MAX";
	EXPECT_TRUE(std::isnan(longitudinal().pitch_direct));
	EXPECT_TRUE(std::isnan(longitudinal().throttle_direct));
	EXPECT_NEAR(longitudinalConfiguration().pitch_min, 10.f * 0.017453292f, 1e-5f);
	EXPECT_TRUE(longitudinalConfiguration().disable_underspeed_protection);
	// 1 m over the launch ground: the wing 0.5 m up, 2 * 0.5 / 3 rad of bank at most
	const float accel_max = mc_model::latest<lateral_control_configuration_s>(ORB_ID(lateral_control_configuration))
				.lateral_accel_max;
	// At 1 m the wing is 0.5 m up, so the bank limit is 2 * 0.5 / 3 = 0.333 rad, published as
	// tan(0.333) * 9.81 = 3.4 m/s^2.
	EXPECT_NEAR(accel_max, tanf(1.f / 3.f) * 9.80665f, 1e-3f);

	for (int i = 0; i < 70; i++) { levelTick(0.f, -2.f); }   // 1.4 s after the launch

	EXPECT_EQ(launchState(), launch_detection_status_s::STATE_LAUNCH_DETECTED_DISABLED_MOTOR);

	// Another 0.2 s takes the time since the launch from about 1.4 s past the 1.5 s delay, and the
	// throttle limit goes back to NAN.
	for (int i = 0; i < 10; i++) { levelTick(0.f, -3.f); }

	EXPECT_EQ(launchState(), launch_detection_status_s::STATE_FLYING);
	EXPECT_TRUE(std::isnan(longitudinalConfiguration().throttle_max)) << "released";
	EXPECT_FALSE(mc_model::latest<launch_detection_status_s>(ORB_ID(launch_detection_status)).selected_control_surface_disarmed);
}

// The vehicle is in the air and on a waypoint leg when the takeoff setpoint comes. Waiting for a
// launch would hold the throttle at idle in flight, so the state has to be flying at once, with
// the climb rate already set.
TEST_F(FwModeManagerTest, TakeoffEnteredInTheAirSkipsTheLaunch)
{
	ASSERT_EQ(param_test::set_int("FW_LAUN_DETCN_ON", 1), 0);
	kav_usleep(1100000);
	publishMode(false, true, true, true);
	publishCurrent(position_setpoint_s::SETPOINT_TYPE_POSITION, 500.f, 47.01, 8.);

	for (int i = 0; i < 3; i++) { tick(); }

	publishCurrent(position_setpoint_s::SETPOINT_TYPE_TAKEOFF, 530.f);
	tick();
	tick();
	EXPECT_EQ(launchState(), launch_detection_status_s::STATE_FLYING);
	EXPECT_FLOAT_EQ(longitudinal().height_rate, 5.f);
}

namespace
{
uint8_t runwayState()
{
	return mc_model::latest<fixed_wing_runway_control_s>(ORB_ID(fixed_wing_runway_control)).runway_takeoff_state;
}

// n position samples at z with a measured airspeed (m/s).
void runwayFly(int n, float airspeed, float z, bool xy_valid = false)
{
	// The airspeed goes out before the position sample, so the cycle started by tick() works with
	// it. The ground speed in tick() stays 15 m/s whatever the airspeed.
	for (int i = 0; i < n; i++) {
		airspeed_validated_s a{};
		a.calibrated_airspeed_m_s = airspeed;
		a.airspeed_source = airspeed_validated_s::SOURCE_SENSOR_1;
		a.timestamp = hrt_absolute_time();
		g_pubs->airspeed.publish(a);
		tick(xy_valid, 0.f, z);
	}
}

// A runway takeoff (RWTO_TKOFF 1) from the runway at 400 m to a setpoint 20 m above it, up to the rotation
// (then in the air).
void runwayTakeoffToRotation(bool xy_valid)
{
	ASSERT_EQ(param_test::set_int("RWTO_TKOFF", 1), 0);
	g_pubs->inputs.publishLanded(true);
	kav_usleep(1100000);
	publishMode(false, true, true, true);
	publishCurrent(position_setpoint_s::SETPOINT_TYPE_TAKEOFF, 420.f);
	// 110 samples are 2.2 s, just over the 2 s throttle ramp. After that 9.5 m/s is enough to
	// rotate, and only then is the vehicle reported as in the air.
	runwayFly(110, 0.f, 0.f, xy_valid);
	runwayFly(2, 9.5f, 0.f, xy_valid);
	g_pubs->inputs.publishLanded(false);
}
} // namespace

// Takes the runway takeoff through its states without a horizontal position: the ramp by time, the
// rotation by airspeed, the end of the climb-out by height.
TEST_F(FwModeManagerTest, RunwayTakeoffWithoutPositionReachesItsClearance)
{
	ASSERT_EQ(param_test::set_int("RWTO_TKOFF", 1), 0);
	g_pubs->inputs.publishLanded(true);
	kav_usleep(1100000);
	publishMode(false, true, true, true);
	publishCurrent(position_setpoint_s::SETPOINT_TYPE_TAKEOFF, 420.f);   // 20 m above the runway at 400 m

	// 50 samples are 1 s, half of the ramp. The wide range for the throttle allows for sleeps that
	// take longer than asked.
	runwayFly(50, 0.f, 0.f);
	EXPECT_EQ(runwayState(), fixed_wing_runway_control_s::STATE_THROTTLE_RAMP);
	EXPECT_GT(longitudinal().throttle_direct, 0.3f);
	EXPECT_LT(longitudinal().throttle_direct, 0.7f) << "halfway up the 2 s ramp";
	EXPECT_FLOAT_EQ(longitudinal().pitch_direct, 0.f) << "RWTO_PSP";
	runwayFly(60, 0.f, 0.f);
	EXPECT_EQ(runwayState(), fixed_wing_runway_control_s::STATE_CLAMPED_TO_RUNWAY);
	runwayFly(2, 9.5f, 0.f);
	EXPECT_EQ(runwayState(), fixed_wing_runway_control_s::STATE_CLIMBOUT);
	EXPECT_TRUE(std::isnan(longitudinal().pitch_direct));
	// 419 m is still below the setpoint's 420 m, so the climb-out goes on; at 420.5 m it ends and
	// the gear comes up.
	runwayFly(5, 14.f, -19.f);
	EXPECT_EQ(runwayState(), fixed_wing_runway_control_s::STATE_CLIMBOUT);
	runwayFly(2, 14.f, -20.5f);
	EXPECT_EQ(runwayState(), fixed_wing_runway_control_s::STATE_FLYING) << "above the setpoint altitude";
	EXPECT_EQ(mc_model::latest<landing_gear_s>(ORB_ID(landing_gear)).landing_gear, landing_gear_s::GEAR_UP);
}

TEST_F(FwModeManagerTest, ClimbOutEndedByTheNavigatorAtItsClearanceRaisesTheGear)
{
	// the navigator takes the takeoff for done at its altitude, maybe a cycle before the runway takeoff
	struct Case {
		// At 19.5 m the takeoff counts as complete although the clearance is not quite reached; at
		// 5 m it was broken off, so the gear stays as it is and the state does not become flying.
		float height;      // m over the runway when the next setpoint comes (clearance 20 m)
		bool gear_up;
	} cases[] = {{19.5f, true}, {5.f, false}};

	for (const Case &c : cases) {
		runwayTakeoffToRotation(true);
		ASSERT_EQ(runwayState(), fixed_wing_runway_control_s::STATE_CLIMBOUT);
		vIDI::Subscription gear{ORB_ID(landing_gear)};
		landing_gear_s g{};
		gear.subscribe();

		// Gear commands given up to the rotation are dropped here, so a later one must come from
		// the change of setpoint.
		while (gear.update(&g)) {}

		runwayFly(2, 14.f, -c.height, true);
		publishCurrent(position_setpoint_s::SETPOINT_TYPE_POSITION, 420.f, 47.01, 8.);
		runwayFly(2, 14.f, -c.height, true);
		EXPECT_EQ(gear.update(&g) && g.landing_gear == landing_gear_s::GEAR_UP, c.gear_up) << c.height;
		EXPECT_EQ(runwayState() == fixed_wing_runway_control_s::STATE_FLYING, c.gear_up) << c.height;
		// The next case runs in the same module, so it has to start again from the default
		// parameters.
		param_test::reset_store();
	}
}

namespace
{
// A straight landing at the local origin (400 m) from a previous setpoint 1000 m south at 500 m.
void publishStraightLanding()
{
	// At 111195 m per degree the previous setpoint is 1000 m south. 100 m of height over that
	// distance is too steep for 5 deg, so the slope flown begins at 1143 m.
	publishLeg(position_setpoint_s::SETPOINT_TYPE_LAND, 47. - 1000. / 111195., 500.f, 47., 400.f);
}

// Position samples 500 m south of the land point at the given height over it, for n cycles.
void approach(int n, float height, float vz = 2.f)
{
	for (int i = 0; i < n; i++) {
		vehicle_local_position_s lp{};
		lp.timestamp = lp.timestamp_sample = hrt_absolute_time();
		lp.xy_valid = lp.z_valid = lp.v_z_valid = true;
		// The distance to the land point stays 500 m in every sample and only the height changes
		// between calls, so the slope's height is a constant 43.7 m in the landing tests.
		lp.x = -500.f;
		lp.z = -height;
		lp.vx = 10.f;
		lp.vz = vz;
		lp.z_global = lp.xy_global = true;
		lp.ref_lat = 47.;
		lp.ref_lon = 8.;
		lp.ref_alt = 400.f;
		g_pubs->local_pos.publish(lp);
		kav_usleep(20000);
	}
}

position_controller_landing_status_s landingStatus()
{
	return mc_model::latest<position_controller_landing_status_s>(ORB_ID(position_controller_landing_status));
}

int countEvents(vIDI::Subscription &events, const char *name)
{
	int n = 0;
	event_s e{};

	// Reads the queue to its end, so events with other names are lost too. Each call counts only
	// what came since the last one, and two names cannot be counted from the same batch by two
	// calls.
	while (events.update(&e)) { n += e.id == events::ID(name); }

	return n;
}
// Events from now on, auto mode and the straight landing.
void beginStraightLanding(vIDI::Subscription &events)
{
	// Subscribes and empties the queue before the landing begins, so that its first events are
	// counted and older ones are not.
	events.subscribe();
	countEvents(events, "");
	publishMode(false, true, true, true);
	publishStraightLanding();
}
} // namespace

TEST_F(FwModeManagerTest, StraightLandingFollowsTheSlopeAndFlares)
{
	vIDI::Subscription events{ORB_ID(event)};
	beginStraightLanding(events);
	approach(5, 60.f);
	// the slope from 100 m over 1143 m: 43.7 m at 500 m; above it the setpoint is on it
	EXPECT_NEAR(longitudinal().altitude, 443.74f, 0.1f);
	EXPECT_NEAR(longitudinal().equivalent_airspeed, 10.f, 1e-4f) << "FW_AIRSPD_MIN";
	EXPECT_NEAR(lateral().course, 0.f, 0.2f) << "north along the approach";
	EXPECT_TRUE(longitudinalConfiguration().enforce_low_height_condition);
	EXPECT_EQ(mc_model::latest<landing_gear_s>(ORB_ID(landing_gear)).landing_gear, landing_gear_s::GEAR_DOWN);
	// At 30 m the vehicle is below the slope's 43.7 m. The setpoint is then its own height, 430 m,
	// as climbing back to the slope is not wanted.
	approach(2, 30.f);
	EXPECT_NEAR(longitudinal().altitude, 430.f, 1e-3f) << "below the slope: level until it meets it";
	EXPECT_EQ(countEvents(events, "fixedwing_position_control_landing_no_terrain"), 1)
			<< "SYS_HAS_NUM_DIST 0: the terrain estimate is not used";

	// At a sink of 2 m/s and a flare time of 1 s the flare height is 2 m, and the two calls lie
	// 0.1 m to either side of it.
	approach(2, 2.1f);
	EXPECT_FALSE(landingStatus().flaring);
	approach(2, 1.9f);   // descending at 2 m/s: the flare starts 2 m up
	EXPECT_TRUE(landingStatus().flaring);
	EXPECT_EQ(countEvents(events, "fixedwing_position_control_landing_flaring"), 1);
	// The sink has begun to shrink from the 2 m/s at the start of the flare, but the vehicle still
	// descends.
	EXPECT_LT(longitudinal().height_rate, 0.f);
	EXPECT_GT(longitudinal().height_rate, -2.f);
}

// Both cases fly the same approach without a terrain measurement. Only with a sensor configured is
// the missing measurement a reason to abort.
TEST_F(FwModeManagerTest, TerrainAbortsNeedADistanceSensor)
{
	struct Case {
		int32_t sensors;
		uint8_t status;
	} cases[] = {
		{0, position_controller_landing_status_s::NOT_ABORTED},
		{1, position_controller_landing_status_s::TERRAIN_NOT_FOUND},
	};

	for (const Case &c : cases) {
		ASSERT_EQ(param_test::set_int("SYS_HAS_NUM_DIST", c.sensors), 0);
		kav_usleep(1100000);
		vIDI::Subscription events{ORB_ID(event)};
		beginStraightLanding(events);
		approach(520, 60.f);   // 10.4 s without a terrain measurement
		EXPECT_EQ(landingStatus().abort_status, c.status) << c.sensors;
		EXPECT_EQ(countEvents(events, "fixedwing_position_control_landing_abort_terrain"),
			  c.status == position_controller_landing_status_s::NOT_ABORTED ? 0 : 1) << c.sensors;
		// Ends the landing between the cases, so that the second one enters it anew with its own
		// timer and abort status.
		publishCurrent(position_setpoint_s::SETPOINT_TYPE_POSITION, 500.f);   // leave the landing
		tick();
	}
}

TEST_F(FwModeManagerTest, GoAroundAbortsTheLandingAndClimbsOutWingsLevel)
{
	vIDI::Subscription events{ORB_ID(event)};
	beginStraightLanding(events);
	approach(3, 30.f);
	auto go_around = [](uint8_t target_system) {
		vehicle_command_s cmd{};
		cmd.command = vehicle_command_s::VEHICLE_CMD_DO_GO_AROUND;
		cmd.target_system = target_system;
		cmd.timestamp = hrt_absolute_time();
		g_pubs->command.publish(cmd);
	};
	// A command for system 42 has to be ignored, while the one for target 0 below is taken by this
	// vehicle.
	go_around(42);
	approach(2, 30.f);
	EXPECT_EQ(landingStatus().abort_status, position_controller_landing_status_s::NOT_ABORTED) << "another vehicle's";
	go_around(0);
	approach(2, 30.f);
	EXPECT_EQ(landingStatus().abort_status, position_controller_landing_status_s::ABORTED_BY_OPERATOR);
	EXPECT_EQ(countEvents(events, "fixedwing_position_control_landing_abort_operator"), 1);

	// the abort loiter 30 m above the land point: wings level while more than 10 m below it
	publishCurrent(position_setpoint_s::SETPOINT_TYPE_LOITER, 460.f);
	// At 430 m the vehicle is below 460 - 10 = 450 m, so control_auto_loiter() limits the lateral
	// acceleration to 0. At 451 m it clears the abort and no longer sets the limit.
	approach(3, 30.f);
	const auto accel_max = [] {
		return mc_model::latest<lateral_control_configuration_s>(ORB_ID(lateral_control_configuration)).lateral_accel_max;
	};
	EXPECT_FLOAT_EQ(accel_max(), 0.f);
	EXPECT_EQ(landingStatus().abort_status, position_controller_landing_status_s::ABORTED_BY_OPERATOR);
	approach(3, 51.f);
	EXPECT_EQ(landingStatus().abort_status, position_controller_landing_status_s::NOT_ABORTED) << "near the loiter altitude";
	EXPECT_TRUE(std::isnan(accel_max()));
}

TEST_F(FwModeManagerTest, CircularLandingDescendsOnItsCircleThenFlares)
{
	vIDI::Subscription events{ORB_ID(event)};
	events.subscribe();
	countEvents(events, "");
	vIDI::Subscription gear{ORB_ID(landing_gear)};
	landing_gear_s g{};
	gear.subscribe();

	// Drops earlier gear commands, so the check below sees only those of the circular landing.
	while (gear.update(&g)) {}

	publishMode(false, true, true, true);
	publishCurrent(position_setpoint_s::SETPOINT_TYPE_LAND, 400.f);   // no previous setpoint: the circle
	approach(5, 30.f, 0.9f);
	// FW_LND_ANG (5 deg, a in rad) at the landing airspeed (FW_AIRSPD_MIN 10): a sink of 10 a / sqrt(1 + a^2)
	const float a = 5.f * float(M_PI) / 180.f;
	EXPECT_TRUE(std::isnan(longitudinal().altitude));
	// The descent angle and the airspeed give the sink: a = 0.0873, and 10 * a / sqrt(1 + a^2) =
	// 0.87 m/s. The height rate is commanded directly, and the altitude stays NAN.
	EXPECT_NEAR(longitudinal().height_rate, -10.f * a / sqrtf(1.f + a * a), 1e-4f);
	EXPECT_NEAR(mc_model::latest<orbit_status_s>(ORB_ID(orbit_status)).radius, 80.f, 1e-3f) << "NAV_LOITER_RAD";
	EXPECT_FALSE(gear.update(&g)) << "no gear command";
	EXPECT_FALSE(landingStatus().flaring);

	// The flare height is 0.9 m here, so 0.85 m is just below it, while the 30 m before were well
	// above.
	approach(2, 0.85f, 0.9f);   // 0.9 m/s x FW_LND_FL_TIME 1 s above the land point: the flare
	EXPECT_TRUE(landingStatus().flaring);
	EXPECT_EQ(countEvents(events, "fixedwing_position_control_landing_flaring"), 1);
	EXPECT_TRUE(std::isnan(longitudinal().altitude));
	EXPECT_GT(longitudinal().height_rate, -0.9f);
}
