/*
 * Judges the position estimator and GNSS reception, and derives the failsafe flags that tell which
 * estimates may be used. A pass picks the primary estimator instance, reports on its status,
 * status flags and sensor biases, then computes the validity flags and last compares the position
 * accuracy with its warning limit. That last step reads the flags just computed, while the status
 * checks before it still see those of the previous pass. Failure times and the earlier flags give
 * the validity tests their hysteresis, so both must survive between passes.
 */
#include "estimatorChecks.hpp"

#include "operatorText.hpp"

#include <math.h>

namespace
{
using LL = events::LogLevel;
using LLI = events::LogLevelInternal;
constexpr events::LogLevels kError{LL::Error, LLI::Error};
constexpr events::LogLevels kWarning{LL::Warning, LLI::Warning};
const HealthComponentIndex kLpos = Report::index(health_component_t::local_position_estimate);
const HealthComponentIndex kGps = Report::index(health_component_t::gps);
// One second in microseconds. It serves both as the greatest data age and as the time without a
// failure needed before an estimate becomes valid again.
constexpr hrt_abstime kValidityTimeout = 1000000;

// GNSS quality failures by the lowest set bit of gps_check_fail_flags.
struct GnssFailure {
	uint32_t id;
	const char *text;
};

// The position in the table is the bit number, so entries must not be reordered. The %s takes "
// Fail" when arming is refused and an empty text for a mere warning.
const GnssFailure kGnssFailures[] {
	{events::ID("check_estimator_gps_fix_too_low"), "Preflight%s: GPS fix too low"},
	{events::ID("check_estimator_gps_num_sats_too_low"), "Preflight%s: not enough GPS Satellites"},
	{events::ID("check_estimator_gps_pdop_too_high"), "Preflight%s: GPS PDOP too high"},
	{events::ID("check_estimator_gps_hor_pos_err_too_high"), "Preflight%s: GPS Horizontal Pos Error too high"},
	{events::ID("check_estimator_gps_vert_pos_err_too_high"), "Preflight%s: GPS Vertical Pos Error too high"},
	{events::ID("check_estimator_gps_speed_acc_too_low"), "Preflight%s: GPS Speed Accuracy too low"},
	{events::ID("check_estimator_gps_hor_pos_drift_too_high"), "Preflight%s: GPS Horizontal Pos Drift too high"},
	{events::ID("check_estimator_gps_vert_pos_drift_too_high"), "Preflight%s: GPS Vertical Pos Drift too high"},
	{events::ID("check_estimator_gps_hor_speed_drift_too_high"), "Preflight%s: GPS Hor Speed Drift too high"},
	{events::ID("check_estimator_gps_vert_speed_drift_too_high"), "Preflight%s: GPS Vert Speed Drift too high"},
	{events::ID("check_estimator_gps_spoofed"), "Preflight%s: GPS signal spoofed"},
	{events::ID("check_estimator_gps_jammed"), "Preflight%s: GPS signal jammed"},
};
// This and the next entry stand in for bits beyond the table; the choice depends on whether GNSS
// is being fused.
const GnssFailure kGnssGeneric{events::ID("check_estimator_gps_generic"), "Preflight%s: Poor GPS Quality"};
const GnssFailure kGnssNotFusing{events::ID("check_estimator_gps_not_fusing"), "Preflight%s: Estimator not using GPS"};

// Publisher for texts sent once on a change of state, apart from those that go through the report.
orb_advert_t g_edge_text_pub{nullptr};
} // namespace

EstimatorChecks::EstimatorChecks()
{
	// Counting from construction, an estimate that starts as invalid has to stay good for more
	// than a second before these times let it become valid.
	const hrt_abstime now = hrt_absolute_time();
	_last_gpos_fail_time_us = now;
	_last_lpos_fail_time_us = now;
	_last_lpos_relaxed_fail_time_us = now;
	_last_lvel_fail_time_us = now;
	_param_ekf2_en_handle = param_find("EKF2_EN");
}

