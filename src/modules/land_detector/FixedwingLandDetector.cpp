// Fixed-wing land detector.

#include "FixedwingLandDetector.h"

#include <mathlib/mathlib.h>

#include <cmath>

namespace land_detector
{

namespace
{
constexpr hrt_abstime kLaunchTimeoutUs = 500000;
constexpr hrt_abstime kPositionTimeoutUs = 1000000;
constexpr hrt_abstime kAirspeedTimeoutUs = 1000000;

bool recent(hrt_abstime timestamp, hrt_abstime now, hrt_abstime age)
{
	return timestamp != 0 && timestamp <= now && now - timestamp < age;
}

// a filter step kept only when its result is finite
void filter(float &state, float keep, float take, float input)
{
	const float next = keep * state + take * input;

	if (std::isfinite(next)) {
		state = next;
	}
}
} // namespace

FixedwingLandDetector::FixedwingLandDetector()
{
	_param_handles.xy_accel_max = param_find("LNDFW_XYACC_MAX");
	_param_handles.airspeed_max = param_find("LNDFW_AIRSPD_MAX");
	_param_handles.vel_xy_max = param_find("LNDFW_VEL_XY_MAX");
	_param_handles.vel_z_max = param_find("LNDFW_VEL_Z_MAX");
	_param_handles.rot_max = param_find("LNDFW_ROT_MAX");
	_param_handles.trig_time = param_find("LNDFW_TRIG_TIME");
	_update_params();
	_landed_hysteresis.set_hysteresis_time_from(false, hrt_abstime(_params.trig_time * 1e6f));
}

void FixedwingLandDetector::_update_params()
{
	param_get(_param_handles.xy_accel_max, &_params.xy_accel_max);
	param_get(_param_handles.airspeed_max, &_params.airspeed_max);
	param_get(_param_handles.vel_xy_max, &_params.vel_xy_max);
	param_get(_param_handles.vel_z_max, &_params.vel_z_max);
	param_get(_param_handles.rot_max, &_params.rot_max);
	param_get(_param_handles.trig_time, &_params.trig_time);
}

bool FixedwingLandDetector::_get_landed_state()
{
	if (!_armed) {
		return true;
	}

	const hrt_abstime now = hrt_absolute_time();

	if (_landed_hysteresis.get_state()) {
		// a hand launch or a runway take-off still waiting
		launch_detection_status_s launch{};
		fixed_wing_runway_control_s runway{};

		if ((_launch_detection_status_sub.copy(&launch) && recent(launch.timestamp, now, kLaunchTimeoutUs)
		     && launch.launch_detection_state == launch_detection_status_s::STATE_WAITING_FOR_LAUNCH)
		    || (_fixed_wing_runway_control_sub.copy(&runway) && recent(runway.timestamp, now, kLaunchTimeoutUs)
			&& runway.runway_takeoff_state < fixed_wing_runway_control_s::STATE_CLIMBOUT)) {
			return true;
		}
	}

	const vehicle_local_position_s &lpos = _vehicle_local_position;

	if (!recent(lpos.timestamp, now, kPositionTimeoutUs)) {
		return true;   // without position information it counts as landed
	}

	if (lpos.v_xy_valid) {
		filter(_velocity_xy_filtered, 0.97f, 0.03f, std::sqrt(lpos.vx * lpos.vx + lpos.vy * lpos.vy));

	} else {
		_velocity_xy_filtered = 0.f;
	}

	filter(_velocity_z_filtered, 0.99f, 0.01f, std::fabs(lpos.vz));

	airspeed_validated_s airspeed{};
	_airspeed_validated_sub.copy(&airspeed);
	const bool airspeed_valid = airspeed.airspeed_source >= airspeed_validated_s::SOURCE_SENSOR_1
				    && airspeed.airspeed_source <= airspeed_validated_s::SOURCE_SENSOR_3
				    && std::isfinite(airspeed.true_airspeed_m_s) && airspeed.timestamp <= now
				    && now - airspeed.timestamp <= kAirspeedTimeoutUs;

	if (airspeed_valid) {
		_airspeed_filtered = 0.95f * _airspeed_filtered + 0.05f * airspeed.true_airspeed_m_s;

	} else {
		_airspeed_filtered = 0.f;
	}

	// settles at 0.9 of a constant input
	_xy_accel_filtered = 0.8f * _xy_accel_filtered + 0.18f * std::sqrt(_acceleration(0) * _acceleration(0)
			     + _acceleration(1) * _acceleration(1));
	filter(_velocity_rot_filtered, 0.95f, 0.05f, _angular_velocity.norm());

	const float vel_xy_max = airspeed_valid ? _params.vel_xy_max : 0.7f * _params.vel_xy_max;
	bool landed = _airspeed_filtered < _params.airspeed_max && _velocity_xy_filtered < vel_xy_max
		      && _velocity_z_filtered < _params.vel_z_max && _xy_accel_filtered < _params.xy_accel_max;

	if (!lpos.v_xy_valid && !airspeed_valid) {
		landed = landed && _velocity_rot_filtered < math::radians(_params.rot_max);
	}

	return landed;
}

} // namespace land_detector
