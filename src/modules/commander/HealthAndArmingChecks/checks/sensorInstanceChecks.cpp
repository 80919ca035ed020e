/*
 * Tests the four instances of one sensor topic and reports at most one problem for each: missing,
 * without fresh data, or uncalibrated. checkAndReport() reads samples through latest(), which the
 * derived class supplies, and uses isRequired() to pass over extra instances that no estimator
 * fuses. isRequired() in turn has isFusedByEstimator() search the estimator status instances for
 * the device id.
 */
#include "sensorInstanceChecks.hpp"

#include "operatorText.hpp"

#include <lib/sensor_calibration/Utilities.hpp>

bool isFusedByEstimator(vIDI::SubscriptionMultiArray<estimator_status_s, 10> &estimator_status_sub, uint32_t device_id,
			uint32_t estimator_status_s::*field, bool *mag_fault)
{
	for (int i = 0; i < 10; ++i) {
		estimator_status_s status;

		// copy() comes first so that status is read only once it is filled. The member pointer
		// picks the device id to compare, so one loop serves different sensors; without a match
		// *mag_fault stays untouched.
		if (estimator_status_sub[i].copy(&status) && status.*field == device_id) {
			if (mag_fault != nullptr) {
				*mag_fault = (status.control_mode_flags >> estimator_status_s::CS_MAG_FAULT) & 1u;
			}

			return true;
		}
	}

	return false;
}

SensorInstanceChecks::SensorInstanceChecks(ORB_ID id, uint32_t estimator_status_s::*field,
		const SensorInstanceTexts &texts) :
	_field(field), _texts(texts)
{
	for (uint8_t i = 0; i < kInstances; ++i) {
		_subs[i] = vIDI::Subscription{id, i};
	}
}

bool SensorInstanceChecks::isRequired(int instance)
{
	SensorSample sample{};
	// Id 0 is ruled out before the search, because an estimator field that is still 0 would match
	// it.
	return latest(instance, sample) && sample.device_id != 0
	       && isFusedByEstimator(_estimator_status_sub, sample.device_id, _field);
}

void SensorInstanceChecks::checkAndReport(const Context &context, Report &reporter)
{
	const HealthComponentIndex component = Report::index(_texts.component);
	const hrt_abstime now = hrt_absolute_time();

	for (int instance = 0; instance < kInstances; ++instance) {
		// Instance 0 is tested even when no estimator uses it.
		if (instance > 0 && !isRequired(instance)) {
			continue;
		}

		const uint8_t index = uint8_t(instance);

		if (!_subs[instance].advertised()) {
			reporter.healthFailure(NavModes::All, component, _texts.missing_id, events::LogLevels{events::LogLevel::Error, events::LogLevelInternal::Error},
					       _texts.missing_text, index);
			CHECK_TEXT_CRITICAL(reporter, _texts.missing_text, index);
			continue;
		}

		SensorSample sample{};
		const bool valid = latest(instance, sample) && sample.device_id != 0 && sample.timestamp != 0
				   && isFresh(sample.timestamp, now, 1000000);
		const bool calibrated = _texts.calibration_prefix == nullptr
					|| context.status().hil_state == vehicle_status_s::HIL_STATE_ON
					|| calibration::FindCurrentCalibrationIndex(_texts.calibration_prefix, sample.device_id) >= 0;

		// Set before the data test, so an advertised but silent sensor still counts as present.
		reporter.setIsPresent(_texts.component);

		if (!valid) {
			reporter.healthFailure(NavModes::All, component, _texts.no_data_id, events::LogLevels{events::LogLevel::Error, events::LogLevelInternal::Error},
					       _texts.no_data_text, index);
			CHECK_TEXT_CRITICAL(reporter, _texts.no_data_text, index);

		} else if (!calibrated) {
			reporter.armingCheckFailure(NavModes::All, component, _texts.uncalibrated_id,
						    events::LogLevels{events::LogLevel::Error, events::LogLevelInternal::Error}, _texts.uncalibrated_text, index);
			CHECK_TEXT_CRITICAL(reporter, _texts.uncalibrated_text, index);
		}
	}
}
