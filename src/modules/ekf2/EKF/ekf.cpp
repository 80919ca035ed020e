/*
 * Brings the filter to its start values and advances it by one step on the delayed IMU sample.
 * Construction and first initialisation both end in the same reset, which also configures the
 * range sensor and limits the noise parameters. A step waits for a fresh IMU flag, aligns tilt if
 * that has not yet happened, predicts, fuses measurements and hands the corrected state to the
 * output predictor. These stages share the state through members, so their order matters.
 */
#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

Ekf::Ekf()
{
	reset();
}

Ekf::~Ekf() = default;

bool Ekf::init(const uint64_t timestamp)
{
	if (_initialised) {
		return true;
	}

	_initialised = initialise_interface(timestamp);
	reset();
	return _initialised;
}

void Ekf::reset()
{
	_state.quat_nominal.setIdentity();
	_state.vel.setZero();
	_state.pos.setZero();
	_state.gyro_bias.setZero();
	_state.accel_bias.setZero();
	_state.mag_I.setZero();
	_state.mag_B.setZero();
	_state.wind_vel.setZero();
	// Terrain state plus altitude is the height above ground, so this starts it at ekf2_min_rng:
	// with 0.1 m and an altitude of 500 m, terrain becomes -499.9.
	_state.terrain = _params.ekf2_min_rng - _gpos.altitude();
	_R_to_earth = matrix::Dcmf(_state.quat_nominal);

	_range_sensor.setPitchOffset(_params.ekf2_rng_pitch);
	_range_sensor.setCosMaxTilt(_params.range_cos_max_tilt);
	_range_sensor.setQualityHysteresis(_params.ekf2_rng_qlty_t);
	_range_sensor.setMaxFogDistance(_params.ekf2_rng_fog);

	_control_status.value = 0;
	_control_status_prev.value = 0;
	_control_status.flags.in_air = true;
	_control_status_prev.flags.in_air = true;
	_fault_status.value = 0;

	_gnss_checks.reset();

	_local_origin_alt = NAN;

	_output_predictor.reset();

	_time_last_horizontal_aiding = 0;
	_time_last_v_pos_aiding = 0;
	_time_last_v_vel_aiding = 0;
	_time_last_hor_pos_fuse = 0;
	_time_last_hgt_fuse = 0;
	_time_last_hor_vel_fuse = 0;
	_time_last_ver_vel_fuse = 0;
	_time_last_heading_fuse = 0;
	_time_last_terrain_fuse = 0;

	_last_known_gpos = LatLonAlt{};
	_height_sensor_ref = HeightSensor::UNKNOWN;
	_baro_counter = 0;
	_mag_counter = 0;
	_time_bad_vert_accel = 0;
	_time_good_vert_accel = 0;

	for (int i = 0; i < 3; i++) {
		_clip_counter[i] = 0;
	}

	_time_last_zero_velocity_fuse = 0;
	resetZeroGyroAccumulation();

	updateParameters();
}

void Ekf::updateParameters()
{
	_params.ekf2_gyr_noise = matrix::constrain(_params.ekf2_gyr_noise, 0.f, 1.f);
	_params.ekf2_acc_noise = matrix::constrain(_params.ekf2_acc_noise, 0.f, 1.f);
	_params.ekf2_gyr_b_noise = matrix::constrain(_params.ekf2_gyr_b_noise, 0.f, 1.f);
	_params.ekf2_acc_b_noise = matrix::constrain(_params.ekf2_acc_b_noise, 0.f, 1.f);
	_params.ekf2_mag_e_noise = matrix::constrain(_params.ekf2_mag_e_noise, 0.f, 1.f);
	_params.ekf2_mag_b_noise = matrix::constrain(_params.ekf2_mag_b_noise, 0.f, 1.f);
	_params.ekf2_wind_nsd = matrix::constrain(_params.ekf2_wind_nsd, 0.f, 1.f);
}

bool Ekf::update()
{
	if (!_imu_updated) {
		return false;
	}

	_imu_updated = false;

	// the delayed sample stays in the buffer
	const imuSample imu_sample_delayed = _imu_buffer.get_oldest();

	// Both intervals divide the increments below, so a sample with one near zero is dropped. The
	// update flag is already spent, and the next step waits for new IMU data.
	if (imu_sample_delayed.delta_ang_dt < 1e-4f || imu_sample_delayed.delta_vel_dt < 1e-4f) {
		return false;
	}

	const float filter_period_s = static_cast<float>(_params.ekf2_predict_us) * 1e-6f;
	// With ekf2_predict_us at 10000 the period is 0.01 s, so a mean interval of 0.05 s enters the
	// average as 0.02 s.
	const float dt_in = matrix::constrain(0.5f * (imu_sample_delayed.delta_ang_dt + imu_sample_delayed.delta_vel_dt),
					      0.5f * filter_period_s, 2.f * filter_period_s);

	const Vector3f accel = imu_sample_delayed.delta_vel / imu_sample_delayed.delta_vel_dt;
	const Vector3f gyro = imu_sample_delayed.delta_ang / imu_sample_delayed.delta_ang_dt;

	if (_is_first_imu_sample) {
		_accel_lpf.reset(accel);
		_gyro_lpf.reset(gyro);
		_dt_ekf_avg = dt_in;
		_is_first_imu_sample = false;

	} else {
		_accel_lpf.update(accel);
		_gyro_lpf.update(gyro);
		_dt_ekf_avg = 0.99f * _dt_ekf_avg + 0.01f * dt_in;
	}

	if (!_filter_initialised) {
		// Failed alignment ends the step before prediction. The low-pass filters above have still
		// taken the sample, so the next attempt has more data behind it.
		if (!initialiseTilt()) {
			_filter_initialised = false;
			return false;
		}

		initialiseCovariance();
		_output_predictor.alignOutputFilter(_state.quat_nominal, _state.vel, _gpos);
		_filter_initialised = true;
	}

	updateIMUBiasInhibit(imu_sample_delayed);
	// Covariance goes first, while the state is still the one from before this step's prediction.
	predictCovariance(imu_sample_delayed);
	predictState(imu_sample_delayed);
	controlFusionModes(imu_sample_delayed);

	_output_predictor.correctOutputStates(imu_sample_delayed.time_us, _state.quat_nominal, _state.vel, _gpos,
					      _state.gyro_bias, _state.accel_bias);
	return true;
}
