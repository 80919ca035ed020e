#pragma once
// Calibration of one gyroscope: slot, priority, rotation, offsets, thermal offset.

#include "CalibrationBase.hpp"

namespace calibration
{

class Gyroscope : public CalibrationBase<Gyroscope>
{
public:
	static constexpr const char *SensorString() { return "GYRO"; }

	Gyroscope() { Reset(); }
	explicit Gyroscope(uint32_t device_id)
	{
		Reset();
		set_device_id(device_id);
	}

	// A bound device's first load always counts as one change.
	bool set_offset(const matrix::Vector3f &offset) { return set_offset_checked(offset, 1e-4f, true); }

	// R * (x - thermal - offset)
	matrix::Vector3f Correct(const matrix::Vector3f &data) const
	{
		return _rotation * (data - _thermal_offset - _offset);
	}

	// The inverse of Correct: R^T * y + thermal + offset
	matrix::Vector3f Uncorrect(const matrix::Vector3f &data) const
	{
		return _rotation.transpose() * data + _thermal_offset + _offset;
	}

	matrix::Vector3f BiasCorrectedSensorOffset(const matrix::Vector3f &bias) const
	{
		return _offset + _rotation.transpose() * bias;
	}

	void PrintStatus() const;

private:
	friend class CalibrationBase<Gyroscope>;

	void ResetValues() { _thermal_offset.setZero(); }
	void LoadValues(uint8_t slot) { set_offset(GetCalibrationParamsVector3f(SensorString(), "OFF", slot)); }
	bool SaveValues(uint8_t) { return true; }
	static matrix::Vector3f ThermalOffsetOf(const sensor_correction_s &c, uint32_t device_id);
};

} // namespace calibration
