/*
 * Supplies the accelerometer steps that the shared base calls while it loads, saves and refreshes
 * thermal offsets, and the thermal lookup and status print of the gyroscope. Both sensors pass
 * their own topic fields and values to common helpers.
 */
#include "Accelerometer.hpp"
#include "Gyroscope.hpp"

namespace calibration
{

bool Accelerometer::set_scale(const matrix::Vector3f &scale)
{
	// One bad axis refuses the whole vector and keeps the current scales. A failed parameter read
	// arrives here as 0 and is refused too, which keeps the division in BiasCorrectedSensorOffset
	// defined.
	if (scale.isAllFinite() && scale(0) > 0.f && scale(1) > 0.f && scale(2) > 0.f) {
		_calibration_count += (_scale - scale).norm_squared() > 0.f ? 1 : 0;   // every change counts, however small
		_scale = scale;
		return true;
	}

	return false;
}

// Takes a bias seen in corrected data back to the raw sensor axes, undoing rotation first and
// scale second. Without rotation, a bias of 0.2 at scale 2 adds 0.1 to the offset.
matrix::Vector3f Accelerometer::BiasCorrectedSensorOffset(const matrix::Vector3f &bias) const
{
	const matrix::Vector3f b = _rotation.transpose() * bias;
	return _offset + matrix::Vector3f{b(0) / _scale(0), b(1) / _scale(1), b(2) / _scale(2)};
}

void Accelerometer::LoadValues(uint8_t slot)
{
	set_offset(GetCalibrationParamsVector3f(SensorString(), "OFF", slot));
	set_scale(GetCalibrationParamsVector3f(SensorString(), "SCALE", slot));
}

bool Accelerometer::SaveValues(uint8_t slot)
{
	// The base's ParametersSave writes the ID, priority, offset and rotation itself.
	return SetCalibrationParamsVector3f(SensorString(), "SCALE", slot, _scale);
}

matrix::Vector3f Accelerometer::ThermalOffsetOf(const sensor_correction_s &c, uint32_t device_id)
{
	const float *const offsets[4] {c.accel_offset_0, c.accel_offset_1, c.accel_offset_2, c.accel_offset_3};
	return ThermalOffset(c.accel_device_ids, offsets, device_id);
}

void Accelerometer::PrintStatus() const
{
	PrintCalibrationStatus(SensorString(), _device_id, enabled(), _offset, &_scale, _external, int(_rotation_enum),
			       &_thermal_offset);
}

matrix::Vector3f Gyroscope::ThermalOffsetOf(const sensor_correction_s &c, uint32_t device_id)
{
	const float *const offsets[4] {c.gyro_offset_0, c.gyro_offset_1, c.gyro_offset_2, c.gyro_offset_3};
	return ThermalOffset(c.gyro_device_ids, offsets, device_id);
}

void Gyroscope::PrintStatus() const
{
	PrintCalibrationStatus(SensorString(), _device_id, enabled(), _offset, nullptr, _external, int(_rotation_enum),
			       &_thermal_offset);
}

} // namespace calibration
