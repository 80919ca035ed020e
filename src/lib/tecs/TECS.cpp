#include "TECS.hpp"

#include <lib/mathlib/mathlib.h>

#include <float.h>
#include <math.h>

void TECS::initialize(float altitude, float altitude_rate, float equivalent_airspeed, float eas_to_tas)
{
	_altitude_reference_model.initialize({altitude, altitude_rate});

	const float speed = (_control_flag.airspeed_enabled && isfinite(equivalent_airspeed)) ?
			    equivalent_airspeed : _airspeed_filter_param.equivalent_airspeed_trim;
	_airspeed_filter.initialize(speed);

	const TECSAltitudeReferenceModel::AltitudeReferenceState reference = _altitude_reference_model.getAltitudeReference();
	const float tas = speed * eas_to_tas;
	const TECSControl::Setpoint control_setpoint{reference, reference.alt_rate, tas};
	const TECSControl::Input control_input{altitude, altitude_rate, tas, 0.f};

	_fast_descend = 0.f;
	_enabled_fast_descend_timestamp = 0;
	_control_param.fast_descend = 0.f;
	_control.initialize(control_setpoint, control_input, _control_param, _control_flag);
	updateDebugStatus(tas, eas_to_tas);
}

float TECS::calcTrueAirspeedSetpoint(float eas_to_tas, float eas_setpoint) const
{
	return (1.f - _fast_descend) * eas_to_tas * eas_setpoint + _fast_descend * _control_param.tas_max;
}

void TECS::_setFastDescend(float alt_setpoint, float alt)
{
	const bool enabled = _fast_descend_alt_err > FLT_EPSILON;

	if (isfinite(alt_setpoint) && _control_flag.airspeed_enabled && enabled
	    && alt > alt_setpoint + _fast_descend_alt_err) {
		const hrt_abstime now = hrt_absolute_time();

		if (_enabled_fast_descend_timestamp == 0) {
			_enabled_fast_descend_timestamp = now;
		}

		const float ramp = float(now - _enabled_fast_descend_timestamp) / float(FAST_DESCEND_RAMP_UP_TIME);
		_fast_descend = math::constrain(fmaxf(_fast_descend, ramp), 0.f, 1.f);

	} else if (isfinite(alt_setpoint) && _fast_descend > FLT_EPSILON && enabled) {
		// Fade out over the last part of the descent, ending 5 m above the setpoint.
		_fast_descend = math::constrain((alt - alt_setpoint - 5.f) / _fast_descend_alt_err, 0.f, 1.f);
		_enabled_fast_descend_timestamp = 0;

	} else {
		_fast_descend = 0.f;
		_enabled_fast_descend_timestamp = 0;
	}
}

void TECS::update(float pitch, float altitude, float hgt_setpoint, float EAS_setpoint, float equivalent_airspeed,
		  float eas_to_tas, float throttle_min, float throttle_setpoint_max, float throttle_trim,
		  float pitch_limit_min, float pitch_limit_max, float target_climbrate, float target_sinkrate,
		  float speed_deriv_forward, float hgt_rate, float hgt_rate_sp)
{
	(void)pitch;   // the energy balance needs no pitch measurement
	const hrt_abstime now = hrt_absolute_time();
	const float dt = float(now - _update_timestamp) * 1e-6f;

	_reference_param.target_climbrate = target_climbrate;
	_reference_param.target_sinkrate = target_sinkrate;
	_control_param.pitch_max = pitch_limit_max;
	_control_param.pitch_min = pitch_limit_min;
	_control_param.throttle_trim = throttle_trim;
	_control_param.throttle_max = throttle_setpoint_max;
	_control_param.throttle_min = throttle_min;
	_control_param.tas_min = _equivalent_airspeed_min * eas_to_tas;
	_control_param.tas_max = _equivalent_airspeed_max * eas_to_tas;

	if (dt < DT_MIN) {
		return;
	}

	float tas_setpoint = eas_to_tas * EAS_setpoint;

	if (dt > DT_MAX || _update_timestamp == 0) {
		initialize(altitude, hgt_rate, equivalent_airspeed, eas_to_tas);
		tas_setpoint = _debug_status.true_airspeed_sp;

	} else {
		_setFastDescend(hgt_setpoint, altitude);
		_control_param.fast_descend = _fast_descend;

		const TECSAirspeedFilter::Input airspeed_input{equivalent_airspeed, speed_deriv_forward / eas_to_tas};
		_airspeed_filter.update(dt, airspeed_input, _airspeed_filter_param, _control_flag.airspeed_enabled);

		if (1.f - _fast_descend < FLT_EPSILON) {
			_altitude_reference_model.initialize({altitude, hgt_rate});

		} else {
			_altitude_reference_model.update(dt, {hgt_setpoint, hgt_rate_sp}, altitude, hgt_rate, _reference_param);
		}

		tas_setpoint = calcTrueAirspeedSetpoint(eas_to_tas, EAS_setpoint);
		const TECSAirspeedFilter::AirspeedFilterState speed = _airspeed_filter.getState();
		const TECSControl::Setpoint control_setpoint{_altitude_reference_model.getAltitudeReference(),
				_altitude_reference_model.getHeightRateSetpointDirect(), tas_setpoint};
		const TECSControl::Input control_input{altitude, hgt_rate, speed.speed * eas_to_tas, speed.speed_rate * eas_to_tas};
		_control.update(dt, control_setpoint, control_input, _control_param, _control_flag);
	}

	updateDebugStatus(tas_setpoint, eas_to_tas);
	_update_timestamp = now;
}

void TECS::updateDebugStatus(float tas_setpoint, float eas_to_tas)
{
	const TECSAirspeedFilter::AirspeedFilterState speed = _airspeed_filter.getState();
	const TECSAltitudeReferenceModel::AltitudeReferenceState reference = _altitude_reference_model.getAltitudeReference();
	_debug_status.control = _control.getDebugOutput();
	_debug_status.true_airspeed_sp = tas_setpoint;
	_debug_status.true_airspeed_filtered = speed.speed * eas_to_tas;
	_debug_status.true_airspeed_derivative = speed.speed_rate * eas_to_tas;
	_debug_status.altitude_reference = reference.alt;
	_debug_status.height_rate_reference = reference.alt_rate;
	_debug_status.height_rate_direct = _altitude_reference_model.getHeightRateSetpointDirect();
	_debug_status.fast_descend = _fast_descend;
}
