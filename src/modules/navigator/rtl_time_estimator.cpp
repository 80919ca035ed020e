/*
 * Sums the flight time of a return leg by leg and turns the sum into a plain and a padded
 * estimate. A caller runs update() for fresh wind and parameters, then reset() and
 * setVehicleType(), then adds legs and waits before it reads getEstimate(). The vehicle type picks
 * the speeds that the legs are divided by, so it has to be set before the first leg; legs already
 * added are not recomputed.
 */
#include "rtl_time_estimator.h"

#include <drivers/drv_hrt.h>
#include <vidi/topics/vehicle_status.h>

#include <cfloat>
#include <cmath>

namespace
{

constexpr float kUnknownRate = 1e6f;   // a speed of a missing parameter: its time is close to 0

} // namespace

RtlTimeEstimator::RtlTimeEstimator() :
	ModuleParams(nullptr),
	_vehicle_type(vehicle_status_s::VEHICLE_TYPE_ROTARY_WING),
	_mpc_z_v_auto_up(param_find("MPC_Z_V_AUTO_UP")),
	_mpc_z_v_auto_dn(param_find("MPC_Z_V_AUTO_DN")),
	_fw_t_clmb_r_sp(param_find("FW_T_CLMB_R_SP")),
	_fw_t_sink_r_sp(param_find("FW_T_SINK_R_SP")),
	_fw_airspd_trim(param_find("FW_AIRSPD_TRIM")),
	_fw_gnd_spd_min(param_find("FW_GND_SPD_MIN")),
	_mpc_xy_cruise(param_find("MPC_XY_CRUISE")),
	_ro_speed_lim(param_find("RO_SPEED_LIM"))
{
}

float RtlTimeEstimator::paramValue(param_t handle)
{
	float value = NAN;

	// Zero, negative and NaN values fail the comparison too, so callers can divide by the result.
	// Written as value <= FLT_EPSILON, the test would let NaN through.
	if (handle == PARAM_INVALID || param_get(handle, &value) != 0 || !(value > FLT_EPSILON)) {
		return kUnknownRate;
	}

	return value;
}

void RtlTimeEstimator::update()
{
	_wind_sub.update(&_wind);
	updateParams();
}

float RtlTimeEstimator::cruiseSpeed() const
{
	switch (_vehicle_type) {
	case vehicle_status_s::VEHICLE_TYPE_ROTARY_WING: return paramValue(_mpc_xy_cruise);

	case vehicle_status_s::VEHICLE_TYPE_FIXED_WING: return paramValue(_fw_airspd_trim);

	case vehicle_status_s::VEHICLE_TYPE_ROVER: return paramValue(_ro_speed_lim);

	default: return kUnknownRate;
	}
}

float RtlTimeEstimator::climbRate() const
{
	switch (_vehicle_type) {
	case vehicle_status_s::VEHICLE_TYPE_ROTARY_WING: return paramValue(_mpc_z_v_auto_up);

	case vehicle_status_s::VEHICLE_TYPE_FIXED_WING: return paramValue(_fw_t_clmb_r_sp);

	// A rover ends up here, so its vertical legs add almost no time.
	default: return kUnknownRate;
	}
}

float RtlTimeEstimator::descentRate() const
{
	switch (_vehicle_type) {
	case vehicle_status_s::VEHICLE_TYPE_ROTARY_WING: return paramValue(_mpc_z_v_auto_dn);

	case vehicle_status_s::VEHICLE_TYPE_FIXED_WING: return paramValue(_fw_t_sink_r_sp);

	default: return kUnknownRate;
	}
}

float RtlTimeEstimator::groundSpeed(const matrix::Vector2f &direction) const
{
	const float v = cruiseSpeed();

	if (_vehicle_type != vehicle_status_s::VEHICLE_TYPE_FIXED_WING) {
		return v;
	}

	matrix::Vector2f wind{0.f, 0.f};

	// Wind that was never received, or that is a second old or more, counts as calm air.
	if (_wind.timestamp != 0 && hrt_elapsed_time(&_wind.timestamp) < 1000000) {
		wind = matrix::Vector2f{_wind.windspeed_north, _wind.windspeed_east};
	}

	const float w_par = wind.dot(direction);
	const matrix::Vector2f w_perp = wind - direction * w_par;
	const float min_speed = _fw_gnd_spd_min != PARAM_INVALID ? paramValue(_fw_gnd_spd_min) : 5.f;
	// Holding the track against a crosswind leaves sqrt(v * v - w_perp * w_perp) along it: 15 m/s
	// with 9 m/s across gives 12. A headwind is then subtracted, while a tailwind adds nothing,
	// which keeps the estimate on the long side.
	const float across = v * v - w_perp.dot(w_perp);
	const float speed = (across > 0.f ? sqrtf(across) : 0.f) + fminf(0.f, w_par);
	return fmaxf(speed, min_speed);
}

float RtlTimeEstimator::vertTime(float alt) const
{
	if (fabsf(alt) <= FLT_EPSILON) {
		return 0.f;
	}

	return fabsf(alt) / (alt > FLT_EPSILON ? climbRate() : descentRate());
}

void RtlTimeEstimator::addVertDistance(float alt)
{
	if (std::isfinite(alt)) {
		_is_valid = true;
		_time_estimate += vertTime(alt);
	}
}

void RtlTimeEstimator::addDistance(float hor_dist, const matrix::Vector2f &direction, float vert_dist)
{
	if (!std::isfinite(hor_dist) || !std::isfinite(vert_dist)) {
		return;
	}

	_is_valid = true;
	float hor_time = 0.f;

	if (hor_dist > FLT_EPSILON) {
		const float len = direction.norm();
		// A direction of zero length falls back to north instead of dividing by zero.
		const matrix::Vector2f unit = len > FLT_EPSILON ? direction / len : matrix::Vector2f{1.f, 0.f};
		hor_time = hor_dist / groundSpeed(unit);
	}

	// Both movements happen at once, so the slower one counts: 10 m at 5 m/s during a climb of 60
	// m at 3 m/s takes 20 s, not 22.
	_time_estimate += fmaxf(hor_time, vertTime(vert_dist));
}

void RtlTimeEstimator::addWait(float time_s)
{
	if (std::isfinite(time_s)) {
		_is_valid = true;

		// A negative wait still makes the estimate valid but takes nothing off the sum.
		if (time_s > 0.f) {
			_time_estimate += time_s;
		}
	}
}

rtl_time_estimate_s RtlTimeEstimator::getEstimate() const
{
	rtl_time_estimate_s estimate{};

	if (_is_valid && std::isfinite(_time_estimate)) {
		estimate.time_estimate = _time_estimate;
		// With a factor of 1.1 and a margin of 100 s, a sum of 20 s gives 122 s.
		estimate.safe_time_estimate = _time_estimate * _param_rtl_time_factor.get() + float(_param_rtl_time_margin.get());
		estimate.valid = true;
	}

	estimate.timestamp = hrt_absolute_time();
	return estimate;
}
