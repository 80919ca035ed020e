// The return's time estimate: legs at the cruise speed (a fixed wing's ground speed in the wind, with
// its minimum), climbs and descents at their rates, waits, and the safe estimate's factor and margin.

#include "rtl_time_estimator.h"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/vehicle_status.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{

using vs = vehicle_status_s;

// Starts each test with calm, freshly stamped wind and resets the parameter store afterwards, so
// values set in one test do not reach the next.
class RtlTimeEstimatorTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override { publishWind(0.f, 0.f); }

	void TearDown() override { param_test::reset_store(); }

	void publishWind(float north, float east)
	{
		wind_s w{};
		w.windspeed_north = north;
		w.windspeed_east = east;
		// The estimator takes a zero timestamp for no wind at all, and compares this stamp with
		// the clock to find the wind's age.
		w.timestamp = hrt_absolute_time();
		_wind_pub.publish(w);
	}

	vIDI::Publication<wind_s> _wind_pub{ORB_ID(wind)};
};

} // namespace

// Defaults: MPC_XY_CRUISE 5, MPC_Z_V_AUTO_UP 3, MPC_Z_V_AUTO_DN 1.5; FW_AIRSPD_TRIM 15, FW_T_CLMB_R_SP 3,
// FW_T_SINK_R_SP 2, FW_GND_SPD_MIN 5; RTL_TIME_FACTOR 1.1, RTL_TIME_MARGIN 100 s.
TEST_F(RtlTimeEstimatorTest, LegsClimbsWaitsAndTheWind)
{
	const matrix::Vector2f north{1.f, 0.f};
	// The length of 3 shows whether addDistance() normalises: without that, the 5 m/s headwind
	// would count as 15.
	const matrix::Vector2f east_unnormalised{0.f, 3.f};

	struct Case {
		const char *name;
		uint8_t vehicle_type;
		float wind_north, wind_east;
		// Adds the legs of the case. The lambdas that capture do so by reference, and they run
		// while the direction vectors are still in scope.
		std::function<void(RtlTimeEstimator &)> legs;
		float expected_s;
	};
	// Worked numbers for the fixed wing at 15 m/s: 5 m/s of headwind leaves 10, so 150 m take 15
	// s; 9 m/s across leaves sqrt(225 - 81) = 12, so 12.5 s; 12 m/s of headwind leaves 3, which
	// the minimum raises to 5, so 30 s. The tailwind case equals calm air because a tailwind is
	// not credited. The climb and the descent add up to 30 / 3 + 30 / 2 = 25 s.
	const Case cases[] = {
		{"100 m at 5 m/s", vs::VEHICLE_TYPE_ROTARY_WING, 0.f, 0.f, [&](RtlTimeEstimator & e) { e.addDistance(100.f, north, 0.f); }, 20.f},
		{"a climb of 30 m at 3 m/s", vs::VEHICLE_TYPE_ROTARY_WING, 0.f, 0.f, [](RtlTimeEstimator & e) { e.addVertDistance(30.f); }, 10.f},
		{"a descent of 30 m at 1.5 m/s", vs::VEHICLE_TYPE_ROTARY_WING, 0.f, 0.f, [](RtlTimeEstimator & e) { e.addVertDistance(-30.f); }, 20.f},
		{"10 m while climbing 60 m: the longer", vs::VEHICLE_TYPE_ROTARY_WING, 0.f, 0.f, [&](RtlTimeEstimator & e) { e.addDistance(10.f, north, 60.f); }, 20.f},
		{"200 m while descending 15 m: the longer", vs::VEHICLE_TYPE_ROTARY_WING, 0.f, 0.f, [&](RtlTimeEstimator & e) { e.addDistance(200.f, north, -15.f); }, 40.f},
		{"a wait of 7 s, and a negative one", vs::VEHICLE_TYPE_ROTARY_WING, 0.f, 0.f, [](RtlTimeEstimator & e) { e.addWait(7.f); e.addWait(-3.f); }, 7.f},
		{"the multicopter ignores the wind", vs::VEHICLE_TYPE_ROTARY_WING, -4.f, 0.f, [&](RtlTimeEstimator & e) { e.addDistance(100.f, north, 0.f); }, 20.f},
		{"fixed wing, 150 m in calm air", vs::VEHICLE_TYPE_FIXED_WING, 0.f, 0.f, [&](RtlTimeEstimator & e) { e.addDistance(150.f, north, 0.f); }, 10.f},
		{"fixed wing, 5 m/s headwind", vs::VEHICLE_TYPE_FIXED_WING, -5.f, 0.f, [&](RtlTimeEstimator & e) { e.addDistance(150.f, north, 0.f); }, 15.f},
		{"fixed wing, 5 m/s tailwind", vs::VEHICLE_TYPE_FIXED_WING, 5.f, 0.f, [&](RtlTimeEstimator & e) { e.addDistance(150.f, north, 0.f); }, 10.f},
		{"fixed wing east into 5 m/s, direction not normalised", vs::VEHICLE_TYPE_FIXED_WING, 0.f, -5.f, [&](RtlTimeEstimator & e) { e.addDistance(150.f, east_unnormalised, 0.f); }, 15.f},
		{"fixed wing, 9 m/s crosswind", vs::VEHICLE_TYPE_FIXED_WING, 0.f, 9.f, [&](RtlTimeEstimator & e) { e.addDistance(150.f, north, 0.f); }, 12.5f},
		{"fixed wing, 12 m/s headwind: FW_GND_SPD_MIN", vs::VEHICLE_TYPE_FIXED_WING, -12.f, 0.f, [&](RtlTimeEstimator & e) { e.addDistance(150.f, north, 0.f); }, 30.f},
		{"fixed wing, a climb of 30 m and a descent of 30 m", vs::VEHICLE_TYPE_FIXED_WING, 0.f, 0.f, [](RtlTimeEstimator & e) { e.addVertDistance(30.f); e.addVertDistance(-30.f); }, 25.f},
	};

	for (const Case &c : cases) {
		// The wind goes out before update(), the call that copies it into the estimator.
		publishWind(c.wind_north, c.wind_east);
		RtlTimeEstimator estimator;
		estimator.update();
		estimator.reset();
		estimator.setVehicleType(c.vehicle_type);
		c.legs(estimator);
		const rtl_time_estimate_s e = estimator.getEstimate();
		ASSERT_TRUE(e.valid) << c.name;
		EXPECT_NEAR(e.time_estimate, c.expected_s, 1e-3f) << c.name;
		// Factor and margin apply once to the whole sum, not to each leg: 25 s gives 127.5 s.
		EXPECT_NEAR(e.safe_time_estimate, c.expected_s * 1.1f + 100.f, 1e-3f) << c.name;
	}
}