// Decides whether an estimate is usable, with hysteresis in accuracy and time. A failed test
// stores the time in last_fail_time_us, and an invalid estimate recovers only after more than one
// second without another failure. Good data during that wait still returns false but does not
// restart it. A NaN accuracy fails the comparison and so counts as invalid.
bool EstimatorChecks::checkPosVelValidity(hrt_abstime now, bool data_valid, float data_accuracy,
		float required_accuracy, hrt_abstime data_timestamp_us, hrt_abstime &last_fail_time_us, bool was_valid)
{
	// Timestamp 0 means no data. A timestamp later than now counts as fresh, and testing it first
	// keeps the unsigned subtraction from wrapping to a huge age.
	const bool fresh = data_timestamp_us != 0 && (data_timestamp_us >= now || now - data_timestamp_us <= kValidityTimeout);
	// With a required accuracy of 5, a valid estimate is kept up to 12.5, while an invalid one has
	// to get below 5 again.
	const float limit = was_valid ? required_accuracy * 2.5f : required_accuracy;

	if (data_valid && fresh && data_accuracy < limit) {
		return was_valid || now > last_fail_time_us + kValidityTimeout;
	}

	last_fail_time_us = now;
	return false;
}

void EstimatorChecks::checkAndReport(const Context &context, Report &reporter)
{
	failsafe_flags_s &flags = reporter.failsafeFlags();
	sensor_gps_s gps{};

	if (_vehicle_gps_position_sub.copy(&gps) && gps.jamming_state == sensor_gps_s::JAMMING_STATE_DETECTED) {
		checkGps(context, reporter, gps);
	}

	vehicle_local_position_s lpos{};

	if (!_vehicle_local_position_sub.copy(&lpos)) {
		// The zeroed message has timestamp 0 and cleared valid flags, so the tests further down
		// treat the local position as invalid.
		lpos = vehicle_local_position_s{};
	}

	// The modes that need an attitude estimate; most estimator failures below withdraw arming for
	// this set.
	const NavModes required_groups = NavModes(flags.mode_req_attitude);
	bool missing_data = true;
	bool innov_heading = false, innov_vel_horiz = false, innov_pos_horiz = false;
	bool selector_ok = true;

	// With SENS_IMU_MODE at 0 the selector names the estimator instance to read. If the selector
	// is absent or a change of instance fails, the status is not read in this pass and counts as
	// missing.
	if (_param_sens_imu_mode.get() == 0) {
		estimator_selector_status_s selector;
		selector_ok = _estimator_selector_status_sub.copy(&selector);

		if (selector_ok && _estimator_status_sub.get_instance() != selector.primary_instance) {
			selector_ok = _estimator_status_sub.ChangeInstance(selector.primary_instance)
				      && _estimator_status_flags_sub.ChangeInstance(selector.primary_instance)
				      && _estimator_sensor_bias_sub.ChangeInstance(selector.primary_instance);
		}
	}

	estimator_status_s status;

	if (selector_ok && _estimator_status_sub.copy(&status)) {
		checkEstimatorStatus(context, reporter, status, required_groups);
		checkEstimatorStatusFlags(context, reporter, status, lpos);
		innov_heading = status.pre_flt_fail_innov_heading;
		innov_vel_horiz = status.pre_flt_fail_innov_vel_horiz;
		innov_pos_horiz = status.pre_flt_fail_innov_pos_horiz;
		missing_data = false;
	}

	int32_t ekf2_en = 0;

	// Missing data matters just when EKF2_EN exists and is 1. In other cases the estimate is
	// marked present, even if no status has arrived.
	if (_param_ekf2_en_handle != PARAM_INVALID && param_get(_param_ekf2_en_handle, &ekf2_en) == 0 && ekf2_en == 1
	    && missing_data) {
		// Without an advertised status topic nothing is reported here, although the component is
		// not marked present either.
		if (_estimator_status_sub.advertised()) {
			reporter.armingCheckFailure(required_groups, kLpos, events::ID("check_estimator_missing_data"),
						    events::LogLevels{LL::Info, LLI::Info}, "Waiting for estimator to initialize");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: ekf2 missing data");
		}

	} else {
		reporter.setIsPresent(health_component_t::local_position_estimate);
		checkSensorBias(context, reporter, required_groups);
	}

	// Has to run before lowPositionAccuracy(), which reads the position flags written here.
	setModeRequirementFlags(context, innov_heading, innov_vel_horiz, innov_pos_horiz, lpos, gps, flags, reporter);
	lowPositionAccuracy(context, reporter, lpos);
}

