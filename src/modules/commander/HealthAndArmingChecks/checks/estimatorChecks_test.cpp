// The estimator check: validity with hysteresis, the validity flags from the estimates (stale, non-unit
// quaternion, NaN rates), innovation failures, GNSS quality under COM_ARM_WO_GPS, spoofing edges.

#include "checks_test_harness.h"

#include "estimatorChecks.hpp"

#include <modules/commander/mode_util.h>
#include <vidi/Publication.hpp>

#include <math.h>

namespace
{
// One second in hrt_abstime units, which are microseconds.
constexpr hrt_abstime kS = 1000000;
}

// The rows form one timeline: last_fail and valid carry over from row to row, so moving or
// removing a row changes what the later ones prove.
TEST(EstimatorValidity, HysteresisTable)
{
	struct Step {
		double t;          // s
		bool data_valid;
		float accuracy;
		bool expect_valid;
	};
	// required accuracy 5 m, data stamped at each step
	const Step steps[] {
		{0.0, true, 1.f, false},    // invalid at start: 1 s of good data needed
		{0.9, true, 1.f, false},
		{1.1, true, 1.f, true},
		{2.0, true, 12.f, true},    // valid until 2.5 x 5 m
		{2.1, true, 12.6f, false},
		{2.5, true, 4.f, false},    // below 5 m again, but for less than 1 s
		{3.2, true, 4.f, true},
		{3.3, false, 1.f, false},   // not flagged valid
		{4.4, true, 6.f, false},    // 6 m: above the limit while invalid
	};
	// Starts as if the data had failed at the base time, so 0.9 s is too early and 1.1 s is
	// enough. The failure at 2.1 s restarts the wait: 2.5 s is 0.4 s later, 3.2 s is 1.1 s later.
	// At 4.4 s the wait since 3.3 s is over, so only the 6 m accuracy keeps the result invalid.
	hrt_abstime last_fail = 10 * kS;
	bool valid = false;

	for (const Step &s : steps) {
		const hrt_abstime now = 10 * kS + hrt_abstime(s.t * 1e6);
		// The data time equals now, so age plays no part here, and the result is fed back as
		// was_valid to select the strict or the widened limit.
		valid = EstimatorChecks::checkPosVelValidity(now, s.data_valid, s.accuracy, 5.f, now, last_fail, valid);
		EXPECT_EQ(valid, s.expect_valid) << s.t;
	}

	// stale or zero time stamps fail, an infinite limit passes any accuracy
	hrt_abstime t = 0;
	// was_valid is true and the accuracy good in these calls, so only the 2 s old stamp, and then
	// the zero stamp, can cause the failure.
	EXPECT_FALSE(EstimatorChecks::checkPosVelValidity(20 * kS, true, 1.f, 5.f, 18 * kS, t, true));
	EXPECT_FALSE(EstimatorChecks::checkPosVelValidity(20 * kS, true, 1.f, 5.f, 0, t, true));
	EXPECT_TRUE(EstimatorChecks::checkPosVelValidity(20 * kS, true, 1e9f, INFINITY, 20 * kS, t, true));
}

// Gives each test an empty parameter store, rotary-wing mode requirements and publishers for the
// estimates.
class EstimatorChecksTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override
	{
		param_test::reset_store();
		mode_util::getModeRequirements(vehicle_status_s::VEHICLE_TYPE_ROTARY_WING, _r.flags);
		// Everything starts invalid, so a flag found false later must have been cleared by the
		// check itself.
		_r.flags.attitude_invalid = _r.flags.angular_velocity_invalid = true;
		_r.flags.local_position_invalid = _r.flags.local_position_invalid_relaxed = true;
		_r.flags.global_position_invalid = _r.flags.global_position_invalid_relaxed = true;
		_r.flags.local_velocity_invalid = _r.flags.local_altitude_invalid = true;
	}

	// Stamps all three messages with the current time, so a further call also renews data that has
	// gone stale. No global position is published, which is why that flag stays invalid.
	void publishEstimates(const float q[4], float rate_x)
	{
		vehicle_attitude_s att{};
		att.timestamp = hrt_absolute_time();
		// The size comes from the message field, because q is a pointer here and sizeof(q) would
		// give the size of the pointer.
		memcpy(att.q, q, sizeof(att.q));
		_att.publish(att);
		vehicle_angular_velocity_s rates{};
		rates.timestamp = hrt_absolute_time();
		rates.xyz[0] = rate_x;
		_rates.publish(rates);
		vehicle_local_position_s lpos{};
		lpos.timestamp = hrt_absolute_time();
		lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = true;
		lpos.eph = 1.f;
		lpos.evh = 0.1f;
		_lpos.publish(lpos);
	}

	CheckRun _r;
	vIDI::Publication<vehicle_attitude_s> _att{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_angular_velocity_s> _rates{ORB_ID(vehicle_angular_velocity)};
	vIDI::Publication<vehicle_local_position_s> _lpos{ORB_ID(vehicle_local_position)};
	vIDI::Publication<estimator_status_s> _status{ORB_ID(estimator_status)};
};

