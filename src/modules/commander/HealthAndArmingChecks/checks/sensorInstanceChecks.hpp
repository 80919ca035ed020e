#pragma once
// The per-instance test shared by the accelerometer, gyroscope and barometer checks: a missing
// required instance, an instance without fresh data, and an uncalibrated one.

#include "../HealthAndArmingCheckBase.hpp"

#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/estimator_status.h>

// Whether any estimator with data fuses the device (field: the estimator's device id of this sensor).
// On the first matching estimator, *mag_fault (when given) takes its compass fault bit.
bool isFusedByEstimator(vIDI::SubscriptionMultiArray<estimator_status_s, 10> &estimator_status_sub, uint32_t device_id,
			uint32_t estimator_status_s::*field, bool *mag_fault = nullptr);

struct SensorInstanceTexts {
	health_component_t component;
	const char *calibration_prefix;   // nullptr: no calibration test
	uint32_t missing_id;
	const char *missing_text;
	uint32_t no_data_id;
	const char *no_data_text;
	uint32_t uncalibrated_id;
	const char *uncalibrated_text;
};

struct SensorSample {
	hrt_abstime timestamp;
	uint32_t device_id;
};

class SensorInstanceChecks : public HealthAndArmingCheckBase
{
public:
	static constexpr int kInstances = 4;

	void checkAndReport(const Context &context, Report &reporter) override;

	// False without a sample or with device id 0; true when an estimator names the device.
	bool isRequired(int instance);

protected:
	SensorInstanceChecks(ORB_ID id, uint32_t estimator_status_s::*field, const SensorInstanceTexts &texts);

	// Time stamp and device id of the latest sample of an instance; false when there is none.
	virtual bool latest(int instance, SensorSample &sample) = 0;

	vIDI::SubscriptionMultiArray<estimator_status_s, 10> _estimator_status_sub{ORB_ID::estimator_status};
	vIDI::Subscription _subs[kInstances];

private:
	uint32_t estimator_status_s::*_field;
	const SensorInstanceTexts &_texts;
};

// One sensor topic type T with timestamp and device_id.
template<typename T>
class SensorTopicChecks : public SensorInstanceChecks
{
protected:
	using SensorInstanceChecks::SensorInstanceChecks;

	bool latest(int instance, SensorSample &sample) override
	{
		T s;

		if (!_subs[instance].copy(&s)) {
			return false;
		}

		sample.timestamp = s.timestamp;
		sample.device_id = s.device_id;
		return true;
	}
};
