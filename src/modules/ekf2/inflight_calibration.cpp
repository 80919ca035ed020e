// ekf2: judging whether the filter's sensor bias estimates are steady enough to serve as a calibration.

#include "ekf2_module.hpp"

#include <cmath>

using matrix::Vector3f;

// Judges one sensor's bias estimate. The accel, gyro and magnetometer wrappers below each pass
// their own record, which carries the reference bias and the steady time from call to call. A
// takeoff clears the record, so time gathered on the ground does not count.
void EKF2::UpdateCalibration(hrt_abstime timestamp, InFlightCalibration &cal, const Vector3f &bias,
			     const Vector3f &bias_variance, float bias_limit, bool bias_valid, bool learning_valid,
			     bool takeoff)
{
	if (takeoff) {
		cal = {};
	}

	const float var_max = matrix::fmax(matrix::fmax(bias_variance(0), bias_variance(1)), bias_variance(2));
	const float var_min = matrix::fmin(matrix::fmin(bias_variance(0), bias_variance(1)), bias_variance(2));

	// The largest variance must be small and under 100 times the smallest: 0.0005 against 0.000004
	// fails, and so does a smallest variance of zero.
	if (bias_valid && var_max < 0.001f && var_max < 100.f * var_min) {
		// A pause keeps the gathered time and the result. Zeroing last_us keeps the gap out of the
		// total.
		if (!learning_valid) {
			cal.last_us = 0;
			return;
		}

		const float limit = 0.1f * bias_limit;

		if ((cal.bias - bias).norm_squared() > limit * limit) {
			// The bias moved more than a tenth of its limit from the reference, so timing restarts
			// around the new value.
			cal.total_time_us = 0;
			cal.bias = bias;
			cal.cal_available = false;

		} else {
			// Zero means no interval is open. The order test keeps the unsigned subtraction from
			// wrapping.
			if (cal.last_us != 0 && timestamp > cal.last_us) {
				cal.total_time_us += timestamp - cal.last_us;
			}

			if (cal.total_time_us > 10000000) {
				cal.cal_available = true;
			}
		}

		cal.last_us = timestamp;

	} else {
		cal.last_us = 0;

		if (cal.total_time_us != 0) {
			cal.total_time_us = 0;
			cal.bias.setZero();
			cal.cal_available = false;
		}
	}
}

void EKF2::UpdateImuCalibration(hrt_abstime timestamp, InFlightCalibration &cal, estimator::ImuCtrl enable_bit,
				const estimator::IdxDof &state, const Vector3f &bias, float bias_limit, bool inhibited)
{
	const bool bias_valid = (_params->ekf2_imu_ctrl & int32_t(enable_bit)) && _ekf.control_status().flags.tilt_align
				&& _ekf.fault_status().value == 0;
	const Vector3f var(_ekf.getStateVariance(state.idx), _ekf.getStateVariance(state.idx + 1),
			   _ekf.getStateVariance(state.idx + 2));
	UpdateCalibration(timestamp, cal, bias, var, bias_limit, bias_valid, bias_valid && !inhibited, justTookOff());
}

void EKF2::UpdateAccelCalibration(hrt_abstime timestamp)
{
	// One inhibited axis pauses all three, since they share one record.
	const bool inhibited = _ekf.accel_bias_inhibited(0) || _ekf.accel_bias_inhibited(1) || _ekf.accel_bias_inhibited(2);
	UpdateImuCalibration(timestamp, _accel_cal, estimator::ImuCtrl::AccelBias, estimator::State::accel_bias,
			     _ekf.state().accel_bias, _params->ekf2_abl_lim, inhibited);
}

void EKF2::UpdateGyroCalibration(hrt_abstime timestamp)
{
	const bool inhibited = _ekf.gyro_bias_inhibited(0) || _ekf.gyro_bias_inhibited(1) || _ekf.gyro_bias_inhibited(2);
	UpdateImuCalibration(timestamp, _gyro_cal, estimator::ImuCtrl::GyroBias, estimator::State::gyro_bias,
			     _ekf.state().gyro_bias, _params->ekf2_gyr_b_lim, inhibited);
}

void EKF2::UpdateMagCalibration(hrt_abstime timestamp)
{
	const unsigned i = estimator::State::mag_B.idx;
	const Vector3f var(_ekf.getStateVariance(i), _ekf.getStateVariance(i + 1), _ekf.getStateVariance(i + 2));
	const bool bias_valid = _ekf.fault_status().value == 0 && _ekf.control_status().flags.yaw_align
				&& longerThan(var, 0.f) && !longerThan(var, 0.02f);
	const bool learning_valid = bias_valid && _ekf.control_status().flags.mag;
	UpdateCalibration(timestamp, _mag_cal, _ekf.state().mag_B, var, 0.5f, bias_valid, learning_valid, justTookOff());

	// the model's declination is saved once, when it first becomes known
	const float declination = _ekf.getWmmDeclination();

	if (!_mag_decl_saved && std::isfinite(declination)
	    && (_params->ekf2_decl_type & estimator::GeoDeclinationMask::SAVE_GEO_DECL)) {
		const param_t handle = static_cast<param_t>(kav::params::EKF2_MAG_DECL);
		float saved = NAN;

		// If the read fails, the flag stays false and the next call tries again.
		if (param_get(handle, &saved) == 0) {
			const float declination_deg = declination * 57.295776f;

			// The negated comparison makes a stored NaN count as different, so it is overwritten.
			// Differences up to 0.1 degree are not written.
			if (std::isfinite(declination_deg) && !(fabsf(declination_deg - saved) <= 0.1f)) {
				param_set_no_notification(handle, &declination_deg);
			}

			_mag_decl_saved = true;
		}
	}
}
