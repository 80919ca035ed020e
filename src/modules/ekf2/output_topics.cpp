// ekf2: the output topics of an instance, filled from its filter after each step (attitude after each sample).

#include "ekf2_module.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <mathlib/math/Limits.hpp>

using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
// NaN and both infinities become positive infinity, so a reader can compare against a limit that
// is not set without testing for NaN first.
float finiteOrInfinity(float value) { return std::isfinite(value) ? value : INFINITY; }

// Reads three consecutive variances starting at the state's index, so it suits only states with
// three components. Wind and terrain are read separately elsewhere.
Vector3f covarianceDiagonal(const Ekf &ekf, const estimator::IdxDof &state)
{
	return Vector3f(ekf.getStateVariance(state.idx), ekf.getStateVariance(state.idx + 1),
			ekf.getStateVariance(state.idx + 2));
}

// One sensor's block of estimator_sensor_bias.
void fillBiasBlock(uint32_t device_id, const Vector3f &bias, const Vector3f &variance, float limit, bool stable,
		   uint32_t &out_id, float out_bias[3], float &out_limit, float out_variance[3], bool &out_valid,
		   bool &out_stable)
{
	out_id = device_id;
	bias.copyTo(out_bias);
	out_limit = limit;
	variance.copyTo(out_variance);
	// The two tests bound the length of the variance vector, not each axis: above zero and at most
	// 0.1. Three variances of 0.06 give a length of about 0.104, so the block is marked not valid
	// although each axis alone is below 0.1.
	out_valid = longerThan(variance, 0.f) && !longerThan(variance, 0.1f);
	out_stable = stable;
}

// The yaw angle (Euler 3-2-1) of a rotation.
float yawOf(const Quatf &q) { return matrix::Eulerf::yawOf(matrix::Dcmf(q)); }
} // namespace

// Announces the topics that the current parameters make relevant, before anything is published on
// them. The choice is made from the parameter values at the time of the call, so a source enabled
// later is not picked up here unless this runs again.
void EKF2::AdvertiseTopics()
{
	_attitude_pub.advertise();
	_local_position_pub.advertise();
	_estimator_event_flags_pub.advertise();
	_estimator_sensor_bias_pub.advertise();
	_estimator_status_pub.advertise();
	_estimator_status_flags_pub.advertise();

	// These three are announced here only in multi mode, while attitude and local position above
	// are announced in either mode.
	if (_multi_mode) {
		_global_position_pub.advertise();
		_odometry_pub.advertise();
		_wind_pub.advertise();
	}

	if (_params->ekf2_gps_ctrl != 0) {
		_estimator_gps_status_pub.advertise();
		_yaw_est_pub.advertise();
	}

	// Everything below this return is diagnostic output: innovations, states, sensor biases and
	// the per-source aid records. A topic that must be announced without verbose logging has to go
	// above it.
	if (_module_params.log_verbose == 0) {
		return;
	}

	_estimator_innovation_test_ratios_pub.advertise();
	_estimator_innovation_variances_pub.advertise();
	_estimator_innovations_pub.advertise();
	_estimator_states_pub.advertise();

	if (_params->ekf2_arsp_thr > 0.f) { _aid_src_airspeed_pub.advertise(); }

	if (_params->ekf2_baro_ctrl != 0) {
		_aid_src_baro_hgt_pub.advertise();
		_estimator_baro_bias_pub.advertise();
	}

	if (_params->ekf2_drag_ctrl != 0) { _aid_src_drag_pub.advertise(); }

	const int32_t ev_ctrl = _params->ekf2_ev_ctrl;

	if (ev_ctrl & int32_t(estimator::EvCtrl::VPOS)) {
		_aid_src_ev_hgt_pub.advertise();
		// The same bias topic is also announced under the horizontal bit below, because its one
		// message holds the two horizontal biases and the vertical one. Either bit alone is enough
		// to need it.
		_estimator_ev_pos_bias_pub.advertise();
	}

	if (ev_ctrl & int32_t(estimator::EvCtrl::HPOS)) {
		_aid_src_ev_pos_pub.advertise();
		_estimator_ev_pos_bias_pub.advertise();
	}

	if (ev_ctrl & int32_t(estimator::EvCtrl::VEL)) { _aid_src_ev_vel_pub.advertise(); }

	if (ev_ctrl & int32_t(estimator::EvCtrl::YAW)) { _aid_src_ev_yaw_pub.advertise(); }

	const int32_t gps_ctrl = _params->ekf2_gps_ctrl;

	if (gps_ctrl & int32_t(estimator::GnssCtrl::VPOS)) {
		_aid_src_gnss_hgt_pub.advertise();
		_estimator_gnss_hgt_bias_pub.advertise();
	}

	if (gps_ctrl & int32_t(estimator::GnssCtrl::HPOS)) { _aid_src_gnss_pos_pub.advertise(); }

	if (gps_ctrl & int32_t(estimator::GnssCtrl::VEL)) { _aid_src_gnss_vel_pub.advertise(); }

	if (gps_ctrl & int32_t(estimator::GnssCtrl::YAW)) { _aid_src_gnss_yaw_pub.advertise(); }

	if (_params->ekf2_imu_ctrl & int32_t(estimator::ImuCtrl::GravityVector)) { _aid_src_gravity_pub.advertise(); }

	// This parameter is an enumeration rather than a bit mask, so it is compared with NONE instead
	// of being tested for set bits.
	if (_params->ekf2_mag_type != estimator::MagFuseType::NONE) { _aid_src_mag_pub.advertise(); }

	if (_params->ekf2_of_ctrl != 0) {
		_estimator_optical_flow_vel_pub.advertise();
		_aid_src_optical_flow_pub.advertise();
	}

	if (_params->ekf2_rng_ctrl != 0) { _aid_src_rng_hgt_pub.advertise(); }

	if (_params->ekf2_rngbc_ctrl != 0) { _aid_src_ranging_beacon_pub.advertise(); }

	if (_params->ekf2_fuse_beta != 0) { _aid_src_sideslip_pub.advertise(); }
}

void EKF2::PublishAttitude(hrt_abstime timestamp)
{
	// Until tilt is aligned, the quaternion does not describe a usable attitude, so in normal
	// operation nothing is published and readers see no attitude at all rather than a wrong one.
	if (_ekf.control_status().flags.tilt_align) {
		vehicle_attitude_s att{};
		att.timestamp_sample = timestamp;
		_ekf.output_predictor().getQuaternion().copyTo(att.q);
		// The change and its counter travel together: a reader that sees the counter move can
		// apply the quaternion change to its own stored attitude instead of treating the jump as
		// motion.
		_ekf.state_reset_status().quat_change.copyTo(att.delta_q_reset);
		att.quat_reset_counter = _ekf.state_reset_status().reset_count.quat;
		att.timestamp = publicationTime(timestamp);
		_attitude_pub.publish(att);

	} else if (_replay_mode) {
		// replay keeps one output per input sample
		const vehicle_attitude_s att{};
		_attitude_pub.publish(att);
	}
}

