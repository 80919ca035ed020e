#pragma once
// The common publisher of the accelerometer and the gyroscope: rotation into the board frame,
// scaling, clip counting, FIFO batches with their trapezoid block mean.

#include <conversion/rotation.h>
#include <drivers/drv_hrt.h>
#include <lib/parameters/param.h>

#include "SensorPublication.hpp"
#include "fifo_batch_sums.hpp"

#include <errno.h>
#include <math.h>
#include <stdint.h>

namespace kav_sensors
{

template<typename SensorT, typename FifoT>
class InertialPublisher
{
public:
	static constexpr int kFifoMaxSamples = sizeof(FifoT::x) / sizeof(FifoT::x[0]);

	InertialPublisher(uint32_t device_id, enum Rotation rotation, const orb_metadata *sensor_meta,
			  const orb_metadata *fifo_meta, float range)
		: _sensor_pub(sensor_meta), _sensor_fifo_pub(fifo_meta), _device_id(device_id), _rotation(rotation),
		  _range(range), _clip_limit(range)
	{
		param_t h = param_find("IMU_GYRO_RATEMAX");

		if (h != PARAM_INVALID) {
			param_get(h, &_imu_gyro_rate_max);
		}

		_sensor_pub.advertise();   // the instance is fixed from construction
	}

	InertialPublisher(const InertialPublisher &) = delete;
	InertialPublisher &operator=(const InertialPublisher &) = delete;

	uint32_t get_device_id() const { return _device_id; }
	int32_t get_max_rate_hz() const { return _imu_gyro_rate_max; }
	int get_instance() const { return _sensor_pub.get_instance(); }

	void set_device_id(uint32_t device_id) { _device_id = device_id; }
	void set_device_type(uint8_t devtype) { _device_id = (_device_id & ~0x00ff0000u) | (uint32_t(devtype) << 16); }
	void set_error_count(uint32_t error_count) { _error_count = error_count; }
	void set_temperature(float temperature) { _temperature = temperature; }

	void set_range(float range)
	{
		_range = range;
		update_clip_limit();
	}

	void set_scale(float scale)
	{
		if (fabsf(scale - _scale) > 1.1920929e-7f) {
			// the remembered sample keeps its physical value
			for (int i = 0; i < 3; i++) {
				_last_sample[i] = saturate(lroundf(_scale / scale * float(_last_sample[i])));
			}

			_scale = scale;
			update_clip_limit();
		}
	}

	// One raw sample in sensor axes and counts.
	int update(const hrt_abstime &timestamp_sample, float x, float y, float z)
	{
		rotate_3f(_rotation, x, y, z);

		SensorT report{};
		report.timestamp_sample = timestamp_sample;
		report.device_id = _device_id;
		report.x = x * _scale;
		report.y = y * _scale;
		report.z = z * _scale;
		report.temperature = _temperature;
		report.error_count = _error_count;
		report.clip_counter[0] = fabsf(x) >= _clip_limit;
		report.clip_counter[1] = fabsf(y) >= _clip_limit;
		report.clip_counter[2] = fabsf(z) >= _clip_limit;
		report.samples = 1;
		report.timestamp = hrt_absolute_time();
		return _sensor_pub.publish(report) ? 0 : -1;
	}

	// A batch in sensor axes; rotated in place, then published as is and as its block mean.
	int updateFIFO(FifoT &sample)
	{
		const int n = sample.samples;

		if (n < 1 || n > kFifoMaxSamples) {
			return -EINVAL;
		}

		for (int i = 0; i < n; i++) {
			rotate_3i(_rotation, sample.x[i], sample.y[i], sample.z[i]);
		}

		// both records are stamped with the one publication time
		const hrt_abstime now = hrt_absolute_time();
		sample.device_id = _device_id;
		sample.scale = _scale;
		sample.timestamp = now;
		_sensor_fifo_pub.publish(sample);

		// per axis the sum of all samples but the last, and the clipped ones
		const FifoBatchSums sums = fifo_batch_sums(sample.x, sample.y, sample.z, n);
		const int32_t (&sum)[3] = sums.sum;
		const uint8_t (&clips)[3] = sums.clips;

		SensorT report{};
		report.timestamp_sample = sample.timestamp_sample;
		report.device_id = _device_id;
		report.x = block_mean(sum[0], sample.x[n - 1], n, 0);
		report.y = block_mean(sum[1], sample.y[n - 1], n, 1);
		report.z = block_mean(sum[2], sample.z[n - 1], n, 2);
		report.temperature = _temperature;
		report.error_count = _error_count;
		report.clip_counter[0] = clips[0];
		report.clip_counter[1] = clips[1];
		report.clip_counter[2] = clips[2];
		report.samples = uint8_t(n);
		report.timestamp = now;

		_last_sample[0] = sample.x[n - 1];
		_last_sample[1] = sample.y[n - 1];
		_last_sample[2] = sample.z[n - 1];

		return _sensor_pub.publish(report) ? 0 : -1;
	}

private:
	void update_clip_limit() { _clip_limit = fabsf(_range / _scale * 0.999f); }

	static int16_t saturate(long v) { return int16_t(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v)); }

	// Trapezoid over the n intervals from the sum of samples 0..n-2 and the last one, the previous batch's last
	// sample standing in as sample -1.
	float block_mean(int32_t sum, int16_t last, int n, int axis) const
	{
		const float total = 0.5f * float(_last_sample[axis]) + float(sum) + 0.5f * float(last);
		return total * (_scale / float(n));
	}

	SensorPublication<vIDI::PublicationMulti<SensorT>> _sensor_pub;
	SensorPublication<vIDI::PublicationMulti<FifoT>> _sensor_fifo_pub;
	uint32_t _device_id;
	const enum Rotation _rotation;
	int32_t _imu_gyro_rate_max{0};
	float _range;
	float _scale{1.f};
	float _temperature{NAN};
	float _clip_limit;
	uint32_t _error_count{0};
	int16_t _last_sample[3] {};
};

} // namespace kav_sensors
