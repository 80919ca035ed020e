/*
 * Ties an airspeed filter, an altitude reference model and an energy controller into one
 * interface. The setters only write into parameter and flag structs held here, so a new value has
 * no effect until a later run of the part that reads it. Values needed by two parts go through one
 * setter that writes both copies, which keeps the parts consistent. The getters for pitch,
 * throttle and underspeed ratio return what the controller last stored and compute nothing.
 */
#pragma once

// Total energy control of a fixed-wing vehicle: pitch and throttle setpoints from an altitude (or
// height-rate) demand and an airspeed demand, with a smoothed altitude reference, an airspeed filter,
// underspeed protection and fast descend.

#include "TECSAirspeedFilter.hpp"
#include "TECSAltitudeReferenceModel.hpp"
#include "TECSControl.hpp"

#include <drivers/drv_hrt.h>

class TECS
{
public:
	struct DebugOutput {
		TECSControl::DebugOutput control;
		float true_airspeed_sp;
		float true_airspeed_filtered;
		float true_airspeed_derivative;
		float altitude_reference;
		float height_rate_reference;
		float height_rate_direct;
		float fast_descend;
	};

	// Bounds in seconds on the time between two updates. A call 0.5 ms after the previous one
	// changes nothing, and a call after a gap of 2 s restarts the altitude reference at the
	// current altitude.
	static constexpr float DT_MIN = 0.001f;
	static constexpr float DT_MAX = 1.0f;
	// In microseconds, so the ramp takes 2 s and stands at 0.5 after 1 s.
	static constexpr hrt_abstime FAST_DESCEND_RAMP_UP_TIME = 2000000;

	// hgt_setpoint NaN: height-rate control; hgt_rate_sp NaN: altitude control. Altitude up, angles rad.
	void update(float pitch, float altitude, float hgt_setpoint, float EAS_setpoint, float equivalent_airspeed,
		    float eas_to_tas, float throttle_min, float throttle_setpoint_max, float throttle_trim,
		    float pitch_limit_min, float pitch_limit_max, float target_climbrate, float target_sinkrate,
		    float speed_deriv_forward, float hgt_rate, float hgt_rate_sp = NAN);

	void initialize(float altitude, float altitude_rate, float equivalent_airspeed, float eas_to_tas);

	float get_pitch_setpoint() const { return _control.getPitchSetpoint(); }
	float get_throttle_setpoint() const { return _control.getThrottleSetpoint(); }
	float get_underspeed_ratio() const { return _control.getRatioUndersped(); }
	// The floor on the gain avoids a division by zero and caps the result at 100 s; the default
	// gain of 0.2 gives 5 s.
	float get_altitude_error_time_constant() const { return 1.f / fmaxf(_control_param.altitude_error_gain, 0.01f); }
	const DebugOutput &getStatus() const { return _debug_status; }

	// The controller clamps its height-rate demand and scales throttle with this rate, while the
	// reference model limits its climb with it. If the copies differed, the reference could climb
	// faster than the controller is allowed to follow.
	void set_max_climb_rate(float rate)
	{
		_control_param.max_climb_rate = rate;
		_reference_param.max_climb_rate = rate;
	}
	void set_max_sink_rate(float rate)
	{
		_control_param.max_sink_rate = rate;
		_reference_param.max_sink_rate = rate;
	}
	// Sets the negative limit of the total energy rate, which is the rate that maps to minimum
	// throttle.
	void set_min_sink_rate(float rate) { _control_param.min_sink_rate = rate; }
	// The controller uses it for the underspeed margin and as the airspeed for pitch when none is
	// usable; the filter takes it as the measurement when there is no sensor.
	void set_equivalent_airspeed_trim(float airspeed)
	{
		_control_param.equivalent_airspeed_trim = airspeed;
		_airspeed_filter_param.equivalent_airspeed_trim = airspeed;
	}
	void set_equivalent_airspeed_min(float airspeed) { _equivalent_airspeed_min = airspeed; }
	void set_equivalent_airspeed_max(float airspeed) { _equivalent_airspeed_max = airspeed; }
	void set_throttle_damp(float damp) { _control_param.throttle_damping_gain = damp; }
	void set_integrator_gain_throttle(float gain) { _control_param.integrator_gain_throttle = gain; }
	void set_integrator_gain_pitch(float gain) { _control_param.integrator_gain_pitch = gain; }
	void set_throttle_slewrate(float slewrate) { _control_param.throttle_slewrate = slewrate; }
	// Both copies default to 0, which freezes pitch during updates and gives the altitude
	// reference a zero velocity setpoint, so a positive limit has to be set before flying.
	void set_vertical_accel_limit(float limit)
	{
		_control_param.vert_accel_limit = limit;
		_reference_param.vert_accel_limit = limit;
	}
	void set_roll_throttle_compensation(float compensation) { _control_param.load_factor_correction = compensation; }
	void set_pitch_damping(float damping) { _control_param.pitch_damping_gain = damping; }
	// The floor of 0.1 s caps the gain at 10 per second, also for a zero or negative time
	// constant.
	void set_altitude_error_time_constant(float time_const) { _control_param.altitude_error_gain = 1.f / fmaxf(time_const, 0.1f); }
	void set_fast_descend_altitude_error(float altitude_error) { _fast_descend_alt_err = altitude_error; }
	void set_altitude_rate_ff(float gain) { _control_param.altitude_setpoint_gain_ff = gain; }
	void set_airspeed_error_time_constant(float time_const) { _control_param.airspeed_error_gain = 1.f / fmaxf(time_const, 0.1f); }
	void set_ste_rate_time_const(float time_const) { _control_param.ste_rate_time_const = time_const; }
	void set_seb_rate_ff_gain(float gain) { _control_param.seb_rate_ff = gain; }
	void set_speed_weight(float weight) { _control_param.pitch_speed_weight = weight; }
	void set_load_factor(float load_factor) { _control_param.load_factor = load_factor; }
	void set_detect_underspeed_enabled(bool enabled) { _control_flag.detect_underspeed_enabled = enabled; }
	// Off by default. While off, pitch follows height only and the throttle integrator is frozen.
	void enable_airspeed(bool enabled) { _control_flag.airspeed_enabled = enabled; }

private:
	float calcTrueAirspeedSetpoint(float eas_to_tas, float eas_setpoint) const;
	void _setFastDescend(float alt_setpoint, float alt);
	void updateDebugStatus(float tas_setpoint, float eas_to_tas);

	TECSControl _control;
	TECSAirspeedFilter _airspeed_filter;
	TECSAltitudeReferenceModel _altitude_reference_model;
	hrt_abstime _update_timestamp{0};
	float _equivalent_airspeed_min{10.f};
	float _equivalent_airspeed_max{20.f};
	float _fast_descend_alt_err{-1.f};
	// Blend from 0 (normal control) to 1 (full fast descend).
	float _fast_descend{0.f};
	hrt_abstime _enabled_fast_descend_timestamp{0};
	DebugOutput _debug_status{};
	TECSAirspeedFilter::Param _airspeed_filter_param{15.f};
	TECSAltitudeReferenceModel::Param _reference_param{};
	TECSControl::Param _control_param{};
	TECSControl::Flag _control_flag{};
};
