/*
 * Turns beacon sightings into a filtered target position and velocity relative to the vehicle.
 * update() takes in the topics, predicts both axes of a running track up to now, and then uses a
 * new report either to initialise the filters or to correct them. relativePosition() leaves its
 * result in _target_position_report and _dist_z, which correct() and publishPose() read, so it has
 * to succeed before they run. Measurements that fail the filters' gate yield innovations but no
 * pose, and more than two seconds without an accepted one end the track.
 */
#include "LandingTargetEstimator.h"

#include <conversion/rotation.h>
#include <kav_platform_common/log.h>

#include <math.h>

namespace landing_target_estimator
{

LandingTargetEstimator::LandingTargetEstimator() : ModuleParams(nullptr)
{
	updateParams();
}

void LandingTargetEstimator::update()
{
	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	updateTopics();
	const hrt_abstime now = hrt_absolute_time();

	if (_estimator_initialized) {
		// _last_update moves only at initialisation and when both axes accept, so steady
		// rejections also run into this timeout. A usable report in the same cycle then
		// initialises the filters afresh below.
		if (now - _last_update > kLostTimeoutUs) {
			KAV_INFO("Lost sight of Marker");
			_estimator_initialized = false;

		} else {
			// Subtracted as integers first, so a large clock value costs no float precision: 20000
			// us gives 0.02 s.
			const float dt = float(now - _last_predict) * 1e-6f;
			// Stays zero unless both updates succeeded in this cycle, which makes the prediction
			// one of constant velocity.
			matrix::Vector3f acc{};

			if (_vehicleAttitude_valid && _vehicle_acceleration_valid) {
				acc = _R_att * matrix::Vector3f{_vehicle_acceleration.xyz};
			}

			// the target moves relative to the vehicle against the vehicle's acceleration
			_kalman_filter_x.predict(dt, -acc(0), _param_ltest_acc_unc.get());
			_kalman_filter_y.predict(dt, -acc(1), _param_ltest_acc_unc.get());
			_last_predict = now;
		}
	}

	if (!_new_irlockReport) {
		return;
	}

	_new_irlockReport = false;

	// a report that gives no relative position is not fused (the previous one would be taken again)
	if (!_new_relative_position) {
		return;
	}

	_new_relative_position = false;

	if (!_estimator_initialized) {
		const bool v_valid = _vehicleLocalPosition_valid && _vehicleLocalPosition.v_xy_valid;
		// A target standing still moves, seen from the vehicle, at the vehicle's negated velocity;
		// zero is the fallback.
		const float vx_init = v_valid ? -_vehicleLocalPosition.vx : 0.f;
		const float vy_init = v_valid ? -_vehicleLocalPosition.vy : 0.f;
		KAV_INFO("Init %.2f %.2f", double(vx_init), double(vy_init));
		_kalman_filter_x.init(_target_position_report.rel_pos_x, vx_init, _param_ltest_pos_unc_in.get(),
				      _param_ltest_vel_unc_in.get());
		_kalman_filter_y.init(_target_position_report.rel_pos_y, vy_init, _param_ltest_pos_unc_in.get(),
				      _param_ltest_vel_unc_in.get());
		_estimator_initialized = true;
		// Starts both clocks, so the next dt spans only the time since this initialisation.
		_last_predict = _last_update = now;
		return;
	}

	correct(now);
}

void LandingTargetEstimator::updateTopics()
{
	// Attitude and position come before the report because relativePosition() needs this cycle's
	// flags and _R_att.
	_vehicleLocalPosition_valid = _vehicleLocalPositionSub.update(&_vehicleLocalPosition);
	_vehicleAttitude_valid = _attitudeSub.update(&_vehicleAttitude);
	_vehicle_acceleration_valid = _vehicle_acceleration_sub.update(&_vehicle_acceleration);

	if (_vehicleAttitude_valid) {
		_R_att = matrix::Dcmf{matrix::Quatf{_vehicleAttitude.q}};
	}

	if (_irlockReportSub.update(&_irlockReport)) {
		_new_irlockReport = true;
		_new_relative_position = relativePosition(_irlockReport);
	}
}

bool LandingTargetEstimator::relativePosition(const irlock_report_s &report)
{
	if (!_vehicleAttitude_valid || !_vehicleLocalPosition_valid || !_vehicleLocalPosition.dist_bottom_valid
	    || !isfinite(report.pos_x) || !isfinite(report.pos_y) || !isfinite(_vehicleLocalPosition.dist_bottom)) {
		return false;
	}

	const int32_t rot = _param_ltest_sens_rot.get();
	// Worked out anew for each report, with an out-of-range setting treated as no rotation.
	_S_att = get_rot_matrix(rot >= 0 && rot < ROTATION_MAX ? Rotation(rot) : ROTATION_NONE);
	matrix::Vector3f ray{_param_ltest_scale_x.get() * report.pos_x, _param_ltest_scale_y.get() * report.pos_y, 1.f};
	ray = _R_att * (_S_att * ray);

	// a ray parallel to the ground meets it nowhere
	if (fabsf(ray(2)) < 1e-6f) {
		return false;
	}

	_dist_z = _vehicleLocalPosition.dist_bottom - _param_ltest_sens_pos_z.get();
	_target_position_report.timestamp = report.timestamp;
	_target_position_report.rel_pos_z = _dist_z;
	// Dividing by ray(2) stretches the ray to the ground: (-0.2, 0.1, 1) with _dist_z 10 gives x
	// -2 and y 1 before the sensor offsets.
	_target_position_report.rel_pos_x = _dist_z * ray(0) / ray(2) + _param_ltest_sens_pos_x.get();
	_target_position_report.rel_pos_y = _dist_z * ray(1) / ray(2) + _param_ltest_sens_pos_y.get();
	return true;
}

void LandingTargetEstimator::correct(hrt_abstime now)
{
	// The variance grows with the square of the height: twice the height, four times the variance.
	const float meas_unc = _dist_z * _param_ltest_meas_unc.get() * _dist_z;
	const bool x_ok = _kalman_filter_x.update(_target_position_report.rel_pos_x, meas_unc);
	const bool y_ok = _kalman_filter_y.update(_target_position_report.rel_pos_y, meas_unc);

	if (x_ok && y_ok) {
		_faulty = false;
		publishPose();
		_last_predict = _last_update = now;

	} else if (!_faulty) {
		// Logged once per run of rejections; the next measurement accepted on both axes rearms it.
		KAV_INFO("Landing target measurement rejected:%s%s", x_ok ? "" : " x", y_ok ? "" : " y");
		_faulty = true;
	}

	_target_innovations.timestamp = _target_position_report.timestamp;
	_kalman_filter_x.getInnovations(_target_innovations.innov_x, _target_innovations.innov_cov_x);
	_kalman_filter_y.getInnovations(_target_innovations.innov_y, _target_innovations.innov_cov_y);
	_targetInnovationsPub.publish(_target_innovations);
}

void LandingTargetEstimator::publishPose()
{
	const bool is_static = _param_ltest_mode.get() == 1;
	// Cleared so that absolute values from an earlier pose cannot survive when the block below is
	// skipped.
	_target_pose = {};
	_target_pose.timestamp = _target_position_report.timestamp;
	_target_pose.is_static = is_static;
	_target_pose.rel_pos_valid = true;
	_target_pose.rel_vel_valid = true;
	_target_pose.rel_vel_ekf2_valid = is_static;
	_kalman_filter_x.getState(_target_pose.x_rel, _target_pose.vx_rel);
	_kalman_filter_y.getState(_target_pose.y_rel, _target_pose.vy_rel);
	_kalman_filter_x.getCovariance(_target_pose.cov_x_rel, _target_pose.cov_vx_rel);
	_kalman_filter_y.getCovariance(_target_pose.cov_y_rel, _target_pose.cov_vy_rel);
	_target_pose.z_rel = _target_position_report.rel_pos_z;

	if (_vehicleLocalPosition_valid && _vehicleLocalPosition.xy_valid) {
		_target_pose.x_abs = _vehicleLocalPosition.x + _target_pose.x_rel;
		_target_pose.y_abs = _vehicleLocalPosition.y + _target_pose.y_rel;
		_target_pose.z_abs = _vehicleLocalPosition.z + _target_pose.z_rel;
		_target_pose.abs_pos_valid = true;
	}

	_targetPosePub.publish(_target_pose);
}

} // namespace landing_target_estimator
