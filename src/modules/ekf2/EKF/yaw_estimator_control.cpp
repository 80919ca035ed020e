// Coupling of the emergency yaw estimator to the filter: its upkeep, GNSS velocity for it, the in-flight yaw
// alignment of a vehicle without other heading, and the emergency yaw reset.
#include "ekf.h"

#include "utils.h"

using namespace estimator;

namespace
{
constexpr float kYawFailureAngle = 0.43633232f; // 25 degrees
} // namespace

void Ekf::updateYawEstimator(const imuSample &imu_delayed)
{
	if (!_gyro_bias_inhibit[0] && !_gyro_bias_inhibit[1] && !_gyro_bias_inhibit[2]) {
		_yawEstimator.setGyroBias(_state.gyro_bias, _control_status.flags.vehicle_at_rest);
	}

	_yawEstimator.predict(imu_delayed.delta_ang, imu_delayed.delta_ang_dt, imu_delayed.delta_vel,
			      imu_delayed.delta_vel_dt, _control_status.flags.in_air && !_control_status.flags.vehicle_at_rest);
}

void Ekf::controlGnssYawEstimator(const estimator_aid_source3d_s &aid_src_vel)
{
	const float variance = aid_src_vel.observation_variance[0];
	const float accuracy = sqrtf(variance);
	const matrix::Vector2f vel_ne(aid_src_vel.observation[0], aid_src_vel.observation[1]);

	if (variance > 0.f && accuracy < _params.ekf2_req_sacc && vel_ne.isAllFinite()) {
		_yawEstimator.fuseVelocity(vel_ne, accuracy, _control_status.flags.in_air);
	}

	// without another heading source this aligns yaw in flight
	const int32_t gnss_aiding = static_cast<int32_t>(GnssCtrl::HPOS) | static_cast<int32_t>(GnssCtrl::VEL);

	if ((_params.ekf2_gps_ctrl & gnss_aiding) && _control_status.flags.tilt_align && !_control_status.flags.yaw_align) {
		resetYawToEKFGSF();
	}
}

bool Ekf::isYawEstimatorValid() const
{
	const float variance = _yawEstimator.getYawVar();
	return _yawEstimator.isActive() && std::isfinite(variance) && variance > 0.f
	       && variance < _params.EKFGSF_yaw_err_max * _params.EKFGSF_yaw_err_max;
}

bool Ekf::isYawFailure() const
{
	if (!isYawEstimatorValid()) {
		return false;
	}

	const float yaw_error = matrix::wrap_pi(math::Utilities::getEulerYaw(_R_to_earth) - _yawEstimator.getYaw());
	return fabsf(yaw_error) > kYawFailureAngle;
}

bool Ekf::resetYawToEKFGSF()
{
	if (!isYawEstimatorValid()) {
		return false;
	}

	resetQuatStateYaw(_yawEstimator.getYaw(), _yawEstimator.getYawVar());
	_control_status.flags.yaw_align = true;
	_information_events.flags.yaw_aligned_to_imu_gps = true;
	return true;
}

bool Ekf::tryYawEmergencyReset()
{
	if (!resetYawToEKFGSF()) {
		return false;
	}

	// the heading bias learnt with the wrong yaw is no longer trusted
	const unsigned gyro_bias_z = State::gyro_bias.idx + 2;
	const float variance = _params.ekf2_gbias_init * _params.ekf2_gbias_init;
	resetStateCovariance(IdxDof{gyro_bias_z, 1}, &variance);

	filter_control_status_u &cs = _control_status;

	if (cs.flags.mag_hdg || cs.flags.mag_3D) {
		cs.flags.mag_fault = true;
	}

	if (cs.flags.gnss_yaw) {
		cs.flags.gnss_yaw_fault = true;
	}

	if (cs.flags.ev_yaw) {
		cs.flags.ev_yaw_fault = true;
	}

	return true;
}
