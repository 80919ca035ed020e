// Accumulates raw IMU samples into samples of the filter period.
#pragma once

#include <cstdint>

#include "common.h"

class ImuDownSampler
{
public:
	explicit ImuDownSampler(int32_t &target_dt_us);

	// Adds a raw sample; true when a down-sampled sample is complete.
	bool update(const estimator::imuSample &imu_sample_new);

	const estimator::imuSample &getDownSampledImu() const { return _imu_down_sampled; }

	void reset();

	int getRequiredSamples() const { return _required_samples; }
	float getTargetDt() const { return _target_dt_s; }

private:
	estimator::imuSample _imu_down_sampled{};
	matrix::Quatf _delta_angle_accumulated{};
	int _accumulated_samples{0};
	int _required_samples{1};

	int32_t &_target_dt_us;

	float _target_dt_s{0.01f};
	float _min_dt_s{0.005f};
	float _delta_ang_dt_avg{0.005f};
};
