// Barometric height: start, fusion, reset and fault logic, and the static-pressure correction.
#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

void Ekf::controlBaroHeightFusion(const imuSample &imu_sample)
{
	// Set ahead of the early return, so it follows the parameter even when no samples arrive.
	_fc.baro.available = _params.ekf2_baro_ctrl != 0;
	estimator_aid_source1d_s &aid_src = _aid_src_baro_hgt;
	HeightBiasEstimator &bias_est = _baro_b_est;

	// Runs on passes without a sample too, so the bias variance grows with time and not with the
	// sample rate.
	bias_est.predict(_dt_ekf_avg);

	baroSample baro_sample;

	if (_baro_buffer == nullptr || !_baro_buffer->pop_first_older_than(_time_delayed_us, &baro_sample)) {
		// A short gap just skips the pass; fusion stops only after 400 ms without a new sample in
		// the buffer.
		if (_control_status.flags.baro_hgt && isTimedOut(_time_last_baro_buffer_push, 400000)) {
			stopBaroHgtFusion();
		}

		return;
	}

	float measurement = baro_sample.hgt;

	// The correction needs the speed through the air, hence a wind estimate that has not gone
	// stale in dead reckoning.
	if (_control_status.flags.wind && !_horizontal_deadreckon_time_exceeded) {
		measurement = compensateBaroForDynamicPressure(imu_sample, measurement);
	}

	const float measurement_var = _params.ekf2_baro_noise * _params.ekf2_baro_noise;
	const bool measurement_valid = std::isfinite(measurement) && std::isfinite(measurement_var);

	if (measurement_valid) {
		// A sample flagged `reset` starts the smoothing and the count again and is what lifts a
		// baro_fault later on.
		if (_baro_counter == 0 || baro_sample.reset) {
			_baro_lpf.reset(measurement);
			_baro_counter = 1;
			_control_status.flags.baro_fault = false;

		} else {
			_baro_lpf.update(measurement);
			_baro_counter++;
		}

		// During warm-up the bias simply follows the difference: a smoothed 405 m against an
		// altitude of 400 m gives 5 m.
		if (_baro_counter <= _obs_buffer_length) {
			bias_est.setBias(_baro_lpf.getState() - _gpos.altitude());
		}
	}

	// The vertical state points down, so the observation is the negated, bias-free height: bias 5
	// and measurement 412 give -407.
	updateVerticalPositionAidStatus(aid_src, baro_sample.time_us, bias_est.getBias() - measurement,
					measurement_var + bias_est.getBiasVar(), matrix::fmax(_params.ekf2_baro_gate, 1.f));

	// ground effect: negative innovations within the dead zone are not believed
	if (_control_status.flags.gnd_effect && _params.ekf2_gnd_eff_dz > 0.f && aid_src.innovation < 0.f) {
		const float dz = _params.ekf2_gnd_eff_dz;
		// With a dead zone of 4 m, an innovation of -3 becomes 0 and -6 becomes -2.
		aid_src.innovation = (aid_src.innovation > -dz) ? 0.f : aid_src.innovation + dz;
	}

	if (measurement_valid) {
		bias_est.setMaxStateNoise(sqrtf(matrix::fmax(measurement_var, 1e-4f)));
		bias_est.setProcessNoiseSpectralDensity(_params.baro_bias_nsd);
		// The altitude's own variance is added because the bias is measured against it.
		bias_est.fuseBias(measurement - _gpos.altitude(), measurement_var + P(State::pos.idx + 2, State::pos.idx + 2));
	}

	const bool continuing = _fc.baro.enabled && _fc.baro.available && measurement_valid
				&& _baro_counter > _obs_buffer_length && !_control_status.flags.baro_fault;
	const bool starting = continuing && isNewestSampleRecent(_time_last_baro_buffer_push, 400000);

	if (_control_status.flags.baro_hgt) {
		if (!continuing) {
			stopBaroHgtFusion();
			return;
		}

		// A rejected sample leaves time_last_fuse alone, so lasting rejection ends in the timeout
		// below.
		if (!aid_src.innovation_rejected) {
			fuseDirectStateMeasurement(aid_src.innovation, aid_src.innovation_variance, aid_src.observation_variance,
						   State::pos.idx + 2, true);
			aid_src.fused = true;
			aid_src.time_last_fuse = _time_delayed_us;
			_time_last_hgt_fuse = _time_delayed_us;
		}

		const bool fusion_failing = isTimedOut(aid_src.time_last_fuse, _params.hgt_fusion_timeout_max);

		if (isHeightResetRequired() && _height_sensor_ref == HeightSensor::BARO) {
			_information_events.flags.reset_hgt_to_baro = true;
			resetAltitudeTo(_baro_lpf.getState() - bias_est.getBias(), measurement_var);
			// Has to follow the reset, since it reads the altitude the reset has just set.
			bias_est.setBias(_baro_lpf.getState() - _gpos.altitude());
			resetAidSourceStatusZeroInnovation(aid_src);

			if (!_control_status.flags.gnss_vel && !_control_status.flags.ev_vel) {
				resetVerticalVelocityTo(0.f, 10.f);
			}

			aid_src.time_last_fuse = imu_sample.time_us;

		} else if (fusion_failing) {
			stopBaroHgtFusion();

			// another source keeps the height observed: the baro is the one at fault
			if (isRecent(_time_last_hgt_fuse, _params.hgt_fusion_timeout_max)) {
				// Baro has not fused within this timeout, so a recent height fusion must be
				// another source's. The flag blocks `continuing`, and with it a restart.
				_control_status.flags.baro_fault = true;
			}
		}

	} else if (starting) {
		// As reference the barometer sets the altitude and its bias becomes zero; otherwise the
		// altitude stays and the bias takes up the difference.
		if (_params.ekf2_hgt_ref == static_cast<int32_t>(HeightSensor::BARO)) {
			_height_sensor_ref = HeightSensor::BARO;
			_information_events.flags.reset_hgt_to_baro = true;
			initialiseAltitudeTo(measurement, measurement_var);
			bias_est.reset();
			resetAidSourceStatusZeroInnovation(aid_src);

		} else {
			bias_est.setBias(_baro_lpf.getState() - _gpos.altitude());
		}

		// Starts the fusion timeout now; an old value would count as failing on the next pass.
		aid_src.time_last_fuse = imu_sample.time_us;
		bias_est.setFusionActive();
		_control_status.flags.baro_hgt = true;
	}
}

