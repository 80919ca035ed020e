/*
 * Defines the event ids and message texts that the accelerometer, gyroscope and barometer checks
 * hand to their shared base; the entries are positional, so each id must stay directly ahead of
 * its own text.
 */
#include "inertialBaroChecks.hpp"

using hc = health_component_t;

const SensorInstanceTexts kAccelTexts{
	hc::accel, "ACC",
	events::ID("check_accel_missing"), "Preflight Fail: Accel Sensor %u missing",
	events::ID("check_accel_no_data"), "Preflight Fail: No valid data from Accel %u",
	events::ID("check_accel_not_calibrated"), "Preflight Fail: Accel %u uncalibrated",
};

const SensorInstanceTexts kGyroTexts{
	hc::gyro, "GYRO",
	events::ID("check_gyro_missing"), "Preflight Fail: Gyro Sensor %u missing",
	events::ID("check_gyro_no_data"), "Preflight Fail: No valid data from Gyro %u",
	events::ID("check_gyro_not_calibrated"), "Preflight Fail: Gyro %u uncalibrated",
};

// The null and zero entries leave the barometer without an uncalibrated message.
const SensorInstanceTexts kBaroTexts{
	hc::absolute_pressure, nullptr,
	events::ID("check_baro_missing"), "Preflight Fail: barometer %u missing",
	events::ID("check_baro_no_data"), "Preflight Fail: No valid data from Baro %u",
	0, nullptr,
};
