// fw_lat_lon_control as a module: the roll from a lateral acceleration, height-rate mode, the clamped
// configuration, the airspeed raised by the course in a strong wind, the guidance quality factor with
// its report, the flight phase and no NaN in the attitude setpoint.

#include <gtest/gtest.h>

#include "FwLateralLongitudinalControl.hpp"

#include <fixed_wing_inputs.hpp>
#include <kav_os/time.h>
#include <kav_platform_common/events.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <string>
#include <vector>

// The module's entry point has C linkage; this declaration has to match it or the test does not
// link.
extern "C" int fw_lat_lon_control_main(int argc, char *argv[]);

using matrix::Eulerf;
using matrix::Quatf;

namespace
{

constexpr float kDeg = 0.017453292f;

// Speed counts for nothing up to twice its accuracy and fully from three times: at 15 m/s, an
// accuracy of 8 gives (15 - 16) / 8, limited to 0, and 0.5 gives 28, limited to 1. The heading
// part falls off only near a right angle, where a cosine of 0.045 already means one half. The rows
// with zero accuracy guard against a division by zero.
TEST(FwGuidanceQuality, Factor)
{
	struct Case {
		float vx, vy, evh, heading, factor;
	} cases[] = {
		{15.f, 0.f, 0.5f, 0.f, 1.f},
		{15.f, 0.f, 6.f, 0.f, 0.5f},               // (15 - 12) / 6
		{15.f, 0.f, 8.f, 0.f, 0.f},
		{15.f, 0.f, 0.f, 0.f, 1.f},                // exact speed: finite
		{0.f, 0.f, 0.f, 0.f, 0.f},                 // standing still: finite, no direction
		{0.f, 0.f, 0.5f, 0.f, 0.f},
		{15.f, 0.f, 0.5f, acosf(0.045f), 0.5f},    // heading 87.4 degrees off the velocity
		{0.f, -15.f, 0.5f, -90.f * kDeg, 1.f},
		{15.f, 0.f, 0.5f, 180.f * kDeg, 0.f},
	};

	for (const Case &c : cases) {
		const float f = fw_guidance_quality_factor(matrix::Vector2f(c.vx, c.vy), c.evh, c.heading);
		EXPECT_TRUE(std::isfinite(f));
		EXPECT_NEAR(f, c.factor, 1e-4f) << c.vx << " " << c.evh << " " << c.heading;
	}
}

// With a band of 10 m the limit itself already counts: 9 m above is level, 10 m above is climb.
// The height rate decides on its own too, with 0.05 m/s still level and 0.1 m/s a climb. A NaN
// rate gives unknown even when the altitude matches.
TEST(FwFlightPhase, FromTheReference)
{
	using F = flight_phase_estimation_s;
	struct Case {
		float altitude, reference, rate;
		uint8_t phase;
	} cases[] = {
		{100.f, 100.f, 0.f, F::FLIGHT_PHASE_LEVEL},
		{100.f, 109.f, 0.05f, F::FLIGHT_PHASE_LEVEL},
		{100.f, 110.f, 0.f, F::FLIGHT_PHASE_CLIMB},
		{100.f, 100.f, 0.1f, F::FLIGHT_PHASE_CLIMB},
		{100.f, 90.f, 0.f, F::FLIGHT_PHASE_DESCEND},
		{100.f, 100.f, -0.1f, F::FLIGHT_PHASE_DESCEND},
		{100.f, 100.f, NAN, F::FLIGHT_PHASE_UNKNOWN},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(fw_flight_phase(c.altitude, c.reference, c.rate, 10.f), c.phase) << c.reference << " " << c.rate;
	}
}

struct TestPublications {
	fw_test::FixedWingInputs inputs;
	vIDI::Publication<vehicle_local_position_s> local_pos{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_attitude_s> attitude{ORB_ID(vehicle_attitude)};
	vIDI::Publication<airspeed_validated_s> airspeed{ORB_ID(airspeed_validated)};
	vIDI::Publication<wind_s> wind{ORB_ID(wind)};
	vIDI::Publication<fixed_wing_lateral_setpoint_s> lateral{ORB_ID(fixed_wing_lateral_setpoint)};
	vIDI::Publication<fixed_wing_longitudinal_setpoint_s> longitudinal{ORB_ID(fixed_wing_longitudinal_setpoint)};
	vIDI::Publication<longitudinal_control_configuration_s> lon_config{ORB_ID(longitudinal_control_configuration)};
};

// Lets the free helper functions publish without a fixture argument. It points to a live object
// only between SetUp() and TearDown(), so the helpers must not be called outside a fixture test.
TestPublications *g_pubs = nullptr;

int run(std::vector<std::string> args)
{
	return mc_model::runCommand(fw_lat_lon_control_main, "fw_lat_lon_control", args);
}

// The vehicle flying north at 15 m/s, level, 100 m up.
struct Flight {
	float altitude{100.f};
	float vx{15.f};
	float vy{0.f};
	float evh{0.3f};
	bool airspeed{true};
};

// One step of 20 ms. Nothing here feeds the controller's output back, so altitude and speed stay
// as given however long a test runs.
void tick(const Flight &f = Flight{})
{
	const hrt_abstime now = hrt_absolute_time();
	vehicle_attitude_s att{};
	// The identity quaternion: no roll, no pitch, nose north.
	Quatf().copyTo(att.q);
	att.timestamp = att.timestamp_sample = now;
	g_pubs->attitude.publish(att);

	// Calibrated and true airspeed are equal, which makes their ratio 1. Without this block the
	// controller gets no airspeed sample at all.
	if (f.airspeed) {
		airspeed_validated_s a{};
		a.calibrated_airspeed_m_s = 15.f;
		a.true_airspeed_m_s = 15.f;
		a.airspeed_source = airspeed_validated_s::SOURCE_SENSOR_1;
		a.timestamp = now;
		g_pubs->airspeed.publish(a);
	}

	vehicle_local_position_s lp{};
	lp.timestamp = lp.timestamp_sample = now;
	// The local frame points down, so 100 m up is z = -100; with a reference altitude of 0 it is
	// also 100 m above sea level.
	lp.z = -f.altitude;
	lp.vx = f.vx;
	lp.vy = f.vy;
	lp.evh = f.evh;
	// Heading follows the velocity, so the heading part of the quality factor stays at 1 and evh
	// alone can lower it.
	lp.heading = atan2f(f.vy, f.vx);
	lp.z_global = true;
	lp.ref_alt = 0.f;
	// Published last because this topic wakes the controller; attitude and airspeed must already
	// be there for the run to see them.
	g_pubs->local_pos.publish(lp);
	// Gives the work item time to run and sets the time step the controller measures. Fifty ticks
	// therefore take about one second.
	kav_usleep(20000);
}

// Unset fields must be written as NaN. Left at the zeros of the initialiser, pitch_direct and
// throttle_direct would be real demands for zero pitch and zero throttle.
void publishLongitudinal(float altitude, float height_rate = NAN, float airspeed = NAN)
{
	fixed_wing_longitudinal_setpoint_s sp{};
	sp.altitude = altitude;
	sp.height_rate = height_rate;
	sp.equivalent_airspeed = airspeed;
	sp.pitch_direct = NAN;
	sp.throttle_direct = NAN;
	sp.timestamp = hrt_absolute_time();
	g_pubs->longitudinal.publish(sp);
}

void publishLateral(float course, float lateral_acceleration = NAN)
{
	fixed_wing_lateral_setpoint_s sp{};
	sp.course = course;
	sp.airspeed_direction = NAN;
	sp.lateral_acceleration = lateral_acceleration;
	sp.timestamp = hrt_absolute_time();
	g_pubs->lateral.publish(sp);
}

void publishWind(float north, float east)
{
	wind_s w{};
	w.windspeed_north = north;
	w.windspeed_east = east;
	w.timestamp = hrt_absolute_time();
	g_pubs->wind.publish(w);
}

vehicle_attitude_setpoint_s attitudeSetpoint()
{
	return mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint));
}

