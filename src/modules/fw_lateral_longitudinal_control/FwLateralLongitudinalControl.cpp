// fw_lat_lon_control: the fixed-wing guidance-to-attitude stage on wq:nav_and_controllers.

#include "FwLateralLongitudinalControl.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>

#include <float.h>
#include <math.h>

using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;

namespace
{

constexpr float kGravity = 9.80665f;
constexpr float kDtMin = 0.001f;
constexpr float kDtMax = 0.1f;
constexpr hrt_abstime kAirspeedTimeoutUs = 1000000;
constexpr hrt_abstime kFlightPhaseIntervalUs = 1000000;
constexpr hrt_abstime kReducedRollReportDelayUs = 2000000;
constexpr hrt_abstime kNpfgCallGapUs = 2000000;
constexpr float kRateLevel = 0.1f;   // m/s

float radians(float deg) { return deg * matrix::pi<float> / 180.f; }

} // namespace

// Rates from 0 to 1 how far the ground velocity can be relied on when no wind estimate is valid;
// the result multiplies the lateral acceleration, so 0 means wings level. Speed counts 0 up to
// twice evh and 1 from three times evh: 10 m/s with an evh of 4 gives (10 - 8) / 4 = 0.5.
float fw_guidance_quality_factor(const Vector2f &ground_velocity, float evh, float heading)
{
	const float speed = ground_velocity.norm();

	// The negated comparison also catches a NaN speed, and a speed of 0 would divide by zero
	// below.
	if (!(speed > FLT_EPSILON) || !isfinite(heading)) {
		return 0.f;   // no direction to trust
	}

	// A perfectly accurate speed needs no margin.
	const float speed_quality = evh > FLT_EPSILON ? math::constrain((speed - 2.f * evh) / evh, 0.f, 1.f) : 1.f;
	const Vector2f heading_vec(cosf(heading), sinf(heading));
	// The dot product is the cosine of the angle between nose and track: full quality from 0.09,
	// about 85 degrees, and 0 from 90 degrees on, as when the wind carries the aircraft backwards.
	const float heading_quality = math::constrain(11.111111f * heading_vec.dot(ground_velocity / speed), 0.f, 1.f);
	return math::constrain(speed_quality * heading_quality, 0.f, 1.f);
}

uint8_t fw_flight_phase(float altitude, float altitude_reference, float height_rate_reference, float band)
{
	if (fabsf(height_rate_reference) < kRateLevel && fabsf(altitude - altitude_reference) < band) {
		return flight_phase_estimation_s::FLIGHT_PHASE_LEVEL;
	}

	// Tested before descend, so it wins when the two signs disagree: 15 m below the reference with
	// a band of 10 m is a climb even while the height rate reference is -0.5 m/s.
	if (altitude_reference - altitude >= band || height_rate_reference >= kRateLevel) {
		return flight_phase_estimation_s::FLIGHT_PHASE_CLIMB;
	}

	if (altitude - altitude_reference >= band || height_rate_reference <= -kRateLevel) {
		return flight_phase_estimation_s::FLIGHT_PHASE_DESCEND;
	}

	// Finite inputs match one of the cases above; a NaN reference can end here.
	return flight_phase_estimation_s::FLIGHT_PHASE_UNKNOWN;
}

FwLateralLongitudinalControl::FwLateralLongitudinalControl(bool vtol) :
	Controller(kav::wq_configurations::nav_and_controllers),
	_attitude_sp_pub(vtol ? ORB_ID(fw_virtual_attitude_setpoint) : ORB_ID(vehicle_attitude_setpoint))
{
	// NaN stands for not commanded, so until a first message arrives Run() falls back on its
	// defaults, such as trim airspeed and zero lateral acceleration.
	_long_control_sp.altitude = NAN;
	_long_control_sp.height_rate = NAN;
	_long_control_sp.equivalent_airspeed = NAN;
	_long_control_sp.pitch_direct = NAN;
	_long_control_sp.throttle_direct = NAN;
	_lat_control_sp.course = NAN;
	_lat_control_sp.airspeed_direction = NAN;
	_lat_control_sp.lateral_acceleration = NAN;

	updateParams();
	parameters_update();
	// The airspeed setpoint moves by at most 1 m/s per second.
	_airspeed_slew_rate_controller.setSlewRate(1.f);

	_attitude_sp_pub.advertise();
	_tecs_status_pub.advertise();
	_flight_phase_estimation_pub.advertise();
	_fixed_wing_lateral_status_pub.advertise();
}

