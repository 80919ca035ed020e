/*
 * Keeps the scalar offset of a barometer in step with its parameter slot and with the thermal
 * corrections topic. The slot base picks the slot and calls Reset, ParametersLoad and
 * SensorCorrectionsUpdate when the device changes.
 */
#include "Barometer.hpp"

#include <math.h>
#include <kav_platform_common/log.h>

namespace calibration
{

bool Barometer::set_offset(float offset)
{
	// Infinity passes the threshold test and needs the isfinite check. A failed parameter read
	// gives NaN, which is refused, so the previous offset stays.
	if (fabsf(_offset - offset) > 0.01f && isfinite(offset)) {
		_offset = offset;
		_calibration_count++;
		return true;
	}

	return false;
}

void Barometer::Reset()
{
	_offset = 0.f;
	_thermal_offset = 0.f;
	// Picks the default priority from _external, so set_device_id stores that flag before it calls
	// Reset.
	ResetSlot();
}

bool Barometer::ParametersLoad()
{
	if (_calibration_index < 0 || _calibration_index >= kMaxCalibrations) {
		return false;
	}

	const uint8_t slot = uint8_t(_calibration_index);
	_priority = LoadPriority(SensorString(), slot, _device_id, _external);
	set_offset(GetCalibrationParamFloat(SensorString(), "OFF", slot));
	return true;
}

bool Barometer::ParametersSave(int desired_calibration_index, bool force)
{
	const int8_t slot = ChooseSaveSlot(desired_calibration_index, force);

	if (slot < 0) {
		return false;
	}

	bool ok = SetCalibrationParamInt32(SensorString(), "ID", uint8_t(slot), int32_t(_device_id));
	// The &= form still writes the remaining parameters after one has failed, and the result
	// reports the failure.
	ok &= SetCalibrationParamInt32(SensorString(), "PRIO", uint8_t(slot), _priority);
	ok &= SetCalibrationParamFloat(SensorString(), "OFF", uint8_t(slot), _offset);
	return ok;
}

void Barometer::SensorCorrectionsUpdate(bool force)
{
	if (_device_id == 0 || !(force || _sensor_correction_sub.updated())) {
		return;
	}

	sensor_correction_s c{};
	// Cleared before the copy, so a failed copy or a device absent from the topic ends with no
	// thermal correction.
	_thermal_offset = 0.f;

	if (_sensor_correction_sub.copy(&c)) {
		const float offsets[4] {c.baro_offset_0, c.baro_offset_1, c.baro_offset_2, c.baro_offset_3};

		for (int i = 0; i < kMaxCalibrations; ++i) {
			if (c.baro_device_ids[i] == _device_id) {
				_thermal_offset = offsets[i];
				break;
			}
		}
	}
}

void Barometer::PrintStatus() const
{
	KAV_INFO_RAW(_external ? "%s %lu EN: %d, offset: %05.3f, Ext\n" : "%s %lu EN: %d, offset: %05.3f, Internal\n",
	       SensorString(), (unsigned long)_device_id, enabled() ? 1 : 0, double(_offset));

	if (fabsf(_thermal_offset) > 0.f) {
		KAV_INFO_RAW("%s %lu temperature offset: %.4f\n", SensorString(), (unsigned long)_device_id,
		       double(_thermal_offset));
	}
}

} // namespace calibration