// The caller supplies the position, and PublishOdometry takes the same kind of argument, so both
// topics can report one and the same point. Velocity, acceleration and heading come from the
// output predictor, while variances, validity and resets come from the filter itself.
void EKF2::PublishLocalPosition(hrt_abstime timestamp, const Vector3f &position)
{
	const estimator::filter_control_status_u &cs = _ekf.control_status();
	const OutputPredictor &op = _ekf.output_predictor();
	const Ekf::StateResets &resets = _ekf.state_reset_status();
	vehicle_local_position_s lpos{};
	lpos.timestamp_sample = timestamp;

	lpos.x = position(0);
	lpos.y = position(1);
	lpos.z = position(2);

	const Vector3f velocity = op.getVelocity();
	lpos.vx = velocity(0);
	lpos.vy = velocity(1);
	lpos.vz = velocity(2);
	lpos.z_deriv = op.getVerticalPositionDerivative();

	const Vector3f acceleration = op.getVelocityDerivative();
	// The reset must follow the read above, because it discards what the derivative was
	// accumulated from. It also means that each call starts a new accumulation period, so another
	// reader of the derivative would shorten the period seen here.
	_ekf.output_predictor().resetVelocityDerivativeAccumulation();
	lpos.ax = acceleration(0);
	lpos.ay = acceleration(1);
	lpos.az = acceleration(2);

	lpos.heading = op.getYaw();
	const Vector3f rot_var = _ekf.getRotVarNed();
	// The third element is the rotation variance about the down axis, which is heading. The other
	// two are summed for tilt: variances of 0.01, 0.02 and 0.05 give a tilt_var of 0.03 and a
	// heading_var of 0.05.
	lpos.heading_var = rot_var(2);
	lpos.tilt_var = rot_var(0) + rot_var(1);
	lpos.unaided_heading = op.getUnaidedYaw();
	// The yaw of the last reset is worked out again only when the reset quaternion changes, which
	// avoids a matrix conversion on each call. The comparison is on bytes, so it is exact and also
	// treats an identical NaN as unchanged. The flag forces the calculation on the first call,
	// when nothing is cached yet.
	if (!_delta_heading_valid || std::memcmp(&_delta_heading_quat, &resets.quat_change, sizeof(Quatf)) != 0) {
		_delta_heading_quat = resets.quat_change;
		_delta_heading = yawOf(resets.quat_change);
		_delta_heading_valid = true;
	}

	lpos.delta_heading = _delta_heading;
	lpos.heading_reset_counter = resets.reset_count.quat;
	// a magnetic heading is good for control once the in-flight field alignment has settled for a second
	const bool mag_heading = cs.flags.mag_hdg || cs.flags.mag_3D;
	// The comparison uses the filter's delayed time, in microseconds. With an alignment start of
	// 5000000, the heading counts as settled once the delayed time passes 6000000.
	const bool flight_aligned = cs.flags.mag_aligned_in_flight
				    && _ekf.time_delayed_us() > _ekf.getFlightMagAlignStartTime() + 1000000;
	// Yaw alignment is always required. The in-flight condition applies only while a magnetic
	// heading mode is active, so a heading from another source is accepted as soon as yaw is
	// aligned.
	lpos.heading_good_for_control = cs.flags.yaw_align && (!mag_heading || flight_aligned);

	// Each delta below is paired with its own counter. The delta keeps describing the latest
	// reset, so a reader must apply it only when the counter has changed, or it would be added
	// again with each message.
	resets.posNE_change.copyTo(lpos.delta_xy);
	lpos.xy_reset_counter = resets.reset_count.posNE;
	lpos.delta_z = resets.posD_change;
	lpos.z_reset_counter = resets.reset_count.posD;
	resets.velNE_change.copyTo(lpos.delta_vxy);
	lpos.vxy_reset_counter = resets.reset_count.velNE;
	lpos.delta_vz = resets.velD_change;
	lpos.vz_reset_counter = resets.reset_count.velD;
	lpos.delta_dist_bottom = resets.hagl_change;
	lpos.dist_bottom_reset_counter = resets.reset_count.hagl;

	// Position and velocity share one horizontal verdict, so they become invalid together.
	lpos.xy_valid = !_ekf.horizontal_deadreckon_time_exceeded();
	lpos.v_xy_valid = lpos.xy_valid;
	// Height stays valid while either vertical position or vertical velocity is still within its
	// dead reckoning time. It is lost only when both have run out, unlike alt_valid in
	// PublishGlobalPosition, which looks at position alone.
	lpos.z_valid = !(_ekf.vertical_position_deadreckon_time_exceeded()
			 && _ekf.vertical_velocity_deadreckon_time_exceeded());
	lpos.v_z_valid = lpos.z_valid;

	if (_ekf.global_origin_valid()) {
		const MapProjection &origin = _ekf.global_origin();
		const float origin_alt = _ekf.getEkfGlobalOriginAltitude();
		lpos.ref_timestamp = origin.getProjectionReferenceTimestamp();
		lpos.ref_lat = origin.getProjectionReferenceLat();
		lpos.ref_lon = origin.getProjectionReferenceLon();
		// An origin can be valid horizontally while its altitude is not finite. The reference
		// altitude is then reported as zero, whereas with no origin at all it is NaN.
		lpos.ref_alt = std::isfinite(origin_alt) ? origin_alt : 0.f;
		lpos.xy_global = true;
		lpos.z_global = true;

	} else {
		lpos.ref_timestamp = 0;
		lpos.ref_lat = NAN;
		lpos.ref_lon = NAN;
		lpos.ref_alt = NAN;
	}

	const Ekf::SquareMatrixState &P = _ekf.covariances();
	const int terrain = estimator::State::terrain.idx;
	const int down = estimator::State::pos.idx + 2;
	// Estimation error can put the estimated ground slightly above the vehicle. The clamp keeps
	// the reported distance from going negative.
	lpos.dist_bottom = matrix::fmax(0.f, _ekf.getHagl());
	// This is the variance of a difference: both variances added, less the two covariance terms.
	// With terrain 0.5, down 0.4 and covariances of 0.1 each, the result is 0.7. Leaving the
	// covariances out would overstate the uncertainty when the two states move together. The clamp
	// guards against a small negative result from rounding.
	lpos.dist_bottom_var = matrix::fmax(0.f, P(terrain, terrain) - P(terrain, down) - P(down, terrain) + P(down, down));
	// When the range finder is the height reference, the distance is reported as valid even if the
	// terrain estimate is not.
	lpos.dist_bottom_valid = _ekf.isTerrainValid() || _params->ekf2_hgt_ref == int32_t(estimator::HeightSensor::RANGE);
	// Both bits can be set at once. Range counts whether it is used for height or for terrain,
	// while flow counts only when it feeds the terrain estimate.
	lpos.dist_bottom_sensor_bitfield = ((cs.flags.rng_terrain || cs.flags.rng_hgt)
					    ? vehicle_local_position_s::DIST_BOTTOM_SENSOR_RANGE : 0)
					   | (cs.flags.opt_flow_terrain ? vehicle_local_position_s::DIST_BOTTOM_SENSOR_FLOW : 0);

	_ekf.get_ekf_lpos_accuracy(&lpos.eph, &lpos.epv);
	_ekf.get_ekf_vel_accuracy(&lpos.evh, &lpos.evv);
	_ekf.get_ekf_ctrl_limits(&lpos.vxy_max, &lpos.vz_max, &lpos.hagl_min, &lpos.hagl_max_z, &lpos.hagl_max_xy);
	// The getter fills the fields in place, and the fields are then rewritten so that no NaN
	// reaches the readers of the limits.
	lpos.vxy_max = finiteOrInfinity(lpos.vxy_max);
	lpos.vz_max = finiteOrInfinity(lpos.vz_max);
	lpos.hagl_min = finiteOrInfinity(lpos.hagl_min);
	lpos.hagl_max_z = finiteOrInfinity(lpos.hagl_max_z);
	lpos.hagl_max_xy = finiteOrInfinity(lpos.hagl_max_xy);
	lpos.dead_reckoning = cs.flags.inertial_dead_reckoning || cs.flags.wind_dead_reckoning;

	lpos.timestamp = publicationTime(timestamp);
	_local_position_pub.publish(lpos);
}