// Hands the parameters to TECS, the slew limiters and the heading control. The maximum climb and
// minimum sink rates use the last air density; Run() sets them again when a new density arrives.
void FwLateralLongitudinalControl::parameters_update()
{
	_performance_model.runSanityChecks();

	_tecs.set_max_climb_rate(_performance_model.getMaximumClimbRate(_air_density));
	_tecs.set_max_sink_rate(_param_fw_t_sink_max.get());
	_tecs.set_min_sink_rate(_performance_model.getMinimumSinkRate(_air_density));
	_tecs.set_equivalent_airspeed_trim(_performance_model.getCalibratedTrimAirspeed());
	_tecs.set_equivalent_airspeed_max(_performance_model.getMaximumCalibratedAirspeed());
	_tecs.set_throttle_damp(_param_fw_t_thr_damping.get());
	_tecs.set_integrator_gain_throttle(_param_fw_t_thr_integ.get());
	_tecs.set_integrator_gain_pitch(_param_fw_t_i_gain_pit.get());
	_tecs.set_throttle_slewrate(_param_fw_thr_slew_max.get());
	_tecs.set_vertical_accel_limit(_param_fw_t_vert_acc.get());
	_tecs.set_roll_throttle_compensation(_param_fw_t_rll2thr.get());
	_tecs.set_pitch_damping(_param_fw_t_ptch_damp.get());
	_tecs.set_altitude_error_time_constant(_param_fw_t_h_error_tc.get());
	_tecs.set_altitude_rate_ff(_param_fw_t_hrate_ff.get());
	_tecs.set_airspeed_error_time_constant(_param_fw_t_tas_error_tc.get());
	_tecs.set_ste_rate_time_const(_param_ste_rate_time_const.get());
	_tecs.set_seb_rate_ff_gain(_param_seb_rate_ff.get());
	_tecs.set_fast_descend_altitude_error(_param_fw_t_fast_alt_err.get());

	_tecs_alt_time_const_slew_rate.setSlewRate(1.f);
	// Restarts from the low-height value; updateTECSAltitudeTimeConstant() then moves it to the
	// target at 1 s per second, so from 2.5 to 5 takes 2.5 s.
	_tecs_alt_time_const_slew_rate.setForcedValue(_param_fw_thrtc_sc.get() * _param_fw_t_h_error_tc.get());
	_roll_slew_rate.setSlewRate(radians(_param_fw_pn_r_slew_max.get()));
	// The gain is 4 pi times damping over period: 0.7 and 10 s give 0.88. The lower bound keeps a
	// period of 0 from dividing by zero.
	_airspeed_direction_control.setGain(_param_npfg_damping.get() * 4.f * matrix::pi<float>
					    / fmaxf(_param_npfg_period.get(), FLT_EPSILON));

	// Clamps the stored configuration again, so that tighter limits hold without a new message.
	updateControllerConfiguration(true);
}

float FwLateralLongitudinalControl::lateralAccelDefault() const
{
	// The acceleration of a coordinated turn at the roll limit: 45 degrees gives 9.81 m/s^2, 30
	// degrees 5.66.
	return tanf(radians(_param_fw_r_lim.get())) * kGravity;
}

