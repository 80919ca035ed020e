// Synthetic zero-sideslip observation of fixed-wing flight.
#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

void Ekf::controlBetaFusion(const imuSample &)
{
	filter_control_status_u &cs = _control_status;
	cs.flags.fuse_beta = _params.ekf2_fuse_beta && (cs.flags.fixed_wing || cs.flags.fuse_aspd) && cs.flags.in_air
			     && !cs.flags.fake_pos;

	// The interval counts from the last successful fusion, so after a rejected attempt the next
	// call tries again.
	if (!cs.flags.fuse_beta || !isTimedOut(_aid_src_sideslip.time_last_fuse, uint64_t(_params.beta_avg_ft_us))) {
		return;
	}

	updateSideslip(_aid_src_sideslip);

	// A rejected innovation never reaches fuseSideslip. Until wind is estimated or set externally,
	// each failed attempt resets the wind covariance.
	if (!_aid_src_sideslip.innovation_rejected && fuseSideslip(_aid_src_sideslip)) {
		cs.flags.wind = true;

	} else if (!_external_wind_init && !cs.flags.wind) {
		resetWindCov();
	}
}

void Ekf::computeSideslipPredAndH(float &sideslip_pred, VectorState &H) const
{
	const Vector3f v_rel = relativeWindNed();
	const Vector3f v_body = _R_to_earth.transpose() * v_rel;
	const float sign = (v_body(0) > 0.f) ? 1.f : ((v_body(0) < 0.f) ? -1.f : 0.f);
	// The offset keeps the divisor away from zero: a forward speed of 0 becomes 0.0005, positive
	// speeds gain 0.0015 and negative ones lose 0.0005.
	const float forward = v_body(0) + 0.001f * (sign + 0.5f);
	const float lateral = v_body(1);
	sideslip_pred = atan2f(lateral, forward);

	// d(atan2(y, x)) = (x dy - y dx) / (x^2 + y^2), with x, y the body X and Y components
	const float denom = forward * forward + lateral * lateral;
	// The columns of the rotation matrix are the body axes in the earth frame, hence the gradients
	// of forward and lateral speed with respect to the relative wind.
	const Vector3f body_x(_R_to_earth(0, 0), _R_to_earth(1, 0), _R_to_earth(2, 0));
	const Vector3f body_y(_R_to_earth(0, 1), _R_to_earth(1, 1), _R_to_earth(2, 1));
	setRelativeWindJacobian((body_y * forward - body_x * lateral) / denom, true, H);
}

void Ekf::updateSideslip(estimator_aid_source1d_s &aid_src) const
{
	float sideslip_pred = 0.f;
	VectorState H;
	computeSideslipPredAndH(sideslip_pred, H);
	// The floor equals a noise of 0.01 rad.
	const float R = matrix::fmax(_params.ekf2_beta_noise * _params.ekf2_beta_noise, 1e-4f);

	updateAidSourceStatus(aid_src, _time_delayed_us, 0.f, R, sideslip_pred, innovationVariance(H, R),
			      matrix::fmax(_params.ekf2_beta_gate, 1.f));
}

bool Ekf::fuseSideslip(estimator_aid_source1d_s &aid_src)
{
	// A variance below the observation noise means the state covariance contributed a negative
	// amount, so it is reset instead of used.
	if (aid_src.innovation_variance < aid_src.observation_variance || aid_src.innovation_variance < kFloatEpsilon) {
		_fault_status.flags.bad_sideslip = true;

		if (_control_status.flags.wind_dead_reckoning) {
			initialiseCovariance();
			_state.wind_vel.setZero();

		} else {
			resetWindCov();
		}

		return false;
	}

	_fault_status.flags.bad_sideslip = false;

	float sideslip_pred = 0.f;
	VectorState H;
	computeSideslipPredAndH(sideslip_pred, H);
	VectorState K = covarianceTimes(H) / aid_src.innovation_variance;

	// Outside wind dead reckoning the gain is kept for the two wind states only, so sideslip
	// cannot correct attitude or velocity.
	if (!_control_status.flags.wind_dead_reckoning) {
		for (unsigned i = 0; i < State::size; i++) {
			if (i != State::wind_vel.idx && i != State::wind_vel.idx + 1) {
				K(i) = 0.f;
			}
		}
	}

	measurementUpdate(K, H, aid_src.observation_variance, aid_src.innovation);
	aid_src.fused = true;
	// Restarts the interval checked in controlBetaFusion.
	aid_src.time_last_fuse = _time_delayed_us;
	return true;
}
