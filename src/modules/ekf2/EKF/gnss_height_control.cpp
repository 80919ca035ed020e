// GNSS height: the altitude of the delayed GNSS sample as height reference or, through its bias estimator, as a
// secondary height source; start, reset, fault and stop.
#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

namespace
{
// In microseconds, so 1 s. It is measured from the last push into the buffer, not from the time of
// the delayed sample.
constexpr uint64_t kGnssHgtDataTimeoutUs = 1000000;
} // namespace

// The gps_hgt flag carries the state between calls. A sample that starts fusion is not fused
// itself, though it may reset the altitude; bias and state are first fused with the next ready
// sample.
void Ekf::controlGnssHeightFusion()
{
	filter_control_status_u &cs = _control_status;
	estimator_aid_source1d_s &aid_src = _aid_src_gnss_hgt;
	HeightBiasEstimator &bias_est = _gps_hgt_b_est;

	bias_est.predict(_dt_ekf_avg);

	// a broken altitude fails the GNSS checks, so it never becomes ready: it stops GNSS height here, at once
	if (!std::isfinite(_gps_sample_delayed.alt)) {
		stopGpsHgtFusion();
		return;
	}

	if (!_gps_data_ready) {
		if (cs.flags.gps_hgt && !isNewestSampleRecent(_time_last_gps_buffer_push, kGnssHgtDataTimeoutUs)) {
			stopGpsHgtFusion();
		}

		return;
	}

	const gnssSample &gnss = _gps_sample_delayed;
	// The vertical floor is 1.5 times the horizontal one: with ekf2_gps_p_noise at 0.7 m, a vacc
	// of 0.8 m is raised to 1.05 m.
	float noise = matrix::fmax(gnss.vacc, 1.5f * _params.ekf2_gps_p_noise);

	if (!isOnlyActiveSourceOfVerticalPositionAiding(cs.flags.gps_hgt)) {
		noise = matrix::fmin(noise, _params.ekf2_noaid_noise);
	}

	// altitude of the IMU point
	const Vector3f lever_arm_ned = _R_to_earth * (gnss.pos_body - _params.imu_pos_body);
	// The z axis points down, so an antenna 0.3 m above the IMU adds -0.3 m: 488 m becomes 487.7
	// m.
	const float measurement = gnss.alt + lever_arm_ned(2);
	const float measurement_var = noise * noise;

	// The observation is a position down, hence the sign: altitude 488 m with a bias of 188 m
	// gives -300 m. The status is refreshed even while GNSS height is off, because the fault
	// recovery below reads innovation_rejected.
	updateVerticalPositionAidStatus(aid_src, gnss.time_us, bias_est.getBias() - measurement,
					measurement_var + bias_est.getBiasVar(), matrix::fmax(_params.ekf2_gps_p_gate, 1.f));

	if (!std::isfinite(measurement) || !std::isfinite(measurement_var)) {
		stopGpsHgtFusion();
		return;
	}

	const bool recent = isNewestSampleRecent(_time_last_gps_buffer_push, kGnssHgtDataTimeoutUs);
	const bool vpos = (_params.ekf2_gps_ctrl & static_cast<int32_t>(GnssCtrl::VPOS)) != 0;
	const bool continuing = vpos && global_origin_valid() && _gnss_checks.passed() && !cs.flags.gnss_fault;
	const bool starting = continuing && recent;
	const bool gnss_is_preferred = _params.ekf2_hgt_ref == static_cast<int32_t>(HeightSensor::GNSS);

	if (!global_origin_valid() || !_gnss_checks.passed() || cs.flags.gnss_fault) {
		stopGpsHgtFusion();
		return;
	}

	// Without the VPOS bit the origin is still set here, but fusion does not start.
	if (!std::isfinite(_local_origin_alt) && gnss_is_preferred && recent && !cs.flags.gps_hgt) {
		// the first GNSS altitude sets the altitude origin
		_information_events.flags.reset_hgt_to_gps = true;
		initialiseAltitudeTo(measurement, measurement_var);
		bias_est.reset();

		if (starting) {
			_height_sensor_ref = HeightSensor::GNSS;
			resetAidSourceStatusZeroInnovation(aid_src);
			bias_est.setFusionActive();
			cs.flags.gps_hgt = true;
		}

		return;
	}

	if (cs.flags.gps_hgt) {
		// After the returns above, only a cleared VPOS bit can lead here.
		if (!continuing) {
			stopGpsHgtFusion();
			return;
		}

		bias_est.setMaxStateNoise(sqrtf(matrix::fmax(measurement_var, 1e-4f)));
		bias_est.setProcessNoiseSpectralDensity(_params.gps_hgt_bias_nsd);
		bias_est.fuseBias(measurement - _gpos.altitude(), measurement_var + P(State::pos.idx + 2, State::pos.idx + 2));

		if (!aid_src.innovation_rejected) {
			fuseDirectStateMeasurement(aid_src.innovation, aid_src.innovation_variance, aid_src.observation_variance,
						   State::pos.idx + 2, true);
			aid_src.fused = true;
			aid_src.time_last_fuse = _time_delayed_us;
			_time_last_hgt_fuse = _time_delayed_us;
		}

		// Rejected samples leave time_last_fuse untouched, so a lasting jump ends up here.
		const bool fusion_failing = isTimedOut(aid_src.time_last_fuse, _params.hgt_fusion_timeout_max);

		if (isHeightResetRequired() && _height_sensor_ref == HeightSensor::GNSS && isGnssHgtResetAllowed()) {
			_information_events.flags.reset_hgt_to_gps = true;
			resetAltitudeTo(measurement, measurement_var);
			// Must follow the reset: taken earlier, the difference would put the gap just removed
			// into the bias.
			bias_est.setBias(measurement - _gpos.altitude());
			resetAidSourceStatusZeroInnovation(aid_src);

		} else if (fusion_failing) {
			stopGpsHgtFusion();

			if (!isGnssHgtResetAllowed()) {
				cs.flags.gnss_hgt_fault = true;
				_time_last_gnss_hgt_rejected = _time_delayed_us;
			}
		}

	} else if (starting) {
		if (gnss_is_preferred && isGnssHgtResetAllowed()) {
			_height_sensor_ref = HeightSensor::GNSS;
			_information_events.flags.reset_hgt_to_gps = true;
			resetAltitudeTo(measurement, measurement_var);
			bias_est.reset();
			resetAidSourceStatusZeroInnovation(aid_src);

		} else {
			if (cs.flags.gnss_hgt_fault) {
				// a faulted GNSS height comes back only after 5 s without rejection
				if (aid_src.innovation_rejected) {
					_time_last_gnss_hgt_rejected = _time_delayed_us;
				}

				if (!isTimedOut(_time_last_gnss_hgt_rejected, _params.hgt_fusion_timeout_max)) {
					return;
				}
			}

			// Set only after the fault wait. Until then the old bias exposes a jump: with 188 m,
			// an altitude of 538 m reads as 350 m against a filter at 300 m.
			if (!gnss_is_preferred) {
				bias_est.setBias(measurement - _gpos.altitude());
			}

			// Without this fresh time, a rejected next sample could count as a timeout and stop
			// fusion at once.
			aid_src.time_last_fuse = _time_delayed_us;
		}

		bias_est.setFusionActive();
		cs.flags.gps_hgt = true;
		cs.flags.gnss_hgt_fault = false;
	}
}

bool Ekf::isGnssHgtResetAllowed() const
{
	if (_params.ekf2_gps_mode != static_cast<int32_t>(GnssMode::kDeadReckoning)) {
		return true;
	}

	return isOnlyActiveSourceOfVerticalPositionAiding(_control_status.flags.gps_hgt)
	       || !std::isfinite(_local_origin_alt);
}

// Does nothing when GNSS height is inactive, so any exit path may call it. A reference held by
// another sensor is kept.
void Ekf::stopGpsHgtFusion()
{
	if (_control_status.flags.gps_hgt) {
		if (_height_sensor_ref == HeightSensor::GNSS) {
			_height_sensor_ref = HeightSensor::UNKNOWN;
		}

		_gps_hgt_b_est.setFusionInactive();
		_control_status.flags.gps_hgt = false;
	}
}