// Combines pose, velocity and angular rate in one message, with position and velocity in the
// north-east-down frame. The angular rate is read through a call that also clears its accumulator,
// so this method changes the predictor's state and is not a plain read.
void EKF2::PublishOdometry(hrt_abstime timestamp, const Vector3f &position)
{
	const OutputPredictor &op = _ekf.output_predictor();
	const Ekf::StateResetCounts &counts = _ekf.state_reset_status().reset_count;
	vehicle_odometry_s odom{};
	odom.timestamp_sample = timestamp;
	odom.pose_frame = vehicle_odometry_s::POSE_FRAME_NED;
	odom.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_NED;
	position.copyTo(odom.position);
	op.getQuaternion().copyTo(odom.q);
	op.getVelocity().copyTo(odom.velocity);
	// The call returns the rate and starts a new accumulation, so it must happen once per message.
	// A second call here would see only what was gathered since the first.
	_ekf.output_predictor().getAngularVelocityAndResetAccumulator().copyTo(odom.angular_velocity);
	covarianceDiagonal(_ekf, estimator::State::pos).copyTo(odom.position_variance);
	covarianceDiagonal(_ekf, estimator::State::vel).copyTo(odom.velocity_variance);
	_ekf.getRotVarBody().copyTo(odom.orientation_variance);
	// One counter covers all five kinds of reset, and a reader only needs to see it change. The
	// narrowing keeps the low eight bits, so a sum of 258 is reported as 2. Height-above-ground
	// resets are left out because the message carries no such distance.
	odom.reset_counter = uint8_t(counts.quat + counts.velNE + counts.velD + counts.posNE + counts.posD);
	odom.quality = 0;
	odom.timestamp = publicationTime(timestamp);
	_odometry_pub.publish(odom);
}

void EKF2::PublishGlobalPosition(hrt_abstime timestamp)
{
	// A latitude and longitude need an origin, and turning the lever arm into north and east needs
	// an aligned yaw. Without both, nothing is sent, so readers notice the missing topic rather
	// than a message marked as invalid.
	if (!_ekf.global_origin_valid() || !_ekf.control_status().flags.yaw_align) {
		return;
	}

	const OutputPredictor &op = _ekf.output_predictor();
	const Ekf::StateResets &resets = _ekf.state_reset_status();
	const estimator::filter_control_status_u &cs = _ekf.control_status();
	vehicle_global_position_s gpos{};
	gpos.timestamp_sample = timestamp;

	// the body origin: the IMU's output position less its lever arm
	const Vector3f imu_offset_ned = matrix::Dcmf(op.getQuaternion()) * op.getImuOffset();
	const LatLonAlt body = op.getGlobalReference() + (op.getOutputPosition() - imu_offset_ned);
	gpos.lat = body.latitude_deg();
	gpos.lon = body.longitude_deg();
	gpos.alt = body.altitude();
	// The filtered geoid height is the gap between the two altitude references. With an altitude
	// of 500 and a geoid height of 47, the ellipsoid altitude is 547.
	gpos.alt_ellipsoid = gpos.alt + _geoid_height_lpf.getState();

	gpos.delta_alt = resets.alt_change;
	gpos.alt_reset_counter = resets.reset_count.posD;
	gpos.lat_lon_reset_counter = resets.reset_count.posNE;
	// The sign is turned because a larger height above ground, for the same vehicle altitude,
	// means lower ground. A change of +0.5 in height above ground is reported as -0.5 for the
	// terrain.
	gpos.delta_terrain = -resets.hagl_change;
	gpos.terrain_reset_counter = resets.reset_count.hagl;

	_ekf.get_ekf_lpos_accuracy(&gpos.eph, &gpos.epv);

	const float origin_alt = _ekf.getEkfGlobalOriginAltitude();
	const float o = std::isfinite(origin_alt) ? origin_alt : 0.f;
	gpos.terrain_alt = o - (o + _ekf.state().terrain);
	gpos.terrain_alt_valid = _ekf.isTerrainValid();
	gpos.lat_lon_valid = !_ekf.horizontal_deadreckon_time_exceeded();
	// A non-finite origin altitude makes the altitude invalid here, even though it is replaced by
	// zero in the terrain calculation above. The horizontal flag does not depend on it.
	gpos.alt_valid = std::isfinite(origin_alt) && !_ekf.vertical_position_deadreckon_time_exceeded();
	gpos.dead_reckoning = cs.flags.inertial_dead_reckoning || cs.flags.wind_dead_reckoning;

	gpos.timestamp = publicationTime(timestamp);
	_global_position_pub.publish(gpos);
}

