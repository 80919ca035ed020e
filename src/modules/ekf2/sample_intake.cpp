// ekf2: every aiding topic converted into the filter's sample record of its source, once per IMU sample.

#include "ekf2_module.hpp"
#include "sample_conversion.hpp"

#include <kav_platform_common/log.h>

#include <cfloat>
#include <cmath>
#include <matrix/math.hpp>

using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr hrt_abstime kStaleFlagsUs = 3000000;

bool fresh(hrt_abstime message_time, hrt_abstime now)
{
	// Adding to the message time, instead of subtracting it from now, keeps a message slightly
	// newer than now fresh, where an unsigned difference would wrap to a huge age.
	return message_time + kStaleFlagsUs > now;
}
} // namespace

// The validated airspeed takes precedence, and the raw topic is read only after the validated one
// has been silent for more than three seconds.
void EKF2::UpdateAirspeedSample(ekf2_timestamps_s &ts)
{
	airspeed_validated_s validated;

	if (_airspeed_validated_sub.update(&validated)) {
		estimator::airspeedSample sample{};

		if (ekf2_samples::airspeedFromValidated(validated, sample)) {
			// The synthetic flag is set before the sample is handed over, and also while the
			// filter is not yet initialised.
			_ekf.set_synthetic_airspeed(validated.airspeed_source == 4);

			if (_ekf.initialised()) {
				_ekf.setAirspeedData(sample);
			}
		}

		// This is stored even when the conversion refused the message, so an unusable validated
		// airspeed still holds back the raw fallback.
		_airspeed_validated_timestamp_last = validated.timestamp;
		ts.airspeed_validated_timestamp_rel = ekf2_samples::relativeTimestamp(validated.timestamp, ts.timestamp);
		return;
	}

	if (ts.timestamp > _airspeed_validated_timestamp_last + 3000000) {
		airspeed_s airspeed;

		if (_airspeed_sub.update(&airspeed)) {
			estimator::airspeedSample sample{};

			if (ekf2_samples::airspeedFromRaw(airspeed, _airspeed_scale_factor, sample) && _ekf.initialised()) {
				_ekf.setAirspeedData(sample);
			}

			ts.airspeed_timestamp_rel = ekf2_samples::relativeTimestamp(airspeed.timestamp, ts.timestamp);
		}
	}
}

void EKF2::UpdateAuxVelSample(ekf2_timestamps_s &)
{
	landing_target_pose_s pose;

	// The update comes first, so a message without a valid velocity is consumed and dropped. The
	// velocities are negated, while the variances pass unchanged because a sign does not affect
	// them.
	if (_landing_target_pose_sub.update(&pose) && pose.rel_vel_ekf2_valid) {
		const estimator::auxVelSample sample{pose.timestamp, Vector2f(-pose.vx_rel, -pose.vy_rel),
			Vector2f(pose.cov_vx_rel, pose.cov_vy_rel)};

		if (_ekf.initialised()) {
			_ekf.setAuxVelData(sample);
		}
	}
}

void EKF2::UpdateBaroSample(ekf2_timestamps_s &ts)
{
	vehicle_air_data_s air_data;

	if (!_airdata_sub.update(&air_data)) {
		return;
	}

	bool reset = false;

	// A new device or a new calibration count marks this one sample as a reset. The remembered
	// values are updated here, so the next sample from the same source is an ordinary one.
	if (air_data.baro_device_id != _device_id_baro || air_data.calibration_count != _baro_calibration_count) {
		_device_id_baro = air_data.baro_device_id;
		_baro_calibration_count = air_data.calibration_count;
		reset = true;
	}

	if (_ekf.initialised()) {
		_ekf.setBaroData(estimator::baroSample{air_data.timestamp_sample, air_data.baro_alt_meter, reset});
	}

	_ekf.set_air_density(air_data.rho);
	ts.vehicle_air_data_timestamp_rel = ekf2_samples::relativeTimestamp(air_data.timestamp, ts.timestamp);
}

