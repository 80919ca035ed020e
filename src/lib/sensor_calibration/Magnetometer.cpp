/*
 * Holds the magnetometer's setters and the hooks the shared base calls to load and save a slot.
 * Scales and off-diagonal terms share one symmetric matrix, and an external sensor may use either
 * a preset rotation or custom Euler angles. Angles are degrees in the parameters and radians in
 * memory, so load and save convert in opposite directions.
 */
#include "Magnetometer.hpp"

#include <float.h>
#include <math.h>

namespace calibration
{

namespace
{
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;
}

bool Magnetometer::set_scale(const matrix::Vector3f &scale)
{
	// A zero, negative or non-finite axis refuses all three and leaves the matrix as it was.
	// Accepted values replace only the diagonal.
	if (scale.isAllFinite() && scale(0) > 0.f && scale(1) > 0.f && scale(2) > 0.f) {
		_calibration_count += (this->scale() - scale).norm_squared() > 0.f ? 1 : 0;

		for (int i = 0; i < 3; ++i) {
			_scale(i, i) = scale(i);
		}

		return true;
	}

	return false;
}

bool Magnetometer::set_offdiagonal(const matrix::Vector3f &offdiagonal)
{
	const matrix::Vector3f current{_scale(0, 1), _scale(0, 2), _scale(1, 2)};

	// every change counts: a fit's small corrections are what it found
	if (offdiagonal.isAllFinite()) {
		_calibration_count += (current - offdiagonal).norm_squared() > 0.f ? 1 : 0;
		_scale(0, 1) = _scale(1, 0) = offdiagonal(0);
		_scale(0, 2) = _scale(2, 0) = offdiagonal(1);
		_scale(1, 2) = _scale(2, 1) = offdiagonal(2);
		return true;
	}

	return false;
}

// Hides the base's version in order to drop any custom angles and to turn values from ROTATION_MAX
// upwards into ROTATION_NONE.
void Magnetometer::set_rotation(enum Rotation rotation)
{
	CalibrationBase::set_rotation(rotation < ROTATION_MAX ? rotation : ROTATION_NONE);
	_rotation_custom_euler = matrix::Eulerf{0.f, 0.f, 0.f};
}

void Magnetometer::set_custom_rotation(const matrix::Eulerf &euler)
{
	_rotation_enum = ROTATION_CUSTOM;
	_rotation_custom_euler = euler;
	// The mounting angles act on the sample first and the board level adjustment second, the same
	// order as SensorRotationMatrix uses for presets.
	_rotation = matrix::Dcmf{GetSensorLevelAdjustment()} * matrix::Dcmf{euler};
}

// An internal sensor follows the board and ignores its slot's rotation parameters. For an external
// one, custom angles take precedence over a preset in ROT.
void Magnetometer::LoadRotation(uint8_t slot)
{
	if (!_external) {
		set_rotation(GetBoardRotation());
		return;
	}

	const int32_t rotation = GetCalibrationParamInt32(SensorString(), "ROT", slot);
	const float roll = GetCalibrationParamFloat(SensorString(), "ROLL", slot);
	const float pitch = GetCalibrationParamFloat(SensorString(), "PITCH", slot);
	const float yaw = GetCalibrationParamFloat(SensorString(), "YAW", slot);
	const matrix::Eulerf euler{roll * kDegToRad, pitch * kDegToRad, yaw * kDegToRad};

	if (rotation == ROTATION_CUSTOM) {
		set_custom_rotation(euler);
		return;
	}

	// Any non-zero angle means a custom rotation, even if ROT says otherwise: ROT 0 with YAW 90
	// becomes ROTATION_CUSTOM, and ROT is rewritten to match.
	if (fabsf(roll) > FLT_EPSILON || fabsf(pitch) > FLT_EPSILON || fabsf(yaw) > FLT_EPSILON) {
		SetCalibrationParamInt32(SensorString(), "ROT", slot, ROTATION_CUSTOM);
		set_custom_rotation(euler);
		return;
	}

	// Values outside 0 to 40, such as the -1 saved for an internal sensor, become ROTATION_NONE.
	set_rotation(rotation >= 0 && rotation <= 40 ? static_cast<enum Rotation>(rotation) : ROTATION_NONE);
}

void Magnetometer::LoadValues(uint8_t slot)
{
	set_offset(GetCalibrationParamsVector3f(SensorString(), "OFF", slot));
	set_scale(GetCalibrationParamsVector3f(SensorString(), "SCALE", slot));
	set_offdiagonal(GetCalibrationParamsVector3f(SensorString(), "ODIAG", slot));
	// Assigned directly, so a change here does not raise the calibration count, unlike the three
	// setters above.
	_power_compensation = GetCalibrationParamsVector3f(SensorString(), "COMP", slot);
}

bool Magnetometer::SaveValues(uint8_t slot)
{
	bool ok = SetCalibrationParamsVector3f(SensorString(), "SCALE", slot, scale());
	ok &= SetCalibrationParamsVector3f(SensorString(), "ODIAG", slot,
					   matrix::Vector3f{_scale(0, 1), _scale(0, 2), _scale(1, 2)});
	ok &= SetCalibrationParamsVector3f(SensorString(), "COMP", slot, _power_compensation);
	// Presets save zero angles, because LoadRotation would take a leftover non-zero angle as a
	// custom rotation at the next load.
	const bool custom = _rotation_enum == ROTATION_CUSTOM;
	ok &= SetCalibrationParamFloat(SensorString(), "ROLL", slot, custom ? _rotation_custom_euler.phi() * kRadToDeg : 0.f);
	ok &= SetCalibrationParamFloat(SensorString(), "PITCH", slot,
				       custom ? _rotation_custom_euler.theta() * kRadToDeg : 0.f);
	ok &= SetCalibrationParamFloat(SensorString(), "YAW", slot, custom ? _rotation_custom_euler.psi() * kRadToDeg : 0.f);
	return ok;
}

matrix::Vector3f Magnetometer::ThermalOffsetOf(const sensor_correction_s &c, uint32_t device_id)
{
	const float *const offsets[4] {c.mag_offset_0, c.mag_offset_1, c.mag_offset_2, c.mag_offset_3};
	return ThermalOffset(c.mag_device_ids, offsets, device_id);
}

void Magnetometer::PrintStatus() const
{
	const matrix::Vector3f s = scale();
	// The null argument leaves out the temperature line.
	PrintCalibrationStatus(SensorString(), _device_id, enabled(), _offset, &s, _external, int(_rotation_enum), nullptr);
}

} // namespace calibration
