/*
 * Connects the calibration classes to the parameter store and the board description. It builds
 * parameter names, finds the slot that belongs to a device or a free one, and reads and writes
 * values with a fallback for each kind of failure. It also derives rotations, default priorities
 * and whether a device is external, and holds the matrix inverse and status print the sensor
 * classes share. Slots are tied to devices by their ID parameter, where 0 marks a free slot.
 */
#include "Utilities.hpp"
#include "CalibrationBase.hpp"

#include <board_bus/board_bus.h>
#include <kav_platform_common/log.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/param.h>

#include <float.h>
#include <math.h>

namespace calibration
{

namespace
{

constexpr float kDegToRad = 0.017453292f;

// For parameters without an axis letter; the '\0' passed on tells CalibrationParamName to leave it
// out.
void ParamName(char *buf, size_t len, const char *sensor_type, const char *cal_type, uint8_t instance)
{
	CalibrationParamName(buf, len, sensor_type, cal_type, instance, '\0');
}

void AxisParamName(char *buf, size_t len, const char *sensor_type, const char *cal_type, uint8_t instance,
		   char axis)
{
	CalibrationParamName(buf, len, sensor_type, cal_type, instance, axis);
}

constexpr char kAxes[3] = {'X', 'Y', 'Z'};

} // namespace

// Writes CAL_, type, slot number, underscore, optional axis and value name: "ACC", "OFF", 0 and
// 'X' give CAL_ACC0_XOFF, while "BARO", "PRIO", 2 and no axis give CAL_BARO2_PRIO.
void CalibrationParamName(char *buf, size_t len, const char *sensor_type, const char *cal_type, uint8_t instance,
			  char axis)
{
	if (len == 0) {
		return;
	}

	size_t n = 0;
	const auto put = [&](char c) {
		// Keeps one byte back for the terminator; text that does not fit is cut off.
		if (n + 1 < len) {
			buf[n++] = c;
		}
	};
	const auto put_text = [&](const char *text) {
		for (; *text != '\0'; ++text) {
			put(*text);
		}
	};

	put_text("CAL_");
	put_text(sensor_type);
	// Three digits are enough for a uint8_t, whose largest value is 255.
	char digits[3];
	int count = 0;
	unsigned value = instance;

	// Produces the lowest digit first, and the loop below reads them back in reverse: 12 is stored
	// as '2', '1'. Testing at the end gives slot 0 its single '0'.
	do {
		digits[count++] = char('0' + value % 10);
		value /= 10;
	} while (value != 0);

	while (count > 0) {
		put(digits[--count]);
	}

	put('_');

	if (axis != '\0') {
		put(axis);
	}

	put_text(cal_type);
	buf[n] = '\0';
}

// Returns the lowest slot whose ID equals the device, or -1. Device id 0 is turned away first,
// since it would match a free slot.
int8_t FindCurrentCalibrationIndex(const char *sensor_type, uint32_t device_id)
{
	if (device_id == 0) {
		return -1;
	}

	for (uint8_t i = 0; i < kMaxCalibrations; ++i) {
		char name[20];
		ParamName(name, sizeof(name), sensor_type, "ID", i);

		// Passes over slots whose parameter does not exist before param_find is called on them.
		if (param_find_no_notification(name) == PARAM_INVALID) {
			continue;
		}

		int32_t id = 0;

		// Ids are stored as int32_t, so one with the top bit set reads back negative until the
		// cast restores it.
		if (param_get(param_find(name), &id) == 0 && uint32_t(id) == device_id) {
			return int8_t(i);
		}
	}

	return -1;
}

// Tries the device's existing slot, then the preferred one if free, then the lowest free one. With
// IDs 11 and 0 in slots 0 and 1, a new device that prefers slot 0 gets slot 1.
int8_t FindAvailableCalibrationIndex(const char *sensor_type, uint32_t device_id, int8_t preferred_index)
{
	const int8_t current = FindCurrentCalibrationIndex(sensor_type, device_id);

	if (current >= 0) {
		return current;
	}

	if (preferred_index >= 0 && preferred_index < kMaxCalibrations
	    && GetCalibrationParamInt32(sensor_type, "ID", uint8_t(preferred_index)) == 0) {
		return preferred_index;
	}

	for (uint8_t i = 0; i < kMaxCalibrations; ++i) {
		if (GetCalibrationParamInt32(sensor_type, "ID", i) == 0) {
			return int8_t(i);
		}
	}

	KAV_ERR("no %s calibration slots available", sensor_type);
	return -1;
}

int32_t GetCalibrationParamInt32(const char *sensor_type, const char *cal_type, uint8_t instance)
{
	char name[20];
	ParamName(name, sizeof(name), sensor_type, cal_type, instance);
	int32_t value = 0;

	if (param_get(param_find(name), &value) != 0) {
		KAV_ERR("failed to get %s", name);
		return 0;
	}

	return value;
}

// NaN signals a failed read, so a setter that checks for finite values keeps what it had.
float GetCalibrationParamFloat(const char *sensor_type, const char *cal_type, uint8_t instance)
{
	char name[20];
	ParamName(name, sizeof(name), sensor_type, cal_type, instance);
	float value = NAN;

	if (param_get(param_find(name), &value) != 0) {
		KAV_ERR("failed to get %s", name);
		return NAN;
	}

	return value;
}

// A failed axis becomes 0 and the others are still read. As an offset that means no correction; as
// a scale the setters refuse it.
matrix::Vector3f GetCalibrationParamsVector3f(const char *sensor_type, const char *cal_type, uint8_t instance)
{
	matrix::Vector3f values{};

	for (int axis = 0; axis < 3; ++axis) {
		char name[20];
		AxisParamName(name, sizeof(name), sensor_type, cal_type, instance, kAxes[axis]);
		float value = 0.f;

		if (param_get(param_find(name), &value) != 0) {
			KAV_ERR("failed to get %s", name);
			value = 0.f;
		}

		values(axis) = value;
	}

	return values;
}

// Passes the value by address, so T has to match the type of the stored parameter: int32_t or
// float for the two wrappers below.
template<typename T>
static bool SetParam(const char *sensor_type, const char *cal_type, uint8_t instance, T value)
{
	char name[20];
	ParamName(name, sizeof(name), sensor_type, cal_type, instance);

	// Writes without a change notice, so a save of many parameters does not announce each one.
	if (param_set_no_notification(param_find(name), &value) != 0) {
		KAV_ERR("failed to set %s", name);
		return false;
	}

	return true;
}

bool SetCalibrationParamInt32(const char *sensor_type, const char *cal_type, uint8_t instance, int32_t value)
{
	return SetParam(sensor_type, cal_type, instance, value);
}

bool SetCalibrationParamFloat(const char *sensor_type, const char *cal_type, uint8_t instance, float value)
{
	return SetParam(sensor_type, cal_type, instance, value);
}

bool SetCalibrationParamsVector3f(const char *sensor_type, const char *cal_type, uint8_t instance,
				  const matrix::Vector3f &values)
{
	bool ok = true;

	for (int axis = 0; axis < 3; ++axis) {
		char name[20];
		AxisParamName(name, sizeof(name), sensor_type, cal_type, instance, kAxes[axis]);
		const float value = values(axis);

		if (param_set_no_notification(param_find(name), &value) != 0) {
			KAV_ERR("failed to set %s = %.4f", name, double(value));
			// Goes on with the other axes, so one failure does not keep them from being stored.
			ok = false;
		}
	}

	return ok;
}

// Reads the board's fine alignment in degrees and returns radians. An axis that is unreadable or
// not finite counts as 0, which keeps NaN out of the rotation matrices built from it.
matrix::Eulerf GetSensorLevelAdjustment()
{
	float angles[3] {};
	const char *names[3] {"SENS_BOARD_X_OFF", "SENS_BOARD_Y_OFF", "SENS_BOARD_Z_OFF"};

	for (int i = 0; i < 3; ++i) {
		if (param_get(param_find(names[i]), &angles[i]) != 0 || !isfinite(angles[i])) {
			angles[i] = 0.f;
		}
	}

	return matrix::Eulerf{angles[0] * kDegToRad, angles[1] * kDegToRad, angles[2] * kDegToRad};
}

enum Rotation GetBoardRotation()
{
	int32_t rotation = 0;
	// If the read fails, rotation keeps its initial 0, which passes the range check.
	param_get(param_find("SENS_BOARD_ROT"), &rotation);