void EKF2::UpdateExtVisionSample(ekf2_timestamps_s &ts)
{
	vehicle_odometry_s odom;

	if (!_ev_odom_sub.update(&odom)) {
		return;
	}

	estimator::extVisionSample sample{};
	// In noise mode 0 the reported variances are used with the parameters as their floor. In other
	// modes the parameters alone set the variances.
	const bool valid = ekf2_samples::extVisionFromOdometry(odom, _params->ekf2_evv_noise, _params->ekf2_evp_noise,
			   _params->ekf2_eva_noise, _module_params.ev_noise_md == 0, sample);

	if (valid && _ekf.initialised()) {
		_ekf.setExtVisionData(sample);
	}

	// The relative time is recorded for each message received, including those that gave no valid
	// sample.
	ts.visual_odometry_timestamp_rel = ekf2_samples::relativeTimestamp(odom.timestamp, ts.timestamp);
}

void EKF2::UpdateFlowSample(ekf2_timestamps_s &ts)
{
	vehicle_optical_flow_s flow;

	if (!_vehicle_optical_flow_sub.update(&flow)) {
		return;
	}

	estimator::flowSample sample{};

	if (ekf2_samples::flowFromMessage(flow, sample)) {
		_ekf.set_optical_flow_limits(flow.max_flow_rate, flow.min_ground_distance, flow.max_ground_distance);

		if (_ekf.initialised()) {
			_ekf.setOpticalFlowData(sample);
		}
	}

	if (std::isfinite(flow.distance_m) && _last_range_sensor_update + 1000000 < ts.timestamp) {
		estimator::sensor::rangeSample range{};
		range.time_us = flow.timestamp_sample;
		range.rng = flow.distance_m;
		// Rescales 0 to 255 into percent and truncates: 255 becomes 100 and 128 becomes 50.
		range.quality = int8_t(int(float(flow.quality) / 255.f * 100.f));

		if (_ekf.initialised()) {
			_ekf.setRangeData(range);
		}

		_ekf.set_rangefinder_limits(flow.min_ground_distance, flow.max_ground_distance);
	}

	ts.optical_flow_timestamp_rel = ekf2_samples::relativeTimestamp(flow.timestamp, ts.timestamp);
}

void EKF2::UpdateGpsSample(ekf2_timestamps_s &)
{
	sensor_gps_s gps;

	// Without a valid velocity the whole message is dropped, including its position, heading and
	// geoid height.
	if (!_vehicle_gps_position_sub.update(&gps) || !gps.vel_ned_valid) {
		return;
	}

	float heading = gps.heading;
	float heading_offset = gps.heading_offset;

	// The parameter, in degrees, applies only when the receiver gives a heading but no offset of
	// its own. With 90 degrees the offset is 1.571 rad and a heading of 0.5 becomes -1.071. A
	// finite reported offset leaves the heading as received.
	if (fabsf(_module_params.gps_yaw_off) > 0.f && !std::isfinite(heading_offset) && std::isfinite(heading)) {
		heading_offset = matrix::wrap_pi(_module_params.gps_yaw_off * matrix::pi<float> / 180.f);
		heading = matrix::wrap_pi(heading - heading_offset);
	}

	estimator::gnssSample sample{};
	// A sample time of zero counts as not provided, and the publication time replaces it.
	sample.time_us = gps.timestamp_sample != 0 ? gps.timestamp_sample : gps.timestamp;
	sample.lat = gps.latitude_deg;
	sample.lon = gps.longitude_deg;
	sample.alt = float(gps.altitude_msl_m);
	sample.vel = Vector3f(gps.vel_n_m_s, gps.vel_e_m_s, gps.vel_d_m_s);
	sample.hacc = gps.eph;
	sample.vacc = gps.epv;
	sample.sacc = gps.s_variance_m_s;
	sample.fix_type = gps.fix_type;
	sample.nsats = gps.satellites_used;
	// Combines the horizontal and vertical parts as a root sum of squares: 0.6 and 0.8 give 1.0.
	sample.pdop = sqrtf(gps.hdop * gps.hdop + gps.vdop * gps.vdop);
	sample.yaw = heading;
	sample.yaw_acc = gps.heading_accuracy;
	sample.yaw_offset = heading_offset;
	sample.spoofed = gps.spoofing_state == sensor_gps_s::SPOOFING_STATE_DETECTED;
	sample.jammed = gps.jamming_state == sensor_gps_s::JAMMING_STATE_DETECTED;
	sample.pos_body = Vector3f(gps.antenna_offset_x, gps.antenna_offset_y, gps.antenna_offset_z);

	if (_ekf.initialised()) {
		_ekf.setGpsData(sample);
	}

	const float geoid_height = float(gps.altitude_ellipsoid_m) - float(gps.altitude_msl_m);

	// Zero means no height has been taken yet. The first value seeds the low-pass filter directly,
	// so the output does not have to climb from its initial state.
	if (_last_geoid_height_update_us == 0) {
		_geoid_height_lpf.reset(geoid_height);
		_last_geoid_height_update_us = sample.time_us;

	} else if (sample.time_us > _last_geoid_height_update_us) {
		// Only a strictly later sample gets here, so the unsigned difference cannot wrap and dt is
		// above zero. Repeated or older times leave the filter as it is. The parameters are set
		// again each time because the message spacing may vary.
		const float dt = float(sample.time_us - _last_geoid_height_update_us) * 1e-6f;
		_geoid_height_lpf.setParameters(dt, kGeoidHeightLpfTimeConstant);
		_geoid_height_lpf.update(geoid_height);
		_last_geoid_height_update_us = sample.time_us;
	}
}