// Takes each configuration from the first source that applies: defaults until the first pass is
// done, then a new message, then, with force, the stored values. A field that is not finite falls
// back to its parameter, so users of the stored copies need no NaN checks of their own.
void FwLateralLongitudinalControl::updateControllerConfiguration(bool force)
{
	const float pitch_lim_min = radians(_param_fw_p_lim_min.get());
	const float pitch_lim_max = radians(_param_fw_p_lim_max.get());
	longitudinal_control_configuration_s received{};
	bool longitudinal_new = false;

	if (!_configuration_initialised) {
		received.pitch_min = NAN;
		received.pitch_max = NAN;
		received.throttle_min = NAN;
		received.throttle_max = NAN;
		received.climb_rate_target = NAN;
		received.sink_rate_target = NAN;
		received.speed_weight = NAN;
		longitudinal_new = true;
		_lateral_configuration.lateral_accel_max = NAN;

	} else if (_long_control_configuration_sub.update(&received)) {
		longitudinal_new = true;

	} else if (force) {
		received = _long_configuration;   // re-clamped against new parameters
		longitudinal_new = true;
	}

	if (longitudinal_new) {
		longitudinal_control_configuration_s &c = _long_configuration;
		c.pitch_min = isfinite(received.pitch_min) ? math::constrain(received.pitch_min, pitch_lim_min, pitch_lim_max) :
			      pitch_lim_min;
		// Uses the c.pitch_min just computed as its lower bound, so a request of min 10 and max 5
		// degrees ends as 10 and 10 and the range does not invert. The throttle pair works the
		// same way.
		c.pitch_max = isfinite(received.pitch_max) ? math::constrain(received.pitch_max, c.pitch_min, pitch_lim_max) :
			      pitch_lim_max;
		c.throttle_min = isfinite(received.throttle_min) ?
				 math::constrain(received.throttle_min, _param_fw_thr_min.get(), _param_fw_thr_max.get()) :
				 _param_fw_thr_min.get();
		c.throttle_max = isfinite(received.throttle_max) ?
				 math::constrain(received.throttle_max, c.throttle_min, _param_fw_thr_max.get()) : _param_fw_thr_max.get();
		c.climb_rate_target = isfinite(received.climb_rate_target) ? fmaxf(received.climb_rate_target, 0.f) :
				      _param_climbrate_target.get();
		c.sink_rate_target = isfinite(received.sink_rate_target) ? fmaxf(received.sink_rate_target, 0.f) :
				     _param_sinkrate_target.get();
		c.speed_weight = isfinite(received.speed_weight) ? math::constrain(received.speed_weight, 0.f, 2.f) :
				 _param_t_spdweight.get();
		c.enforce_low_height_condition = received.enforce_low_height_condition;
		c.disable_underspeed_protection = received.disable_underspeed_protection;
		c.timestamp = received.timestamp;
	}

	lateral_control_configuration_s lateral{};
	bool lateral_new = false;

	if (!_configuration_initialised) {
		lateral.lateral_accel_max = NAN;
		lateral_new = true;

	} else if (_lateral_control_configuration_sub.update(&lateral)) {
		lateral_new = true;

	} else if (force) {
		lateral = _lateral_configuration;
		lateral_new = true;
	}

	if (lateral_new) {
		const float default_accel = lateralAccelDefault();
		// A message can tighten the limit but not raise it past what the roll limit allows.
		_lateral_configuration.lateral_accel_max = isfinite(lateral.lateral_accel_max) ?
				fminf(lateral.lateral_accel_max, default_accel) : default_accel;
		_lateral_configuration.timestamp = lateral.timestamp;
	}

	// Set at the end, because both halves above test it in the same first call.
	_configuration_initialised = true;
}

void FwLateralLongitudinalControl::updateAirspeed()
{
	airspeed_validated_s airspeed{};

	// The parameter is tested first: with airspeed switched off the topic is not read, the last
	// valid time ages, and the timeout below disables airspeed in TECS.
	if (_param_fw_use_airspd.get() != 0 && _airspeed_validated_sub.update(&airspeed)
	    && isfinite(airspeed.calibrated_airspeed_m_s) && isfinite(airspeed.true_airspeed_m_s)
	    && airspeed.airspeed_source != airspeed_validated_s::SOURCE_SYNTHETIC) {
		_long_control_state.airspeed_eas = airspeed.calibrated_airspeed_m_s;
		_time_airspeed_last_valid = airspeed.timestamp;
		_long_control_state.eas2tas = math::constrain(airspeed.true_airspeed_m_s / airspeed.calibrated_airspeed_m_s,
					      0.9f, 2.f);
	}

	const hrt_abstime now = hrt_absolute_time();
	// Needs a sample that was received at all, is not stamped in the future and is younger than 1
	// s.
	const bool enabled = _time_airspeed_last_valid != 0 && _time_airspeed_last_valid <= now
			     && now - _time_airspeed_last_valid < kAirspeedTimeoutUs;

	if (!enabled) {
		_long_control_state.eas2tas = 1.f;
	}

	_tecs.enable_airspeed(enabled);
}