TEST_F(EstimatorChecksTest, ValidityFlagsFromTheEstimates)
{
	// One instance serves all the steps, since the recovery time is counted from failures seen in
	// earlier runs.
	EstimatorChecks check;
	_r.run(check);
	EXPECT_TRUE(_r.flags.attitude_invalid) << "no estimates";
	EXPECT_TRUE(_r.flags.angular_velocity_invalid);
	EXPECT_TRUE(_r.flags.local_altitude_invalid);

	const float unit[4] {1.f, 0.f, 0.f, 0.f};
	// Attitude, rates and altitude become valid with the first good sample; only the horizontal
	// position has to wait out the hysteresis.
	publishEstimates(unit, 0.1f);
	_r.run(check);
	EXPECT_FALSE(_r.flags.attitude_invalid);
	EXPECT_FALSE(_r.flags.angular_velocity_invalid);
	EXPECT_FALSE(_r.flags.local_altitude_invalid);
	EXPECT_TRUE(_r.flags.local_position_invalid) << "1 s of good data needed";
	EXPECT_TRUE(_r.flags.global_position_invalid_relaxed) << "no global position";

	// Longer than the 1 s recovery time, but also long enough to make the first samples stale,
	// hence the second publish.
	kav_usleep(1100000);
	publishEstimates(unit, 0.1f);
	_r.run(check);
	EXPECT_FALSE(_r.flags.local_position_invalid);
	EXPECT_FALSE(_r.flags.local_position_invalid_relaxed);
	EXPECT_FALSE(_r.flags.local_velocity_invalid);

	// The 0.01 adds 0.0001 to the squared norm, so a deviation of only about 0.00005 from unit
	// length must already be rejected.
	const float long_q[4] {1.f, 0.01f, 0.f, 0.f};   // norm 1.00005
	publishEstimates(long_q, NAN);
	// The stamps are fresh, so the message has to name non-finite values as the cause and not a
	// timeout.
	const std::string out = param_test::capture([&] { _r.run(check); });
	EXPECT_TRUE(_r.flags.attitude_invalid) << "not a unit quaternion";
	EXPECT_TRUE(_r.flags.angular_velocity_invalid) << "NaN rate";
	EXPECT_NE(out.find("angular velocity no longer valid (non-finite values)"), std::string::npos) << out;

	kav_usleep(1100000);   // everything goes stale
	_r.run(check);
	EXPECT_TRUE(_r.flags.local_altitude_invalid);
	EXPECT_TRUE(_r.flags.local_position_invalid);
}

TEST_F(EstimatorChecksTest, InnovationFailuresAndMissingData)
{
	EstimatorChecks check;
	estimator_status_s status{};
	status.timestamp = hrt_absolute_time();
	// Two failures are set at once to show that only the horizontal velocity is reported and the
	// height is left out.
	status.pre_flt_fail_innov_vel_horiz = true;
	status.pre_flt_fail_innov_height = true;
	_status.publish(status);
	_r.run(check);
	ASSERT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_estimator_hor_vel_not_stable")}) << "the first only";
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: horizontal velocity unstable"});
	EXPECT_EQ(_r.modes(), _r.flags.mode_req_attitude);
	// Only the arming state changes; the failing status is still the latest one published.
	_r.status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "only while disarmed";
}

TEST_F(EstimatorChecksTest, GnssQualityByArmingWithoutGps)
{
	struct Case {
		int32_t wo_gps;
		uint16_t fail_flags;
		uint32_t id;
		const char *text;   // nullptr: none
		bool can_arm;
	};
	// The first row sets two fail bits and still expects a single event, for the satellite count.
	// In the last row the bit has no event of its own, so the general "not using GPS" one is
	// expected.
	const Case cases[] {
		{0, 0x0006, events::ID("check_estimator_gps_num_sats_too_low"), "Preflight Fail: not enough GPS Satellites", false},
		{1, 0x0001, events::ID("check_estimator_gps_fix_too_low"), "Preflight: GPS fix too low", true},
		{2, 0x0001, events::ID("check_estimator_gps_fix_too_low"), nullptr, true},
		{0, 0x1000, events::ID("check_estimator_gps_not_fusing"), "Preflight Fail: Estimator not using GPS", false},
	};

	for (const Case &c : cases) {
		param_test::set_int("COM_ARM_WO_GPS", c.wo_gps);
		// Built anew after the parameter is set, so neither an old value nor state from the
		// previous case can leak in.
		EstimatorChecks check;
		estimator_status_s status{};
		status.timestamp = hrt_absolute_time();
		status.gps_check_fail_flags = c.fail_flags;
		_status.publish(status);
		_r.run(check);
		SCOPED_TRACE(c.wo_gps);
		EXPECT_EQ(_r.ids(), std::vector<uint32_t> {c.id});
		EXPECT_EQ(_r.texts, c.text ? std::vector<std::string> {c.text} : std::vector<std::string> {});
		EXPECT_EQ(_r.canArmAll(), c.can_arm);
	}
}

TEST_F(EstimatorChecksTest, SpoofingIsAnnouncedOncePerEpisode)
{
	EstimatorChecks check;
	_r.status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
	estimator_status_s status{};
	status.gps_check_fail_flags = 1u << estimator_status_s::GPS_CHECK_FAIL_SPOOFED;
	int announced = 0;

	// Passes 0 to 2 are spoofed, pass 3 is clear, and passes 4 and 5 are spoofed again: two
	// episodes in six runs, so two announcements.
	for (int pass = 0; pass < 6; ++pass) {
		if (pass == 3) {
			status.gps_check_fail_flags = 0;
		}

		if (pass == 4) {
			status.gps_check_fail_flags = 1u << estimator_status_s::GPS_CHECK_FAIL_SPOOFED;
		}

		status.timestamp = hrt_absolute_time();
		_status.publish(status);
		_r.run(check);

		for (const std::string &t : _r.texts) {
			announced += t == "GNSS signal spoofed\t";
		}
	}

	EXPECT_EQ(announced, 2);
}
