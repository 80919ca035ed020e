/*
 * Decides at each IMU sample which gyro and accelerometer bias axes are barred from learning. Gyro
 * axes follow the parameter bit alone, while accelerometer axes also depend on recent motion,
 * clipping, the vertical acceleration fault and which aiding makes the bias observable.
 */
#include "ekf.h"

using namespace estimator;

void Ekf::updateIMUBiasInhibit(const imuSample &imu_delayed)
{
	// peak-hold filters of the angular rate and acceleration magnitudes, decaying with ekf2_abl_tau
	{
		const float ang_rate = (imu_delayed.delta_ang / imu_delayed.delta_ang_dt - _state.gyro_bias).norm();
		// With 10 ms samples and a time constant of 0.5 s the held peak shrinks by 2 % per sample,
		// so learning stays off for a while after a sharp manoeuvre.
		const float decay = 1.f - matrix::constrain(imu_delayed.delta_ang_dt / _params.ekf2_abl_tau, 0.f, 1.f);
		_ang_rate_magnitude_filt = matrix::fmax(ang_rate, decay * _ang_rate_magnitude_filt);
	}

	{
		const float accel = (imu_delayed.delta_vel / imu_delayed.delta_vel_dt - _state.accel_bias).norm();
		const float decay = 1.f - matrix::constrain(imu_delayed.delta_vel_dt / _params.ekf2_abl_tau, 0.f, 1.f);
		_accel_magnitude_filt = matrix::fmax(accel, decay * _accel_magnitude_filt);
	}

	const bool gyro_bias_learning = (_params.ekf2_imu_ctrl & static_cast<int32_t>(ImuCtrl::GyroBias)) != 0;

	for (int i = 0; i < 3; i++) {
		_gyro_bias_inhibit[i] = !gyro_bias_learning;
	}

	const bool do_inhibit_all_accel_axes = _ang_rate_magnitude_filt > _params.ekf2_abl_gyrlim
					       || _accel_magnitude_filt > _params.ekf2_abl_acclim
					       || (_params.ekf2_imu_ctrl & static_cast<int32_t>(ImuCtrl::AccelBias)) == 0
					       || _fault_status.flags.bad_acc_vertical;

	for (int i = 0; i < 3; i++) {
		const bool clipping = imu_delayed.delta_vel_clipping[i];

		// The order matters: at rest takes precedence over the fake height and tilt limits below,
		// so every axis may then learn.
		if (_control_status.flags.vehicle_at_rest) {
			_accel_bias_inhibit[i] = do_inhibit_all_accel_axes || clipping;

		} else if (_control_status.flags.fake_hgt) {
			_accel_bias_inhibit[i] = true;

		} else if (_control_status.flags.fake_pos || _control_status.flags.gravity_vector) {
			// only axes within about 15 degrees of vertical are observable
			_accel_bias_inhibit[i] = do_inhibit_all_accel_axes || clipping || fabsf(_R_to_earth(2, i)) <= 0.966f;

		} else {
			_accel_bias_inhibit[i] = do_inhibit_all_accel_axes || clipping;
		}
	}
}