// Reports the three sensor biases with their limits, variances and stability. The stable flags are
// the cal_available results that UpdateCalibration maintains, so they are as fresh as the last
// calibration update, and running those updates first gives a message that agrees with itself.
void EKF2::PublishSensorBias(hrt_abstime timestamp)
{
	const estimator::StateSample &state = _ekf.state();
	const Vector3f gyro_bias = state.gyro_bias;
	const Vector3f accel_bias = state.accel_bias;
	const Vector3f mag_bias = state.mag_B;
	const float limit_sq = 0.001f * 0.001f;

	// The message is held back only if all three biases are within 0.001 of their last published
	// values and less than a second has passed. A larger change in one sensor is enough to send
	// all the blocks, and a steady set still goes out about once a second.
	if ((gyro_bias - _last_gyro_bias_published).norm_squared() <= limit_sq
	    && (accel_bias - _last_accel_bias_published).norm_squared() <= limit_sq
	    && (mag_bias - _last_mag_bias_published).norm_squared() <= limit_sq
	    && timestamp < _last_sensor_bias_published + 1000000) {
		return;
	}

	estimator_sensor_bias_s bias{};
	bias.timestamp_sample = _ekf.time_delayed_us();

	// A block is filled only for a known device whose bias is being estimated. Otherwise its
	// fields keep their initial values, and a reader can tell from the device id that the block is
	// empty.
	if (_device_id_gyro != 0 && (_params->ekf2_imu_ctrl & int32_t(estimator::ImuCtrl::GyroBias))) {
		fillBiasBlock(_device_id_gyro, gyro_bias, covarianceDiagonal(_ekf, estimator::State::gyro_bias),
			      _params->ekf2_gyr_b_lim, _gyro_cal.cal_available, bias.gyro_device_id, bias.gyro_bias,
			      bias.gyro_bias_limit, bias.gyro_bias_variance, bias.gyro_bias_valid, bias.gyro_bias_stable);
		// The reference moves only when the value is really sent. Slow drift therefore adds up
		// against the last published value until it crosses the threshold, instead of being lost
		// in small steps.
		_last_gyro_bias_published = gyro_bias;
	}

	if (_device_id_accel != 0 && (_params->ekf2_imu_ctrl & int32_t(estimator::ImuCtrl::AccelBias))) {
		fillBiasBlock(_device_id_accel, accel_bias, covarianceDiagonal(_ekf, estimator::State::accel_bias),
			      _params->ekf2_abl_lim, _accel_cal.cal_available, bias.accel_device_id, bias.accel_bias,
			      bias.accel_bias_limit, bias.accel_bias_variance, bias.accel_bias_valid, bias.accel_bias_stable);
		_last_accel_bias_published = accel_bias;
	}

	// The magnetometer block has no enabling parameter bit and depends only on the device id. Its
	// limit of 0.5 is the same value that UpdateMagCalibration passes on, and the two should be
	// kept equal.
	if (_device_id_mag != 0) {
		fillBiasBlock(_device_id_mag, mag_bias, covarianceDiagonal(_ekf, estimator::State::mag_B), 0.5f,
			      _mag_cal.cal_available, bias.mag_device_id, bias.mag_bias, bias.mag_bias_limit,
			      bias.mag_bias_variance, bias.mag_bias_valid, bias.mag_bias_stable);
		_last_mag_bias_published = mag_bias;
	}

	bias.timestamp = publicationTime(timestamp);
	_estimator_sensor_bias_pub.publish(bias);
	_last_sensor_bias_published = bias.timestamp;
}

void EKF2::PublishWindEstimate(hrt_abstime timestamp)
{
	// Wind is reported while it is being estimated, and also when a reset to an external
	// observation has just happened. That event bit is cleared at the end of PublishEventFlags, so
	// this method has to run first to see it.
	if (!_ekf.control_status().flags.wind && !_ekf.information_event_status().flags.reset_wind_to_ext_obs) {
		return;
	}

	const estimator::StateSample &state = _ekf.state();
	wind_s wind{};
	// The stamp is the delayed time at which the filter fuses data, which lies behind the newest
	// sample. The states and variances belong to that time, unlike those of the output predictor.
	wind.timestamp_sample = _ekf.time_delayed_us();
	wind.windspeed_north = state.wind_vel(0);
	wind.windspeed_east = state.wind_vel(1);
	wind.variance_north = _ekf.getStateVariance(estimator::State::wind_vel.idx);
	wind.variance_east = _ekf.getStateVariance(estimator::State::wind_vel.idx + 1);
	wind.tas_innov = _ekf.aid_src_airspeed().innovation;
	wind.tas_innov_var = _ekf.aid_src_airspeed().innovation_variance;
	wind.beta_innov = _ekf.aid_src_sideslip().innovation;
	wind.beta_innov_var = _ekf.aid_src_sideslip().innovation_variance;
	wind.timestamp = publicationTime(timestamp);
	_wind_pub.publish(wind);
}

// Event bits mark single moments, so they are sent at once and then cleared in the filter. Between
// events the last message is repeated, so a reader or log that starts late can still learn of the
// most recent one.
void EKF2::PublishEventFlags(hrt_abstime timestamp)
{
	// Taken as a copy, because the filter's own events are cleared further down.
	const estimator::information_event_status_u events = _ekf.information_event_status();

	if (events.value != 0) {
		estimator_event_flags_s flags{};
		flags.information_event_changes = ++_filter_information_event_changes;
		flags.timestamp_sample = _ekf.time_delayed_us();
		flags.gps_checks_passed = events.flags.gps_checks_passed;
		flags.reset_vel_to_gps = events.flags.reset_vel_to_gps;
		flags.reset_vel_to_flow = events.flags.reset_vel_to_flow;
		flags.reset_vel_to_vision = events.flags.reset_vel_to_vision;
		flags.reset_vel_to_zero = events.flags.reset_vel_to_zero;
		flags.reset_pos_to_last_known = events.flags.reset_pos_to_last_known;
		flags.reset_pos_to_gps = events.flags.reset_pos_to_gps;
		flags.reset_pos_to_vision = events.flags.reset_pos_to_vision;
		flags.starting_gps_fusion = events.flags.starting_gps_fusion;
		flags.starting_vision_pos_fusion = events.flags.starting_vision_pos_fusion;
		flags.starting_vision_vel_fusion = events.flags.starting_vision_vel_fusion;
		flags.starting_vision_yaw_fusion = events.flags.starting_vision_yaw_fusion;
		flags.yaw_aligned_to_imu_gps = events.flags.yaw_aligned_to_imu_gps;
		flags.reset_hgt_to_baro = events.flags.reset_hgt_to_baro;
		flags.reset_hgt_to_gps = events.flags.reset_hgt_to_gps;
		flags.reset_hgt_to_rng = events.flags.reset_hgt_to_rng;
		flags.reset_hgt_to_ev = events.flags.reset_hgt_to_ev;
		flags.timestamp = publicationTime(timestamp);
		_estimator_event_flags_pub.publish(flags);
		_event_flags_last = flags;
		_last_event_flags_publish = flags.timestamp;
		// Clearing comes after publishing, so that each event is reported as new once. Code that
		// needs these bits in the same step must read them before this point.
		_ekf.clear_information_events();

	} else if (_last_event_flags_publish != 0 && timestamp >= _last_event_flags_publish + 1000000) {
		_event_flags_last.timestamp = publicationTime(timestamp);
		_estimator_event_flags_pub.publish(_event_flags_last);
		_last_event_flags_publish = _event_flags_last.timestamp;
	}
}

// Each check-fail bit is reported only when its check is enabled; the fix check always is.
uint16_t EKF2::gpsCheckFailFlags(uint16_t fail_flags, int32_t check_mask)
{
	const uint32_t mask = uint32_t(check_mask);
	uint16_t enabled = 1;   // fix

	// The parameter has no bit for the fix check, so its ten lowest bits sit one place below the
	// matching fail bits. A mask of 0x5 becomes 0xA, and with the fix bit 0xB. Fail flags of 0x6
	// then leave 0x2: the second bit passes and the third is hidden.
	enabled |= uint16_t((mask & 0x3FF) << 1);   // nsats .. spoofed

	// The jamming check does not follow the shifted run above, so its bit is mapped on its own.
	if (mask & uint32_t(estimator::GnssChecksMask::kJammed)) {
		enabled |= 1 << 11;
	}

	return fail_flags & enabled;
}

