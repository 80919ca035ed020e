/*
 * Sets the yaw of the main filter to a given value, either by writing the attitude directly or
 * through fuseYaw with full gain. Both ways save the old attitude first and then hand it to
 * propagateQuatReset, which passes the jump on to the output predictor, the external vision error
 * and the reset record.
 */
#include "ekf.h"

#include "utils.h"

using namespace estimator;
using matrix::Quatf;

void Ekf::propagateQuatReset(const Quatf &quat_before_reset)
{
	// The change is an earth-frame rotation applied from the left: new = q_error * old.
	Quatf q_error = _state.quat_nominal * quat_before_reset.inversed();
	q_error.normalize();

	_output_predictor.resetQuaternion(q_error);

	if (_ev_q_error_initialized) {
		Quatf ev_q_error = q_error * _ev_q_error_filt;
		ev_q_error.normalize();
		_ev_q_error_filt = ev_q_error;
	}

	if (_state_reset_status.reset_count.quat == _state_reset_count_prev.quat) {
		_state_reset_status.quat_change = q_error;

	} else {
		// A further reset before the previous count catches up is chained, so quat_change spans
		// them all.
		Quatf quat_change = q_error * _state_reset_status.quat_change;
		quat_change.normalize();
		_state_reset_status.quat_change = quat_change;
	}

	_state_reset_status.reset_count.quat++;
}

void Ekf::resetQuatStateYaw(const float yaw, const float yaw_variance)
{
	const Quatf quat_before_reset = _state.quat_nominal;
	const matrix::Dcmf R_before = _R_to_earth;

	// An unusable variance leaves the yaw covariance alone, but the yaw is still reset.
	if (std::isfinite(yaw_variance) && yaw_variance > kFloatEpsilon) {
		resetStateCovariance(IdxDof{State::quat_nominal.idx + 2, 1}, &yaw_variance);
	}

	_R_to_earth = math::Utilities::updateYawInRotMat(yaw, R_before);
	_state.quat_nominal = Quatf(_R_to_earth);
	_state.quat_nominal.normalize();
	_R_to_earth = matrix::Dcmf(_state.quat_nominal);

	_time_last_heading_fuse = _time_delayed_us;

	propagateQuatReset(quat_before_reset);

	// Needs the old matrix, as _R_to_earth already holds the new yaw. Going from 3.0 to -3.0 rad
	// wraps to 0.28, below the limit.
	const float delta_yaw = matrix::wrap_pi(yaw - math::Utilities::getEulerYaw(R_before));

	// without north-east aiding the velocity is taken to turn with the heading
	if (!isNorthEastAidingActive() && fabsf(delta_yaw) > 0.3f) {
		resetHorizontalVelocityToMatchYaw(delta_yaw);
	}
}

void Ekf::resetYawByFusion(const float yaw, const float yaw_variance)
{
	const Quatf quat_before_reset = _state.quat_nominal;

	estimator_aid_source1d_s aid_src{};
	aid_src.timestamp_sample = _time_delayed_us;
	aid_src.observation = yaw;
	aid_src.observation_variance = yaw_variance;
	aid_src.innovation = matrix::wrap_pi(math::Utilities::getEulerYaw(_R_to_earth) - yaw);

	VectorState H_YAW;
	computeYawInnovVarAndH(yaw_variance, aid_src.innovation_variance, H_YAW);

	fuseYaw(aid_src, H_YAW, true);

	propagateQuatReset(quat_before_reset);

	if (!isNorthEastAidingActive() && fabsf(aid_src.innovation) > 0.3f) {
		// The innovation is old minus new yaw, so the turn is its negative.
		resetHorizontalVelocityToMatchYaw(-aid_src.innovation);
	}
}