void EstimatorChecks::checkGps(const Context &, Report &reporter, const sensor_gps_s &) const
{
	// NavModes::None makes this a warning that leaves arming allowed.
	reporter.armingCheckFailure(NavModes::None, kGps, events::ID("check_estimator_gps_jamming_critical"), kWarning,
				    "GPS jamming detected");
	CHECK_TEXT_WARNING(reporter, "GPS jamming detected\t");
}

void EstimatorChecks::checkEstimatorStatus(const Context &context, Report &reporter, const estimator_status_s &status,
		NavModes required_groups)
{
	const failsafe_flags_s &flags = reporter.failsafeFlags();

	// These tests count before arming only. The chain reports the first failure found, so an
	// invalid heading hides an unstable velocity until the heading is good.
	if (!context.isArmed()) {
		// A bad heading concerns modes that need a local position, plus takeoff; the other
		// failures use the wider required_groups.
		const NavModes heading_modes = NavModes(flags.mode_req_local_position | flags.mode_req_local_position_relaxed)
					       | NavModes::Takeoff;

		if (status.pre_flt_fail_innov_heading) {
			reporter.armingCheckFailure(heading_modes, kLpos, events::ID("check_estimator_heading_not_stable"), kError,
						    "Heading estimate invalid");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: heading estimate invalid");

		} else if (status.pre_flt_fail_innov_vel_horiz) {
			reporter.armingCheckFailure(required_groups, kLpos, events::ID("check_estimator_hor_vel_not_stable"), kError,
						    "Horizontal velocity unstable");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: horizontal velocity unstable");

		} else if (status.pre_flt_fail_innov_vel_vert) {
			reporter.armingCheckFailure(required_groups, kLpos, events::ID("check_estimator_vert_vel_not_stable"), kError,
						    "Vertical velocity unstable");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: vertical velocity unstable");

		} else if (status.pre_flt_fail_innov_pos_horiz) {
			reporter.armingCheckFailure(required_groups, kLpos, events::ID("check_estimator_hor_pos_not_stable"), kError,
						    "Horizontal position unstable");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: horizontal position unstable");

		} else if (status.pre_flt_fail_innov_height) {
			reporter.armingCheckFailure(required_groups, kLpos, events::ID("check_estimator_hgt_not_stable"), kError,
						    "Height estimate not stable");
			CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: height estimate not stable");
		}
	}

	// A value of 1 refuses arming, larger values just warn, and 0 or less turns the test off.
	if (_param_com_arm_mag_str.get() > 0 && !context.isArmed() && status.pre_flt_fail_mag_field_disturbed) {
		reporter.armingCheckFailure(_param_com_arm_mag_str.get() == 1 ? required_groups : NavModes::None, kLpos,
					    events::ID("check_estimator_mag_interference"), kWarning, "Strong magnetic interference",
					    status.mag_strength_gs, status.mag_strength_ref_gs, status.mag_inclination_deg,
					    status.mag_inclination_ref_deg);
		CHECK_TEXT_WARNING(reporter, "Preflight Fail: Strong magnetic interference");
	}

	if (!_param_sys_has_gps.get()) {
		return;
	}

	const bool gnss_fused = (status.control_mode_flags >> estimator_status_s::CS_GNSS_POS) & 1u;

	if (gnss_fused) {
		reporter.setIsPresent(health_component_t::gps);
	}

	// _gps_was_fused is updated below on armed and disarmed passes alike, so arming by itself does
	// not look like a change. Starts and stops are sent directly, once per change, instead of
	// being queued in the report.
	if (context.isArmed() && gnss_fused != _gps_was_fused) {
		if (_gps_was_fused) {
			CHECK_EDGE_TEXT(&g_edge_text_pub, warning, "GNSS data fusion stopped\t");
			events::send(events::ID("check_estimator_gnss_fusion_stopped"),
				     {flags.local_position_invalid ? LL::Info : LL::Error, LLI::Info}, "GNSS data fusion stopped");

		} else {
			CHECK_EDGE_TEXT(&g_edge_text_pub, info, "GNSS data fusion started\t");
			events::send(events::ID("check_estimator_gnss_fusion_started"), {LL::Info, LLI::Info},
				     "GNSS data fusion started");
		}
	}

	_gps_was_fused = gnss_fused;

	const bool spoofed = (status.gps_check_fail_flags >> estimator_status_s::GPS_CHECK_FAIL_SPOOFED) & 1u;
	const bool jammed = (status.gps_check_fail_flags >> estimator_status_s::GPS_CHECK_FAIL_JAMMED) & 1u;

	// Sent on the rising edge, armed or not. A signal that stays spoofed gives one alert, and a
	// new one needs a pass without spoofing in between.
	if (spoofed && !_gnss_spoofed) {
		CHECK_EDGE_TEXT(&g_edge_text_pub, critical, "GNSS signal spoofed\t");
		events::send(events::ID("check_estimator_gnss_warning_spoofing"), {LL::Alert, LLI::Info}, "GNSS signal spoofed");
	}

	if (jammed && !_gnss_jammed) {
		CHECK_EDGE_TEXT(&g_edge_text_pub, critical, "GNSS signal jammed\t");
		events::send(events::ID("check_estimator_gnss_warning_jamming"), {LL::Alert, LLI::Info}, "GNSS signal jammed");
	}

	_gnss_spoofed = spoofed;
	_gnss_jammed = jammed;

	// The test for non-zero also protects gnssQualityFailure(), where counting the trailing zeros
	// of 0 would be undefined.
	if (!context.isArmed() && status.gps_check_fail_flags != 0) {
		gnssQualityFailure(context, reporter, status, gnss_fused);
	}
}