tecs_status_s tecsStatus() { return mc_model::latest<tecs_status_s>(ORB_ID(tecs_status)); }

} // namespace

class FwLatLonControlTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// The inputs are published before the module starts, so its first run already finds a
		// fixed-wing vehicle in the air with a valid zero wind.
		g_pubs = new TestPublications();
		g_pubs->inputs.publishStatus(vehicle_status_s::VEHICLE_TYPE_FIXED_WING);
		g_pubs->inputs.publishLanded(false);
		g_pubs->inputs.publishMode(true, false, true);
		publishWind(0.f, 0.f);
		// A failed ASSERT returns only from the lambda, but gtest still skips the test body after
		// a fatal failure in SetUp().
		param_test::capture([] { ASSERT_EQ(run({"start"}), 0); });
	}

	void TearDown() override
	{
		param_test::capture([] { run({"stop"}); });
		// Leaves the module time to stop before the parameters are reset and the publications it
		// reads are deleted.
		kav_usleep(50000);
		param_test::reset_store();
		delete g_pubs;
	}
};

TEST_F(FwLatLonControlTest, RollFromLateralAcceleration)
{
	publishLongitudinal(100.f);
	publishLateral(NAN, 3.f);
	tick();
	const float first_roll = Eulerf(Quatf(attitudeSetpoint().q_d)).phi();
	// Checks the ramp: 90 degrees per second over at most 0.1 s allows 9 degrees after the first
	// run.
	EXPECT_LE(first_roll, 90.f * kDeg * 0.1f + 1e-4f) << "slew limited";

	for (int i = 0; i < 50; i++) { tick(); }

	// The coordinated-turn angle, atan(3 / 9.80665), about 17 degrees. At 90 degrees per second
	// the ramp needs some 0.2 s, well within the 50 ticks.
	EXPECT_NEAR(Eulerf(Quatf(attitudeSetpoint().q_d)).phi(), atanf(3.f / 9.80665f), 1e-4f);
	const fixed_wing_lateral_status_s status =
		mc_model::latest<fixed_wing_lateral_status_s>(ORB_ID(fixed_wing_lateral_status));
	EXPECT_NEAR(status.lateral_acceleration_setpoint, 3.f, 1e-5f);
	EXPECT_FLOAT_EQ(status.can_run_factor, 1.f) << "wind is valid";
}

