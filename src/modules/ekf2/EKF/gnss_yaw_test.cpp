// Dual-antenna GNSS heading: the measurement model, its noise, and fusion through the whole filter step.
#include <gtest/gtest.h>

#include "ekf_test_helpers.h"
#include "utils.h"

using namespace estimator;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{


class GnssYawTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf.useGnssAndMag();
		_ekf._params.ekf2_gps_ctrl = 5 | int32_t(GnssCtrl::YAW);
		_ekf._params.ekf2_mag_type = MagFuseType::NONE;
	}

	// at rest on the ground at a yaw; the receiver reports the vehicle heading and the baseline direction
	void run(float seconds)
	{
		for (int i = 0; i < int(seconds * 200.f); i++) {
			const imuSample s = _imu.next();
			_ekf.setIMUData(s);

			if (s.time_us >= _next_flags_us) {
				_next_flags_us = s.time_us + 100000;
				systemFlagUpdate flags{};
				flags.time_us = s.time_us;
				flags.at_rest = true;
				_ekf.setSystemFlagData(flags);
			}

			if (s.time_us >= _next_gnss_us) {
				_next_gnss_us = s.time_us + _gnss_interval_us;
				gnssSample g = goodGnssSample(s.time_us, kLat0, kLon0, 488.f);
				g.yaw = matrix::wrap_pi(_yaw + _yaw_error);
				g.yaw_offset = _offset;
				g.yaw_acc = 0.05f;
				_ekf.setGpsData(g);
			}

			if (_ekf.imu_updated()) {
				_ekf.update();
			}
		}
	}

	float yawError() const
	{
		return fabsf(matrix::wrap_pi(math::Utilities::getEulerYaw(_ekf.state().quat_nominal) - _yaw));
	}

	EkfTestable _ekf;
	float _yaw{-120.f * kDegToRad};
	float _offset{90.f * kDegToRad}; // antennas side by side: the baseline points right
	float _yaw_error{0.f};
	ImuSimulator _imu{Quatf(Eulerf(0.f, 0.f, _yaw)), Vector3f(), 0.005f};
	uint64_t _gnss_interval_us{200000};
	uint64_t _next_gnss_us{0};
	uint64_t _next_flags_us{0};
};

TEST_F(GnssYawTest, BaselineHeadingJacobianMatchesFiniteDifferences)
{
	_ekf.setAttitude(Quatf(Eulerf(0.4f, -0.3f, 1.2f)));
	_ekf.P.setIdentity();
	const float offset = 0.7f;
	float pred0 = 0.f;
	float innov_var = 0.f;
	Ekf::VectorState H;
	_ekf.computeGnssYawPredInnovVarAndH(offset, 0.01f, pred0, innov_var, H);
	EXPECT_NEAR(innov_var, H.dot(H) + 0.01f, 1e-5f);

	// level: the baseline heading is the yaw plus the offset
	_ekf.setAttitude(Quatf(Eulerf(0.f, 0.f, 1.2f)));
	float pred_level = 0.f;
	_ekf.computeGnssYawPredInnovVarAndH(offset, 0.01f, pred_level, innov_var, H);
	EXPECT_NEAR(pred_level, 1.9f, 1e-5f);

	const Quatf q0(Eulerf(0.4f, -0.3f, 1.2f));
	_ekf.setAttitude(q0);
	_ekf.computeGnssYawPredInnovVarAndH(offset, 0.01f, pred0, innov_var, H);

	for (unsigned i = 0; i < 3; i++) {
		Vector3f delta{};
		delta(i) = 1e-3f;
		_ekf.setAttitude(Quatf(matrix::AxisAnglef(delta)) * q0);
		float pred = 0.f;
		Ekf::VectorState H_unused;
		_ekf.computeGnssYawPredInnovVarAndH(offset, 0.01f, pred, innov_var, H_unused);
		EXPECT_NEAR(H(i), matrix::wrap_pi(pred - pred0) / 1e-3f, 2e-3f) << i;
	}
}