	if (rotation >= 0 && rotation <= 40) {
		return static_cast<enum Rotation>(rotation);
	}

	KAV_ERR("invalid SENS_BOARD_ROT: %ld", long(rotation));
	return ROTATION_NONE;
}

matrix::Dcmf GetBoardRotationMatrix()
{
	return get_rot_matrix(GetBoardRotation());
}

// Reads the bus type and bus number out of the packed id and asks the board's tables. The answer
// selects the default priority and whether a sensor follows the board rotation or its own.
bool DeviceExternal(uint32_t device_id)
{
	device::Device::DeviceId id{};
	id.devid = device_id;

	switch (id.devid_s.bus_type) {
	case device::Device::DeviceBusType_I2C:
		return kav_i2c_device_external(device_id);

	case device::Device::DeviceBusType_SPI:
		// The first entry with this bus number decides; a bus missing from the table counts as
		// external.
		for (const kav_spi_bus_t &bus : kav_spi_buses) {
			if (bus.bus == id.devid_s.bus) {
				return kav_spi_bus_external(bus);
			}
		}

		return true;

	case device::Device::DeviceBusType_SIMULATION:
		return false;

	default:
		return true;
	}
}

// Accepts 0 to 100, where 0 disables the sensor. -1 means unset and quietly selects the default;
// any other value, such as 150, is logged and overwritten with -1, so later loads take the quiet
// path.
int32_t LoadPriority(const char *sensor_type, uint8_t slot, uint32_t device_id, bool external)
{
	const int32_t priority = GetCalibrationParamInt32(sensor_type, "PRIO", slot);

	if (priority >= 0 && priority <= 100) {
		return priority;
	}

	if (priority != -1) {
		KAV_ERR("%s %lu (%d) invalid priority %ld, resetting", sensor_type, (unsigned long)device_id, int(slot),
			long(priority));
		SetCalibrationParamInt32(sensor_type, "PRIO", slot, -1);
	}

	return external ? kDefaultPriorityExternal : kDefaultPriorityInternal;
}

enum Rotation LoadRotation(const char *sensor_type, uint8_t slot, bool external)
{
	if (!external) {
		return GetBoardRotation();
	}