void EstimatorChecks::gnssQualityFailure(const Context &, Report &reporter, const estimator_status_s &status,
		bool gnss_fused)
{
	// The lowest set bit wins: flags 0x6 have bits 1 and 2 set and report too few satellites, not
	// the PDOP.
	const int bit = __builtin_ctz(status.gps_check_fail_flags);
	const GnssFailure &failure = bit < int(sizeof(kGnssFailures) / sizeof(kGnssFailures[0])) ? kGnssFailures[bit]
				     : (gnss_fused ? kGnssGeneric : kGnssNotFusing);
	const failsafe_flags_s &flags = reporter.failsafeFlags();

	// COM_ARM_WO_GPS sets the severity: 0 passes all modes with an error, 1 passes the modes that
	// need a position with a warning, and other values use the Disabled level and send no text.
	switch (_param_com_arm_wo_gps.get()) {
	case 0:
		reporter.armingCheckFailure(NavModesMessageFail{NavModes::All, NavModes::All}, kGps, failure.id, kError,
					    "GNSS quality");
		CHECK_TEXT_CRITICAL(reporter, failure.text, " Fail");
		break;

	case 1:
		reporter.armingCheckFailure(NavModesMessageFail{NavModes(flags.mode_req_local_position | flags.mode_req_local_position_relaxed
					    | flags.mode_req_global_position), NavModes::None}, kGps, failure.id, kWarning, "GNSS quality");
		CHECK_TEXT_WARNING(reporter, failure.text, "");
		break;

	default:
		reporter.armingCheckFailure(NavModesMessageFail{NavModes::None, NavModes::None}, kGps, failure.id,
					    events::LogLevels{LL::Disabled, LLI::Disabled}, "GNSS quality");
		break;
	}
}

