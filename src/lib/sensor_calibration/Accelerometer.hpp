/*
 * Corrects raw samples by removing the thermal and stored offsets, scaling each axis and rotating
 * the result. Setting a new device id makes the base reset everything, load the matching slot
 * through the private hooks, and then fetch the thermal offset.
 */
#pragma once
// Calibration of one accelerometer: slot, priority, rotation, offsets, scales, thermal offset.

#include "CalibrationBase.hpp"

namespace calibration
{

class Accelerometer : public CalibrationBase<Accelerometer>
{
public:
	static constexpr const char *SensorString() { return "ACC"; }

	Accelerometer() { Reset(); }
	explicit Accelerometer(uint32_t device_id)
	{
		Reset();
		set_device_id(device_id);
	}

	// The threshold applies to the squared distance, so the offset has to move by more than 0.01
	// to be stored and counted.
	bool set_offset(const matrix::Vector3f &offset) { return set_offset_checked(offset, 1e-4f, false); }
	bool set_scale(const matrix::Vector3f &scale);
	const matrix::Vector3f &scale() const { return _scale; }

	// R * ((x - thermal - offset) o scale)
	matrix::Vector3f Correct(const matrix::Vector3f &data) const
	{
		return _rotation * (data - _thermal_offset - _offset).emult(_scale);
	}

	// offset + (R^T * bias) / scale
	matrix::Vector3f BiasCorrectedSensorOffset(const matrix::Vector3f &bias) const;

	void PrintStatus() const;

private:
	// Lets the base reach the private hooks through self() and D.
	friend class CalibrationBase<Accelerometer>;

	void ResetValues()
	{
		_scale = matrix::Vector3f{1.f, 1.f, 1.f};
		_thermal_offset.setZero();
	}
	void LoadValues(uint8_t slot);
	bool SaveValues(uint8_t slot);
	static matrix::Vector3f ThermalOffsetOf(const sensor_correction_s &c, uint32_t device_id);

	matrix::Vector3f _scale{1.f, 1.f, 1.f};
};

} // namespace calibration
