/*
 * Integrates raw IMU samples until they span roughly the filter period, carrying rotation as a
 * quaternion and velocity in the body frame of the newest sample. The caller reads the result once
 * update() returns true and must then call reset(), which clears the sums and recomputes the
 * thresholds from the averaged raw period.
 */
#include "imu_down_sampler.h"

#include <cmath>

using matrix::AxisAnglef;
using matrix::Dcmf;
using matrix::Quatf;

ImuDownSampler::ImuDownSampler(int32_t &target_dt_us) : _target_dt_us(target_dt_us)
{
	reset();
}

void ImuDownSampler::reset()
{
	_imu_down_sampled = {};
	_delta_angle_accumulated.setIdentity();
	_accumulated_samples = 0;

	const int32_t target_dt_us = matrix::constrain(_target_dt_us, static_cast<int32_t>(1000), static_cast<int32_t>(100000));
	// With a 3 ms average and a 10 ms target, 3.33 rounds to 3 samples, giving a 9 ms target and a
	// 6 ms minimum.
	const long required = lroundf(static_cast<float>(target_dt_us) * 1e-6f / _delta_ang_dt_avg);
	_required_samples = (required > 1) ? static_cast<int>(required) : 1;
	_target_dt_s = _delta_ang_dt_avg * static_cast<float>(_required_samples);
	_min_dt_s = matrix::fmax(_delta_ang_dt_avg * static_cast<float>(_required_samples - 1), _delta_ang_dt_avg * 0.5f);
}

[[gnu::flatten]] bool ImuDownSampler::update(const estimator::imuSample &imu_sample_new)
{
	_delta_ang_dt_avg = 0.9f * _delta_ang_dt_avg + 0.1f * imu_sample_new.delta_ang_dt;

	_imu_down_sampled.time_us = imu_sample_new.time_us;
	_imu_down_sampled.delta_ang_dt += imu_sample_new.delta_ang_dt;
	_imu_down_sampled.delta_vel_dt += imu_sample_new.delta_vel_dt;

	for (int i = 0; i < 3; i++) {
		_imu_down_sampled.delta_vel_clipping[i] |= imu_sample_new.delta_vel_clipping[i];
	}

	const Quatf delta_q{AxisAnglef(imu_sample_new.delta_ang)};
	_delta_angle_accumulated = _delta_angle_accumulated * delta_q;
	_delta_angle_accumulated.normalize();

	// rotate the accumulated velocity into the new frame, then add the new increment with the trapezoidal
	// frame correction
	const Dcmf delta_R(delta_q.inversed());
	_imu_down_sampled.delta_vel = delta_R * _imu_down_sampled.delta_vel;
	_imu_down_sampled.delta_vel += (imu_sample_new.delta_vel + delta_R * imu_sample_new.delta_vel) * 0.5f;

	_accumulated_samples++;

	// The second condition ends the interval on time alone, so long or missing raw samples cannot
	// stretch it until the count is reached.
	if ((_accumulated_samples >= _required_samples && _imu_down_sampled.delta_ang_dt > _min_dt_s)
	    || (_imu_down_sampled.delta_ang_dt > _target_dt_s)) {

		_imu_down_sampled.delta_ang = AxisAnglef(_delta_angle_accumulated);
		return true;
	}

	return false;
}