// Condenses the health of the filter into one message: accuracy, test ratios, reset counts, device
// ids and preflight flags. The preflight flags are derived from ratios set earlier in the same
// message, so the order of those assignments matters.
void EKF2::PublishStatus(hrt_abstime timestamp)
{
	const Ekf::StateResetCounts &counts = _ekf.state_reset_status().reset_count;
	const estimator::filter_control_status_u &cs = _ekf.control_status();
	estimator_status_s status{};
	status.timestamp_sample = _ekf.time_delayed_us();
	status.control_mode_flags = cs.value;
	_ekf.output_predictor().getOutputTrackingError().copyTo(status.output_tracking_error);
	status.filter_fault_flags = _ekf.fault_status().value;
	_ekf.get_ekf_lpos_accuracy(&status.pos_horiz_accuracy, &status.pos_vert_accuracy);

	status.hdg_test_ratio = _ekf.getHeadingInnovationTestRatio();
	const float hvel = _ekf.getHorizontalVelocityInnovationTestRatio();
	const float vvel = _ekf.getVerticalVelocityInnovationTestRatio();

	// The larger ratio is reported if both exist. If only one is finite it is used alone, so a
	// horizontal 0.3 with a vertical NaN gives 0.3. If neither is finite, the non-finite value
	// passes through and shows that no velocity test took place.
	if (std::isfinite(hvel) && std::isfinite(vvel)) {
		status.vel_test_ratio = matrix::fmax(hvel, vvel);

	} else {
		status.vel_test_ratio = std::isfinite(hvel) ? hvel : vvel;
	}

	status.pos_test_ratio = _ekf.getHorizontalPositionInnovationTestRatio();
	status.hgt_test_ratio = _ekf.getVerticalPositionInnovationTestRatio();
	// The filtered ratio can carry a sign, so its magnitude is taken before the root: -0.25
	// becomes 0.5. NaN marks a source that is not being fused, which keeps an old ratio from
	// looking current.
	status.tas_test_ratio = cs.flags.fuse_aspd ? sqrtf(fabsf(_ekf.aid_src_airspeed().test_ratio_filtered)) : NAN;
	status.hagl_test_ratio = _ekf.getHeightAboveGroundInnovationTestRatio();
	status.beta_test_ratio = cs.flags.fuse_beta ? sqrtf(fabsf(_ekf.aid_src_sideslip().test_ratio_filtered)) : NAN;
	// Microseconds to seconds, so a slip of 250000 is reported as 0.25.
	status.time_slip = float(_last_time_slip_us) * 1e-6f;

	status.accel_device_id = _device_id_accel;
	status.gyro_device_id = _device_id_gyro;
	status.baro_device_id = _device_id_baro;
	status.mag_device_id = _device_id_mag;

	status.mag_inclination_deg = math::degrees(_ekf.getMagInclination());
	status.mag_inclination_ref_deg = math::degrees(_ekf.getWmmInclination());
	status.mag_strength_gs = _ekf.getMagStrength();
	status.mag_strength_ref_gs = _ekf.getWmmFieldStrength();

	// Failures of checks that the parameter turns off are removed here, so this field can differ
	// from the unmasked flags in PublishGpsStatus.
	status.gps_check_fail_flags = gpsCheckFailFlags(_ekf.gnss_checks().getFailStatus().value, _params->ekf2_gps_check);
	status.solution_status_flags = _ekf.get_ekf_soln_status();
	status.reset_count_vel_ne = counts.velNE;
	status.reset_count_vel_d = counts.velD;
	status.reset_count_pos_ne = counts.posNE;
	status.reset_count_pod_d = counts.posD;
	status.reset_count_quat = counts.quat;
	// A comparison with NaN is false, so a source without a test ratio does not raise its flag.
	// The velocity flags use the two separate ratios, because the combined value above cannot tell
	// which direction failed.
	status.pre_flt_fail_innov_heading = status.hdg_test_ratio > 0.5f;
	status.pre_flt_fail_innov_height = status.hgt_test_ratio > 0.5f;
	status.pre_flt_fail_innov_pos_horiz = status.pos_test_ratio > 0.5f;
	status.pre_flt_fail_innov_vel_horiz = hvel > 0.5f;
	status.pre_flt_fail_innov_vel_vert = vvel > 0.5f;
	status.pre_flt_fail_mag_field_disturbed = cs.flags.mag_field_disturbed;
	status.timestamp = publicationTime(timestamp);
	_estimator_status_pub.publish(status);
}

void EKF2::PublishStatusFlags(hrt_abstime timestamp)
{
	const estimator::filter_control_status_u cs = _ekf.control_status();
	const estimator::fault_status_u fs = _ekf.fault_status();
	// Sent on a change, and at least about once a second without one. Changes go out at once, so
	// short states are not lost between the regular messages.
	bool publish = timestamp >= _last_status_flags_publish + 1000000;

	// The whole word is compared, so one changed bit is enough. Several bits changing between two
	// calls count as a single change. The stored word must be updated here, or the next call would
	// count the same change again.
	if (cs.value != _filter_control_status) {
		_filter_control_status = cs.value;
		_filter_control_status_changes++;
		publish = true;
	}

	if (fs.value != _filter_fault_status) {
		_filter_fault_status = fs.value;
		_filter_fault_status_changes++;
		publish = true;
	}

	// The counters are updated before this return, so they stay correct whichever reason leads to
	// the message.
	if (!publish) {
		return;
	}

	estimator_status_flags_s flags{};
	flags.timestamp_sample = _ekf.time_delayed_us();
	flags.control_status_changes = _filter_control_status_changes;
	flags.fault_status_changes = _filter_fault_status_changes;
	flags.cs_tilt_align = cs.flags.tilt_align;
	flags.cs_yaw_align = cs.flags.yaw_align;
	flags.cs_gnss_pos = cs.flags.gnss_pos;
	flags.cs_opt_flow = cs.flags.opt_flow;
	flags.cs_mag_hdg = cs.flags.mag_hdg;
	flags.cs_mag_3d = cs.flags.mag_3D;
	flags.cs_mag_dec = cs.flags.mag_dec;
	flags.cs_in_air = cs.flags.in_air;
	flags.cs_wind = cs.flags.wind;
	flags.cs_baro_hgt = cs.flags.baro_hgt;
	flags.cs_rng_hgt = cs.flags.rng_hgt;
	flags.cs_gps_hgt = cs.flags.gps_hgt;
	flags.cs_ev_pos = cs.flags.ev_pos;
	flags.cs_ev_yaw = cs.flags.ev_yaw;
	flags.cs_ev_hgt = cs.flags.ev_hgt;
	flags.cs_fuse_beta = cs.flags.fuse_beta;
	flags.cs_mag_field_disturbed = cs.flags.mag_field_disturbed;
	flags.cs_fixed_wing = cs.flags.fixed_wing;
	flags.cs_mag_fault = cs.flags.mag_fault;
	flags.cs_fuse_aspd = cs.flags.fuse_aspd;
	flags.cs_gnd_effect = cs.flags.gnd_effect;
	flags.cs_rng_stuck = cs.flags.rng_stuck;
	flags.cs_gnss_yaw = cs.flags.gnss_yaw;
	flags.cs_mag_aligned_in_flight = cs.flags.mag_aligned_in_flight;
	flags.cs_ev_vel = cs.flags.ev_vel;
	flags.cs_synthetic_mag_z = cs.flags.synthetic_mag_z;
	flags.cs_vehicle_at_rest = cs.flags.vehicle_at_rest;
	flags.cs_gnss_yaw_fault = cs.flags.gnss_yaw_fault;
	flags.cs_rng_fault = cs.flags.rng_fault;
	flags.cs_inertial_dead_reckoning = cs.flags.inertial_dead_reckoning;
	flags.cs_wind_dead_reckoning = cs.flags.wind_dead_reckoning;
	flags.cs_rng_kin_consistent = cs.flags.rng_kin_consistent;
	flags.cs_fake_pos = cs.flags.fake_pos;
	flags.cs_fake_hgt = cs.flags.fake_hgt;
	flags.cs_gravity_vector = cs.flags.gravity_vector;
	flags.cs_mag = cs.flags.mag;
	flags.cs_ev_yaw_fault = cs.flags.ev_yaw_fault;
	flags.cs_mag_heading_consistent = cs.flags.mag_heading_consistent;
	flags.cs_aux_gpos = cs.flags.aux_gpos;
	flags.cs_rng_terrain = cs.flags.rng_terrain;
	flags.cs_opt_flow_terrain = cs.flags.opt_flow_terrain;
	flags.cs_valid_fake_pos = cs.flags.valid_fake_pos;
	flags.cs_constant_pos = cs.flags.constant_pos;
	flags.cs_baro_fault = cs.flags.baro_fault;
	flags.cs_gnss_vel = cs.flags.gnss_vel;
	flags.cs_gnss_fault = cs.flags.gnss_fault;
	flags.cs_yaw_manual = cs.flags.yaw_manual;
	flags.cs_gnss_hgt_fault = cs.flags.gnss_hgt_fault;
	flags.cs_in_transition = cs.flags.in_transition;
	flags.cs_heading_observable = cs.flags.heading_observable;
	flags.fs_bad_mag_x = fs.flags.bad_mag_x;
	flags.fs_bad_mag_y = fs.flags.bad_mag_y;
	flags.fs_bad_mag_z = fs.flags.bad_mag_z;
	flags.fs_bad_hdg = fs.flags.bad_hdg;
	flags.fs_bad_mag_decl = fs.flags.bad_mag_decl;
	flags.fs_bad_airspeed = fs.flags.bad_airspeed;
	flags.fs_bad_sideslip = fs.flags.bad_sideslip;
	flags.fs_bad_optflow_x = fs.flags.bad_optflow_X;
	flags.fs_bad_optflow_y = fs.flags.bad_optflow_Y;
	flags.fs_bad_acc_vertical = fs.flags.bad_acc_vertical;
	flags.fs_bad_acc_clipping = fs.flags.bad_acc_clipping;
	flags.timestamp = publicationTime(timestamp);
	_estimator_status_flags_pub.publish(flags);
	_last_status_flags_publish = flags.timestamp;
}