void FwLateralLongitudinalControl::updateControlState(const vehicle_local_position_s &local_pos)
{
	const float ref_alt = (local_pos.z_global && isfinite(local_pos.ref_alt)) ? local_pos.ref_alt : 0.f;
	// z points down: a reference at 400 m and z = -50 m give 450 m. Without a global reference the
	// altitude is relative to the local origin.
	_long_control_state.altitude_msl = ref_alt - local_pos.z;
	_long_control_state.height_rate = -local_pos.vz;
	updateAirspeed();

	vehicle_attitude_s att{};

	// copy() gives the latest attitude whether or not it is new; if there is none, pitch, yaw and
	// load factor keep their values.
	if (_vehicle_attitude_sub.copy(&att)) {
		Dcmf R(Quatf(att.q));

		if (_vehicle_status.is_vtol_tailsitter) {
			// The fixed-wing frame of a tailsitter is pitched up by 90 degrees.
			R = R * Dcmf(Eulerf(0.f, matrix::half_pi<float>, 0.f));
		}

		const Eulerf euler(R);
		_long_control_state.pitch_rad = euler.theta();
		_yaw = euler.psi();
		// A level turn at 60 degrees of bank carries a load factor of 2. The bound keeps 90
		// degrees and more from dividing by zero or changing the sign.
		_load_factor_from_bank_angle = 1.f / fmaxf(cosf(euler.phi()), FLT_EPSILON);
		_tecs.set_load_factor(_load_factor_from_bank_angle);
	}

	// Comes after the attitude, since the minimum airspeed depends on the load factor of this
	// cycle.
	_tecs.set_equivalent_airspeed_min(_performance_model.getMinimumCalibratedAirspeed(_load_factor_from_bank_angle,
					  _flaps_setpoint));
	_wind.update(local_pos.timestamp_sample);
	_lateral_control_state.ground_speed = Vector2f(local_pos.vx, local_pos.vy);
}

void FwLateralLongitudinalControl::updateTECSAltitudeTimeConstant(bool low_height, float dt)
{
	const float target = low_height ? _param_fw_t_h_error_tc.get() * _param_fw_thrtc_sc.get() :
			     _param_fw_t_h_error_tc.get();
	// Slewed and not switched, so crossing the low-height limit does not step the response to an
	// altitude error.
	_tecs_alt_time_const_slew_rate.update(target, dt);
	_tecs.set_altitude_error_time_constant(_tecs_alt_time_const_slew_rate.getState());
}

// Turns the commanded equivalent airspeed into a limited and slewed one. guidance_min comes from
// the course mapping and can raise the setpoint, but not past the maximum.
float FwLateralLongitudinalControl::adapt_airspeed_setpoint(float dt, float setpoint, float guidance_min,
		const Vector2f &wind)
{
	float airspeed_min = _performance_model.getMinimumCalibratedAirspeed(_load_factor_from_bank_angle, _flaps_setpoint);
	const float airspeed_max = _performance_model.getMaximumCalibratedAirspeed();

	if (!isfinite(setpoint) || setpoint <= FLT_EPSILON) {
		setpoint = _performance_model.getCalibratedTrimAirspeed();

		if (_wind.valid() && _param_fw_wind_arsp_sc.get() > FLT_EPSILON) {
			// The wind margin applies without an explicit airspeed command: a minimum of 10 m/s, a
			// factor of 0.5 and 8 m/s of wind give 14 m/s.
			airspeed_min = fminf(airspeed_min + _param_fw_wind_arsp_sc.get() * wind.norm(), airspeed_max);
		}
	}

	setpoint = math::constrain(fmaxf(setpoint, guidance_min), airspeed_min, airspeed_max);

	const float airspeed = _long_control_state.airspeed_eas;
	const bool airspeed_finite = isfinite(airspeed);
	const float current = _airspeed_slew_rate_controller.getState();

	if (!isfinite(current)) {
		_airspeed_slew_rate_controller.setForcedValue(airspeed_finite ? math::constrain(airspeed, airspeed_min,
				airspeed_max) : setpoint);

	} else if (current < airspeed_min) {
		// The state jumps to a bound that has moved past it, for instance when bank raises the
		// minimum, as slewing at 1 m/s per second would leave it below the limit for a while.
		_airspeed_slew_rate_controller.setForcedValue(airspeed_min);

	} else if (current > airspeed_max) {
		_airspeed_slew_rate_controller.setForcedValue(airspeed_max);

	} else if (airspeed_finite) {
		// With a setpoint of 20 m/s, a state of 15 moves by 0.02 in a 20 ms cycle. Without a
		// finite measured airspeed the state holds.
		_airspeed_slew_rate_controller.update(setpoint, dt);
	}

	return _airspeed_slew_rate_controller.getState();
}