	// An out-of-range value falls back to ROTATION_NONE without changing the parameter.
	const int32_t rotation = GetCalibrationParamInt32(sensor_type, "ROT", slot);
	return (rotation >= 0 && rotation <= 40) ? static_cast<enum Rotation>(rotation) : ROTATION_NONE;
}

// The product applies the mounting rotation to a sample first and the level adjustment after it.
// The parameters are read on each call, so a changed adjustment takes effect the next time a
// rotation is set.
matrix::Dcmf SensorRotationMatrix(enum Rotation rotation)
{
	return matrix::Dcmf{GetSensorLevelAdjustment()} * get_rot_matrix(rotation);
}

// Entry i of ids belongs to entry i of offsets, and the first match wins. An unknown device gets
// zeros. Callers return early for device id 0, which a zeroed entry would match.
matrix::Vector3f ThermalOffset(const uint32_t ids[4], const float *const offsets[4], uint32_t device_id)
{
	for (int i = 0; i < kMaxCalibrations; ++i) {
		if (ids[i] == device_id) {
			return matrix::Vector3f{offsets[i]};
		}
	}

	return matrix::Vector3f{};
}

// Picks the slot for a save. Unforced, a device already stored in slot 1 stays there even if slot
// 3 is desired; forced, it goes to slot 3 whoever holds it.
int8_t SaveSlot(const char *sensor_type, uint32_t device_id, int8_t current_index, int desired_index, bool force)
{
	if (force && desired_index >= 0 && desired_index < kMaxCalibrations) {
		return int8_t(desired_index);
	}

	// A forced save with no wish of its own stays in the current slot without searching the
	// parameters.
	if (force && current_index >= 0 && (desired_index == -1 || desired_index == current_index)) {
		return current_index;
	}

	const int8_t preferred = (desired_index >= 0 && desired_index < kMaxCalibrations) ? int8_t(desired_index) : -1;
	const int8_t slot = FindAvailableCalibrationIndex(sensor_type, device_id, preferred);

	// Warns only about a real move; a device that had no slot before gets one silently.
	if (current_index >= 0 && slot >= 0 && slot != current_index) {
		KAV_WARN("%s %lu calibration index changed %i -> %i", sensor_type, (unsigned long)device_id,
			 int(current_index), int(slot));
	}

	return slot;
}

// Inverts by cofactors divided by the determinant: diagonal 2, 4, 5 has determinant 40, and its
// first element becomes 20 / 40 = 0.5.
matrix::SquareMatrix<float, 3> InverseOrZero(const matrix::SquareMatrix<float, 3> &m)
{
	const float det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1))
			  - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0))
			  + m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
	matrix::SquareMatrix<float, 3> inv{};

	// Small scales can end up here too: 0.004 on each diagonal element gives 6.4e-8, below
	// FLT_EPSILON. NaN would pass the size comparison, hence the separate finite check.
	if (!isfinite(det) || fabsf(det) < FLT_EPSILON) {
		return inv;
	}

	inv(0, 0) = (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) / det;
	inv(0, 1) = (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) / det;
	inv(0, 2) = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) / det;
	inv(1, 0) = (m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2)) / det;
	inv(1, 1) = (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) / det;
	inv(1, 2) = (m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)) / det;
	inv(2, 0) = (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0)) / det;
	inv(2, 1) = (m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1)) / det;
	inv(2, 2) = (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) / det;
	return inv;
}

} // namespace calibration