void EstimatorChecks::checkEstimatorStatusFlags(const Context &context, Report &reporter, const estimator_status_s &,
		const vehicle_local_position_s &lpos)
{
	estimator_status_flags_s f;

	if (!_estimator_status_flags_sub.copy(&f)) {
		return;
	}

	// This fault and the next are reported whether armed or not, unlike the missing heading
	// reference below.
	if (f.cs_mag_fault) {
		reporter.armingCheckFailure(NavModes::All, kLpos, events::ID("check_estimator_mag_fault"),
					    events::LogLevels{LL::Critical, LLI::Critical}, "Stopping compass use");
		CHECK_TEXT_CRITICAL(reporter, "Compass needs calibration - Land now!\t");
	}

	if (f.cs_gnss_yaw_fault) {
		reporter.armingCheckFailure(NavModes::All, kLpos, events::ID("check_estimator_gnss_fault"),
					    events::LogLevels{LL::Critical, LLI::Critical}, "GNSS heading not reliable");
		CHECK_TEXT_CRITICAL(reporter, "GNSS heading not reliable - Land now!\t");
	}

	const hrt_abstime now = hrt_absolute_time();
	// Comparing before subtracting keeps a timestamp later than now from wrapping; such a message
	// counts as not fresh here.
	const bool fresh = f.timestamp <= now && now - f.timestamp <= 5000000;

	// The position is already global but the yaw is not aligned, so the vehicle knows where it is
	// without knowing its heading.
	if (!context.isArmed() && fresh && !f.cs_yaw_align && lpos.xy_global) {
		const failsafe_flags_s &flags = reporter.failsafeFlags();
		reporter.armingCheckFailure(NavModes(flags.mode_req_local_position | flags.mode_req_local_position_relaxed)
					    | NavModes::Takeoff, kLpos, events::ID("check_estimator_heading_no_source"), kError,
					    "No heading reference");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: no heading reference");
	}
}

void EstimatorChecks::checkSensorBias(const Context &, Report &reporter, NavModes required_groups)
{
	estimator_sensor_bias_s bias;

	// Bias data older than 30 s is passed over without a report.
	if (!_estimator_sensor_bias_sub.copy(&bias) || !isFresh(bias.timestamp, hrt_absolute_time(), 30000000)) {
		return;
	}

	struct Sensor {
		bool valid;
		const float *value;
		float limit;
		const float *variance;
		uint32_t id;
		const char *text;
	};
	const Sensor sensors[] {
		{bias.accel_bias_valid, bias.accel_bias, bias.accel_bias_limit, bias.accel_bias_variance,
		 events::ID("check_estimator_high_accel_bias"), "Preflight Fail: High Accelerometer Bias"},
		{bias.gyro_bias_valid, bias.gyro_bias, bias.gyro_bias_limit, bias.gyro_bias_variance,
		 events::ID("check_estimator_high_gyro_bias"), "Preflight Fail: High Gyro Bias"},
	};

	for (const Sensor &s : sensors) {
		// An invalid accelerometer bias is skipped, and the gyroscope is still tested.
		if (!s.valid) {
			continue;
		}

		for (int axis = 0; axis < 3; ++axis) {
			const float threshold = 0.75f * s.limit;
			// Negative variances are clamped to 0, because the root would otherwise be NaN and the
			// comparison below would let a high bias pass.
			const float sigma3 = 3.f * sqrtf(fmaxf(s.variance[axis], 0.f));

			// The bias has to exceed the threshold by three standard deviations. With a limit of
			// 0.4 and a variance of 0.0001 that is 0.3 + 0.03, so 0.32 passes and 0.34 fails.
			if (fabsf(s.value[axis]) > threshold + sigma3) {
				reporter.armingCheckFailure(required_groups, kLpos, s.id, kError, "High bias", uint8_t(axis), s.value[axis],
							    threshold, sigma3);
				CHECK_TEXT_CRITICAL(reporter, "%s", s.text);
				return;   // the gyroscope only when the accelerometer passed
			}
		}
	}
}

