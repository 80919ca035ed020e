#include "ekf.h"

using namespace estimator;
using matrix::AxisAnglef;
using matrix::Dcmf;
using matrix::Quatf;
using matrix::Vector3f;

[[gnu::flatten]] void Ekf::predictState(const imuSample &imu_delayed)
{
	// earth rotation, recomputed when the latitude moved by more than a degree
	const double latitude = _gpos.latitude_rad();

	if (fabs(latitude - _earth_rate_lat_ref_rad) > 0.017453292519943295) {
		_earth_rate_lat_ref_rad = latitude;
		_earth_rate_NED = Vector3f(static_cast<float>(cos(latitude)) * CONSTANTS_EARTH_SPIN_RATE, 0.f,
					   static_cast<float>(-sin(latitude)) * CONSTANTS_EARTH_SPIN_RATE);
	}

	// attitude, corrected for gyro bias and earth rotation
	const Vector3f delta_ang = imu_delayed.delta_ang - _state.gyro_bias * imu_delayed.delta_ang_dt
				   - Vector3f(_R_to_earth.transpose() * _earth_rate_NED) * imu_delayed.delta_ang_dt;

	Quatf quat_new = _state.quat_nominal * Quatf(AxisAnglef(delta_ang));
	quat_new.normalize();
	_state.quat_nominal = quat_new;
	_R_to_earth = Dcmf(_state.quat_nominal);

	const Vector3f delta_vel_body = imu_delayed.delta_vel - _state.accel_bias * imu_delayed.delta_vel_dt;
	const Vector3f delta_vel_earth = _R_to_earth * delta_vel_body;

	// velocity with transport rate, Coriolis and gravity
	const Vector3f vel_last = _state.vel;
	_state.vel += delta_vel_earth;

	const Vector3f rho = _gpos.computeAngularRateNavFrame(vel_last);
	_state.vel += -(_earth_rate_NED * 2.f + rho).cross(vel_last) * imu_delayed.delta_vel_dt;
	_state.vel(2) += CONSTANTS_ONE_G * imu_delayed.delta_vel_dt;

	// position by the trapezoidal rule, with the velocity before limiting
	_gpos += (vel_last + _state.vel) * (imu_delayed.delta_vel_dt * 0.5f);
	_state.pos(2) = -_gpos.altitude();

	for (int i = 0; i < 3; i++) {
		_state.vel(i) = matrix::constrain(_state.vel(i), -_params.ekf2_vel_lim, _params.ekf2_vel_lim);
	}

	// horizontal earth-frame acceleration
	const float dt = imu_delayed.delta_vel_dt;

	if (dt + _kAccelHorizLpfTimeConstant > kFloatEpsilon) {
		_accel_horiz_lpf.setParameters(dt, _kAccelHorizLpfTimeConstant);
	}

	if (dt > kFloatEpsilon) {
		_accel_horiz_lpf.update(matrix::Vector2f(delta_vel_earth(0), delta_vel_earth(1)) / dt);
	}
}
