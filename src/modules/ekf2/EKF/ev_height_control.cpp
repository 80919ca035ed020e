// External vision height: the vision down position as height reference or through its bias estimator.
#include "ekf.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Vector3f;

namespace
{
constexpr float kEvBiasNsd{0.13f};
} // namespace

void Ekf::controlEvHeightFusion(const imuSample &, const extVisionSample &ev_sample,
				bool common_starting_conditions_passing, bool ev_reset, bool quality_sufficient,
				estimator_aid_source1d_s &aid_src)
{
	filter_control_status_u &cs = _control_status;
	HeightBiasEstimator &bias_est = _ev_hgt_b_est;

	float z = ev_sample.pos(2);
	float var = ev_sample.position_var(2);

	// When vision supplies both position and yaw, the filter already works in the vision frame and
	// z is used as it is. Otherwise a tilt between the frames would leak horizontal position into
	// height, so the whole vector is rotated first.
	if (ev_sample.pos_frame == PositionFrame::LOCAL_FRAME_FRD && !(cs.flags.ev_pos && cs.flags.ev_yaw)
	    && _ev_q_error_filt.isAllFinite()) {
		const Dcmf R_err(_ev_q_error_filt);
		const Vector3f &p = ev_sample.pos;
		const Vector3f &pv = ev_sample.position_var;
		const Vector3f &ov = ev_sample.orientation_var;
		z = (R_err * p)(2);
		// The position variances are carried through the down row of the rotation, and the angle
		// variances act through the horizontal lever arm. An angle variance of 0.001 rad^2 at x =
		// 10 m adds 0.1 m^2.
		var = R_err(2, 0) * R_err(2, 0) * pv(0) + R_err(2, 1) * R_err(2, 1) * pv(1) + R_err(2, 2) * R_err(2, 2) * pv(2)
		      + ov(0) * p(1) * p(1) + ov(1) * p(0) * p(0);
	}

	const Vector3f offset_earth = _R_to_earth * (_params.ev_pos_body - _params.imu_pos_body);
	// Subtracting the lever arm moves the measurement from the vision sensor to the IMU, the point
	// the filter tracks.
	const float measurement = z - offset_earth(2);
	float measurement_var = matrix::fmax(var, matrix::fmax(_params.ekf2_evp_noise * _params.ekf2_evp_noise, 1e-4f));

	// While GNSS height is fused, vision is given no smaller a variance than the GNSS position
	// noise.
	if (cs.flags.gps_hgt) {
		measurement_var = matrix::fmax(measurement_var, _params.ekf2_gps_p_noise * _params.ekf2_gps_p_noise);
	}

	// The raw values are still published in the aid status, but they reach neither the bias
	// estimator nor the states.
	if (!std::isfinite(measurement) || !std::isfinite(measurement_var)) {
		aid_src.observation = measurement;
		aid_src.observation_variance = measurement_var;
		aid_src.timestamp_sample = ev_sample.time_us;
		stopEvHgtFusion();
		return;
	}

	const float gate = matrix::fmax(_params.ekf2_evp_gate, 1.f);
	updateVerticalPositionAidStatus(aid_src, ev_sample.time_us, measurement - bias_est.getBias(),
					measurement_var + bias_est.getBiasVar(), gate);

	if (quality_sufficient) {
		bias_est.setMaxStateNoise(sqrtf(matrix::fmax(measurement_var, 1e-4f)));
		bias_est.setProcessNoiseSpectralDensity(kEvBiasNsd);
		// The measurement points down and altitude up, so their sum is the offset: -3 m measured
		// at 10 m altitude gives a bias of 7 m. It is learned even while vision height is not
		// being fused.
		bias_est.fuseBias(measurement + _gpos.altitude(), measurement_var + P(State::pos.idx + 2, State::pos.idx + 2));
	}

	const bool continuing = _fc.ev.enabled && (_params.ekf2_ev_ctrl & static_cast<int32_t>(EvCtrl::VPOS));

	if (!continuing) {
		stopEvHgtFusion();
		return;
	}

	const bool ev_ref = (_height_sensor_ref == HeightSensor::EV);

	if (!cs.flags.ev_hgt) {
		if (common_starting_conditions_passing) {
			// As the configured reference, vision moves the altitude and clears the bias.
			// Otherwise the altitude stays and the bias absorbs the difference.
			if (_params.ekf2_hgt_ref == static_cast<int32_t>(HeightSensor::EV)) {
				_information_events.flags.reset_hgt_to_ev = true;
				resetAltitudeTo(-measurement, measurement_var);
				_height_sensor_ref = HeightSensor::EV;
				bias_est.reset();

			} else {
				bias_est.setBias(_gpos.altitude() + measurement);
			}

			aid_src.time_last_fuse = _time_delayed_us;
			bias_est.setFusionActive();
			cs.flags.ev_hgt = true;
		}

		return;
	}

	if (ev_reset) {
		// After a frame reset the old bias no longer applies, and a poor sample cannot provide a
		// new one.
		if (!quality_sufficient) {
			stopEvHgtFusion();
			return;
		}

		if (ev_ref) {
			_information_events.flags.reset_hgt_to_ev = true;
			resetAltitudeTo(-measurement, measurement_var);
			bias_est.reset();

		} else {
			bias_est.setBias(_gpos.altitude() + measurement);
		}

		aid_src.time_last_fuse = _time_delayed_us;

	} else if (!quality_sufficient) {
		aid_src.innovation_rejected = true;

	} else if (!aid_src.innovation_rejected) {
		fuseDirectStateMeasurement(aid_src.innovation, aid_src.innovation_variance, aid_src.observation_variance,
					   State::pos.idx + 2);
		aid_src.fused = true;
		aid_src.time_last_fuse = _time_delayed_us;
		_time_last_hgt_fuse = _time_delayed_us;
	}

	if (isHeightResetRequired() && quality_sufficient && ev_ref) {
		_information_events.flags.reset_hgt_to_ev = true;
		resetAltitudeTo(-measurement - bias_est.getBias(), measurement_var);
		bias_est.setBias(_gpos.altitude() + measurement);
		aid_src.time_last_fuse = _time_delayed_us;
		return;
	}

	// Rejected and poor samples leave the last fusion time alone, so it ages until this limit ends
	// vision height.
	if (isTimedOut(aid_src.time_last_fuse, _params.hgt_fusion_timeout_max)) {
		stopEvHgtFusion();
	}
}