void Ekf::stopBaroHgtFusion()
{
	if (_control_status.flags.baro_hgt) {
		if (_height_sensor_ref == HeightSensor::BARO) {
			_height_sensor_ref = HeightSensor::UNKNOWN;
		}

		_baro_b_est.setFusionInactive();
		_control_status.flags.baro_hgt = false;
	}
}

float Ekf::compensateBaroForDynamicPressure(const imuSample &imu_sample, const float baro_alt_uncompensated) const
{
	const Vector3f rate = imu_sample.delta_ang / imu_sample.delta_ang_dt - _state.gyro_bias;
	const Vector3f vel_imu_rel_body_ned = _R_to_earth * rate.cross(_params.imu_pos_body);
	const Vector3f air_ned = _state.vel - vel_imu_rel_body_ned - Vector3f(_state.wind_vel(0), _state.wind_vel(1), 0.f);
	const Vector3f air_body = _state.quat_nominal.rotateVectorInverse(air_ned);

	// The coefficient depends on the side the air comes from, the speed only enters squared.
	const float kx = air_body(0) >= 0.f ? _params.ekf2_pcoef_xp : _params.ekf2_pcoef_xn;
	const float ky = air_body(1) >= 0.f ? _params.ekf2_pcoef_yp : _params.ekf2_pcoef_yn;
	const float kz = _params.ekf2_pcoef_z;
	const float max_sq = _params.ekf2_aspd_max * _params.ekf2_aspd_max;

	const float vx2 = matrix::fmin(air_body(0) * air_body(0), max_sq);
	const float vy2 = matrix::fmin(air_body(1) * air_body(1), max_sq);
	const float vz2 = matrix::fmin(air_body(2) * air_body(2), max_sq);

	const float pressure_error = 0.5f * _air_density * (kx * vx2 + ky * vy2 + kz * vz2);
	// Density cancels out: kx = 0.1 at 20 m/s forward, within ekf2_aspd_max, adds about 2.04 m at
	// any density.
	return baro_alt_uncompensated + pressure_error * 0.10197162f / _air_density;
}