TEST_F(RtlTimeEstimatorTest, WindOlderThanASecondAndTheSafeEstimatesParameters)
{
	publishWind(-5.f, 0.f);
	// Sleeping 1.1 s puts the wind past the one second limit; had it counted, the 150 m would take
	// 15 s instead of 10.
	kav_usleep(1100000);
	// Both parameters are set before update(), which refreshes the values that getEstimate() uses.
	param_test::set_float("RTL_TIME_FACTOR", 1.5f);
	param_test::set_int("RTL_TIME_MARGIN", 30);
	RtlTimeEstimator estimator;
	estimator.update();
	estimator.reset();
	estimator.setVehicleType(vs::VEHICLE_TYPE_FIXED_WING);
	estimator.addDistance(150.f, matrix::Vector2f{1.f, 0.f}, 0.f);
	rtl_time_estimate_s e = estimator.getEstimate();
	EXPECT_NEAR(e.time_estimate, 10.f, 1e-3f);   // the old headwind is not counted
	EXPECT_NEAR(e.safe_time_estimate, 10.f * 1.5f + 30.f, 1e-3f);

	// nothing added: no estimate
	estimator.reset();
	EXPECT_FALSE(estimator.getEstimate().valid);
	// a rover at RO_SPEED_LIM
	param_test::set_float("RO_SPEED_LIM", 2.f);
	// No second update() is needed, since RO_SPEED_LIM is read from the store when the leg is
	// added. The reset() above left the sum at 0, so 100 m at 2 m/s give just this leg's 50 s.
	estimator.setVehicleType(vs::VEHICLE_TYPE_ROVER);
	estimator.addDistance(100.f, matrix::Vector2f{1.f, 0.f}, 0.f);
	e = estimator.getEstimate();
	EXPECT_NEAR(e.time_estimate, 50.f, 1e-3f);
}
