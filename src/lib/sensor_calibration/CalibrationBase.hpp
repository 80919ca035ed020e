#pragma once
// What the accelerometer, gyroscope and magnetometer calibrations share: the device and its slot,
// priority, mounting rotation, 3-axis offset and thermal offset. D supplies SensorString(),
// ResetValues(), LoadValues(slot), SaveValues(slot) and ThermalOffsetOf(sensor_correction).

#include "Utilities.hpp"

#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_correction.h>

namespace calibration
{

// The device, its slot, priority and change counter of any calibration. D supplies Reset() and
// ParametersLoad().
template<typename D>
class CalibrationSlot
{
public:
	void set_device_id(uint32_t device_id)
	{
		// whether a device is external is fixed by its id (the board's bus tables)
		if (_device_id_checked && device_id == _device_id) {
			return;
		}

		const bool external = DeviceExternal(device_id);

		if (_device_id != device_id || _external != external) {
			_device_id = device_id;
			_external = external;
			self().Reset();
			ParametersUpdate();
			self().SensorCorrectionsUpdate(true);
		}

		_device_id_checked = true;
	}

	bool set_calibration_index(int index)
	{
		if (index >= 0 && index < kMaxCalibrations) {
			_calibration_index = int8_t(index);
			return true;
		}

		return false;
	}

	uint32_t device_id() const { return _device_id; }
	int8_t calibration_index() const { return _calibration_index; }
	uint8_t calibration_count() const { return _calibration_count; }
	int32_t priority() const { return _priority; }
	bool enabled() const { return _priority > 0; }
	bool calibrated() const { return _device_id != 0 && _calibration_index >= 0; }
	bool external() const { return _external; }

	void ParametersUpdate()
	{
		if (_device_id == 0) {
			return;
		}

		_calibration_index = FindCurrentCalibrationIndex(D::SensorString(), _device_id);

		if (_calibration_index < 0) {
			self().Reset();

		} else {
			self().ParametersLoad();
		}
	}

protected:
	CalibrationSlot() = default;

	D &self() { return static_cast<D &>(*this); }

	// Clears slot, priority default and counter.
	void ResetSlot()
	{
		_priority = _external ? kDefaultPriorityExternal : kDefaultPriorityInternal;
		_calibration_index = -1;
		_calibration_count = 0;
	}

	// The slot a save writes to, or -1; stored as the current slot.
	int8_t ChooseSaveSlot(int desired_calibration_index, bool force)
	{
		const int8_t slot = SaveSlot(D::SensorString(), _device_id, _calibration_index, desired_calibration_index,
					     force);

		if (slot >= 0) {
			_calibration_index = slot;
		}

		return slot;
	}

	vIDI::Subscription _sensor_correction_sub{ORB_ID(sensor_correction)};
	int8_t _calibration_index{-1};
	uint32_t _device_id{0};
	int32_t _priority{-1};
	bool _external{false};
	bool _device_id_checked{false};   // _external was worked out for _device_id
	uint8_t _calibration_count{0};
};

template<typename D>
class CalibrationBase : public CalibrationSlot<D>
{
	using Slot = CalibrationSlot<D>;

public:
	void set_rotation(enum Rotation rotation)
	{
		_rotation_enum = rotation;
		_rotation = SensorRotationMatrix(rotation);
	}

	const matrix::Vector3f &offset() const { return _offset; }
	const matrix::Dcmf &rotation() const { return _rotation; }
	enum Rotation rotation_enum() const { return _rotation_enum; }
	const matrix::Vector3f &thermal_offset() const { return _thermal_offset; }

	// Internal defaults: board rotation (none when external), priority 50/75, no slot, no change.
	void Reset()
	{
		set_rotation(_external ? ROTATION_NONE : GetBoardRotation());
		_offset.setZero();
		self().ResetValues();
		this->ResetSlot();
	}

	bool ParametersLoad()
	{
		if (_calibration_index < 0 || _calibration_index >= kMaxCalibrations) {
			return false;
		}

		const uint8_t slot = uint8_t(_calibration_index);
		self().LoadRotation(slot);
		_priority = LoadPriority(D::SensorString(), slot, _device_id, _external);
		self().LoadValues(slot);
		return true;
	}

	bool ParametersSave(int desired_calibration_index = -1, bool force = false)
	{
		const int8_t slot = this->ChooseSaveSlot(desired_calibration_index, force);

		if (slot < 0) {
			return false;
		}

		const uint8_t s = uint8_t(slot);
		bool ok = SetCalibrationParamInt32(D::SensorString(), "ID", s, int32_t(_device_id));
		ok &= SetCalibrationParamInt32(D::SensorString(), "PRIO", s, _priority);
		ok &= SetCalibrationParamsVector3f(D::SensorString(), "OFF", s, _offset);
		ok &= self().SaveValues(s);
		ok &= SetCalibrationParamInt32(D::SensorString(), "ROT", s, _external ? int32_t(_rotation_enum) : -1);
		return ok;
	}

	void SensorCorrectionsUpdate(bool force = false)
	{
		if (_device_id == 0 || !(force || _sensor_correction_sub.updated())) {
			return;
		}

		sensor_correction_s corrections{};

		if (_sensor_correction_sub.copy(&corrections)) {
			_thermal_offset = D::ThermalOffsetOf(corrections, _device_id);

		} else {
			_thermal_offset.setZero();
		}
	}

	// The offset setter's rule: finite and a squared change above the threshold (or, with
	// first_counts, any value while nothing has changed yet).
	bool set_offset_checked(const matrix::Vector3f &offset, float threshold, bool first_counts)
	{
		const bool change = (_offset - offset).norm_squared() > threshold || (first_counts && _calibration_count == 0);

		if (change && offset.isAllFinite()) {
			_offset = offset;
			_calibration_count++;
			return true;
		}

		return false;
	}

protected:
	CalibrationBase() = default;

	// Accelerometer and gyroscope: the rotation of the slot's ROT (external) or the board's.
	void LoadRotation(uint8_t slot) { set_rotation(calibration::LoadRotation(D::SensorString(), slot, _external)); }

	using Slot::self;
	using Slot::_sensor_correction_sub;
	using Slot::_calibration_index;
	using Slot::_device_id;
	using Slot::_priority;
	using Slot::_external;
	using Slot::_calibration_count;

	enum Rotation _rotation_enum {ROTATION_NONE};
	matrix::Dcmf _rotation{};
	matrix::Vector3f _offset{};
	matrix::Vector3f _thermal_offset{};
};

// Status lines shared by the 3-axis calibrations; scale is null for a type without scales.
void PrintCalibrationStatus(const char *type, uint32_t device_id, bool enabled, const matrix::Vector3f &offset,
			    const matrix::Vector3f *scale, bool external, int rotation,
			    const matrix::Vector3f *thermal_offset);

} // namespace calibration