// Sets what was asked for beside what is happening. A source is intended when it is both enabled
// and available, and active when the filter's own flags show it in use. Intended without active
// points to a source that the filter has not accepted yet or has dropped.
void EKF2::PublishFusionControl(hrt_abstime timestamp)
{
	const estimator::filter_control_status_u &cs = _ekf.control_status();
	estimator_fusion_control_s fc{};
	fc.gps_intended[0] = _fc.gps.enabled && _fc.gps.available;
	fc.of_intended = _fc.of.enabled && _fc.of.available;
	fc.ev_intended = _fc.ev.enabled && _fc.ev.available;

	for (int i = 0; i < estimator::MAX_AGP_INSTANCES; i++) {
		fc.agp_intended[i] = _fc.agp[i].enabled && _fc.agp[i].available;
		// There may be no source object for an instance. The null test comes first, and such an
		// instance is reported as not active.
		const AgpSource *source = _ekf.aux_global_position().source(i);
		fc.agp_active[i] = source != nullptr && source->active();
	}

	fc.baro_intended = _fc.baro.enabled && _fc.baro.available;
	fc.rng_intended = _fc.rng.enabled && _fc.rng.available;
	fc.mag_intended = _fc.mag.enabled && _fc.mag.available;
	fc.aspd_intended = _fc.aspd.enabled && _fc.aspd.available;
	fc.rngbcn_intended = _fc.rngbcn.enabled && _fc.rngbcn.available;
	// One flag covers the whole receiver, so any of position, height, velocity or yaw in use makes
	// it active. Vision is combined in the same way below.
	fc.gps_active[0] = cs.flags.gnss_pos || cs.flags.gps_hgt || cs.flags.gnss_vel || cs.flags.gnss_yaw;
	fc.of_active = cs.flags.opt_flow;
	fc.ev_active = cs.flags.ev_pos || cs.flags.ev_yaw || cs.flags.ev_hgt || cs.flags.ev_vel;
	fc.baro_active = cs.flags.baro_hgt;
	fc.rng_active = cs.flags.rng_hgt;
	fc.mag_active = cs.flags.mag;
	fc.aspd_active = cs.flags.fuse_aspd;
	fc.rngbcn_active = cs.flags.rngbcn_fusion;
	fc.timestamp = publicationTime(timestamp);
	_estimator_fusion_control_pub.publish(fc);
}

// Sends a source's record only if its sample is newer than the last one sent, so it can be called
// in each step without repeating old data. A record that was never filled has a sample time of
// zero, which is never greater than the stored time, and so is not sent.
template<typename T>
void EKF2::PublishAidSource(hrt_abstime timestamp, const T &status, hrt_abstime &status_publish_last,
			    vIDI::PublicationMulti<T> &pub)
{
	if (status.timestamp_sample > status_publish_last) {
		// The filter's record is read-only here, so the instance number and the publication stamp
		// are written to a copy.
		T copy = status;
		copy.estimator_instance = uint8_t(_instance);
		copy.timestamp = publicationTime(timestamp);
		pub.publish(copy);
		// The sample time is stored, not the publication time, because the test above compares
		// sample times.
		status_publish_last = status.timestamp_sample;
	}
}

