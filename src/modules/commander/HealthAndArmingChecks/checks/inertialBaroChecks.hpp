/*
 * Binds one generic sensor check to three topics by passing its constructor the topic, the
 * estimator_status_s member with the matching device id and the message table. The run itself is
 * inherited, except that the barometer puts a parameter in front of it.
 */
#pragma once
// Accelerometer, gyroscope and barometer presence, data and calibration.

#include "sensorInstanceChecks.hpp"

#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_gyro.h>

extern const SensorInstanceTexts kAccelTexts;
extern const SensorInstanceTexts kGyroTexts;
extern const SensorInstanceTexts kBaroTexts;

class AccelerometerChecks : public SensorTopicChecks<sensor_accel_s>
{
public:
	AccelerometerChecks() : SensorTopicChecks(ORB_ID::sensor_accel, &estimator_status_s::accel_device_id, kAccelTexts) {}
	bool isAccelRequired(int instance) { return isRequired(instance); }
};

class GyroChecks : public SensorTopicChecks<sensor_gyro_s>
{
public:
	GyroChecks() : SensorTopicChecks(ORB_ID::sensor_gyro, &estimator_status_s::gyro_device_id, kGyroTexts) {}
	bool isGyroRequired(int instance) { return isRequired(instance); }
};

class BaroChecks : public SensorTopicChecks<sensor_baro_s>
{
public:
	BaroChecks() : SensorTopicChecks(ORB_ID::sensor_baro, &estimator_status_s::baro_device_id, kBaroTexts) {}
	bool isBaroRequired(int instance) { return isRequired(instance); }

	void checkAndReport(const Context &context, Report &reporter) override
	{
		// With SYS_HAS_BARO off nothing is reported, not even a missing barometer. The qualified
		// call below runs the base version; an unqualified one would enter this override again
		// without end.
		if (_param_sys_has_baro.get()) {
			SensorInstanceChecks::checkAndReport(context, reporter);
		}
	}

private:
	DEFINE_PARAMETERS(
		(ParamBool<kav::params::SYS_HAS_BARO>) _param_sys_has_baro
	)
};