#include <stdio.h>

namespace calibration
{

// Builds one status line from pieces. The external or internal part carries the newline, so it has
// to come after the scales.
void PrintCalibrationStatus(const char *type, uint32_t device_id, bool enabled, const matrix::Vector3f &offset,
			    const matrix::Vector3f *scale, bool external, int rotation,
			    const matrix::Vector3f *thermal_offset)
{
	KAV_INFO_RAW("%s %lu EN: %d, offset: [%05.3f %05.3f %05.3f]", type, (unsigned long)device_id, enabled ? 1 : 0,
	       double(offset(0)), double(offset(1)), double(offset(2)));

	if (scale != nullptr) {
		KAV_INFO_RAW(", scale: [%05.3f %05.3f %05.3f]", double((*scale)(0)), double((*scale)(1)), double((*scale)(2)));
	}

	if (external) {
		KAV_INFO_RAW(", Ext ROT: %d\n", rotation);

	} else {
		KAV_INFO_RAW(", Internal\n");
	}

	// A second line appears only for a non-zero thermal offset; null skips it for a caller that
	// reports none.
	if (thermal_offset != nullptr && thermal_offset->norm() > 0.f) {
		KAV_INFO_RAW("%s %lu temperature offset: [%.4f %.4f %.4f]\n", type, (unsigned long)device_id,
		       double((*thermal_offset)(0)), double((*thermal_offset)(1)), double((*thermal_offset)(2)));
	}
}

} // namespace calibration
