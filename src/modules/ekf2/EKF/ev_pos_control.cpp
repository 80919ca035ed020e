// External vision horizontal position: absolute, or through the bias estimator while GNSS defines the frame.
#include "ekf.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr float kEvBiasNsd{0.13f};
constexpr uint8_t kResetBudget{5};
} // namespace

void Ekf::controlEvPosFusion(const imuSample &, const extVisionSample &ev_sample,
			     bool common_starting_conditions_passing, bool ev_reset, bool quality_sufficient,
			     estimator_aid_source2d_s &aid_src)
{
	const filter_control_status_u &cs = _control_status;
	const bool yaw_alignment_changed = evYawAlignmentChanged();
	bool continuing_conditions_passing = _fc.ev.enabled
					     && (_params.ekf2_ev_ctrl & static_cast<int32_t>(EvCtrl::HPOS)) && cs.flags.tilt_align
					     && std::isfinite(ev_sample.pos(0)) && std::isfinite(ev_sample.pos(1));
	// This is read before the branches below switch the estimator, so that a change made by this
	// very sample can be detected.
	const bool bias_was_active = _ev_pos_b_est.fusionActive();
	const float gps_var = _params.ekf2_gps_p_noise * _params.ekf2_gps_p_noise;
	const Vector3f offset_earth = _R_to_earth * (_params.ev_pos_body - _params.imu_pos_body);

	Vector2f pos(NAN, NAN);
	Vector2f var(0.f, 0.f);
	const bool ned = ev_sample.pos_frame == PositionFrame::LOCAL_FRAME_NED;
	const bool frd = ev_sample.pos_frame == PositionFrame::LOCAL_FRAME_FRD;

	// NED coordinates mean something to the filter only once its own heading refers to north.
	if (ned && cs.flags.yaw_align) {
		pos = Vector2f(ev_sample.pos(0) - offset_earth(0), ev_sample.pos(1) - offset_earth(1));
		var = Vector2f(ev_sample.position_var(0), ev_sample.position_var(1));

		// GNSS then defines the position, so vision is fused through a bias and with at least the
		// GNSS variance.
		if (cs.flags.gnss_pos) {
			_ev_pos_b_est.setFusionActive();
			var = Vector2f(matrix::fmax(var(0), gps_var), matrix::fmax(var(1), gps_var));

		} else {
			_ev_pos_b_est.setFusionInactive();
		}

	} else if (frd && cs.flags.ev_yaw) {
		pos = Vector2f(ev_sample.pos(0) - offset_earth(0), ev_sample.pos(1) - offset_earth(1));
		var = Vector2f(ev_sample.position_var(0), ev_sample.position_var(1));
		_ev_pos_b_est.setFusionInactive();
		// The filter heading follows vision here, so both share one frame and neither a rotation
		// nor a bias is needed.
		_ev_pos_b_est.reset();

	} else if (frd) {
		// With the heading coming from elsewhere, the position is first turned by the filtered
		// frame error.
		const Dcmf R_err(_ev_q_error_filt);
		const Vector3f p = R_err * ev_sample.pos;
		const Vector3f &sp = ev_sample.pos;
		const Vector3f &ov = ev_sample.orientation_var;
		const Vector3f &pv = ev_sample.position_var;
		float rv[2];

		for (int i = 0; i < 2; i++) {
			rv[i] = R_err(i, 0) * R_err(i, 0) * pv(0) + R_err(i, 1) * R_err(i, 1) * pv(1) + R_err(i, 2) * R_err(i, 2) * pv(2);
		}

		// Angle errors act across the lever arm: the x variance grows with z^2 through the pitch
		// variance and with y^2 through the yaw variance. A yaw variance of 0.0001 rad^2 at y = 20
		// m adds 0.04 m^2.
		var = Vector2f(rv[0] + ov(1) * sp(2) * sp(2) + ov(2) * sp(1) * sp(1),
			       rv[1] + ov(2) * sp(0) * sp(0) + ov(0) * sp(2) * sp(2));
		pos = Vector2f(p(0) - offset_earth(0), p(1) - offset_earth(1));

		if (cs.flags.gnss_pos) {
			_ev_pos_b_est.setFusionActive();

		} else {
			_ev_pos_b_est.setFusionInactive();
		}

	} else {
		// NED before heading alignment, or an unknown frame, ends here. The position stays NaN, so
		// the validity check below stops the fusion.
		_ev_pos_b_est.reset();
		_ev_pos_b_est.setFusionInactive();
		continuing_conditions_passing = false;
		var = cs.flags.gnss_pos ? Vector2f(gps_var, gps_var) : Vector2f(0.f, 0.f);
	}

	if (frd && cs.flags.gnss_pos) {
		var = Vector2f(matrix::fmax(var(0), gps_var), matrix::fmax(var(1), gps_var));
	}

	// The lower bound of 1e-4 m^2, a deviation of 1 cm, keeps the variance positive even when the
	// noise parameter is zero.
	const float var_min = matrix::fmax(_params.ekf2_evp_noise * _params.ekf2_evp_noise, 1e-4f);
	var = Vector2f(matrix::fmax(var(0), var_min), matrix::fmax(var(1), var_min));
	const bool measurement_valid = pos.isAllFinite() && var.isAllFinite();
	const Vector2f position_estimate = getLocalHorizontalPosition();

	// The estimator has just become active, as when GNSS joins running vision. Taking the whole
	// difference as bias avoids a jump: vision at 6 m and the filter at 1 m give a bias of 5 m.
	if (!bias_was_active && _ev_pos_b_est.fusionActive()) {
		if (quality_sufficient) {
			_ev_pos_b_est.setBias(pos - position_estimate);

		} else if (cs.flags.ev_pos && isOtherSourceOfHorizontalAidingThan(cs.flags.ev_pos)) {
			// restarted with a fresh bias once the quality returns
			stopEvPosFusion();
		}
	}

	// The bias is read after the step above, so a newly set one already applies to this sample's
	// innovation.
	const Vector2f observation = pos - _ev_pos_b_est.getBias();
	const Vector2f observation_var = var + _ev_pos_b_est.getBiasVar();
	const Vector2f innovation = position_estimate - observation;
	const Vector2f innovation_var(observation_var(0) + P(State::pos.idx, State::pos.idx),
				      observation_var(1) + P(State::pos.idx + 1, State::pos.idx + 1));
	updateAidSourceStatus(aid_src, ev_sample.time_us, observation, observation_var, innovation, innovation_var,
			      matrix::fmax(_params.ekf2_evp_gate, 1.f));

	if (measurement_valid && quality_sufficient) {
		_ev_pos_b_est.setMaxStateNoise(Vector2f(sqrtf(matrix::fmax(var(0), 1e-4f)),
							 sqrtf(matrix::fmax(var(1), 1e-4f))));
		_ev_pos_b_est.setProcessNoiseSpectralDensity(kEvBiasNsd);

		// The bias is learned only while something other than vision is the position reference,
		// since it measures vision against the filter position.
		if (_position_sensor_ref != PositionSensor::EV && _ev_pos_b_est.fusionActive()) {
			_ev_pos_b_est.fuseBias(pos - position_estimate,
					       var + Vector2f(P(State::pos.idx, State::pos.idx), P(State::pos.idx + 1, State::pos.idx + 1)));
		}

	} else if (!measurement_valid) {
		stopEvPosFusion();
		return;
	}

	if (cs.flags.ev_pos) {
		if (continuing_conditions_passing) {
			// Each of these events changes how vision coordinates relate to the filter position,
			// so the sample must re-establish the relation instead of being fused as an ordinary
			// innovation.
			const bool reset = ev_reset || (bias_was_active != _ev_pos_b_est.fusionActive()) || yaw_alignment_changed;
			updateEvPosFusion(pos, var, quality_sufficient, reset, aid_src);

		} else {
			stopEvPosFusion();
		}

	} else if (common_starting_conditions_passing && continuing_conditions_passing) {
		startEvPosFusion(pos, var, aid_src);
	}
}

