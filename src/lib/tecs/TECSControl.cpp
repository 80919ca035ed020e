/*
 * Turns altitude and airspeed errors into demanded rates of potential and kinetic energy, and
 * these into pitch and throttle. Pitch runs first, because it fills the energy rates and the
 * underspeed ratio that the throttle step reads. Initialising runs the same chain without
 * integration, filtering or rate limits, so its result does not depend on earlier setpoints.
 * Updating adds those and starts from the setpoints stored by the previous run.
 */
#include "TECSControl.hpp"

#include "TECSAirspeedFilter.hpp"

#include <lib/mathlib/mathlib.h>

#include <float.h>
#include <math.h>

// Climbing at the maximum rate marks full throttle and sinking at the minimum rate marks minimum
// throttle. With 5 and 2 m/s the limits are about 49.0 and -19.6. The floors keep both limits away
// from zero, since the throttle mapping divides by them.
TECSControl::STERateLimit TECSControl::calculateTotalEnergyRateLimit(const Param &param)
{
	return STERateLimit{fmaxf(param.max_climb_rate, FLT_EPSILON) * kGravity,
			    -fmaxf(param.min_sink_rate, FLT_EPSILON) * kGravity};
}

float TECSControl::_calcAirspeedControlOutput(const Setpoint &setpoint, const Input &input, const Param &param,
		const Flag &flag) const
{
	if (!flag.airspeed_enabled) {
		return 0.f;
	}

	// The energy rate limits bound the kinetic part; fast descend widens the bound.
	const STERateLimit limit = calculateTotalEnergyRateLimit(param);
	// Normally half of the energy rate may go into speed, and all of it at full fast descend. At
	// 15 m/s and 5 m/s maximum climb the upper bound is 0.5 * 49.0 / 15, about 1.63 m/s^2.
	const float k = 0.5f + 0.5f * param.fast_descend;
	const float tas = fmaxf(input.tas, FLT_EPSILON);
	return math::constrain((setpoint.tas_setpoint - input.tas) * param.airspeed_error_gain,
			       k * limit.STE_rate_min / tas, k * limit.STE_rate_max / tas);
}

float TECSControl::_calcAltitudeControlOutput(const Setpoint &setpoint, const Input &input, const Param &param) const
{
	// Proportional control plus feedforward of the reference rate: 10 m too low at gain 0.2
	// demands 2 m/s.
	return math::constrain((setpoint.altitude_reference.alt - input.altitude) * param.altitude_error_gain
			       + param.altitude_setpoint_gain_ff * setpoint.altitude_reference.alt_rate,
			       -param.max_sink_rate, param.max_climb_rate);
}

TECSControl::SpecificEnergyRates TECSControl::_calcSpecificEnergyRates(const AltitudePitchControl &control_setpoint,
		const Input &input)
{
	SpecificEnergyRates rates;
	// Kinetic energy per mass changes at speed times acceleration, potential energy at g times
	// height rate.
	rates.ske_rate.setpoint = control_setpoint.tas_setpoint * control_setpoint.tas_rate_setpoint;
	rates.ske_rate.estimate = input.tas * input.tas_rate;
	rates.spe_rate.setpoint = control_setpoint.altitude_rate_setpoint * kGravity;
	rates.spe_rate.estimate = input.altitude_rate * kGravity;
	return rates;
}

void TECSControl::_detectUnderspeed(const Input &input, const Param &param, const Flag &flag)
{
	// Clearing the ratio matters, because a value left from earlier would keep pulling the
	// throttle up.
	if (!flag.detect_underspeed_enabled || !flag.airspeed_enabled) {
		_ratio_undersped = 0.f;
		return;
	}

	const float margin = param.tas_error_percentage * param.equivalent_airspeed_trim;
	// Two margins below tas_min is full underspeed and one margin below is the start. The floors
	// keep the two in order and not negative; if they coincide, the epsilon divisor turns the ramp
	// into a step.
	const float tas_fully_undersped = fmaxf(param.tas_min - 2.f * margin, 0.f);
	const float tas_starting_to_underspeed = fmaxf(param.tas_min - margin, tas_fully_undersped);
	_ratio_undersped = 1.f - math::constrain((input.tas - tas_fully_undersped)
			   / fmaxf(tas_starting_to_underspeed - tas_fully_undersped, FLT_EPSILON), 0.f, 1.f);
}