void EKF2::UpdateMagSample(ekf2_timestamps_s &ts)
{
	vehicle_magnetometer_s mag;

	if (!_magnetometer_sub.update(&mag)) {
		return;
	}

	bool reset = false;

	// The stored calibration state belongs to the previous device or calibration, so it is cleared
	// together with marking the sample as a reset.
	if (mag.device_id != _device_id_mag || mag.calibration_count != _mag_calibration_count) {
		_device_id_mag = mag.device_id;
		_mag_calibration_count = mag.calibration_count;
		_mag_cal = {};
		reset = true;
	}

	if (_ekf.initialised()) {
		_ekf.setMagData(estimator::magSample{mag.timestamp_sample, Vector3f(mag.magnetometer_ga), reset});
	}

	ts.vehicle_magnetometer_timestamp_rel = ekf2_samples::relativeTimestamp(mag.timestamp, ts.timestamp);
}

// Works in two states: with no sensor selected it searches the instances, otherwise it reads the
// selected one. The call that selects a sensor passes no range to the filter; later calls do.
void EKF2::UpdateRangeSample(ekf2_timestamps_s &ts)
{
	const hrt_abstime now = ts.timestamp;
	distance_sensor_s distance{};

	if (_distance_sensor_selected < 0 && _distance_sensor_subs.advertised_count() > 0) {
		// The clamp keeps the unsigned subtraction from wrapping soon after boot: a now of 50000
		// gives 0, and 1000000 gives 900000.
		const hrt_abstime oldest = (now > 100000 ? now : 100000) - 100000;

		for (int i = 0; i < ORB_MULTI_MAX_INSTANCES; i++) {
			if (_distance_sensor_subs[i].update(&distance) && distance.timestamp > oldest
			    && distance.orientation == distance_sensor_s::ROTATION_DOWNWARD_FACING) {
				const int advertised = _distance_sensor_subs.advertised_count();

				if (advertised > 1) {
					KAV_INFO("%d - selected distance_sensor:%d (%d advertised)", _instance, i, advertised);
				}

				_distance_sensor_selected = i;
				// Taking over the message time, at most 100 ms old, keeps the timeout at the end
				// of this method from dropping the new choice at once.
				_last_range_sensor_update = distance.timestamp;
				break;
			}
		}

	} else if (_distance_sensor_selected >= 0 && _distance_sensor_subs[_distance_sensor_selected].update(&distance)) {
		// A message with another orientation does not refresh the last update time, so a selected
		// sensor that stops facing down is released by the timeout.
		if (distance.orientation == distance_sensor_s::ROTATION_DOWNWARD_FACING) {
			estimator::sensor::rangeSample range{};
			range.time_us = distance.timestamp;
			range.rng = distance.current_distance;
			range.quality = distance.signal_quality;

			if (_ekf.initialised()) {
				_ekf.setRangeData(range);
			}

			_ekf.set_rangefinder_limits(distance.min_distance, distance.max_distance);
			_last_range_sensor_update = now;
		}

		ts.distance_sensor_timestamp_rel = ekf2_samples::relativeTimestamp(distance.timestamp, now);
	}

	// After more than a second without a downward range the selection is cleared, and the next
	// call searches all instances again.
	if (_last_range_sensor_update + 1000000 < now) {
		_distance_sensor_selected = -1;
	}
}