TEST_F(FwLatLonControlTest, HeightRateModeDropsTheAltitude)
{
	// Both an altitude and a height rate are given, to show that the rate wins.
	publishLongitudinal(150.f, 1.f);
	publishLateral(0.f);

	for (int i = 0; i < 100; i++) { tick(); }

	const tecs_status_s status = tecsStatus();
	EXPECT_TRUE(std::isnan(status.altitude_sp));
	EXPECT_NEAR(status.height_rate_direct, 1.f, 0.05f);
	EXPECT_NEAR(status.equivalent_airspeed_sp, 15.f, 1e-4f) << "NaN airspeed: trim";
	EXPECT_EQ(mc_model::latest<flight_phase_estimation_s>(ORB_ID(flight_phase_estimation)).flight_phase,
		  flight_phase_estimation_s::FLIGHT_PHASE_CLIMB);
}

TEST_F(FwLatLonControlTest, ConfigurationClampedToTheParameters)
{
	longitudinal_control_configuration_s c{};
	// The minimum is cut to the 30 degree parameter limit and the maximum is then lifted to it.
	// Both limits end at 30 degrees, which pins the pitch there although the aircraft is asked to
	// descend from 100 m to 50 m.
	c.pitch_min = 60.f * kDeg;   // above FW_P_LIM_MAX
	c.pitch_max = 5.f * kDeg;    // below the new minimum
	c.throttle_min = NAN;
	c.throttle_max = NAN;
	c.climb_rate_target = NAN;
	c.sink_rate_target = NAN;
	c.speed_weight = NAN;
	c.timestamp = hrt_absolute_time();
	g_pubs->lon_config.publish(c);
	publishLongitudinal(50.f);   // a descent demand the pitch limits do not allow
	publishLateral(0.f);

	for (int i = 0; i < 200; i++) { tick(); }

	EXPECT_NEAR(Eulerf(Quatf(attitudeSetpoint().q_d)).theta(), 30.f * kDeg, 1e-3f);
}