TECSControl::SpecificEnergyWeighting TECSControl::_updateSpeedAltitudeWeights(const Param &param,
		const Flag &flag) const
{
	// Weight of speed in the pitch loop: 0 controls height only, 1 treats both alike, 2 controls
	// speed only.
	float weight = math::constrain(param.pitch_speed_weight, 0.f, 2.f);

	// Underspeed comes before fast descend. A ratio of 0.5 with a weight of 1 gives 1.5, and full
	// underspeed gives 2 whatever the configured weight.
	if (_ratio_undersped > FLT_EPSILON) {
		weight = flag.airspeed_enabled ? 2.f * _ratio_undersped + (1.f - _ratio_undersped) * weight : 0.f;

	} else if (!flag.airspeed_enabled) {
		weight = 0.f;

	} else if (param.fast_descend > FLT_EPSILON) {
		// Moves from equal weighting to speed only as fast descend ramps from 0 to 1, ignoring the
		// configured weight.
		weight = param.fast_descend + 1.f;
	}

	// The weights add up to 2, so height without airspeed counts double compared with the even
	// case.
	return SpecificEnergyWeighting{math::constrain(2.f - weight, 0.f, 2.f), math::constrain(weight, 0.f, 2.f)};
}

void TECSControl::_calcPitchControlUpdate(float dt, const Input &input, const ControlValues &seb_rate,
		const Param &param)
{
	if (param.integrator_gain_pitch > FLT_EPSILON) {
		// Dividing an energy rate by g and airspeed gives an angle; the floor at tas_min stops low
		// or zero airspeed from inflating the integrator.
		float integ_input = (seb_rate.setpoint - seb_rate.estimate) * param.integrator_gain_pitch / kGravity
				    / fmaxf(input.tas, param.tas_min);

		// No winding up against a pitch limit.
		if ((_pitch_setpoint >= param.pitch_max && integ_input >= 0.f)
		    || (_pitch_setpoint <= param.pitch_min && integ_input <= 0.f)) {
			integ_input = 0.f;
		}

		_pitch_integ_state += integ_input * dt;

	} else {
		_pitch_integ_state = 0.f;
	}
}

float TECSControl::_calcPitchControlOutput(const Input &input, const ControlValues &seb_rate, const Param &param,
		const Flag &flag) const
{
	// Pitch needs a positive airspeed to divide by, so trim stands in when the measurement is off
	// or unusable.
	const float airspeed = (flag.airspeed_enabled && isfinite(input.tas) && input.tas > FLT_EPSILON) ?
			       input.tas : param.equivalent_airspeed_trim;
	// For small angles, height rate over airspeed is the climb angle: a balance rate of 2 * g at
	// 15 m/s gives 2 / 15, about 0.133 rad.
	const float pitch = (seb_rate.setpoint * param.seb_rate_ff
			     + param.pitch_damping_gain * (seb_rate.setpoint - seb_rate.estimate)) / kGravity / airspeed
			    + _pitch_integ_state;
	return math::constrain(pitch, param.pitch_min, param.pitch_max);
}