TEST_F(GnssYawTest, HeadingIsAlignedAndHeldByTheAntennaBaselineAlone)
{
	run(13.f);
	const filter_control_status_u &cs = _ekf.control_status();
	ASSERT_TRUE(cs.flags.gnss_yaw);
	EXPECT_TRUE(cs.flags.yaw_align);
	EXPECT_TRUE(cs.flags.gnss_pos);
	EXPECT_FALSE(cs.flags.mag_hdg);
	EXPECT_LT(yawError(), 2.f * kDegToRad);
	// a 0.05 rad accuracy is raised to the 0.1 rad floor
	EXPECT_FLOAT_EQ(_ekf._aid_src_gnss_yaw.observation_variance, 0.01f);
	EXPECT_TRUE(_ekf._aid_src_gnss_yaw.fused);

	// a small heading error of the receiver is followed, not reset to
	_yaw_error = 3.f * kDegToRad;
	run(20.f);
	EXPECT_TRUE(cs.flags.gnss_yaw);
	EXPECT_NEAR(matrix::wrap_pi(math::Utilities::getEulerYaw(_ekf.state().quat_nominal) - _yaw), _yaw_error,
		    1.f * kDegToRad);
}

// On the ground a GNSS heading whose filtered test ratio exceeds 0.2 after more than 1 s without fusion makes the
// heading gyro bias uncertain again (EKF2_GBIAS_INIT^2) before it is fused.
TEST(GnssYawBias, AnInconsistentHeadingOnTheGroundResetsTheHeadingGyroBiasVariance)
{
	struct Case {
		float ratio_filtered;
		bool in_air;
		uint64_t since_fuse_us;
		bool reset;
	};
	const Case cases[] = {{0.21f, false, 1010000, true}, {-0.21f, false, 1010000, true}, {0.19f, false, 1010000, false},
		{0.21f, true, 1010000, false}, {0.21f, false, 990000, false}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf.initialiseCovariance();
		ekf._control_status.flags.heading_observable = true;
		ekf._control_status.flags.in_air = c.in_air;
		ekf._time_delayed_us = 10000000;
		ekf.P(11, 11) = 1e-6f;
		estimator_aid_source1d_s &rec = ekf._aid_src_gnss_yaw;
		rec.observation_variance = 0.01f;
		rec.innovation_variance = 0.02f;
		rec.test_ratio_filtered = c.ratio_filtered;
		rec.time_last_fuse = ekf._time_delayed_us - c.since_fuse_us;
		ekf.fuseGnssYaw(0.f);
		EXPECT_EQ(ekf.P(11, 11) > 0.005f, c.reset) << c.ratio_filtered << " " << c.in_air << " " << c.since_fuse_us;
	}
}

TEST_F(GnssYawTest, AnIntermittentReceiverNeverStartsHeadingFusion)
{
	_ekf._params.min_health_time_us = 1000000;
	_gnss_interval_us = 1200000;
	run(30.f);
	EXPECT_TRUE(_ekf.gnss_checks().passed());
	EXPECT_FALSE(_ekf.control_status().flags.gnss_yaw);
	EXPECT_FALSE(_ekf.control_status().flags.yaw_align);
}

TEST_F(GnssYawTest, ASteepBaselineDoesNotResetTheYaw)
{
	// pitched up 70 degrees: a baseline along the nose is 70 degrees from horizontal
	_ekf.setAttitude(Quatf(Eulerf(0.f, 70.f * kDegToRad, 0.3f)));
	EXPECT_FALSE(_ekf.resetYawToGnss(1.f, 0.f));
	EXPECT_NEAR(math::Utilities::getEulerYaw(_ekf.state().quat_nominal), 0.3f, 1e-4f);

	// the same attitude with the baseline across the vehicle stays level
	EXPECT_TRUE(_ekf.resetYawToGnss(1.f, 90.f * kDegToRad));
	EXPECT_NEAR(math::Utilities::getEulerYaw(_ekf.state().quat_nominal), 1.f, 1e-4f);
}

} // namespace