TEST_F(FwLatLonControlTest, StrongCrosswindRaisesTheAirspeed)
{
	// Wind of 25 m/s towards the east exceeds the 20 m/s maximum airspeed, so a course due north
	// cannot be held at any allowed airspeed.
	publishWind(0.f, 25.f);
	publishLongitudinal(100.f);
	publishLateral(0.f);
	Flight f;
	// Ground velocity (15, 25) minus wind (0, 25) leaves 15 m/s north through the air, which
	// agrees with the published airspeed.
	f.vy = 25.f;

	for (int i = 0; i < 400; i++) { tick(f); }   // 8 s at 1 m/s per second

	// From 15 to 20 m/s takes 5 s at the slew rate, so the 8 s leave a margin.
	EXPECT_NEAR(tecsStatus().equivalent_airspeed_sp, 20.f, 1e-3f) << "raised to the maximum";
	// Heading into the wind: a turn to the left.
	EXPECT_LT(Eulerf(Quatf(attitudeSetpoint().q_d)).phi(), -10.f * kDeg);
}

TEST_F(FwLatLonControlTest, UncertainVelocityReducesTheRollOnceReported)
{
	vIDI::Subscription events{ORB_ID(event)};
	events.subscribe();
	event_s e{};

	// Empties the queue first, so that events from the start of the module are not counted below.
	while (events.update(&e)) {}

	// Replaces the valid zero wind from SetUp(); with a valid wind the factor would stay at 1 and
	// the velocity accuracy would not matter.
	publishWind(NAN, NAN);   // no wind estimate
	publishLongitudinal(100.f);
	publishLateral(NAN, 3.f);
	Flight f;
	f.evh = 8.f;   // speed not above twice its accuracy

	// The condition lasts about 4 s over 200 ticks, long enough to show that it is not reported
	// again and again.
	for (int i = 0; i < 200; i++) { tick(f); }

	const fixed_wing_lateral_status_s status =
		mc_model::latest<fixed_wing_lateral_status_s>(ORB_ID(fixed_wing_lateral_status));
	EXPECT_FLOAT_EQ(status.can_run_factor, 0.f);
	EXPECT_FLOAT_EQ(status.lateral_acceleration_setpoint, 0.f);
	int reports = 0;

	while (events.update(&e)) {
		reports += e.id == events::ID("npfg_roll_command_uncertain");
	}

	EXPECT_EQ(reports, 1);
}

TEST_F(FwLatLonControlTest, NonFiniteInputsGiveNoNan)
{
	publishLongitudinal(NAN, NAN, INFINITY);
	publishLateral(NAN, NAN);
	Flight f;
	// No airspeed sample is sent either, so the controller has to work from its NaN starting
	// value.
	f.airspeed = false;

	for (int i = 0; i < 20; i++) { tick(f); }

	const vehicle_attitude_setpoint_s att = attitudeSetpoint();
	// Proves that a setpoint was really published; an all-zero message would pass all the checks
	// below.
	ASSERT_NE(att.timestamp, 0u);

	for (float q : att.q_d) { EXPECT_TRUE(std::isfinite(q)); }

	EXPECT_TRUE(std::isfinite(att.thrust_body[0]));
	EXPECT_GE(att.thrust_body[0], 0.f);
	EXPECT_LE(att.thrust_body[0], 1.f);
}