void FwLateralLongitudinalControl::tecs_update_pitch_throttle(const vehicle_local_position_s &local_pos, float alt_sp,
		float airspeed_sp, float pitch_min, float pitch_max, float throttle_min, float throttle_max,
		float climb_rate_target, float sink_rate_target, bool disable_underspeed, float height_rate_sp)
{
	const bool vtol_not_fw = _vehicle_status.is_vtol
				 && (_vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING
				     || _vehicle_status.in_transition_mode);

	// A VTOL in hover or transition neither steps TECS nor publishes its status.
	if (vtol_not_fw) {
		_flight_phase = flight_phase_estimation_s::FLIGHT_PHASE_UNKNOWN;
		return;
	}

	const float throttle_trim = _performance_model.getTrimThrottle(throttle_min, throttle_max, airspeed_sp, _air_density);
	_tecs.set_detect_underspeed_enabled(!disable_underspeed);

	const float pitch_offset = radians(_param_fw_psp_off.get());
	// Pitch and its limits are shifted together: an offset of 3 degrees turns -30..30 into
	// -33..27, and adding it back in Run() restores the range.
	_tecs.update(_long_control_state.pitch_rad - pitch_offset, _long_control_state.altitude_msl, alt_sp, airspeed_sp,
		     _long_control_state.airspeed_eas, _long_control_state.eas2tas, throttle_min, throttle_max, throttle_trim,
		     pitch_min - pitch_offset, pitch_max - pitch_offset, climb_rate_target, sink_rate_target, 0.f,
		     _long_control_state.height_rate, height_rate_sp);

	const TECS::DebugOutput &debug = _tecs.getStatus();
	tecs_status_s status{};
	status.altitude_sp = alt_sp;
	status.altitude_reference = debug.altitude_reference;
	status.altitude_time_constant = _tecs.get_altitude_error_time_constant();
	status.height_rate_reference = debug.height_rate_reference;
	status.height_rate_direct = debug.height_rate_direct;
	status.height_rate_setpoint = debug.control.altitude_rate_control;
	status.height_rate = -local_pos.vz;
	status.equivalent_airspeed_sp = airspeed_sp;
	status.true_airspeed_sp = debug.true_airspeed_sp;
	status.true_airspeed_filtered = debug.true_airspeed_filtered;
	status.true_airspeed_derivative_sp = debug.control.true_airspeed_derivative_control;
	status.true_airspeed_derivative = debug.true_airspeed_derivative;
	status.true_airspeed_derivative_raw = 0.f;
	status.total_energy_rate_sp = debug.control.total_energy_rate_sp;
	status.total_energy_rate = debug.control.total_energy_rate_estimate;
	status.total_energy_balance_rate_sp = debug.control.energy_balance_rate_sp;
	status.total_energy_balance_rate = debug.control.energy_balance_rate_estimate;
	status.throttle_integ = debug.control.throttle_integrator;
	status.pitch_integ = debug.control.pitch_integrator;
	status.throttle_sp = _tecs.get_throttle_setpoint();
	status.pitch_sp_rad = _tecs.get_pitch_setpoint();
	status.throttle_trim = throttle_trim;
	status.underspeed_ratio = _tecs.get_underspeed_ratio();
	status.fast_descend_ratio = debug.fast_descend;
	status.timestamp = hrt_absolute_time();
	_tecs_status_pub.publish(status);

	const bool fixed_wing = _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING
				&& !_vehicle_status.in_transition_mode;
	_flight_phase = fixed_wing ? fw_flight_phase(_long_control_state.altitude_msl, debug.altitude_reference,
			debug.height_rate_reference, _param_nav_fw_alt_rad.get()) : flight_phase_estimation_s::FLIGHT_PHASE_UNKNOWN;
}

