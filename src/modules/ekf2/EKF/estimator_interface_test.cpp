#include <gtest/gtest.h>

#include "ekf_test_helpers.h"

using matrix::Quatf;
using matrix::Vector3f;

namespace
{

TEST(EstimatorInterface, BufferLengthsFollowDelayAndPeriod)
{
	struct Case {
		float delay_ms;
		uint8_t imu;
		uint8_t obs;
	};
	// the IMU length rounds up (104 ms: 11), the observation length rounds half away from zero (1.5 x 3.3 = 4.95: 5;
	// 1.5 x 4.9 = 7.35: 7), capped at the IMU length
	const Case cases[] = {{200.f, 20, 20}, {110.f, 11, 11}, {10.f, 2, 2}, {0.f, 2, 0}, {1000.f, 100, 100},
		{104.f, 11, 11}, {33.f, 4, 4}, {49.f, 5, 5}, {3.f, 2, 0}, {4.f, 2, 1}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf.getParamHandle()->ekf2_delay_max = c.delay_ms;
		ASSERT_TRUE(ekf.init(1000));
		EXPECT_EQ(ekf.imu_buffer_length(), c.imu) << c.delay_ms;
		EXPECT_EQ(ekf.obs_buffer_length(), c.obs) << c.delay_ms;
	}

	// lengths above 255 are limited
	EkfTestable ekf;
	ekf.getParamHandle()->ekf2_delay_max = 1000.f;
	ekf.getParamHandle()->ekf2_predict_us = 1000;
	ASSERT_TRUE(ekf.init(1000));
	EXPECT_EQ(ekf.imu_buffer_length(), 255);
}

class IntakeTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf.getParamHandle()->ekf2_delay_max = 200.f;
		_ekf.getParamHandle()->ekf2_mag_delay = 20.f;

		// 1 s of IMU data fills the IMU buffer
		ImuSimulator sim(Quatf{}, Vector3f{}, 0.005f);

		for (int i = 0; i < 200; i++) {
			_ekf.setIMUData(sim.next());
			_ekf.update();
		}
	}

	EkfTestable _ekf;
};

TEST_F(IntakeTest, ObservationsAreStoredAtTheirTimeOfValidity)
{
	ASSERT_NEAR(_ekf.dt_ekf_avg(), 0.01f, 1e-4f);
	// the IMU buffer spans 190 ms: 19 intervals over 19 observation intervals
	EXPECT_EQ(_ekf.min_obs_interval_us(), 10000u);

	estimator::magSample mag{};
	mag.time_us = 1000000;
	_ekf.setMagData(mag);
	ASSERT_NE(_ekf._mag_buffer, nullptr);
	// minus the 20 ms delay and half a filter period
	const uint64_t stored = _ekf._mag_buffer->get_newest().time_us;
	EXPECT_NEAR(static_cast<double>(stored), 975000.0, 10.0);

	// a sample going back in time or closer than the minimum interval is dropped
	mag.time_us = 999000;
	_ekf.setMagData(mag);
	EXPECT_EQ(_ekf._mag_buffer->get_newest().time_us, stored);
	mag.time_us = 1005000;
	_ekf.setMagData(mag);
	EXPECT_EQ(_ekf._mag_buffer->get_newest().time_us, stored);
	mag.time_us = 1010000;
	_ekf.setMagData(mag);
	EXPECT_GT(_ekf._mag_buffer->get_newest().time_us, stored);
}

TEST_F(IntakeTest, DelayedTimeIsTheOldestImuSample)
{
	EXPECT_EQ(_ekf._time_delayed_us, _ekf._imu_buffer.get_oldest().time_us);
	EXPECT_EQ(_ekf._time_latest_us - _ekf._time_delayed_us, 190000u);
}

} // namespace
