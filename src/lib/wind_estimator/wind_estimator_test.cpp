// WindEstimator: circles at 20 m/s true airspeed in 5 m/s of wind with a sensor reading 1.1 times the
// true airspeed, the attitude and ground velocity computed with Eigen; gates, spacing and scale limits.

#include <gtest/gtest.h>

#include "WindEstimator.hpp"

#include <Eigen/Geometry>

#include <cmath>

namespace
{

matrix::Quatf to_quat(const Eigen::Quaterniond &q)
{
	return matrix::Quatf{float(q.w()), float(q.x()), float(q.y()), float(q.z())};
}

TEST(WindEstimator, CirclesInWindGiveWindAndScale)
{
	const Eigen::Vector2d wind{3.0, -4.0};   // 5 m/s
	const double tas = 20.0, scale = 1.1, turn_rate = 0.1, g = 9.80665;
	const double bank = std::atan(tas * turn_rate / g);
	WindEstimator estimator;
	estimator.set_wind_process_noise_spectral_density(0.01f);
	estimator.set_tas_noise(1.96f);

	for (uint64_t t = 1000000; t < 601000000; t += 100000) {
		const double heading = turn_rate * double(t) * 1e-6;
		const Eigen::Quaterniond q = Eigen::AngleAxisd(heading, Eigen::Vector3d::UnitZ())
					     * Eigen::AngleAxisd(bank, Eigen::Vector3d::UnitX());
		// no sideslip: the air-relative velocity is along the nose
		const Eigen::Vector3d air = q * Eigen::Vector3d{tas, 0.0, 0.0};
		const matrix::Vector3f ground{float(air.x() + wind.x()), float(air.y() + wind.y()), float(air.z())};
		estimator.update(t);
		estimator.fuse_airspeed(t, float(scale * tas), ground, 0.1f, to_quat(q));
		estimator.fuse_beta(t, ground, 0.1f, to_quat(q));

		if (t > 300000000) {   // after five minutes of circles
			ASSERT_TRUE(estimator.is_estimate_valid());
			ASSERT_NEAR(estimator.get_wind()(0), wind.x(), 0.5) << t;
			ASSERT_NEAR(estimator.get_wind()(1), wind.y(), 0.5) << t;
			ASSERT_NEAR(estimator.get_tas_scale(), scale, 0.02 * scale) << t;
		}
	}
}

TEST(WindEstimator, SpacingGateAndScaleLimits)
{
	WindEstimator estimator;
	const matrix::Quatf level{1.f, 0.f, 0.f, 0.f};
	const matrix::Vector3f ground{20.f, 0.f, 0.f};
	estimator.fuse_airspeed(1000000, 20.f, ground, 0.1f, level);   // initialises
	ASSERT_TRUE(estimator.is_estimate_valid());
	EXPECT_TRUE(estimator.reset_happened());
	EXPECT_NEAR(estimator.get_wind()(0), 0.f, 1e-5f);

	estimator.fuse_airspeed(1200000, 20.5f, ground, 0.1f, level);
	const float innov = estimator.get_tas_innov();
	EXPECT_NEAR(innov, 0.5f, 1e-4f);
	estimator.fuse_airspeed(1250000, 30.f, ground, 0.1f, level);   // 50 ms later: ignored
	EXPECT_FLOAT_EQ(estimator.get_tas_innov(), innov);

	// 4-sigma gate: an innovation beyond it leaves the state unchanged
	const matrix::Vector2f wind = estimator.get_wind();
	estimator.fuse_airspeed(1400000, 40.f, ground, 0.1f, level);
	EXPECT_GT(estimator.get_tas_innov() * estimator.get_tas_innov(), 16.f * estimator.get_tas_innov_var());
	EXPECT_FLOAT_EQ(estimator.get_wind()(0), wind(0));

	estimator.set_scale_init(0.05f);
	estimator.reset_scale_to_init();
	EXPECT_FLOAT_EQ(estimator.get_tas_scale(), 10.f);
	EXPECT_FLOAT_EQ(estimator.get_tas_scale_var(), 0.f);
}

TEST(WindEstimator, SideslipAloneStartsFromNoWind)
{
	WindEstimator estimator;
	const matrix::Quatf level{1.f, 0.f, 0.f, 0.f};
	estimator.fuse_beta(1000000, matrix::Vector3f{15.f, 2.f, 0.f}, 0.1f, level);
	ASSERT_TRUE(estimator.is_estimate_valid());
	EXPECT_FLOAT_EQ(estimator.get_wind()(0), 0.f);
	EXPECT_FLOAT_EQ(estimator.get_wind_var()(0), 6.25f);
	EXPECT_FLOAT_EQ(estimator.get_tas_scale(), 1.f);
}

} // namespace
