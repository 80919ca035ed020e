/*
 * Corrects a scalar pressure by subtraction alone. It builds on the slot base instead of the
 * 3-axis one, so it brings its own Reset, load and thermal update, which set_device_id runs in
 * that order.
 */
#pragma once
// Calibration of one barometer: slot, priority, pressure offset, thermal offset.

#include "CalibrationBase.hpp"

namespace calibration
{

class Barometer : public CalibrationSlot<Barometer>
{
public:
	static constexpr const char *SensorString() { return "BARO"; }

	Barometer() { Reset(); }
	explicit Barometer(uint32_t device_id)
	{
		Reset();
		set_device_id(device_id);
	}

	bool set_offset(float offset);

	float offset() const { return _offset; }
	float thermal_offset() const { return _thermal_offset; }

	// A reading of 1000 with thermal offset 2 and offset 3 gives 995.
	float Correct(float data) const { return data - _thermal_offset - _offset; }

	void Reset();
	bool ParametersLoad();
	bool ParametersSave(int desired_calibration_index = -1, bool force = false);
	void SensorCorrectionsUpdate(bool force = false);
	void PrintStatus() const;

private:
	float _offset{0.f};
	float _thermal_offset{0.f};
};

} // namespace calibration
