/*
 * Reports estimator health, odometry, vibration, wind, return time, landing target and compass
 * calibration as MAVLink messages. Where one topic record is enough, a static build() maps it
 * field by field. The others gather more: estimator status first follows the primary instance,
 * wind adds the local position, and vibration merges the status of three IMUs. Calibration reports
 * are driven by parameter changes and can send several messages in one send() call.
 */
#pragma once
// Estimator and environment: ESTIMATOR_STATUS, ODOMETRY, VIBRATION, WIND_COV, TIME_ESTIMATE_TO_TARGET,
// LANDING_TARGET, MAG_CAL_REPORT.

#include "stream_base.h"

#include <lib/sensor_calibration/Magnetometer.hpp>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_status.h>
#include <vidi/topics/landing_target_pose.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/rtl_time_estimate.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_imu_status.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_odometry.h>
#include <vidi/topics/wind.h>

class StreamEstimatorStatus : public TopicStream<StreamEstimatorStatus, mav::estimator_status_s, estimator_status_s>
{
public:
	static constexpr const char *NAME = "ESTIMATOR_STATUS";
	explicit StreamEstimatorStatus(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(estimator_status)) {}
	// send() moves the subscription to the primary estimator's instance
	bool size_follows_advertisement() const override { return false; }

	static mav::estimator_status_s build(const estimator_status_s &st)
	{
		mav::estimator_status_s msg{};
		msg.time_usec = st.timestamp;
		msg.vel_ratio = st.vel_test_ratio;
		msg.pos_horiz_ratio = st.pos_test_ratio;
		msg.pos_vert_ratio = st.hgt_test_ratio;
		// The magnetometer ratio is filled from the heading test, and the vertical position ratio
		// above it from the height test.
		msg.mag_ratio = st.hdg_test_ratio;
		msg.hagl_ratio = st.hagl_test_ratio;
		msg.tas_ratio = st.tas_test_ratio;
		msg.pos_horiz_accuracy = st.pos_horiz_accuracy;
		msg.pos_vert_accuracy = st.pos_vert_accuracy;
		msg.flags = st.solution_status_flags;
		return msg;
	}

protected:
	bool send() override
	{
		estimator_selector_status_s selector;

		// follow the primary estimator instance
		if (_selector_sub.update(&selector) && selector.primary_instance != _sub.get_instance()) {
			// Must come before send_record(), so that the record sent in this call is already the
			// new primary's.
			_sub.ChangeInstance(selector.primary_instance);
		}

		return send_record();
	}

private:
	vIDI::Subscription _selector_sub{ORB_ID(estimator_selector_status)};
};

class StreamOdometry : public TopicStream<StreamOdometry, mav::odometry_s, vehicle_odometry_s>
{
public:
	static constexpr const char *NAME = "ODOMETRY";
	explicit StreamOdometry(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(vehicle_odometry)) {}

	static mav::odometry_s build(const vehicle_odometry_s &odom)
	{
		mav::odometry_s msg{};
		msg.time_usec = odom.timestamp_sample;
		// Translates topic frame numbers to MAVLink ones: 1 is local NED in both, and 2 becomes
		// 20, local FRD. Unlisted values become 0.
		msg.frame_id = odom.pose_frame == 1 ? 1 : (odom.pose_frame == 2 ? 20 : 0);
		// As for the pose, with one more case: 3 becomes 12, body FRD.
		msg.child_frame_id = odom.velocity_frame == 1 ? 1 : (odom.velocity_frame == 2 ? 20 : (odom.velocity_frame == 3 ? 12 : 0));
		msg.x = odom.position[0];
		msg.y = odom.position[1];
		msg.z = odom.position[2];
		memcpy(msg.q, odom.q, sizeof(msg.q));
		msg.vx = odom.velocity[0];
		msg.vy = odom.velocity[1];
		msg.vz = odom.velocity[2];
		msg.rollspeed = odom.angular_velocity[0];
		msg.pitchspeed = odom.angular_velocity[1];
		msg.yawspeed = odom.angular_velocity[2];
		// Each array is the upper triangle of a symmetric 6x6 matrix, row by row. The rows hold 6,
		// 5, 4, 3, 2 and 1 entries, so the diagonal sits at 0, 6, 11, 15, 18 and 20. Only
		// variances are known, and the cross terms stay zero.
		float pose[21] {}, vel[21] {};
		pose[0] = odom.position_variance[0];
		pose[6] = odom.position_variance[1];
		pose[11] = odom.position_variance[2];
		pose[15] = odom.orientation_variance[0];
		pose[18] = odom.orientation_variance[1];
		pose[20] = odom.orientation_variance[2];
		// Linear velocity only; the places of the angular rates, 15, 18 and 20, stay zero.
		vel[0] = odom.velocity_variance[0];
		vel[6] = odom.velocity_variance[1];
		vel[11] = odom.velocity_variance[2];
		memcpy(msg.pose_covariance, pose, sizeof(pose));
		memcpy(msg.velocity_covariance, vel, sizeof(vel));
		msg.reset_counter = odom.reset_counter;
		msg.estimator_type = 8;   // autopilot
		msg.quality = odom.quality;
		return msg;
	}
};