// Scales the demand by the trust in the velocity: 1 with a valid wind estimate, else
// fw_guidance_quality_factor(). At a factor of 0.5, 6 m/s^2 become 3. The rest is the bookkeeping
// for one warning per episode of reduced roll.
float FwLateralLongitudinalControl::getCorrectedLateralAccelSetpoint(const vehicle_local_position_s &local_pos,
		float lateral_accel_sp)
{
	const hrt_abstime now = local_pos.timestamp_sample;
	_can_run_factor = _wind.valid() ? 1.f : fw_guidance_quality_factor(_lateral_control_state.ground_speed, local_pos.evh,
			  local_pos.heading);

	// After more than 2 s without a call the old timer says nothing about the present, so a new
	// episode starts.
	if (_time_of_last_npfg_call == 0 || now - _time_of_last_npfg_call > kNpfgCallGapUs) {
		_need_report_npfg_uncertain_condition = true;
		_time_of_first_reduced_roll = 0;
	}

	_time_of_last_npfg_call = now;

	// A good factor, a transition or being landed ends the episode and arms the warning again.
	if (_vehicle_status.in_transition_mode || _can_run_factor > 0.9f || _landed) {
		_need_report_npfg_uncertain_condition = true;
		_time_of_first_reduced_roll = 0;

	} else if (_need_report_npfg_uncertain_condition) {
		// The first reduced cycle starts the timer; the warning needs more than 2 s without a
		// recovery in between.
		if (_time_of_first_reduced_roll == 0) {
			_time_of_first_reduced_roll = now;

		} else if (now - _time_of_first_reduced_roll > kReducedRollReportDelayUs) {
			_need_report_npfg_uncertain_condition = false;
			events::send(events::ID("npfg_roll_command_uncertain"), {events::LogLevel::Warning, events::LogLevelInternal::Warning},
				     "Roll command reduced due to uncertain velocity/wind estimates!");
		}
	}

	return lateral_accel_sp * _can_run_factor;
}

