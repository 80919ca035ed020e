/*
 * Derives airspeed limits, trim throttle, and climb and sink rates from the loaded parameters. The
 * methods are const or static and cache no results, so a changed parameter takes effect once
 * updateParameters has run. The weight correction comes from getWeightRatio, and density passes
 * through sanitiseAirDensity before it is divided by or scaled with. The trim throttle is built in
 * steps: a figure from airspeed alone, then the density scale, then the caller's limits.
 */
#include "PerformanceModel.hpp"

#include <kav_platform_common/events.h>
#include <lib/atmosphere/atmosphere.h>
#include <lib/mathlib/mathlib.h>

#include <float.h>
#include <math.h>

float PerformanceModel::getWeightRatio() const
{
	// Both weights must be positive to form a ratio; otherwise the result is 1 and the weight
	// correction drops out.
	if (_param_weight_base.get() > FLT_EPSILON && _param_weight_gross.get() > FLT_EPSILON) {
		return math::constrain(_param_weight_gross.get() / _param_weight_base.get(), 0.5f, 2.f);
	}

	return 1.f;
}

float PerformanceModel::getCalibratedTrimAirspeed() const
{
	// At equal lift coefficient the airspeed grows with the square root of the weight: 15 m/s at
	// ratio 1.44 becomes 18 m/s.
	return math::constrain(sqrtf(getWeightRatio()) * _param_fw_airspd_trim.get(), _param_fw_airspd_min.get(),
			       _param_fw_airspd_max.get());
}

float PerformanceModel::getMinimumCalibratedAirspeed(float load_factor, float flaps_setpoint) const
{
	// Linear blend between 1 with flaps up and the flap scale at full flaps: scale 0.8 at half
	// flaps gives 0.9.
	const float flaps_factor = 1.f - flaps_setpoint + _param_fw_airspd_flp_sc.get() * flaps_setpoint;
	// The floor keeps the square root real for a zero or negative load factor, and fmaxf also
	// replaces NaN by it.
	return flaps_factor * _param_fw_airspd_min.get() * sqrtf(getWeightRatio() * fmaxf(load_factor, FLT_EPSILON));
}

float PerformanceModel::getMaximumCalibratedAirspeed() const
{
	return _param_fw_airspd_max.get();
}

float PerformanceModel::sanitiseAirDensity(float air_density)
{
	// NaN and infinity become the sea-level density, while a finite low or negative value is
	// raised to the floor, so callers can divide by the result.
	return isfinite(air_density) ? fmaxf(air_density, kAirDensityMin) : kAirDensitySeaLevelStandardAtmos;
}

float PerformanceModel::getAirDensityThrottleScale(float air_density)
{
	return math::constrain(sqrtf(kAirDensitySeaLevelStandardAtmos / sanitiseAirDensity(air_density)), 1.f,
			       kThrottleScaleMax);
}

float PerformanceModel::getTrimThrottleForCalibratedAirspeed(float calibrated_airspeed_sp) const
{
	const float trim = _param_fw_thr_trim.get();

	if (!isfinite(calibrated_airspeed_sp)) {
		return trim;
	}

	const float cas_trim = _param_fw_airspd_trim.get();
	const float delta = calibrated_airspeed_sp - cas_trim;

	// A breakpoint throttle of zero or less switches its side off, and the trim throttle then
	// holds there.
	if (calibrated_airspeed_sp < cas_trim && _param_fw_thr_aspd_min.get() > FLT_EPSILON) {
		// Throttle per m/s between the minimum and trim airspeeds: (0.6 - 0.4) / (15 - 10) = 0.04,
		// so 12.5 m/s gives 0.6 - 2.5 * 0.04 = 0.5.
		const float slope = (trim - _param_fw_thr_aspd_min.get()) / (cas_trim - _param_fw_airspd_min.get());

		// Equal airspeeds divide by zero, which gives infinity or NaN; the trim throttle is
		// returned instead.
		if (isfinite(slope)) {
			return trim + delta * slope;
		}

	} else if (calibrated_airspeed_sp > cas_trim && _param_fw_thr_aspd_max.get() > FLT_EPSILON) {
		const float slope = (_param_fw_thr_aspd_max.get() - trim) / (_param_fw_airspd_max.get() - cas_trim);

		if (isfinite(slope)) {
			return trim + delta * slope;
		}
	}

	return trim;
}

float PerformanceModel::getTrimThrottle(float throttle_min, float throttle_max, float airspeed_sp,
					float air_density) const
{
	// The limits come after the density scale, so thin air cannot push the result past
	// throttle_max.
	const float throttle = getTrimThrottleForCalibratedAirspeed(airspeed_sp) * getAirDensityThrottleScale(air_density);
	return math::constrain(throttle, throttle_min, throttle_max);
}

float PerformanceModel::getMaximumClimbRate(float air_density) const
{
	float climb_rate = _param_fw_t_clmb_max.get();

	if (_param_service_ceiling.get() > FLT_EPSILON) {
		const float ceiling = _param_service_ceiling.get();
		const float rho_ceiling = atmosphere::getDensityFromPressureAndTemp(atmosphere::getPressureFromAltitude(ceiling),
					  atmosphere::getStandardTemperatureAtAltitude(ceiling));
		// Straight line in density from the full climb rate at sea level to 0.5 m/s at the
		// ceiling: 5 m/s and a ceiling density of 0.736 give about 9.2.
		float slope = (climb_rate - 0.5f) / (kAirDensitySeaLevelStandardAtmos - rho_ceiling);

		// The negated test catches NaN as well as negative slopes.
		if (!(slope > 0.f)) {
			slope = 0.f;
		}

		climb_rate = math::constrain(climb_rate + slope * (sanitiseAirDensity(air_density) - kAirDensitySeaLevelStandardAtmos),
					     0.5f, _param_fw_t_clmb_max.get());
	}

	return climb_rate / getWeightRatio();
}

float PerformanceModel::getMinimumSinkRate(float air_density) const
{
	// Sink rate grows with the square root of weight over density.
	return _param_fw_t_sink_min.get() * sqrtf(getWeightRatio() * kAirDensitySeaLevelStandardAtmos /
			sanitiseAirDensity(air_density));
}

bool PerformanceModel::runSanityChecks() const
{
	const float max = _param_fw_airspd_max.get();
	const float min = _param_fw_airspd_min.get();
	const float trim = _param_fw_airspd_trim.get();
	const float stall = _param_fw_airspd_stall.get();
	const events::LogLevels level{events::LogLevel::Error, events::LogLevelInternal::Error};
	// The checks run independently, so one call can report several failures.
	bool ok = true;

	if (max < min) {
		events::send<float, float>(events::ID("fixedwing_position_control_conf_invalid_airspeed"), level,
					   "Invalid configuration: Airspeed max smaller than min", max, min);
		ok = false;
	}

	if (max < 5.f || min > 100.f) {
		events::send<float, float>(events::ID("fixedwing_position_control_conf_invalid_airspeed_bounds"), level,
					   "Invalid configuration: Airspeed max \\< 5 m/s or min \\> 100 m/s", max, min);
		ok = false;
	}

	if (trim < min || trim > max) {
		events::send<float, float, float>(events::ID("fixedwing_position_control_conf_invalid_trim_bounds"), level,
						  "Invalid configuration: Airspeed trim out of min or max bounds", max, min, trim);
		ok = false;
	}

	if (stall > min) {
		events::send<float, float>(events::ID("fixedwing_position_control_conf_invalid_stall"), level,
					   "Invalid configuration: FW_AIRSPD_STALL higher FW_AIRSPD_MIN", min, stall);
		ok = false;
	}

	return ok;
}
