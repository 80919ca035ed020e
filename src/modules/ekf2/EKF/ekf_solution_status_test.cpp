/*
 * Checks what the filter reports about its own solution: status bits, test ratios, control limits,
 * accuracy and dead-reckoning timeouts. The tests feed no sensor samples; they write control
 * flags, fusion timestamps and ratios straight into the filter through EkfTestable and then read
 * the getters. Timeouts take two stages: an update call turns the age of the last fusion into the
 * "time exceeded" flags, and the status getter reads those flags. A test that moves the clock or a
 * timestamp must therefore call the matching update before it reads the result.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

// the module includes the published records beside the filter
#include <vidi/topics/estimator_aid_source2d.h>

#include "ekf_test_helpers.h"

namespace
{

// A filter with one step of fusion behind it at 10 s, no aiding yet.
class SolutionStatusTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf.initialiseCovariance();
		// Ten seconds is well past the 5 s no-aiding limit, so a fusion timestamp still at zero
		// counts as long expired.
		_ekf._time_delayed_us = 10000000;
	}

	EkfTestable _ekf;
};

// Each row changes one condition, or a small combination, on a new filter and compares the whole
// status word, so an unexpected extra bit fails as well as a missing one.
TEST_F(SolutionStatusTest, StatusBitsFollowTheirConditions)
{
	struct Case {
		const char *name;
		std::function<void(EkfTestable &)> setup;
		// Written as a sum of bits, so a row shows which bits its condition raises together: GNSS
		// velocity gives 32 and 256, for example.
		uint16_t expected;
	};

	// The first row is the baseline: an untouched filter reports 0. Its dead-reckoning flags must
	// therefore start as exceeded, which is why the "aided recently" rows set them to false. Bit
	// 16 needs both recent aiding and an origin; the origin alone gives 0. The glitch bit needs a
	// ratio strictly above 1, so 1.0 stays clear and 1.01 raises it.
	const Case cases[] = {
		{"nothing", [](EkfTestable &) {}, 0},
		{"tilt aligned", [](EkfTestable & e) { e._control_status.flags.tilt_align = true; }, 1},
		{"horizontal aided recently", [](EkfTestable & e) { e._horizontal_deadreckon_time_exceeded = false; }, 2 | 8},
		{"and with an origin", [](EkfTestable & e) {
				e._horizontal_deadreckon_time_exceeded = false;
				e.setLatLonOrigin(47.0, 8.0);
			}, 2 | 8 | 16},
		{"origin but dead-reckoning too long", [](EkfTestable & e) { e.setLatLonOrigin(47.0, 8.0); }, 0},
		{"vertical velocity aided recently", [](EkfTestable & e) { e._vertical_velocity_deadreckon_time_exceeded = false; }, 4},
		{"vertical position aided recently", [](EkfTestable & e) { e._vertical_position_deadreckon_time_exceeded = false; }, 4},
		{"baro height", [](EkfTestable & e) { e._control_status.flags.baro_hgt = true; }, 32},
		{"GNSS velocity", [](EkfTestable & e) { e._control_status.flags.gnss_vel = true; }, 32 | 256},
		{"vision velocity", [](EkfTestable & e) { e._control_status.flags.ev_vel = true; }, 32 | 256},
		{"terrain valid", [](EkfTestable & e) { e._terrain_valid = true; }, 64},
		{"fake position", [](EkfTestable & e) { e._control_status.flags.fake_pos = true; }, 128},
		{"valid fake position", [](EkfTestable & e) { e._control_status.flags.valid_fake_pos = true; }, 128},
		{"at rest", [](EkfTestable & e) { e._control_status.flags.vehicle_at_rest = true; }, 128},
		{"GNSS position", [](EkfTestable & e) { e._control_status.flags.gnss_pos = true; }, 256 | 512},
		{"auxiliary global position", [](EkfTestable & e) { e._control_status.flags.aux_gpos = true; }, 256 | 512},
		{"vision position", [](EkfTestable & e) { e._control_status.flags.ev_pos = true; }, 256},
		{"optical flow", [](EkfTestable & e) { e._control_status.flags.opt_flow = true; }, 256},
		{"airspeed without sideslip", [](EkfTestable & e) { e._control_status.flags.fuse_aspd = true; }, 0},
		{"airspeed with sideslip", [](EkfTestable & e) {
				e._control_status.flags.fuse_aspd = true;
				e._control_status.flags.fuse_beta = true;
			}, 256},
		{"GNSS position ratio at the gate", [](EkfTestable & e) { e._aid_src_gnss_pos.test_ratio[1] = 1.f; }, 0},
		{"GNSS position glitch, not fused", [](EkfTestable & e) { e._aid_src_gnss_pos.test_ratio[1] = 1.2f; }, 1024},
		{"GNSS vertical velocity glitch", [](EkfTestable & e) { e._aid_src_gnss_vel.test_ratio[2] = 1.01f; }, 1024},
		{"filtered ratios are no glitch", [](EkfTestable & e) { e._aid_src_gnss_vel.test_ratio_filtered[0] = 5.f; }, 0},
		{"bad vertical acceleration", [](EkfTestable & e) { e._fault_status.flags.bad_acc_vertical = true; }, 2048},
		{"accelerometer clipping", [](EkfTestable & e) { e._fault_status.flags.bad_acc_clipping = true; }, 2048},
	};

	for (const Case &c : cases) {
		// A new filter per row, because the setups only switch things on; with a shared one, the
		// bits of earlier rows would leak into later ones.
		EkfTestable ekf;
		ekf.initialiseCovariance();
		c.setup(ekf);
		EXPECT_EQ(ekf.get_ekf_soln_status(), c.expected) << c.name;
	}
}

// The GNSS flags stay set throughout, so only the age of the last fusion decides whether the
// horizontal solution is valid.
TEST_F(SolutionStatusTest, GnssOutageClearsValidityAfterTheDeadReckoningTime)
{
	_ekf.setLatLonOrigin(47.0, 8.0);
	_ekf._control_status.flags.gnss_pos = true;
	_ekf._control_status.flags.gnss_vel = true;
	_ekf._time_last_hor_pos_fuse = _ekf._time_delayed_us;
	_ekf._time_last_hor_vel_fuse = _ekf._time_delayed_us;
	_ekf.updateHorizontalDeadReckoningstatus();
	EXPECT_FALSE(_ekf.control_status().flags.inertial_dead_reckoning);

	// 1.5 s without fusion: dead-reckoning, but still within the allowed time
	_ekf._time_delayed_us += 1500000;
	_ekf.updateHorizontalDeadReckoningstatus();
	EXPECT_TRUE(_ekf.control_status().flags.inertial_dead_reckoning);
	// The mask keeps the bits that depend on the dead-reckoning time; the GNSS flags also raise
	// 32, 256 and 512, which don't matter here.
	EXPECT_EQ(_ekf.get_ekf_soln_status() & (2 | 8 | 16), 2 | 8 | 16);

	// beyond 5 s
	_ekf._time_delayed_us += 4000000;
	_ekf.updateHorizontalDeadReckoningstatus();
	EXPECT_EQ(_ekf.get_ekf_soln_status() & (2 | 8 | 16), 0);

	// fusion again: valid at once
	_ekf._time_last_hor_pos_fuse = _ekf._time_delayed_us;
	_ekf.updateHorizontalDeadReckoningstatus();
	EXPECT_EQ(_ekf.get_ekf_soln_status() & (2 | 8 | 16), 2 | 8 | 16);
}

TEST_F(SolutionStatusTest, TestRatiosOfBrokenSourcesDoNotHideTheOthers)
{
	auto &cs = _ekf._control_status.flags;

	// vertical position: mean of the square roots
	cs.baro_hgt = true;
	cs.gps_hgt = true;
	_ekf._aid_src_baro_hgt.test_ratio_filtered = 0.25f;
	_ekf._aid_src_gnss_hgt.test_ratio_filtered = -0.81f;
	// The sign is dropped before the root: sqrt(0.25) = 0.5 and sqrt(0.81) = 0.9, mean 0.7.
	EXPECT_NEAR(_ekf.getVerticalPositionInnovationTestRatio(), 0.7f, 1e-6f);

	// a source with a non-finite ratio leaves the mean of the others (not a perfect fit, not NaN)
	_ekf._aid_src_baro_hgt.test_ratio_filtered = NAN;
	EXPECT_NEAR(_ekf.getVerticalPositionInnovationTestRatio(), 0.9f, 1e-6f);
	_ekf._aid_src_gnss_hgt.test_ratio_filtered = NAN;
	// With no usable source left the result is NaN, meaning unknown rather than good.
	EXPECT_TRUE(std::isnan(_ekf.getVerticalPositionInnovationTestRatio()));
	_ekf._aid_src_gnss_hgt.test_ratio_filtered = 0.f;
	// A perfect fit is reported as the smallest positive normal float instead of zero. The
	// barometer ratio is still NaN here, so GNSS height alone gives this value.
	EXPECT_EQ(_ekf.getVerticalPositionInnovationTestRatio(), FLT_MIN);

	// horizontal velocity: the largest magnitude of the active sources
	EXPECT_TRUE(std::isnan(_ekf.getHorizontalVelocityInnovationTestRatio()));
	cs.gnss_vel = true;
	cs.ev_vel = true;
	_ekf._aid_src_gnss_vel.test_ratio_filtered[0] = NAN;
	_ekf._aid_src_gnss_vel.test_ratio_filtered[1] = 0.09f;
	_ekf._aid_src_ev_vel.test_ratio_filtered[1] = -4.f;
	_ekf._aid_src_ev_vel.test_ratio_filtered[2] = 9.f; // vertical: not part of the horizontal ratio
	// The NaN component is skipped; of sqrt(0.09) = 0.3 and sqrt(4) = 2 the larger wins.
	EXPECT_NEAR(_ekf.getHorizontalVelocityInnovationTestRatio(), 2.f, 1e-6f);
	EXPECT_NEAR(_ekf.getVerticalVelocityInnovationTestRatio(), 3.f, 1e-6f);
	cs.ev_vel = false;
	EXPECT_NEAR(_ekf.getHorizontalVelocityInnovationTestRatio(), 0.3f, 1e-6f);
	_ekf._aid_src_gnss_vel.test_ratio_filtered[1] = INFINITY;
	// Infinity is left out just as NaN is, so both GNSS components are now unusable and no other
	// source is active.
	EXPECT_TRUE(std::isnan(_ekf.getHorizontalVelocityInnovationTestRatio()));
}

// The larger magnitude of the two components counts: sqrt(0.25) = 0.5 against sqrt(0.64) = 0.8.
// Without terrain aiding by flow there is no ratio, hence the NaN at first.
TEST_F(SolutionStatusTest, HeightAboveGroundRatioUsesBothFlowComponents)
{
	EXPECT_TRUE(std::isnan(_ekf.getHeightAboveGroundInnovationTestRatio()));
	_ekf._control_status.flags.opt_flow_terrain = true;
	_ekf._aid_src_optical_flow.test_ratio_filtered[0] = 0.25f;
	_ekf._aid_src_optical_flow.test_ratio_filtered[1] = -0.64f;
	EXPECT_NEAR(_ekf.getHeightAboveGroundInnovationTestRatio(), 0.8f, 1e-6f);
}

TEST_F(SolutionStatusTest, ControlLimitsOfFlowAndRangeFinder)
{
	float vxy_max, vz_max, hagl_min, hagl_max_z, hagl_max_xy;
	_ekf.get_ekf_ctrl_limits(&vxy_max, &vz_max, &hagl_min, &hagl_max_z, &hagl_max_xy);
	// NaN stands for "no limit" in these outputs.
	EXPECT_TRUE(std::isnan(vxy_max) && std::isnan(hagl_min) && std::isnan(hagl_max_z) && std::isnan(hagl_max_xy));

	// range finder as the only height source
	_ekf.set_rangefinder_limits(0.2f, 20.f);
	_ekf._control_status.flags.rng_hgt = true;
	_ekf.get_ekf_ctrl_limits(&vxy_max, &vz_max, &hagl_min, &hagl_max_z, &hagl_max_xy);
	EXPECT_FLOAT_EQ(hagl_min, 0.2f);
	// The upper limit keeps a 10 % margin below the sensor maximum: 0.9 * 20 m = 18 m.
	EXPECT_FLOAT_EQ(hagl_max_z, 18.f);
	EXPECT_TRUE(std::isnan(vxy_max));

	// a second height source lifts the range limits
	_ekf._control_status.flags.baro_hgt = true;
	_ekf.get_ekf_ctrl_limits(&vxy_max, &vz_max, &hagl_min, &hagl_max_z, &hagl_max_xy);
	EXPECT_TRUE(std::isnan(hagl_max_z));

	// optical flow as the only horizontal aiding, 4 m above valid terrain
	_ekf.set_optical_flow_limits(2.5f, 0.5f, 8.f);
	_ekf._control_status.flags.opt_flow = true;
	_ekf._terrain_valid = true;
	// Height above ground is altitude plus terrain state, so this choice makes it exactly 4 m
	// whatever the altitude is.
	_ekf._state.terrain = 4.f - _ekf._gpos.altitude();
	_ekf.get_ekf_ctrl_limits(&vxy_max, &vz_max, &hagl_min, &hagl_max_z, &hagl_max_xy);
	// Half of the maximum flow rate times the height: 0.5 * 2.5 * 4 = 5 m/s. The minimum height
	// now comes from the flow sensor, since the barometer still lifts the range limits, and the
	// maximum is 0.9 * 8 = 7.2 m.
	EXPECT_FLOAT_EQ(vxy_max, 5.f);
	EXPECT_FLOAT_EQ(hagl_min, 0.5f);
	EXPECT_FLOAT_EQ(hagl_max_xy, 7.2f);
	EXPECT_TRUE(std::isnan(vz_max));

	// higher than the flow sensor sees: the speed limit stops growing
	_ekf._state.terrain = 30.f - _ekf._gpos.altitude();
	_ekf.get_ekf_ctrl_limits(&vxy_max, &vz_max, &hagl_min, &hagl_max_z, &hagl_max_xy);
	// The height is capped at the sensor maximum of 8 m: 0.5 * 2.5 * 8 = 10 m/s, where 30 m would
	// give 37.5.
	EXPECT_FLOAT_EQ(vxy_max, 10.f);

	// GNSS as well: no flow limits
	_ekf._control_status.flags.gnss_vel = true;
	_ekf.get_ekf_ctrl_limits(&vxy_max, &vz_max, &hagl_min, &hagl_max_z, &hagl_max_xy);
	EXPECT_TRUE(std::isnan(vxy_max));
}

TEST_F(SolutionStatusTest, AccuracyGrowsToTheInnovationWhenDeadReckoningTooLong)
{
	_ekf._control_status.flags.gnss_pos = true;
	_ekf._aid_src_gnss_pos.innovation[0] = 3.f;
	_ekf._aid_src_gnss_pos.innovation[1] = -4.f;
	_ekf._horizontal_deadreckon_time_exceeded = false;
	float eph, epv;
	_ekf.get_ekf_lpos_accuracy(&eph, &epv);
	// While aiding is recent the accuracy comes from the covariance alone: the root of the summed
	// variances of the two horizontal position states. The 5 m innovation is ignored.
	EXPECT_NEAR(eph, sqrtf(_ekf.P(6, 6) + _ekf.P(7, 7)), 1e-6f);
	EXPECT_NEAR(epv, sqrtf(_ekf.P(8, 8)), 1e-6f);

	_ekf._horizontal_deadreckon_time_exceeded = true;
	_ekf.get_ekf_lpos_accuracy(&eph, &epv);
	// Length of the innovation vector: sqrt(3² + 4²) = 5.
	EXPECT_FLOAT_EQ(eph, 5.f);
}

TEST_F(SolutionStatusTest, VerticalVelocityCountsAsValidWhileTheHeightIsAided)
{
	auto &cs = _ekf._control_status.flags;
	const uint64_t tout = uint64_t(_ekf._params.ekf2_noaid_tout);

	// height aiding only: position and velocity both valid (bit 2)
	cs.baro_hgt = true;
	_ekf._time_last_hgt_fuse = _ekf._time_delayed_us;
	_ekf.updateVerticalDeadReckoningStatus();
	EXPECT_FALSE(_ekf._vertical_position_deadreckon_time_exceeded);
	EXPECT_TRUE(_ekf._vertical_velocity_deadreckon_time_exceeded); // never aided
	// One unexpired flag is enough for this bit; the velocity flag is still exceeded.
	EXPECT_EQ(_ekf.get_ekf_soln_status() & 4, 4);

	// GNSS velocity as well, then both sources stop
	cs.gnss_vel = true;
	_ekf._time_last_ver_vel_fuse = _ekf._time_delayed_us;
	_ekf.updateVerticalDeadReckoningStatus();
	EXPECT_FALSE(_ekf._vertical_velocity_deadreckon_time_exceeded);
	// Switching the sources off leaves their timestamps in place, so the timeouts run from this
	// moment.
	cs.baro_hgt = false;
	cs.gnss_vel = false;

	// within the allowed time nothing changes
	_ekf._time_delayed_us += tout;
	_ekf.updateVerticalDeadReckoningStatus();
	EXPECT_FALSE(_ekf._vertical_position_deadreckon_time_exceeded);
	EXPECT_FALSE(_ekf._vertical_velocity_deadreckon_time_exceeded);

	// beyond it both are exceeded: the velocity only together with the position
	_ekf._time_delayed_us += 10000;
	_ekf.updateVerticalDeadReckoningStatus();
	EXPECT_TRUE(_ekf._vertical_position_deadreckon_time_exceeded);
	EXPECT_TRUE(_ekf._vertical_velocity_deadreckon_time_exceeded);
	EXPECT_EQ(_ekf.get_ekf_soln_status() & (4 | 32), 0);
}

// After the last fusion of each horizontal aiding source the filter dead-reckons from 1 s on and reports the
// dead-reckoning time exceeded from EKF2_NOAID_TOUT (5 s) on, checked every 10 ms.
TEST_F(SolutionStatusTest, HorizontalDeadReckoningStartsAfterOneSecondAndIsExceededAfterFive)
{
	auto &cs = _ekf._control_status.flags;
	struct Case {
		const char *what;
		// Captures by reference and runs later in the loop, after the clock is reset, so it stamps
		// the time of its own case.
		std::function<void()> aid;
		// Rows that leave these two out expect the usual 1 s and 5 s.
		uint64_t dead_reckoning_from{1000000};
		uint64_t exceeded_from{5000000};
	};
	const Case cases[] = {
		{"airspeed without sideslip", [&] {
				// Both flags are on, but the sideslip timestamp stays at zero. Airspeed fusion
				// alone does not count as aiding, so both conditions hold from the first check.
				cs.fuse_aspd = cs.fuse_beta = true;
				_ekf._aid_src_airspeed.time_last_fuse = _ekf._time_delayed_us;
			}, 0, 0
		},
		{"GNSS position", [&] { cs.gnss_pos = true; _ekf._time_last_hor_pos_fuse = _ekf._time_delayed_us; }},
		{"vision position", [&] { cs.ev_pos = true; _ekf._time_last_hor_pos_fuse = _ekf._time_delayed_us; }},
		{"auxiliary position", [&] { cs.aux_gpos = true; _ekf._time_last_hor_pos_fuse = _ekf._time_delayed_us; }},
		{"ranging beacons", [&] { cs.rngbcn_fusion = true; _ekf._time_last_hor_pos_fuse = _ekf._time_delayed_us; }},
		{"GNSS velocity", [&] { cs.gnss_vel = true; _ekf._time_last_hor_vel_fuse = _ekf._time_delayed_us; }},
		{"vision velocity", [&] { cs.ev_vel = true; _ekf._time_last_hor_vel_fuse = _ekf._time_delayed_us; }},
		{"optical flow", [&] { cs.opt_flow = true; _ekf._aid_src_optical_flow.time_last_fuse = _ekf._time_delayed_us; }},
		{"airspeed and sideslip", [&] {
				cs.fuse_aspd = cs.fuse_beta = true;
				_ekf._aid_src_airspeed.time_last_fuse = _ekf._aid_src_sideslip.time_last_fuse = _ekf._time_delayed_us;
			}
		},
	};

	for (const Case &c : cases) {
		// Clears every control flag at once, so the source of the previous case cannot keep aiding
		// this one. The reference cs still points at the same flags.
		_ekf._control_status.value = 0;
		_ekf._time_delayed_us = 10000000;
		_ekf._aid_src_sideslip.time_last_fuse = 0;
		c.aid();
		const uint64_t last_fusion = _ekf._time_delayed_us;
		// Marks "not seen yet", so only the first occurrence is stored. If a condition never
		// occurs, this value fails the comparison below.
		constexpr uint64_t kNever = UINT64_MAX;
		uint64_t dead_reckoning_from = kNever;
		uint64_t exceeded_from = kNever;

		// 600 steps of 10 ms cover 6 s, enough to pass the 5 s limit. The clock advances after the
		// checks, so step 0 tests zero elapsed time, step 100 exactly 1 s and step 500 exactly 5
		// s.
		for (int step = 0; step <= 600; step++, _ekf._time_delayed_us += 10000) {
			_ekf.updateHorizontalDeadReckoningstatus();

			if (dead_reckoning_from == kNever && _ekf.control_status().flags.inertial_dead_reckoning) {
				dead_reckoning_from = _ekf._time_delayed_us - last_fusion;
			}

			if (exceeded_from == kNever && _ekf._horizontal_deadreckon_time_exceeded) {
				exceeded_from = _ekf._time_delayed_us - last_fusion;
			}
		}

		EXPECT_EQ(dead_reckoning_from, c.dead_reckoning_from) << c.what;
		EXPECT_EQ(exceeded_from, c.exceeded_from) << c.what;
	}
}

} // namespace