class StreamVibration : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamVibration, "VIBRATION", mav::vibration_s::MSG_ID)
	unsigned get_size() override { return _status_subs.advertised_count() > 0 ? frame_size<mav::vibration_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamVibration(mavlink); }

private:
	vIDI::SubscriptionMultiArray<vehicle_imu_status_s, 3> _status_subs{ORB_ID::vehicle_imu_status};
	vIDI::Subscription _selection_sub{ORB_ID(sensor_selection)};

	bool send() override
	{
		bool news = false;

		for (vIDI::Subscription &sub : _status_subs) {
			// updated() only looks and takes nothing, so the copies below still see the records.
			news |= sub.updated();
		}

		if (!news) {
			return false;
		}

		sensor_selection_s selection{};
		_selection_sub.copy(&selection);
		mav::vibration_s msg{};
		// The time of sending, since the message mixes records of different ages.
		msg.time_usec = hrt_absolute_time();
		uint32_t clipping[3] {};

		for (unsigned i = 0; i < 3; ++i) {
			vehicle_imu_status_s st;

			// copy() also returns records that are not new, so the clipping counts of quiet IMUs
			// stay in the message. An instance without a record reports 0.
			if (!_status_subs[i].copy(&st)) {
				continue;
			}

			// Only the IMU of the selected accelerometer gives the vibration values. The test
			// against 0 keeps an unset id from matching the zeroed selection.
			if (st.accel_device_id != 0 && st.accel_device_id == selection.accel_device_id) {
				// The three fields are not axes here: they hold the coning metric, the gyro
				// vibration and the accelerometer vibration.
				msg.vibration_x = st.delta_angle_coning_metric;
				msg.vibration_y = st.gyro_vibration_metric;
				msg.vibration_z = st.accel_vibration_metric;
			}

			// One total per IMU over its three axes: 2, 0 and 5 give 7.
			clipping[i] = st.accel_clipping[0] + st.accel_clipping[1] + st.accel_clipping[2];
		}

		msg.clipping_0 = clipping[0];
		msg.clipping_1 = clipping[1];
		msg.clipping_2 = clipping[2];
		_mavlink->send(msg);
		return true;
	}
};

class StreamWindCov : public TopicStream<StreamWindCov, mav::wind_cov_s, wind_s>
{
public:
	static constexpr const char *NAME = "WIND_COV";
	explicit StreamWindCov(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(wind)) {}

	static mav::wind_cov_s build(const wind_s &wind, const vehicle_local_position_s &lpos)
	{
		mav::wind_cov_s msg{};
		msg.time_usec = wind.timestamp;
		msg.wind_x = wind.windspeed_north;
		msg.wind_y = wind.windspeed_east;
		msg.var_horiz = wind.variance_north + wind.variance_east;
		// z points down, so altitude is the reference minus z: 488 m with z at -12 gives 500. NaN
		// says the altitude is unknown.
		msg.wind_alt = (lpos.z_valid && lpos.z_global) ? lpos.ref_alt - lpos.z : NAN;
		return msg;
	}

