/*
 * Corrects magnetic samples for the field that grows with power, then for the offset, then with a
 * full scale matrix, and rotates the result. The caller feeds the current power through
 * UpdatePower, and Correct uses the latest value.
 */
#pragma once
// Calibration of one magnetometer: slot, priority, rotation (or a custom one), offsets, scale matrix,
// power compensation, thermal offset.

#include "CalibrationBase.hpp"

namespace calibration
{

class Magnetometer : public CalibrationBase<Magnetometer>
{
public:
	static constexpr const char *SensorString() { return "MAG"; }

	Magnetometer() { Reset(); }
	explicit Magnetometer(uint32_t device_id)
	{
		Reset();
		set_device_id(device_id);
	}

	// The squared limit 2.5e-5 corresponds to a move of 0.005.
	bool set_offset(const matrix::Vector3f &offset) { return set_offset_checked(offset, 2.5e-5f, false); }
	bool set_scale(const matrix::Vector3f &scale);
	// xy, xz, yz, written symmetrically
	bool set_offdiagonal(const matrix::Vector3f &offdiagonal);
	void set_rotation(enum Rotation rotation);
	void set_custom_rotation(const matrix::Eulerf &euler);
	// Makes enabled() false until a reset or a parameter load sets the priority again.
	void disable() { _priority = 0; }
	void UpdatePower(float power) { _power = power; }

	matrix::Vector3f scale() const { return matrix::Vector3f{_scale(0, 0), _scale(1, 1), _scale(2, 2)}; }
	const matrix::SquareMatrix<float, 3> &scale_matrix() const { return _scale; }

	// R * (S * ((x + power * compensation) - offset))
	matrix::Vector3f Correct(const matrix::Vector3f &data) const
	{
		// On one axis, 0.3 with compensation 0.01, power 2, offset 0.02 and scale 1.1 gives (0.32
		// - 0.02) * 1.1 = 0.33.
		return _rotation * (_scale * ((data + _power_compensation * _power) - _offset));
	}

	// offset + S^-1 * R^T * bias
	matrix::Vector3f BiasCorrectedSensorOffset(const matrix::Vector3f &bias) const
	{
		// A matrix that cannot be inverted yields zeros, and the offset comes back unchanged.
		return _offset + InverseOrZero(_scale) * (_rotation.transpose() * bias);
	}

	void PrintStatus() const;

private:
	friend class CalibrationBase<Magnetometer>;

	void ResetValues()
	{
		_scale.setIdentity();
		_power_compensation.setZero();
		_power = 0.f;
		// The base's Reset calls its own set_rotation, not the one above, so the custom angles
		// have to be cleared here.
		_rotation_custom_euler = matrix::Eulerf{0.f, 0.f, 0.f};
	}
	void LoadRotation(uint8_t slot);
	void LoadValues(uint8_t slot);
	bool SaveValues(uint8_t slot);
	static matrix::Vector3f ThermalOffsetOf(const sensor_correction_s &c, uint32_t device_id);

	matrix::Eulerf _rotation_custom_euler{0.f, 0.f, 0.f};
	matrix::SquareMatrix<float, 3> _scale{matrix::eye<float, 3>()};
	matrix::Vector3f _power_compensation{};
	float _power{0.f};
};

} // namespace calibration