void EKF2::UpdateRangingBeaconSample(ekf2_timestamps_s &)
{
	ranging_beacon_s beacon;

	if (!_ranging_beacon_sub.update(&beacon)) {
		return;
	}

	// A beacon that reports no finite accuracy gets the noise parameter instead. Either one is a
	// standard deviation and is squared below, so 0.5 becomes 0.25.
	const float accuracy = std::isfinite(beacon.range_accuracy) ? beacon.range_accuracy : _params->ekf2_rngbc_noise;
	estimator::rangingBeaconSample sample{};
	sample.time_us = beacon.timestamp_sample;
	sample.beacon_id = beacon.beacon_id;
	sample.range_m = beacon.range;
	sample.range_var = accuracy * accuracy;
	sample.beacon_lat = beacon.lat;
	sample.beacon_lon = beacon.lon;
	sample.beacon_alt = beacon.alt;

	if (_ekf.initialised()) {
		_ekf.setRangingBeaconData(sample);
	}
}

void EKF2::UpdateSystemFlagsSample(ekf2_timestamps_s &ts)
{
	// This only peeks at the two topics. A change in either one rebuilds the whole record, and the
	// copies below then read the latest message of both. A launch detection message alone does not
	// trigger an update.
	if (!_status_sub.updated() && !_vehicle_land_detected_sub.updated()) {
		return;
	}

	const hrt_abstime now = ts.timestamp;
	estimator::systemFlagUpdate flags{};
	flags.time_us = now;
	// In air is the assumption when neither topic is fresh. A fresh vehicle status replaces it
	// with the armed state, and a fresh land detection, read later, overrides that.
	flags.in_air = true;

	vehicle_status_s status;

	if (_status_sub.copy(&status) && fresh(status.timestamp, now)) {
		const bool armed = status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;

		// Must run before the previous state is overwritten, since it acts once on the change from
		// armed to disarmed.
		if (_prev_armed && !armed) {
			syncSensEnParam();
		}

		_prev_armed = armed;
		flags.in_air = armed;
		flags.in_transition = status.in_transition_mode;
		flags.is_fixed_wing = status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING;

		if (status.is_vtol_tailsitter && _params->ekf2_fuse_beta != 0) {
			KAV_WARN("Disable EKF beta fusion as unsupported for tailsitter");
			// Clearing the local value also makes the condition false on later calls, so the
			// warning and the parameter write are not repeated while it stays zero.
			_params->ekf2_fuse_beta = 0;
			param_set_no_notification(static_cast<param_t>(kav::params::EKF2_FUSE_BETA), &_params->ekf2_fuse_beta);
		}
	}

	vehicle_land_detected_s land;

	if (_vehicle_land_detected_sub.copy(&land) && fresh(land.timestamp, now)) {
		flags.at_rest = land.at_rest;
		flags.in_air = !land.landed;
		flags.gnd_effect = land.in_ground_effect;
		// Holding a constant position on the ground needs all three: landed, the lock parameter
		// enabled and a valid global horizontal position.
		flags.constant_pos = land.landed && _module_params.pos_lock != 0 && globalHorizontalPositionValid();
	}

	launch_detection_status_s launch;

	// Waiting for launch can only switch the flag on; any other state leaves the land detector's
	// result in place.
	if (_launch_detection_status_sub.copy(&launch) && fresh(launch.timestamp, now)
	    && launch.launch_detection_state == launch_detection_status_s::STATE_WAITING_FOR_LAUNCH) {
		flags.constant_pos = true;
	}

	if (_ekf.initialised()) {
		_ekf.setSystemFlagData(flags);
	}
}