// Renews the validity flags. For the position and velocity flags the old value is read as
// was_valid in the same statement that replaces it, so clearing the flags beforehand would defeat
// the hysteresis.
void EstimatorChecks::setModeRequirementFlags(const Context &context, bool pre_flt_fail_innov_heading,
		bool pre_flt_fail_innov_vel_horiz, bool pre_flt_fail_innov_pos_horiz, const vehicle_local_position_s &lpos,
		const sensor_gps_s &, failsafe_flags_s &flags, Report &)
{
	(void)pre_flt_fail_innov_heading;
	const hrt_abstime now = hrt_absolute_time();
	// A negative parameter removes the accuracy limit; validity and age of the data still count.
	const float eph_limit = _param_com_pos_fs_eph.get() < 0.f ? INFINITY : _param_com_pos_fs_eph.get();
	const bool armed = context.isArmed();

	vehicle_global_position_s gpos;

	if (!_vehicle_global_position_sub.copy(&gpos)) {
		gpos = vehicle_global_position_s{};
	}

	const bool gpos_data_valid = gpos.lat_lon_valid && gpos.alt_valid;
	flags.global_position_invalid = !checkPosVelValidity(now, gpos_data_valid, gpos.eph, eph_limit, gpos.timestamp,
					_last_gpos_fail_time_us, !flags.global_position_invalid);
	// The relaxed variant accepts any finite accuracy, and keeps its own failure time so that the
	// strict test does not delay its recovery.
	flags.global_position_invalid_relaxed = !checkPosVelValidity(now, gpos_data_valid, gpos.eph, INFINITY, gpos.timestamp,
						_last_gpos_relaxed_fail_time_us, !flags.global_position_invalid_relaxed);

	estimator_status_flags_s status_flags;
	const bool have_flags = _estimator_status_flags_sub.copy(&status_flags) && isFresh(status_flags.timestamp, now, 5000000);
	const bool dead_reckoning = have_flags && (status_flags.cs_inertial_dead_reckoning || status_flags.cs_wind_dead_reckoning);
	// Warns 10 % below the failsafe threshold, but at most 10 m below it. A limit of 5 has its
	// threshold at 12.5 and warns above 11.25; a limit of 50 has 125 and warns above 115. An
	// infinite limit gives no warning.
	const float warn_eph = fmaxf(fmaxf(0.9f * 2.5f * eph_limit, 2.5f * eph_limit - 10.f), 0.f);

	if (have_flags && !flags.global_position_invalid && flags.mode_req_global_position != 0 && !_nav_failure_imminent_warned
	    && gpos.eph > warn_eph) {
		if (dead_reckoning) {
			events::send(events::ID("check_estimator_position_failure_imminent"), {LL::Error, LLI::Info},
				     "Estimated position error is approaching the failsafe threshold");
			CHECK_EDGE_TEXT(&g_edge_text_pub, critical, "Estimated position error is approaching the failsafe threshold\t");
			_nav_failure_imminent_warned = true;

		} else {
			_nav_failure_imminent_warned = false;
		}

	} else if (!dead_reckoning) {
		_nav_failure_imminent_warned = false;
	}

	// Before arming, a failed innovation test also invalidates the horizontal position; in flight
	// the estimator's own valid flag decides. The velocity below is treated the same way.
	const bool xy_valid = lpos.xy_valid && !(!armed && pre_flt_fail_innov_pos_horiz);
	const bool v_xy_valid = lpos.v_xy_valid && !(!armed && pre_flt_fail_innov_vel_horiz);
	flags.local_position_invalid = !checkPosVelValidity(now, xy_valid, lpos.eph, eph_limit, lpos.timestamp,
				       _last_lpos_fail_time_us, !flags.local_position_invalid);
	flags.local_position_invalid_relaxed = !checkPosVelValidity(now, xy_valid, lpos.eph, INFINITY, lpos.timestamp,
					       _last_lpos_relaxed_fail_time_us, !flags.local_position_invalid_relaxed);
	flags.local_velocity_invalid = !checkPosVelValidity(now, v_xy_valid, lpos.evh, _param_com_vel_fs_evh.get(),
				       lpos.timestamp, _last_lvel_fail_time_us, !flags.local_velocity_invalid);

	// Altitude has no hysteresis: it turns invalid or valid again at once.
	flags.local_altitude_invalid = !lpos.z_valid || lpos.timestamp == 0 || now > lpos.timestamp + kValidityTimeout;

	vehicle_attitude_s attitude;
	bool attitude_valid = _vehicle_attitude_sub.copy(&attitude) && attitude.timestamp != 0
			      && !(now > attitude.timestamp + kValidityTimeout);

	if (attitude_valid) {
		const float norm = sqrtf(attitude.q[0] * attitude.q[0] + attitude.q[1] * attitude.q[1]
					 + attitude.q[2] * attitude.q[2] + attitude.q[3] * attitude.q[3]);
		// A usable attitude quaternion has length 1. An all-zero one has length 0 and is refused,
		// and a NaN fails the comparison too.
		attitude_valid = fabsf(norm - 1.f) <= 1e-5f;

		for (int i = 0; i < 4; ++i) {
			attitude_valid = attitude_valid && fabsf(attitude.q[i]) <= 1.00001f;
		}
	}

	flags.attitude_invalid = !attitude_valid;

	vehicle_angular_velocity_s rates;
	const bool rates_copied = _vehicle_angular_velocity_sub.copy(&rates);
	const bool rates_timed_out = !rates_copied || rates.timestamp == 0 || now > rates.timestamp + kValidityTimeout;
	const bool rates_finite = rates_copied && isfinite(rates.xyz[0]) && isfinite(rates.xyz[1]) && isfinite(rates.xyz[2]);
	const bool was_valid = !flags.angular_velocity_invalid;
	// Non-finite rates invalidate at once, without waiting for the timeout.
	flags.angular_velocity_invalid = rates_timed_out || !rates_finite;

	// Logs on the pass where the rates turn invalid, not while they stay so. A timeout takes
	// precedence over non-finite values as the stated cause.
	if (was_valid && flags.angular_velocity_invalid && rates_copied) {
		if (rates.timestamp != 0 && rates_timed_out) {
			KAV_ERR("%s (timeout)", "angular velocity no longer valid");

		} else if (!rates_finite) {
			KAV_ERR("%s (non-finite values)", "angular velocity no longer valid");
		}
	}
}