void Ekf::startEvPosFusion(const Vector2f &measurement, const Vector2f &measurement_var,
			   estimator_aid_source2d_s &aid_src)
{
	if (_control_status.flags.gnss_pos) {
		// the filter position stays; the bias takes the difference
		_ev_pos_b_est.setBias(measurement - getLocalHorizontalPosition());
		_ev_pos_b_est.setFusionActive();

	} else {
		_information_events.flags.reset_pos_to_vision = true;
		resetHorizontalPositionTo(measurement, measurement_var);
		_ev_pos_b_est.reset();
	}

	// Counting the start as a fusion starts the timeout clock from now; an older time could expire
	// on the very next sample.
	aid_src.time_last_fuse = _time_delayed_us;
	_nb_ev_pos_reset_available = kResetBudget;
	_information_events.flags.starting_vision_pos_fusion = true;
	_control_status.flags.ev_pos = true;
}

void Ekf::updateEvPosFusion(const Vector2f &measurement, const Vector2f &measurement_var, bool quality_sufficient,
			    bool reset, estimator_aid_source2d_s &aid_src)
{
	// without GNSS the vision position is the filter's position
	auto reset_to_vision = [&]() {
		_information_events.flags.reset_pos_to_vision = true;
		resetHorizontalPositionTo(measurement, measurement_var);
		_ev_pos_b_est.reset();
	};

	if (reset) {
		// A poor sample cannot anchor the new frame, so fusion stops and has to pass the starting
		// conditions again.
		if (!quality_sufficient) {
			stopEvPosFusion();
			return;
		}

		// With GNSS the bias takes the shift and the filter position stays where it is.
		if (_control_status.flags.gnss_pos) {
			_ev_pos_b_est.setBias(measurement - getLocalHorizontalPosition());

		} else {
			reset_to_vision();
		}

		aid_src.time_last_fuse = _time_delayed_us;

	} else if (quality_sufficient) {
		fuseHorizontalPosition(aid_src);

	} else {
		// The last fusion time is not refreshed, so a long run of poor samples reaches the timeout
		// below.
		aid_src.innovation_rejected = true;
	}

	if (isRecent(aid_src.time_last_fuse, _params.no_aid_timeout_max)) {
		return;
	}

	if (_nb_ev_pos_reset_available > 0 && quality_sufficient) {
		if (_control_status.flags.gnss_pos) {
			// The position itself is moved only if no horizontal position has been fused recently
			// from any source. While GNSS still holds it, realigning the bias is enough.
			if (isTimedOut(_time_last_hor_pos_fuse, _params.no_aid_timeout_max)) {
				_information_events.flags.reset_pos_to_vision = true;
				resetHorizontalPositionTo(measurement - _ev_pos_b_est.getBias(),
							  measurement_var + _ev_pos_b_est.getBiasVar());
			}

			// This follows the reset, so it sees the new position. With vision at 8 m and a bias
			// of 3 m the position becomes 5 m and the bias remains 3 m.
			_ev_pos_b_est.setBias(measurement - getLocalHorizontalPosition());

		} else {
			reset_to_vision();
		}

		aid_src.time_last_fuse = _time_delayed_us;

		// Resets on the ground are free. In the air each one uses up the budget of five, after
		// which the next timeout stops fusion; a new start refills it.
		if (_control_status.flags.in_air) {
			_nb_ev_pos_reset_available--;
		}

	} else {
		stopEvPosFusion();
	}
}
