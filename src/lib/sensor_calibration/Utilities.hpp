#pragma once
// Calibration slots: the CAL_<type><slot>_<field> parameters and the board's mounting.

#include <lib/conversion/rotation.h>
#include <matrix/math.hpp>

#include <stddef.h>
#include <stdint.h>

namespace calibration
{

static constexpr int kMaxCalibrations = 4;
static constexpr int32_t kDefaultPriorityInternal = 50;
static constexpr int32_t kDefaultPriorityExternal = 75;

// The parameter name CAL_<type><instance>_<axis><cal_type> (no axis when axis is 0) into buf, cut to len - 1
// characters as snprintf cuts it.
void CalibrationParamName(char *buf, size_t len, const char *sensor_type, const char *cal_type, uint8_t instance,
			  char axis);

// Slot of the device (-1 for device id 0 or when no slot holds it).
int8_t FindCurrentCalibrationIndex(const char *sensor_type, uint32_t device_id);
// The current slot, else the preferred one if free, else the first free one; -1 when all are taken.
int8_t FindAvailableCalibrationIndex(const char *sensor_type, uint32_t device_id, int8_t preferred_index);

int32_t GetCalibrationParamInt32(const char *sensor_type, const char *cal_type, uint8_t instance);
float GetCalibrationParamFloat(const char *sensor_type, const char *cal_type, uint8_t instance);
matrix::Vector3f GetCalibrationParamsVector3f(const char *sensor_type, const char *cal_type, uint8_t instance);

bool SetCalibrationParamInt32(const char *sensor_type, const char *cal_type, uint8_t instance, int32_t value);
bool SetCalibrationParamFloat(const char *sensor_type, const char *cal_type, uint8_t instance, float value);
bool SetCalibrationParamsVector3f(const char *sensor_type, const char *cal_type, uint8_t instance,
				  const matrix::Vector3f &values);

template<typename T>
bool SetCalibrationParam(const char *sensor_type, const char *cal_type, uint8_t instance, T value);
template<>
inline bool SetCalibrationParam<int32_t>(const char *sensor_type, const char *cal_type, uint8_t instance, int32_t value)
{
	return SetCalibrationParamInt32(sensor_type, cal_type, instance, value);
}
template<>
inline bool SetCalibrationParam<float>(const char *sensor_type, const char *cal_type, uint8_t instance, float value)
{
	return SetCalibrationParamFloat(sensor_type, cal_type, instance, value);
}

// The level adjustment SENS_BOARD_{X,Y,Z}_OFF in radians.
matrix::Eulerf GetSensorLevelAdjustment();
// SENS_BOARD_ROT when valid (0..40), else ROTATION_NONE with an error line.
enum Rotation GetBoardRotation();
matrix::Dcmf GetBoardRotationMatrix();

// Whether the device sits outside the flight controller (by its bus).
bool DeviceExternal(uint32_t device_id);

// Priority of a slot as the objects use it: PRIO when 0..100, else the default for the device
// (anything but -1 is logged and rewritten to -1).
int32_t LoadPriority(const char *sensor_type, uint8_t slot, uint32_t device_id, bool external);

// Rotation of an accelerometer or gyroscope slot: the board's for an internal device, else ROT when
// valid (0..40) or none.
enum Rotation LoadRotation(const char *sensor_type, uint8_t slot, bool external);

// The level adjustment times the mounting rotation.
matrix::Dcmf SensorRotationMatrix(enum Rotation rotation);

// The entry of a sensor_correction array whose device id matches, else zero.
matrix::Vector3f ThermalOffset(const uint32_t ids[4], const float *const offsets[4], uint32_t device_id);

// The slot a save goes to (-1: none); warns when the device moves to another slot.
int8_t SaveSlot(const char *sensor_type, uint32_t device_id, int8_t current_index, int desired_index, bool force);

// The general 3x3 inverse, zero when the matrix is singular or not finite.
matrix::SquareMatrix<float, 3> InverseOrZero(const matrix::SquareMatrix<float, 3> &m);

} // namespace calibration