void EKF2::PublishAidSourceStatus(hrt_abstime t)
{
	// Each source has its own last sample time, since sources arrive at different rates. Sharing
	// one entry between two sources would let the faster one suppress the slower one. A new source
	// needs its own entry, its own publication and a line here.
	AidSourcePublished &last = _aid_src_published;
	PublishAidSource(t, _ekf.aid_src_airspeed(), last.airspeed, _aid_src_airspeed_pub);
	PublishAidSource(t, _ekf.aid_src_sideslip(), last.sideslip, _aid_src_sideslip_pub);
	PublishAidSource(t, _ekf.aid_src_baro_hgt(), last.baro_hgt, _aid_src_baro_hgt_pub);
	PublishAidSource(t, _ekf.aid_src_drag(), last.drag, _aid_src_drag_pub);
	PublishAidSource(t, _ekf.aid_src_rng_hgt(), last.rng_hgt, _aid_src_rng_hgt_pub);
	PublishAidSource(t, _ekf.aid_src_ranging_beacon(), last.ranging_beacon, _aid_src_ranging_beacon_pub);
	PublishAidSource(t, _ekf.aid_src_fake_pos(), last.fake_pos, _aid_src_fake_pos_pub);
	PublishAidSource(t, _ekf.aid_src_fake_hgt(), last.fake_hgt, _aid_src_fake_hgt_pub);
	PublishAidSource(t, _ekf.aid_src_ev_hgt(), last.ev_hgt, _aid_src_ev_hgt_pub);
	PublishAidSource(t, _ekf.aid_src_ev_pos(), last.ev_pos, _aid_src_ev_pos_pub);
	PublishAidSource(t, _ekf.aid_src_ev_vel(), last.ev_vel, _aid_src_ev_vel_pub);
	PublishAidSource(t, _ekf.aid_src_ev_yaw(), last.ev_yaw, _aid_src_ev_yaw_pub);
	PublishAidSource(t, _ekf.aid_src_gnss_hgt(), last.gnss_hgt, _aid_src_gnss_hgt_pub);
	PublishAidSource(t, _ekf.aid_src_gnss_pos(), last.gnss_pos, _aid_src_gnss_pos_pub);
	PublishAidSource(t, _ekf.aid_src_gnss_vel(), last.gnss_vel, _aid_src_gnss_vel_pub);
	PublishAidSource(t, _ekf.aid_src_gnss_yaw(), last.gnss_yaw, _aid_src_gnss_yaw_pub);
	PublishAidSource(t, _ekf.aid_src_mag(), last.mag, _aid_src_mag_pub);
	PublishAidSource(t, _ekf.aid_src_gravity(), last.gravity, _aid_src_gravity_pub);
	PublishAidSource(t, _ekf.aid_src_aux_vel(), last.aux_vel, _aid_src_aux_vel_pub);
	PublishAidSource(t, _ekf.aid_src_optical_flow(), last.optical_flow, _aid_src_optical_flow_pub);
}

namespace
{
// The innovation, its variance or its test ratio of every source, as one of three messages.
enum class InnovationField { Innovation, Variance, TestRatio };

// Handles records whose fields are arrays. The caller must keep the axis within the record's size,
// as it is not checked: velocity records are read up to index 2, horizontal position records only
// up to 1.
template<typename T>
float fieldOf(const T &record, InnovationField f, int axis)
{
	switch (f) {
	case InnovationField::Innovation: return record.innovation[axis];

	case InnovationField::Variance: return record.innovation_variance[axis];

	default: return record.test_ratio[axis];
	}
}

// Records with a single value use this overload, which the compiler prefers over the template for
// this exact type. The axis is ignored, so callers pass 0.
float fieldOf(const estimator_aid_source1d_s &record, InnovationField f, int)
{
	switch (f) {
	case InnovationField::Innovation: return record.innovation;

	case InnovationField::Variance: return record.innovation_variance;

	default: return record.test_ratio;
	}
}

// Builds one message layout for three topics, with the selector deciding which quantity fills it.
// The publishing methods below differ only in that selector and in their topic, so a new source is
// added once here and appears in all three.
estimator_innovations_s innovationsOf(const Ekf &ekf, InnovationField f)
{
	estimator_innovations_s m{};
	m.timestamp_sample = ekf.time_delayed_us();

	for (int i = 0; i < 2; i++) {
		m.gps_hvel[i] = fieldOf(ekf.aid_src_gnss_vel(), f, i);
		m.gps_hpos[i] = fieldOf(ekf.aid_src_gnss_pos(), f, i);
		m.ev_hvel[i] = fieldOf(ekf.aid_src_ev_vel(), f, i);
		m.ev_hpos[i] = fieldOf(ekf.aid_src_ev_pos(), f, i);
		m.aux_hvel[i] = fieldOf(ekf.aid_src_aux_vel(), f, i);
		m.flow[i] = fieldOf(ekf.aid_src_optical_flow(), f, i);
		m.drag[i] = fieldOf(ekf.aid_src_drag(), f, i);
	}

	for (int i = 0; i < 3; i++) {
		m.mag_field[i] = fieldOf(ekf.aid_src_mag(), f, i);
		m.gravity[i] = fieldOf(ekf.aid_src_gravity(), f, i);
	}

	// The velocity records hold the vertical component at index 2, while vertical position has a
	// record of its own with a single value.
	m.gps_vvel = fieldOf(ekf.aid_src_gnss_vel(), f, 2);
	m.gps_vpos = fieldOf(ekf.aid_src_gnss_hgt(), f, 0);
	m.ev_vvel = fieldOf(ekf.aid_src_ev_vel(), f, 2);
	m.ev_vpos = fieldOf(ekf.aid_src_ev_hgt(), f, 0);
	m.rng_vpos = fieldOf(ekf.aid_src_rng_hgt(), f, 0);
	m.baro_vpos = fieldOf(ekf.aid_src_baro_hgt(), f, 0);
	m.airspeed = fieldOf(ekf.aid_src_airspeed(), f, 0);
	m.beta = fieldOf(ekf.aid_src_sideslip(), f, 0);
	// The same range record also fills rng_vpos above, so both fields carry equal values.
	m.hagl = fieldOf(ekf.aid_src_rng_hgt(), f, 0);

	// Heading does not belong to one fixed source, so the filter is asked for it directly instead
	// of reading a source record.
	switch (f) {
	case InnovationField::Innovation: m.heading = ekf.getHeadingInnov(); break;

	case InnovationField::Variance: m.heading = ekf.getHeadingInnovVar(); break;

	default: m.heading = ekf.getHeadingInnovRatio(); break;
	}

	// the range finder's kinematic consistency check is not built
	m.hagl_rate = NAN;
	return m;
}
} // namespace

// The stamp is set here, after the message is built, so that it lies as close as possible to the
// publication. The two methods below do the same.
void EKF2::PublishInnovations(hrt_abstime timestamp)
{
	estimator_innovations_s m = innovationsOf(_ekf, InnovationField::Innovation);
	m.timestamp = publicationTime(timestamp);
	_estimator_innovations_pub.publish(m);
}

void EKF2::PublishInnovationTestRatios(hrt_abstime timestamp)
{
	estimator_innovations_s m = innovationsOf(_ekf, InnovationField::TestRatio);
	m.timestamp = publicationTime(timestamp);
	_estimator_innovation_test_ratios_pub.publish(m);
}

void EKF2::PublishInnovationVariances(hrt_abstime timestamp)
{
	estimator_innovations_s m = innovationsOf(_ekf, InnovationField::Variance);
	m.timestamp = publicationTime(timestamp);
	_estimator_innovation_variances_pub.publish(m);
}

// Flattens the state into one array by moving a pointer along it. Readers find the values by
// position alone, so the order of the copies is part of the message format and must not change.
void EKF2::PublishStates(hrt_abstime timestamp)
{
	const estimator::StateSample &s = _ekf.state();
	estimator_states_s states{};
	states.timestamp_sample = _ekf.time_delayed_us();
	float *v = states.states;
	s.quat_nominal.copyTo(v);
	v += 4;
	// After the quaternion in slots 0 to 3, velocity takes 4 to 6, position 7 to 9, gyro bias 10
	// to 12, accel bias 13 to 15, and the two magnetic vectors 16 to 21. Wind follows in 22 and
	// 23, and terrain in 24.
	const Vector3f vectors[] {s.vel, s.pos, s.gyro_bias, s.accel_bias, s.mag_I, s.mag_B};

	for (const Vector3f &vec : vectors) {
		vec.copyTo(v);
		v += 3;
	}

	s.wind_vel.copyTo(v);
	v += 2;
	*v = s.terrain;
	// This is 4 for the quaternion, 18 for the six vectors, 2 for wind and 1 for terrain. It has
	// to be changed along with the copies above.
	states.n_states = 25;

	// These entries follow the filter's own state index and run to State::size, not to n_states,
	// so a slot number in states cannot be assumed to match the same slot here.
	for (int i = 0; i < estimator::State::size; i++) {
		states.covariances[i] = _ekf.getStateVariance(i);
	}

	states.timestamp = publicationTime(timestamp);
	_estimator_states_pub.publish(states);
}

