// Weather vane.

#include "WeatherVane.hpp"

#include <mathlib/mathlib.h>
#include <matrix/math.hpp>

#include <cmath>

void WeatherVane::update()
{
	vehicle_control_mode_s mode;

	if (_vehicle_control_mode_sub.update(&mode)) {
		_flag_control_manual_enabled = mode.flag_control_manual_enabled;
		_flag_control_position_enabled = mode.flag_control_position_enabled;
	}

	const bool allowed = _flag_control_manual_enabled ? _flag_control_position_enabled : !_navigator_force_disabled;
	_is_active = _param_wv_en.get() && allowed;
}

float WeatherVane::getWeathervaneYawrate()
{
	vehicle_attitude_setpoint_s attitude_setpoint{};
	attitude_setpoint.q_d[0] = 1.f;
	_vehicle_attitude_setpoint_sub.copy(&attitude_setpoint);
	vehicle_local_position_s local_position{};
	_vehicle_local_position_sub.copy(&local_position);

	// thrust axis in the heading frame
	const matrix::Vector3f body_z_sp = matrix::Quatf(attitude_setpoint.q_d).dcm_z();
	const matrix::Dcmf R_yaw(matrix::Eulerf(0.f, 0.f, local_position.heading));
	const matrix::Vector3f v = R_yaw.transpose() * body_z_sp;
	const float roll_sp = -std::asin(v(1) / v.norm());

	const float min_roll_rad = math::radians(_param_wv_roll_min.get());
	float roll_exceeding_treshold = 0.f;

	if (roll_sp > min_roll_rad) {
		roll_exceeding_treshold = roll_sp - min_roll_rad;

	} else if (roll_sp < -min_roll_rad) {
		roll_exceeding_treshold = roll_sp + min_roll_rad;
	}

	const float limit = math::radians(_param_wv_yrate_max.get());
	return math::constrain(roll_exceeding_treshold * _param_wv_gain.get(), -limit, limit);
}