	mav::wind_cov_s build(const wind_s &wind)
	{
		// Zeroed, so without a position record both validity flags are false and the altitude
		// becomes NaN.
		vehicle_local_position_s lpos{};
		_lpos_sub.copy(&lpos);
		return build(wind, lpos);
	}

private:
	vIDI::Subscription _lpos_sub{ORB_ID(vehicle_local_position)};
};

class StreamTimeEstimateToTarget : public TopicStream<StreamTimeEstimateToTarget, mav::time_estimate_to_target_s,
	rtl_time_estimate_s>
{
public:
	static constexpr const char *NAME = "TIME_ESTIMATE_TO_TARGET";
	explicit StreamTimeEstimateToTarget(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(rtl_time_estimate)) {}

	static mav::time_estimate_to_target_s build(const rtl_time_estimate_s &est)
	{
		mav::time_estimate_to_target_s msg{};
		// Whole seconds, with the fraction cut off: 93.7 becomes 93.
		msg.safe_return = int32_t(est.safe_time_estimate);
		// -1 marks the times that are not estimated.
		msg.land = msg.mission_next_item = msg.mission_end = msg.commanded_action = -1;
		return msg;
	}
};

class StreamLandingTarget : public TopicStream<StreamLandingTarget, mav::landing_target_s, landing_target_pose_s>
{
public:
	static constexpr const char *NAME = "LANDING_TARGET";
	explicit StreamLandingTarget(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(landing_target_pose)) {}

	static mav::landing_target_s build(const landing_target_pose_s &pose)
	{
		mav::landing_target_s msg{};
		msg.time_usec = pose.timestamp;
		msg.frame = 1;   // local NED
		msg.x = pose.x_rel;
		msg.y = pose.y_rel;
		msg.z = pose.z_rel;
		msg.position_valid = pose.rel_pos_valid;
		return msg;
	}
};

class StreamMagCalReport : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamMagCalReport, "MAG_CAL_REPORT", mav::mag_cal_report_s::MSG_ID)
	unsigned get_size() override { return _mag_subs.advertised_count() * frame_size<mav::mag_cal_report_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamMagCalReport(mavlink); }

	static mav::mag_cal_report_s build(const calibration::Magnetometer &cal, unsigned instance)
	{
		mav::mag_cal_report_s msg{};
		msg.compass_id = uint8_t(instance);
		msg.cal_status = 4;   // success
		msg.ofs_x = cal.offset()(0);
		msg.ofs_y = cal.offset()(1);
		msg.ofs_z = cal.offset()(2);
		msg.diag_x = cal.scale_matrix()(0, 0);
		msg.diag_y = cal.scale_matrix()(1, 1);
		msg.diag_z = cal.scale_matrix()(2, 2);
		// The scale matrix is taken as symmetric, so the three terms above the diagonal stand for
		// those below as well.
		msg.offdiag_x = cal.scale_matrix()(0, 1);
		msg.offdiag_y = cal.scale_matrix()(0, 2);
		msg.offdiag_z = cal.scale_matrix()(1, 2);
		msg.old_orientation = msg.new_orientation = uint8_t(cal.rotation_enum());
		msg.orientation_confidence = 1.f;
		msg.scale_factor = 1.f;
		return msg;
	}

private:
	vIDI::SubscriptionMultiArray<sensor_mag_s, 4> _mag_subs{ORB_ID::sensor_mag};
	vIDI::Subscription _param_sub{ORB_ID(parameter_update)};

	bool send() override
	{
		parameter_update_s update;

		// A parameter change is what triggers the reports; taking it here means one round per
		// change.
		if (!_param_sub.update(&update)) {
			return false;
		}

		bool sent = false;

		for (unsigned i = 0; i < 4; ++i) {
			sensor_mag_s mag;

			// An id of 0 names no sensor, so there is no calibration to look up.
			if (!_mag_subs[i].update(&mag) || mag.device_id == 0) {
				continue;
			}

			// Built anew from the device id on each round, so no calibration is carried over from
			// an earlier one.
			const calibration::Magnetometer cal{mag.device_id};

			// A negative index means no stored calibration for this sensor, so it gets no report.
			if (cal.calibration_index() >= 0) {
				_mavlink->send(build(cal, i));
				sent = true;
			}
		}

		return sent;
	}
};
