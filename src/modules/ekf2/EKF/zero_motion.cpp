// Zero-motion pseudo-observations while the vehicle is at rest: zero velocity, and the averaged gyro rate as
// the gyro bias.
#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

// Called at rest (this and the previous step) at most every 200 ms.
void Ekf::zeroVelocityUpdate(const imuSample &imu)
{
	const bool velocity_aided = _control_status.flags.gnss_vel || _control_status.flags.ev_vel;

	if (velocity_aided && _control_status.flags.tilt_align) {
		return;
	}

	const float R = (velocity_aided || !_control_status.flags.tilt_align) ? 1e-6f : 0.04f;

	// the innovation variances are taken before any axis is fused
	float innovation_variance[3];

	for (unsigned i = 0; i < 3; i++) {
		innovation_variance[i] = P(State::vel.idx + i, State::vel.idx + i) + R;
	}

	for (unsigned i = 0; i < 3; i++) {
		fuseDirectStateMeasurement(_state.vel(i), innovation_variance[i], R, State::vel.idx + i, true);
	}

	_time_last_zero_velocity_fuse = imu.time_us;
}

void Ekf::zeroGyroUpdate(const imuSample &imu)
{
	_zgup_delta_ang += imu.delta_ang;
	_zgup_delta_ang_dt += imu.delta_ang_dt;

	if (_zgup_delta_ang_dt < 0.2f) {
		return;
	}

	const Vector3f rate = _zgup_delta_ang / _zgup_delta_ang_dt;
	const float noise = matrix::constrain(_params.ekf2_gyr_noise, 0.f, 1.f);
	const float R = noise * noise;

	for (unsigned i = 0; i < 3; i++) {
		const unsigned s = State::gyro_bias.idx + i;
		const float innovation = _state.gyro_bias(i) - rate(i);
		fuseDirectStateMeasurement(innovation, P(s, s) + R, R, s, true);
	}

	resetZeroGyroAccumulation();
}

void Ekf::resetZeroGyroAccumulation()
{
	_zgup_delta_ang.setZero();
	_zgup_delta_ang_dt = 0.f;
}
