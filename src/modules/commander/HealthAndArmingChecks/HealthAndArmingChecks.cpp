// The check pass of the commander.

#include "HealthAndArmingChecks.hpp"

#include "../mode_util.h"

HealthAndArmingChecks::HealthAndArmingChecks(ModuleParams *parent, const vehicle_status_s &status) :
	HealthAndArmingChecks(parent, status, nullptr)
{
}

// Only pointers to the checks are stored. The array handed in may go away after the call, but the
// checks in it have to outlive this object.
HealthAndArmingChecks::HealthAndArmingChecks(ModuleParams *parent, const vehicle_status_s &status,
		HealthAndArmingCheckBase *const *checks) :
	ModuleParams(parent),
	_context(status)
{
	// Estimates, mission, offboard signal and home are missing until a check says otherwise.
	_failsafe_flags.angular_velocity_invalid = true;
	_failsafe_flags.attitude_invalid = true;
	_failsafe_flags.local_altitude_invalid = true;
	_failsafe_flags.local_position_invalid = true;
	_failsafe_flags.local_position_invalid_relaxed = true;
	_failsafe_flags.local_velocity_invalid = true;
	_failsafe_flags.global_position_invalid = true;
	_failsafe_flags.global_position_invalid_relaxed = true;
	_failsafe_flags.auto_mission_missing = true;
	_failsafe_flags.offboard_control_signal_lost = true;
	_failsafe_flags.home_position_invalid = true;

	// The order here is the order of the pass, so a check can read failsafe flags written by one
	// listed before it.
	HealthAndArmingCheckBase *const built_in[] {
		&_external_checks,
		&_accelerometer_checks,
		&_airspeed_checks,
		&_arm_permission_checks,
		&_baro_checks,
		&_cpu_resource_checks,
		&_distance_sensor_checks,
		&_optical_flow_check,
		&_esc_checks,
		&_estimator_checks,
		&_failure_detector_checks,
		&_navigator_checks,
		&_gyro_checks,
		&_imu_consistency_checks,
		&_logger_checks,
		&_magnetometer_checks,
		&_manual_control_checks,
		&_home_position_checks,
		&_mission_checks,
		&_rally_point_checks,
		&_offboard_checks,
		&_mode_checks,
		&_open_drone_id_checks,
		&_parachute_checks,
		&_power_checks,
		&_rc_calibration_checks,
		&_sd_card_checks,
		&_system_checks,
		&_battery_checks,
		&_wind_checks,
		&_geofence_checks,
		&_flight_time_checks,
		&_rc_and_data_link_checks,
		&_vtol_checks,
		&_traffic_avoidance_checks,
		&_gnss_redundancy_checks,
		nullptr,
	};

	if (checks == nullptr) {
		checks = built_in;
	}

	// Takes at most 41 entries. _checks has 42 slots, all null at first, so the last one stays
	// null and ends the loops below even when the list is full; the built-in list fills 36.
	for (int i = 0; i < kMaxChecks && checks[i] != nullptr; ++i) {
		_checks[i] = checks[i];
	}
}

void HealthAndArmingChecks::updateParams()
{
	// The checks are built with a null parent, so this call does not reach them and each has to be
	// refreshed by hand below.
	ModuleParams::updateParams();
	_external_checks.updateParams();   // also read by the mode management when another list runs

	for (int i = 0; _checks[i] != nullptr; ++i) {
		_checks[i]->updateParams();
	}
}

void HealthAndArmingChecks::pass(bool is_arming_request)
{
	_reporter.reset();

	const vehicle_status_s &status = _context.status();
	// During a transition the mode requirements are those of a fixed wing, whatever vehicle_type
	// says. They are worked out anew in each pass, as the type can change in flight, and before
	// the checks so that these can read them.
	const uint8_t vehicle_type = status.in_transition_mode ? uint8_t(vehicle_status_s::VEHICLE_TYPE_FIXED_WING)
				     : status.vehicle_type;
	mode_util::getModeRequirements(vehicle_type, _failsafe_flags);

	// The context is reused between passes, so the flag is written each time; otherwise an arming
	// request would stick.
	_context.setIsArmingRequest(is_arming_request);

	for (int i = 0; _checks[i] != nullptr; ++i) {
		_checks[i]->checkAndReport(_context, _reporter);
	}

	_reporter.finalize();
}

bool HealthAndArmingChecks::update(bool force_reporting, bool is_arming_request)
{
	pass(is_arming_request);
	const bool reported = _reporter.report(force_reporting);

	if (reported) {
		// again with the operator-text publisher, so the checks send their texts in this pass only
		_reporter.setMavlinkLogPub(&_mavlink_log_pub);
		pass(is_arming_request);
		// Not forced: the report has just gone out, and the throttle keeps the second pass from
		// sending its events again.
		_reporter.report(false);
		// Left set, the publisher would make the checks send their texts in every pass.
		_reporter.setMavlinkLogPub(nullptr);

		health_report_s health_report{};
		_reporter.getHealthReport(health_report);
		health_report.timestamp = hrt_absolute_time();
		_health_report_pub.publish(health_report);
	}

	const hrt_abstime now = hrt_absolute_time();

	// Sent on a change and otherwise about every 500 ms, so late subscribers get the flags too.
	// The test for 0 covers the first call: 300 ms after boot, now - 0 is still below the limit.
	if (_reporter.resultsChanged() || now - _failsafe_flags_published > 500000 || _failsafe_flags_published == 0) {
		_failsafe_flags.timestamp = now;
		_failsafe_flags_pub.publish(_failsafe_flags);
		_failsafe_flags_published = now;
	}

	return reported;
}

void HealthAndArmingChecks::reportIfUnreportedDifferences()
{
	// right after the start the regular report comes first (see Report)
	if (_reporter.hasUnreportedDifference() && !_reporter.starting()) {
		// Forced, so the pending change does not wait for the reporting interval to end.
		update(true, false);
	}
}
