/*
 * Turns sensor topics into health and arming reports. Each check is one self-contained pass: it
 * returns early when a parameter, the vehicle type or the arming state makes it irrelevant, then
 * copies the newest sample and hands problems to the reporter. Availability is settled before
 * content, so a value is judged only after a sample has been copied. These passes remember no
 * earlier results, so a failure is reported again on each pass for as long as its cause lasts.
 */
#include "otherSensorChecks.hpp"

#include "operatorText.hpp"

#include <math.h>

namespace
{
constexpr events::LogLevels kError{events::LogLevel::Error, events::LogLevelInternal::Error};
constexpr events::LogLevels kWarning{events::LogLevel::Warning, events::LogLevelInternal::Warning};
} // namespace

// Runs only while disarmed; if no IMU status can be copied it returns without reporting anything.
void ImuConsistencyChecks::checkAndReport(const Context &context, Report &reporter)
{
	sensors_status_imu_s imu;

	if (context.isArmed() || !_sensors_status_imu_sub.copy(&imu)) {
		return;
	}

	// A device id of 0 marks an unused slot, whose inconsistency value is ignored. The search
	// stops at the first slot over the limit: with slots 1 and 3 both over, only 1 is named. The
	// gyro search below is independent, so one pass can report one accel and one gyro.
	for (int i = 0; i < 4; ++i) {
		if (imu.accel_device_ids[i] != 0 && imu.accel_inconsistency_m_s_s[i] > _param_com_arm_imu_acc.get()) {
			reporter.armingCheckFailure(NavModes::All, Report::index(health_component_t::accel),
						    events::ID("check_imu_accel_inconsistent"), kWarning, "Accel inconsistent", uint8_t(i),
						    imu.accel_inconsistency_m_s_s[i], _param_com_arm_imu_acc.get());
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Accel %u inconsistent - check cal", unsigned(i));
			break;
		}
	}

	for (int i = 0; i < 4; ++i) {
		if (imu.gyro_device_ids[i] != 0 && imu.gyro_inconsistency_rad_s[i] > _param_com_arm_imu_gyr.get()) {
			reporter.armingCheckFailure(NavModes::All, Report::index(health_component_t::gyro),
						    events::ID("check_imu_gyro_inconsistent"), kWarning, "Gyro inconsistent", uint8_t(i),
						    imu.gyro_inconsistency_rad_s[i], _param_com_arm_imu_gyr.get());
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Gyro %u inconsistent - check cal", unsigned(i));
			break;
		}
	}
}

AirspeedChecks::AirspeedChecks()
{
	_param_fw_airspd_max_handle = param_find("FW_AIRSPD_MAX");
}

void AirspeedChecks::checkAndReport(const Context &context, Report &reporter)
{
	const vehicle_status_s &status = context.status();

	// is_vtol is tested separately, so a VTOL is checked whatever vehicle_type currently says.
	if (_param_sys_has_num_aspd.get() < 1
	    || !(status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING || status.is_vtol)) {
		return;
	}

	const HealthComponentIndex component = Report::index(health_component_t::differential_pressure);
	airspeed_validated_s airspeed;

	// Times are in microseconds: a sample 2.5 s old is handled like no sample at all.
	if (!_airspeed_validated_sub.copy(&airspeed) || !isFresh(airspeed.timestamp, hrt_absolute_time(), 2000000)) {
		reporter.healthFailure(NavModes::All, component, events::ID("check_airspeed_no_data"), kError, "No airspeed data");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Airspeed selector module down");
		return;
	}

	reporter.setIsPresent(health_component_t::differential_pressure);
	// A speed from any source outside 1 to 3 is replaced by NAN, so even a finite value ends in
	// the invalid branch below.
	const bool from_sensor = airspeed.airspeed_source >= 1 && airspeed.airspeed_source <= 3;
	const float measured = from_sensor ? airspeed.calibrated_airspeed_m_s : NAN;
	float limit = 20.f;

	// The default is assigned again because a failed param_get must not decide what limit holds.
	if (_param_fw_airspd_max_handle == PARAM_INVALID || param_get(_param_fw_airspd_max_handle, &limit) != 0) {
		limit = 20.f;
	}

	// This test has to come first: a comparison with NAN is false, so NAN would slip past the
	// limit test.
	if (!isfinite(measured)) {
		reporter.healthFailure(NavModes::All, component, events::ID("check_airspeed_invalid"), kError, "Airspeed invalid");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Airspeed invalid");

	} else if (!context.isArmed() && measured > limit) {
		reporter.armingCheckFailure(NavModes::None, component, events::ID("check_airspeed_too_high"), kError,
					    "Airspeed too high", measured, limit);
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Airspeed too high");
	}
}

void DistanceSensorChecks::checkAndReport(const Context &, Report &reporter)
{
	const int required = _param_sys_has_num_dist.get();

	if (required <= 0) {
		return;
	}

	const HealthComponentIndex component = Report::index(health_component_t::distance_sensor);
	const hrt_abstime now = hrt_absolute_time();

	// Instances beyond the required number are still visited, but only to mark presence. With
	// required at 2, instances 0 and 1 are checked fully and 2 to 9 can never cause a failure.
	for (int instance = 0; instance < 10; ++instance) {
		const uint8_t index = uint8_t(instance);
		const bool exists = _distance_sensor_sub[instance].advertised();

		if (exists) {
			reporter.setIsPresent(health_component_t::distance_sensor);
		}

		if (instance >= required) {
			continue;
		}

		if (!exists) {
			reporter.healthFailure(NavModes::All, component, events::ID("check_distance_sensor_missing"), kError,
					       "Distance sensor missing", index);
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Distance Sensor %u missing", unsigned(index));
			continue;
		}

		distance_sensor_s sample;
		// A sensor that reports itself disabled is accepted at any age; otherwise the sample may
		// be at most 1 s old.
		const bool valid = _distance_sensor_sub[instance].copy(&sample)
				   && (isFresh(sample.timestamp, now, 1000000) || sample.mode == distance_sensor_s::MODE_DISABLED);

		if (!valid) {
			reporter.healthFailure(NavModes::All, component, events::ID("check_distance_sensor_invalid"), kError,
					       "No valid data from distance sensor", index);
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: No valid distance sensor %u data", unsigned(index));
		}
	}
}

void OpticalFlowCheck::checkAndReport(const Context &, Report &reporter)
{
	if (_param_sys_has_num_of.get() == 0) {
		return;
	}

	const HealthComponentIndex component = Report::index(health_component_t::optical_flow);

	// A topic that was never advertised counts as missing; one that is advertised but silent for
	// over 1 s is present with invalid data.
	if (!_vehicle_optical_flow_sub.advertised()) {
		reporter.healthFailure(NavModes::All, component, events::ID("check_optical_sensor_missing"), kError,
				       "Optical flow sensor missing");
		return;
	}

	reporter.setIsPresent(health_component_t::optical_flow);
	vehicle_optical_flow_s flow;

	if (!_vehicle_optical_flow_sub.copy(&flow) || !isFresh(flow.timestamp, hrt_absolute_time(), 1000000)) {
		reporter.healthFailure(NavModes::All, component, events::ID("check_optical_flow_sensor_invalid"), kError,
				       "No valid data from optical flow sensor");
	}
}