void FwLateralLongitudinalControl::Run()
{
	if (!begin_cycle()) {
		return;
	}

	vehicle_local_position_s local_pos{};

	// A new local position paces the module: without one nothing is computed or published, and the
	// perf counter is closed on this exit too.
	if (!_local_pos_sub.update(&local_pos)) {
		perf_end(_loop_perf);
		return;
	}

	// Taken from the sample times and not from when the cycle ran, so scheduling delays do not
	// enter the slew rates.
	const float dt = math::constrain(float(local_pos.timestamp_sample - _last_time_loop_ran) * 1e-6f, kDtMin, kDtMax);
	_last_time_loop_ran = local_pos.timestamp_sample;

	updateControllerConfiguration(false);
	_tecs.set_speed_weight(_long_configuration.speed_weight);

	// A negative parameter turns the height test off; the flag in the configuration forces the
	// condition regardless of it.
	const bool low_height = (_param_fw_t_thr_low_hgt.get() >= 0.f && local_pos.dist_bottom_valid
				 && local_pos.dist_bottom < _param_fw_t_thr_low_hgt.get())
				|| _long_configuration.enforce_low_height_condition;
	updateTECSAltitudeTimeConstant(low_height, dt);

	vehicle_air_data_s air_data{};

	if (_vehicle_air_data_sub.update(&air_data) && isfinite(air_data.rho)) {
		_air_density = air_data.rho;
		const float climb_rate = _performance_model.getMaximumClimbRate(_air_density);
		_tecs.set_max_climb_rate(climb_rate);
		_tecs.set_min_sink_rate(_performance_model.getMinimumSinkRate(_air_density));
	}

	vehicle_land_detected_s land_detected{};

	if (_vehicle_land_detected_sub.update(&land_detected)) {
		_landed = land_detected.landed;
	}

	_vehicle_status_sub.update(&_vehicle_status);
	_control_mode_sub.update(&_control_mode);

	normalized_unsigned_setpoint_s flaps{};

	if (_flaps_setpoint_sub.update(&flaps)) {
		_flaps_setpoint = flaps.normalized_setpoint;
	}

	// Needs the vehicle status, for the tailsitter frame, and the flaps, for the minimum airspeed,
	// from the updates above.
	updateControlState(local_pos);

	// A reset of the altitude estimate would look to TECS like a sudden altitude error; in these
	// modes it restarts from the new height instead.
	if (_control_mode.flag_control_manual_enabled && _control_mode.flag_control_altitude_enabled
	    && local_pos.z_reset_counter != _z_reset_counter) {
		_tecs.initialize(_long_control_state.altitude_msl, _long_control_state.height_rate,
				 _long_control_state.airspeed_eas, _long_control_state.eas2tas);
	}

	const bool controlling = _control_mode.flag_control_position_enabled || _control_mode.flag_control_velocity_enabled
				 || _control_mode.flag_control_acceleration_enabled || _control_mode.flag_control_altitude_enabled
				 || _control_mode.flag_control_climb_rate_enabled;
	const bool fixed_wing_or_transition = _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING
					      || _vehicle_status.in_transition_mode;

	if (controlling && fixed_wing_or_transition) {
		_fw_longitudinal_ctrl_sub.update(&_long_control_sp);
		// _min_airspeed_from_guidance is that of the previous cycle, because the course mapping
		// further down needs airspeed_sp first.
		const float airspeed_sp = adapt_airspeed_setpoint(dt, _long_control_sp.equivalent_airspeed,
					  _min_airspeed_from_guidance, _wind.velocity());
		// A commanded height rate takes precedence: the altitude then goes in as NaN.
		const float alt_sp = isfinite(_long_control_sp.height_rate) ? NAN : _long_control_sp.altitude;
		tecs_update_pitch_throttle(local_pos, alt_sp, airspeed_sp, _long_configuration.pitch_min,
					   _long_configuration.pitch_max, _long_configuration.throttle_min, _long_configuration.throttle_max,
					   _long_configuration.climb_rate_target, _long_configuration.sink_rate_target,
					   _long_configuration.disable_underspeed_protection, _long_control_sp.height_rate);

		// The offset is taken out before the energy controller and put back on its pitch.
		float pitch_sp = isfinite(_long_control_sp.pitch_direct) ? _long_control_sp.pitch_direct :
				 _tecs.get_pitch_setpoint() + radians(_param_fw_psp_off.get());
		float throttle_sp = isfinite(_long_control_sp.throttle_direct) ? _long_control_sp.throttle_direct :
				    _tecs.get_throttle_setpoint();

		_fw_lateral_ctrl_sub.update(&_lat_control_sp);
		const Vector2f air_velocity = _lateral_control_state.ground_speed - _wind.velocity();
		float airspeed_direction = _lat_control_sp.airspeed_direction;

		// An explicit airspeed direction wins over a course, so the mapping runs when the course
		// stands alone.
		if (isfinite(_lat_control_sp.course) && !isfinite(_lat_control_sp.airspeed_direction)) {
			const float eas2tas = _long_control_state.eas2tas;
			airspeed_direction = _course_to_airspeed.mapCourseSetpointToHeadingSetpoint(_lat_control_sp.course,
					     _wind.velocity(), airspeed_sp * eas2tas);
			// Works in true airspeed, hence the factor on the maximum and the division of the
			// result, which is an equivalent airspeed again.
			_min_airspeed_from_guidance = _course_to_airspeed.getMinAirspeedForCurrentBearing(_lat_control_sp.course,
						      _wind.velocity(), _performance_model.getMaximumCalibratedAirspeed() * eas2tas,
						      _param_fw_gnd_spd_min.get()) / eas2tas;

		} else {
			// Drops the minimum from an earlier course, which would otherwise keep raising the
			// setpoint.
			_min_airspeed_from_guidance = 0.f;
		}

		float lateral_accel = isfinite(airspeed_direction) ?
				      _airspeed_direction_control.controlHeading(airspeed_direction, atan2f(air_velocity(1), air_velocity(0)),
						      air_velocity.norm()) : NAN;

		// Adds to the heading control as a feed-forward or stands alone; with neither, the zero
		// below means wings level.
		if (isfinite(_lat_control_sp.lateral_acceleration)) {
			lateral_accel = isfinite(lateral_accel) ? lateral_accel + _lat_control_sp.lateral_acceleration :
					_lat_control_sp.lateral_acceleration;
		}

		if (!isfinite(lateral_accel)) {
			lateral_accel = 0.f;
		}

		lateral_accel = getCorrectedLateralAccelSetpoint(local_pos, lateral_accel);
		lateral_accel = math::constrain(lateral_accel, -_lateral_configuration.lateral_accel_max,
						_lateral_configuration.lateral_accel_max);
		// 0.10197162 is 1 / 9.80665, so this is the bank of a coordinated turn: 5 m/s^2 gives
		// atan(0.51) = 27 degrees.
		float roll_sp = atanf(lateral_accel * 0.10197162f);

		fixed_wing_lateral_status_s lateral_status{};
		lateral_status.timestamp = local_pos.timestamp_sample;
		lateral_status.lateral_acceleration_setpoint = lateral_accel;
		lateral_status.can_run_factor = _can_run_factor;
		_fixed_wing_lateral_status_pub.publish(lateral_status);

		// Caught before the slew limiter, whose state a NaN could spoil, and before the
		// quaternion.
		if (!isfinite(roll_sp)) { roll_sp = 0.f; }

		if (!isfinite(pitch_sp)) { pitch_sp = 0.f; }

		if (!isfinite(throttle_sp)) { throttle_sp = 0.f; }

		if (_control_mode.flag_control_manual_enabled) {
			roll_sp = math::constrain(roll_sp, -radians(_param_fw_r_lim.get()), radians(_param_fw_r_lim.get()));
			// Matters for pitch_direct above all, which has not passed through the pitch limits
			// given to TECS.
			pitch_sp = math::constrain(pitch_sp, radians(_param_fw_p_lim_min.get()), radians(_param_fw_p_lim_max.get()));
		}

		roll_sp = _roll_slew_rate.update(roll_sp, dt);

		_att_sp = vehicle_attitude_setpoint_s{};
		_att_sp.timestamp = local_pos.timestamp_sample;
		// The present yaw is used, so the setpoint asks for no heading change of its own; turning
		// comes from the roll.
		Quatf(Eulerf(roll_sp, pitch_sp, _yaw)).copyTo(_att_sp.q_d);
		_att_sp.thrust_body[0] = throttle_sp;
		_attitude_sp_pub.publish(_att_sp);

	} else {
		_flight_phase = flight_phase_estimation_s::FLIGHT_PHASE_UNKNOWN;
	}

	flight_phase_estimation_s &phase = _flight_phase_estimation_pub.get();

	// Published at once on a change and otherwise about once per second; a timestamp of 0 marks
	// the first time.
	if (phase.flight_phase != _flight_phase || phase.timestamp == 0
	    || local_pos.timestamp_sample - phase.timestamp >= kFlightPhaseIntervalUs) {
		phase.flight_phase = _flight_phase;
		phase.timestamp = local_pos.timestamp_sample;
		_flight_phase_estimation_pub.update();
	}

	// Stored in each full cycle whatever the mode, so a reset that happened in another mode does
	// not restart TECS on entering a manual altitude mode.
	_z_reset_counter = local_pos.z_reset_counter;
	perf_end(_loop_perf);
}

extern "C" int fw_lat_lon_control_main(int argc, char *argv[])
{
	return ModuleBase::main(FwLateralLongitudinalControl::desc, argc, argv);
}