float TECSControl::controlPitch(float dt, const Setpoint &setpoint, const Input &input, const Param &param,
				const Flag &flag, bool update_states, SpecificEnergyRates &rates)
{
	AltitudePitchControl control_setpoint;
	control_setpoint.tas_rate_setpoint = _calcAirspeedControlOutput(setpoint, input, param, flag);
	// A finite direct rate bypasses the altitude loop and its climb and sink clamp.
	control_setpoint.altitude_rate_setpoint = isfinite(setpoint.altitude_rate_setpoint_direct) ?
			setpoint.altitude_rate_setpoint_direct : _calcAltitudeControlOutput(setpoint, input, param);
	control_setpoint.tas_setpoint = setpoint.tas_setpoint;

	rates = _calcSpecificEnergyRates(control_setpoint, input);
	// Has to precede the weighting, which reads the ratio set here.
	_detectUnderspeed(input, param, flag);

	const SpecificEnergyWeighting weights = _updateSpeedAltitudeWeights(param, flag);
	ControlValues seb_rate;
	seb_rate.setpoint = rates.spe_rate.setpoint * weights.spe_weighting - rates.ske_rate.setpoint * weights.ske_weighting;
	seb_rate.estimate = rates.spe_rate.estimate * weights.spe_weighting - rates.ske_rate.estimate * weights.ske_weighting;

	if (update_states) {
		_calcPitchControlUpdate(dt, input, seb_rate, param);
	}

	const float pitch = _calcPitchControlOutput(input, seb_rate, param, flag);

	if (update_states) {
		// Vertical acceleration is about airspeed times pitch rate, so the limit becomes a pitch
		// step. With 0.02 s, 7 m/s^2 and 15 m/s it is about 0.0093 rad per update.
		const float step = dt * param.vert_accel_limit / fmaxf(input.tas, FLT_EPSILON);
		_pitch_setpoint = math::constrain(math::constrain(pitch, _pitch_setpoint - step, _pitch_setpoint + step),
						  param.pitch_min, param.pitch_max);

	} else {
		// On initialisation the old setpoint means nothing, so the result is taken without a rate
		// limit.
		_pitch_setpoint = pitch;
	}

	_debug_output.altitude_rate_control = control_setpoint.altitude_rate_setpoint;
	_debug_output.true_airspeed_derivative_control = control_setpoint.tas_rate_setpoint;
	_debug_output.energy_balance_rate_sp = seb_rate.setpoint;
	_debug_output.energy_balance_rate_estimate = seb_rate.estimate;
	_debug_output.pitch_integrator = _pitch_integ_state;
	return _pitch_setpoint;
}

void TECSControl::_calcThrottleControlUpdate(float dt, const STERateLimit &limit, const ControlValues &ste_rate,
		const Param &param, const Flag &flag)
{
	if (!flag.airspeed_enabled) {
		return;   // frozen without airspeed
	}

	if (param.integrator_gain_throttle > FLT_EPSILON) {
		// Dividing by the span of energy rates scales the error to throttle. The last factor fades
		// integration out during underspeed, when the throttle is forced up anyway.
		float integ_input = (ste_rate.setpoint - ste_rate.estimate) * param.integrator_gain_throttle * dt
				    / (limit.STE_rate_max - limit.STE_rate_min) * (1.f - _ratio_undersped);

		if ((_throttle_setpoint >= param.throttle_max && integ_input > 0.f)
		    || (_throttle_setpoint <= param.throttle_min && integ_input < 0.f)) {
			integ_input = 0.f;
		}

		// One non-finite input would otherwise stay in the sum for good, so it resets the
		// integrator.
		_throttle_integ_state = isfinite(integ_input) ? _throttle_integ_state + integ_input : 0.f;

	} else {
		_throttle_integ_state = 0.f;
	}
}

float TECSControl::_calcThrottleControlOutput(const STERateLimit &limit, const ControlValues &ste_rate,
		const Param &param, const Flag &flag) const
{
	float throttle;

	// Two straight lines that meet at trim throttle for a zero demand. With trim 0.5 and range 0
	// to 1, a demand of 19.6 out of 49.0 gives 0.7, and -9.8 out of -19.6 gives 0.25.
	if (ste_rate.setpoint >= FLT_EPSILON) {
		throttle = param.throttle_trim + ste_rate.setpoint * (param.throttle_max - param.throttle_trim) / limit.STE_rate_max;

	} else {
		throttle = param.throttle_trim - ste_rate.setpoint * (param.throttle_trim - param.throttle_min) / limit.STE_rate_min;
	}

	throttle += param.throttle_damping_gain * (ste_rate.setpoint - ste_rate.estimate)
		    / (limit.STE_rate_max - limit.STE_rate_min);
	// Without airspeed the integrator is frozen, so a negative value could never recover and would
	// hold the throttle down; only a positive one is kept.
	throttle += flag.airspeed_enabled ? _throttle_integ_state : fmaxf(_throttle_integ_state, 0.f);
	throttle = (1.f - _ratio_undersped) * throttle + _ratio_undersped * param.throttle_max;
	return math::constrain(throttle, param.throttle_min, param.throttle_max);
}

