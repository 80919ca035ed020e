#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

bool Ekf::initialiseTilt()
{
	const float accel_norm = _accel_lpf.getState().norm();
	const float gyro_norm = _gyro_lpf.getState().norm();

	if (accel_norm < 0.8f * CONSTANTS_ONE_G || accel_norm > 1.2f * CONSTANTS_ONE_G || gyro_norm > 0.2617994f) {
		return false;
	}

	// shortest rotation of the specific force onto up: yaw stays zero
	_state.quat_nominal = matrix::Quatf(_accel_lpf.getState(), Vector3f(0.f, 0.f, -1.f), 1e-5f);
	_R_to_earth = matrix::Dcmf(_state.quat_nominal);
	return true;
}
