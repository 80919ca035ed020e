/*
 * Walks four compass instances and reports at most one failure for each that the estimator uses,
 * then looks at the consistency between compasses and counts them against SYS_HAS_MAG. Those last
 * two steps run only while disarmed and only when no instance has failed. Presence and the count
 * are gathered before the estimator's choice narrows the loop, so they take in unused compasses
 * too. SYS_HAS_MAG at 0 switches the whole check off.
 */
#include "magnetometerChecks.hpp"

#include "operatorText.hpp"

#include <lib/sensor_calibration/Utilities.hpp>

namespace
{
constexpr events::LogLevels kError{events::LogLevel::Error, events::LogLevelInternal::Error};
const HealthComponentIndex kMag = Report::index(health_component_t::magnetometer);
}

bool MagnetometerChecks::isMagRequired(int instance, bool &mag_fault)
{
	sensor_mag_s mag;

	// Without a sample or a device id there is nothing to look up. mag_fault then keeps the
	// caller's value, which is why the caller sets it to false first.
	if (!_sensor_mag_sub[instance].copy(&mag) || mag.device_id == 0) {
		return false;
	}

	return isFusedByEstimator(_estimator_status_sub, mag.device_id, &estimator_status_s::mag_device_id, &mag_fault);
}

void MagnetometerChecks::checkAndReport(const Context &context, Report &reporter)
{
	if (_param_sys_has_mag.get() == 0) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	int num_enabled_and_valid = 0;
	bool failed = false;

	for (int instance = 0; instance < 4; ++instance) {
		const uint8_t index = uint8_t(instance);
		const bool exists = _sensor_mag_sub[instance].advertised();
		sensor_mag_s mag{};
		const bool copied = _sensor_mag_sub[instance].copy(&mag);
		const bool valid = copied && mag.device_id != 0 && mag.timestamp != 0 && isFresh(mag.timestamp, now, 1000000);
		bool calibrated = false;

		// In HIL each instance counts as calibrated and enabled, without a look at the stored
		// calibration.
		if (context.status().hil_state == vehicle_status_s::HIL_STATE_ON) {
			calibrated = true;
			++num_enabled_and_valid;

		} else if (copied) {
			const int8_t slot = calibration::FindCurrentCalibrationIndex("MAG", mag.device_id);
			calibrated = slot >= 0;

			// A slot with priority 0 is calibrated but not counted: with SYS_HAS_MAG at 2 and
			// priorities 50 and 0, the count is 1, one short.
			if (calibrated && calibration::GetCalibrationParamInt32("MAG", "PRIO", uint8_t(slot)) > 0) {
				++num_enabled_and_valid;
			}
		}

		if (exists) {
			reporter.setIsPresent(health_component_t::magnetometer);
		}

		bool mag_fault = false;

		if (!isMagRequired(instance, mag_fault)) {
			continue;
		}

		// The order of the branches decides which cause is named: a missing calibration hides an
		// estimator fault on the same compass.
		if (valid && !calibrated) {
			reporter.armingCheckFailure(NavModes::All, kMag, events::ID("check_mag_not_calibrated"), kError,
						    "Compass uncalibrated", index);
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Compass %u uncalibrated", index);
			failed = true;

		} else if (valid && mag_fault) {
			reporter.armingCheckFailure(NavModes::All, kMag, events::ID("check_mag_fault"), kError,
						    "Estimator fault due to Compass", index);
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Compass %u fault", index);
			failed = true;

		} else if (exists && !valid) {
			reporter.healthFailure(NavModes::All, kMag, events::ID("check_mag_no_data"), kError,
					       "No valid data from Compass", index);
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: No valid data from Compass %u", index);
			failed = true;

		} else if (!exists) {
			reporter.healthFailure(NavModes::All, kMag, events::ID("check_mag_missing"), kError,
					       "Compass sensor missing", index);
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Compass Sensor %u missing", index);
			failed = true;
		}
	}

	if (failed || context.isArmed()) {
		return;
	}

	consistencyCheck(context, reporter);

	if (num_enabled_and_valid < _param_sys_has_mag.get()) {
		reporter.armingCheckFailure(NavModes::All, kMag, events::ID("check_mag_sys_has_mag_missing"), kError,
					    "Found compass (required)", uint8_t(num_enabled_and_valid), uint8_t(_param_sys_has_mag.get()));
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Found %i compass (required: %ld)", num_enabled_and_valid,
				    long(_param_sys_has_mag.get()));
	}
}

void MagnetometerChecks::consistencyCheck(const Context &, Report &reporter)
{
	sensor_preflight_mag_s preflight;

	// A negative COM_ARM_MAG_ANG turns the comparison off; 0 does not.
	if (_param_com_arm_mag_ang.get() < 0 || !_sensor_preflight_mag_sub.copy(&preflight)) {
		return;
	}

	// The limit is in degrees and the angle in radians. At a limit of 45 (0.785 rad), an angle of
	// 0.9 rad fails and is reported as 51, since the cast drops the fraction of 51.6.
	if (preflight.mag_inconsistency_angle > float(_param_com_arm_mag_ang.get()) * 0.017453292f) {
		const int16_t degrees = int16_t(preflight.mag_inconsistency_angle * 57.295776f);
		reporter.armingCheckFailure(NavModes::All, kMag, events::ID("check_mag_consistency"), kError,
					    "Compass inconsistent by degrees", degrees);
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Compasses %d° inconsistent", int(degrees));
	}
}