float TECSControl::controlThrottle(float dt, const SpecificEnergyRates &rates, const Param &param, const Flag &flag,
				   bool update_states)
{
	const STERateLimit limit = calculateTotalEnergyRateLimit(param);
	const float ste_estimate_raw = rates.spe_rate.estimate + rates.ske_rate.estimate;
	ControlValues ste_rate;

	if (update_states) {
		// Set on each update because the filter's smoothing depends on the time step.
		_ste_rate_estimate_filter.setParameters(dt, param.ste_rate_time_const);
		ste_rate.estimate = _ste_rate_estimate_filter.update(ste_estimate_raw);

	} else {
		// Seeds the filter with the present rate, so the first update does not start from an old
		// value.
		_ste_rate_estimate_filter.reset(ste_estimate_raw);
		ste_rate.estimate = ste_estimate_raw;
	}

	// The load factor term asks for extra energy to cover the added drag of a turn; clamping after
	// it keeps the demand within what the throttle mapping spans.
	ste_rate.setpoint = math::constrain(rates.spe_rate.setpoint + rates.ske_rate.setpoint
					    + param.load_factor_correction * (param.load_factor - 1.f),
					    limit.STE_rate_min, limit.STE_rate_max);

	float throttle;

	// At full fast descend the integrator is left untouched, so it does not wind up while the
	// throttle is held at minimum.
	if (update_states && 1.f - param.fast_descend < FLT_EPSILON) {
		throttle = param.throttle_min;

	} else {
		if (update_states) {
			_calcThrottleControlUpdate(dt, limit, ste_rate, param, flag);
		}

		const float output = _calcThrottleControlOutput(limit, ste_rate, param, flag);
		throttle = update_states ? (1.f - param.fast_descend) * output + param.fast_descend * param.throttle_min : output;
	}

	if (update_states && fabsf(param.throttle_slewrate) > FLT_EPSILON) {
		// The slew rate is in throttle range per second: 0.5 with a step of 0.02 s and range 0 to
		// 1 allows 0.01 per update. It also limits the way down to minimum throttle in fast
		// descend.
		const float max_change = (param.throttle_max - param.throttle_min) * dt * param.throttle_slewrate;
		throttle = math::constrain(throttle, _throttle_setpoint - max_change, _throttle_setpoint + max_change);
	}

	// Needed after the slew limit, because the previous setpoint can lie outside limits that have
	// changed since.
	_throttle_setpoint = math::constrain(throttle, param.throttle_min, param.throttle_max);

	_debug_output.total_energy_rate_estimate = ste_rate.estimate;
	_debug_output.total_energy_rate_sp = ste_rate.setpoint;
	_debug_output.throttle_integrator = _throttle_integ_state;
	return _throttle_setpoint;
}

void TECSControl::initialize(const Setpoint &setpoint, const Input &input, Param &param, const Flag &flag)
{
	resetIntegrals();
	SpecificEnergyRates rates;
	controlPitch(0.f, setpoint, input, param, flag, false, rates);
	controlThrottle(0.f, rates, param, flag, false);
}

void TECSControl::update(float dt, const Setpoint &setpoint, const Input &input, Param &param, const Flag &flag)
{
	// Returning here keeps the last setpoints, integrators and debug values.
	if (!tecsTimeStepValid(dt)) {
		return;
	}

	SpecificEnergyRates rates;
	controlPitch(dt, setpoint, input, param, flag, true, rates);
	controlThrottle(dt, rates, param, flag, true);
}