namespace
{
// Shared by the baro and GNSS height biases. The publication stamp is left for the caller to set
// just before sending.
estimator_bias_s biasMessage(const BiasEstimator::status &status, hrt_abstime timestamp_sample, uint32_t device_id)
{
	estimator_bias_s bias{};
	bias.timestamp_sample = timestamp_sample;
	bias.device_id = device_id;
	bias.bias = status.bias;
	bias.bias_var = status.bias_var;
	bias.innov = status.innov;
	bias.innov_var = status.innov_var;
	bias.innov_test_ratio = status.innov_test_ratio;
	return bias;
}
} // namespace

void EKF2::PublishBaroBias(hrt_abstime timestamp)
{
	const hrt_abstime sample = _ekf.aid_src_baro_hgt().timestamp_sample;
	const BiasEstimator::status &status = _ekf.getBaroBiasEstimatorStatus();

	// Nothing is sent before the first baro sample. After that, the bias is compared with the last
	// published value, so very small steps add up until they exceed 1e-6 and are then reported.
	if (sample != 0 && fabsf(status.bias - _last_baro_bias_published) > 1e-6f) {
		estimator_bias_s bias = biasMessage(status, sample, _device_id_baro);
		bias.timestamp = publicationTime(timestamp);
		_estimator_baro_bias_pub.publish(bias);
		_last_baro_bias_published = status.bias;
	}
}

void EKF2::PublishGnssHgtBias(hrt_abstime timestamp)
{
	// the delayed GNSS sample time is kept by the GNSS source, which is not built: its record stands in
	const hrt_abstime sample = _ekf.aid_src_gnss_hgt().timestamp_sample;
	const BiasEstimator::status &status = _ekf.getGpsHgtBiasEstimatorStatus();

	if (sample != 0 && fabsf(status.bias - _last_gnss_hgt_bias_published) > 1e-6f) {
		// The device id is passed as 0, as no receiver id is given for this bias.
		estimator_bias_s bias = biasMessage(status, sample, 0);
		bias.timestamp = publicationTime(timestamp);
		_estimator_gnss_hgt_bias_pub.publish(bias);
		_last_gnss_hgt_bias_published = status.bias;
	}
}

void EKF2::PublishEvPosBias(hrt_abstime timestamp)
{
	// The order gives the axes of the message: two horizontal estimators first, then the height
	// estimator. Pointers avoid copying the three records.
	const BiasEstimator::status *status[3] {&_ekf.getEvPosBiasEstimatorStatus(0), &_ekf.getEvPosBiasEstimatorStatus(1),
						&_ekf.getEvHgtBiasEstimatorStatus()};
	const Vector3f bias_now(status[0]->bias, status[1]->bias, status[2]->bias);

	// The threshold applies to the squared length, so the combined change must exceed 0.01.
	// Changes of 0.008 on two axes give 0.000128 and are sent, although neither would be alone.
	if ((bias_now - _last_ev_bias_published).norm_squared() <= 1e-4f) {
		return;
	}

	estimator_bias3d_s bias{};
	bias.timestamp_sample = _ekf.aid_src_ev_hgt().timestamp_sample;

	for (int i = 0; i < 3; i++) {
		bias.bias[i] = status[i]->bias;
		bias.bias_var[i] = status[i]->bias_var;
		bias.innov[i] = status[i]->innov;
		bias.innov_var[i] = status[i]->innov_var;
		bias.innov_test_ratio[i] = status[i]->innov_test_ratio;
	}

	bias.timestamp = publicationTime(timestamp);
	_estimator_ev_pos_bias_pub.publish(bias);
	_last_ev_bias_published = bias_now;
}

void EKF2::PublishGpsStatus(hrt_abstime timestamp)
{
	// published once per delayed GNSS sample
	const hrt_abstime sample = _ekf.gps_sample_delayed().time_us;

	// Zero means no sample has arrived yet. The test is for a different time rather than a later
	// one, so a sample time that jumps back is still reported.
	if (sample == 0 || sample == _last_gps_status_published) {
		return;
	}

	const estimator::GnssChecks &checks = _ekf.gnss_checks();
	// These flags are reported unmasked, so a failing check shows up here even if the parameter
	// disables it. PublishStatus gives the masked view.
	const estimator::GnssChecks::gps_check_fail_status_u fail = checks.getFailStatus();
	estimator_gps_status_s s{};
	s.timestamp_sample = sample;
	s.position_drift_rate_horizontal_m_s = checks.horizontal_position_drift_rate_m_s();
	s.position_drift_rate_vertical_m_s = checks.vertical_position_drift_rate_m_s();
	s.filtered_horizontal_speed_m_s = checks.filtered_horizontal_velocity_m_s();
	s.checks_passed = checks.passed();
	s.check_fail_gps_fix = fail.flags.fix;
	s.check_fail_min_sat_count = fail.flags.nsats;
	s.check_fail_max_pdop = fail.flags.pdop;
	s.check_fail_max_horz_err = fail.flags.hacc;
	s.check_fail_max_vert_err = fail.flags.vacc;
	s.check_fail_max_spd_err = fail.flags.sacc;
	s.check_fail_max_horz_drift = fail.flags.hdrift;
	s.check_fail_max_vert_drift = fail.flags.vdrift;
	s.check_fail_max_horz_spd_err = fail.flags.hspeed;
	s.check_fail_max_vert_spd_err = fail.flags.vspeed;
	s.check_fail_spoofed_gps = fail.flags.spoofed;
	s.timestamp = publicationTime(timestamp);
	_estimator_gps_status_pub.publish(s);
	_last_gps_status_published = sample;
}

void EKF2::PublishYawEstimatorStatus(hrt_abstime timestamp)
{
	yaw_estimator_status_s s{};

	// The call writes straight into the message and reports whether it had data. On failure the
	// partly filled message is dropped and nothing is sent.
	if (!_ekf.yawEstimator().getLogData(&s.yaw_composite, &s.yaw_variance, s.yaw, s.innov_vn, s.innov_ve, s.weight)) {
		return;
	}

	s.yaw_composite_valid = _ekf.isYawEstimatorValid();
	s.timestamp_sample = _ekf.time_delayed_us();
	s.timestamp = publicationTime(timestamp);
	_yaw_est_pub.publish(s);
}

// Sends nothing, so the flow velocity topic that AdvertiseTopics may announce receives no messages
// from here.
void EKF2::PublishOpticalFlowVel(hrt_abstime)
{
	// optical flow fusion is not built: there is no flow-derived velocity to report
}
