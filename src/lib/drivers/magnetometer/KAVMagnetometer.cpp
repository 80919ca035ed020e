/*
 * Each update turns one raw reading into a complete sensor_mag report: rotate, scale, attach the
 * stored temperature, error count and device id, then publish.
 */
#include "KAVMagnetometer.hpp"

KAVMagnetometer::KAVMagnetometer(uint32_t device_id, enum Rotation rotation)
	: _device_id(device_id), _rotation(rotation)
{
}

int KAVMagnetometer::update(const hrt_abstime &timestamp_sample, float x, float y, float z)
{
	rotate_3f(_rotation, x, y, z);
	sensor_mag_s report{};
	report.timestamp_sample = timestamp_sample;
	report.device_id = _device_id;
	report.x = x * _scale;
	report.y = y * _scale;
	report.z = z * _scale;
	report.temperature = _temperature;
	report.error_count = _error_count;
	// Taken last, so it marks publication, while timestamp_sample keeps the caller's measurement
	// time.
	report.timestamp = hrt_absolute_time();
	return _sensor_pub.publish(report) ? 0 : -1;
}