void EstimatorChecks::lowPositionAccuracy(const Context &context, Report &reporter,
		const vehicle_local_position_s &lpos) const
{
	failsafe_flags_s &flags = reporter.failsafeFlags();
	// Low accuracy is of interest just while a position that some mode needs is still valid;
	// otherwise the invalid flags already tell of the loss.
	const bool any_valid = (!flags.global_position_invalid && flags.mode_req_global_position != 0)
			       || (!flags.global_position_invalid_relaxed && flags.mode_req_global_position_relaxed != 0)
			       || (!flags.local_position_invalid && flags.mode_req_local_position != 0);
	// A parameter of 0 or less turns the test off. With 50, an eph of 60 sets the flag.
	flags.position_accuracy_low = any_valid && _param_com_pos_low_eph.get() > 1.1920929e-7f
				      && lpos.eph > _param_com_pos_low_eph.get();

	// The flag is set on the ground as well, but the failure is reported in flight and with a
	// non-zero COM_POS_LOW_ACT.
	if (flags.position_accuracy_low && context.isArmed() && _param_com_pos_low_act.get() != 0) {
		reporter.armingCheckFailure(NavModes::All, kLpos, events::ID("check_estimator_low_position_accuracy"), kError,
					    "Position estimate has low accuracy");
		CHECK_TEXT_WARNING(reporter, "Position estimate has low accuracy\t");
	}
}
