/*
 * Chooses which airspeed the vehicle uses and publishes it with the wind estimates. A normal Run()
 * polls the topics, updates a wind estimator fed by sideslip alone, derives ground-minus-wind
 * airspeed from it, filters throttle, feeds the validators of the connected sensors and ends in
 * select_airspeed_and_publish(). The steps pass data through members, so their order matters. A
 * valid sensor in use is kept; otherwise, where switching is allowed, the first valid sensor is
 * taken, and failing that a ground-minus-wind or throttle-based value. Parameters reach the
 * validators through update_params().
 */
#include "AirspeedModule.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/airspeed/airspeed.h>
#include <lib/parameters/param.h>

#include <float.h>
#include <math.h>
#include <new>
#include <stdio.h>
#include <matrix/math.hpp>

using matrix::Vector3f;

namespace
{
// These numbers are compared with message fields, so they must follow the values the publishers of
// those topics use.
constexpr uint8_t kArmed = 2;
constexpr uint8_t kFixedWing = 2;
constexpr uint8_t kSetpointLand = 4;
constexpr uint8_t kLaunchFlying = 2;
constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};
constexpr events::LogLevels kError{events::LogLevel::Error, events::LogLevelInternal::Error};
} // namespace

ModuleBase::Descriptor AirspeedModule::desc{AirspeedModule::task_spawn, AirspeedModule::custom_command,
		AirspeedModule::print_usage};

AirspeedModule::AirspeedModule() :
	ModuleParams(nullptr),
	ScheduledWorkItem("airspeed_selector", kav::wq_configurations::nav_and_controllers),
	_perf_elapsed(perf_alloc(PC_ELAPSED, "airspeed_selector: elapsed"))
{
	// update_params() below replaces this density with the squared parameter; the airspeed noise
	// stays at the value set here.
	_wind_estimator_sideslip.set_wind_process_noise_spectral_density(0.01f);
	_wind_estimator_sideslip.set_tas_noise(1.96f);
	// Both lookups have to precede update_params(), which reads a handle only if it is not
	// PARAM_INVALID and otherwise leaves the member as it was.
	_param_handle_pitch_sp_offset = param_find("FW_PSP_OFF");
	_param_handle_fw_thr_max = param_find("FW_THR_MAX");
	update_params();
	_airspeed_validated_pub.advertise();
	// Slot 0 carries the sideslip-only estimate, slot i + 1 the one of sensor i.
	_wind_est_pub[0].advertise();
	_wind_est_pub[1].advertise();
}

AirspeedModule::~AirspeedModule()
{
	ScheduleClear();
	perf_free(_perf_elapsed);
}

void AirspeedModule::start()
{
	ScheduleOnInterval(100000, 10000);
}

// i counts from 0, one less than the parameter's number, and must be below
// MAX_NUM_AIRSPEED_SENSORS.
float AirspeedModule::scale_param(int i) const
{
	const float scales[MAX_NUM_AIRSPEED_SENSORS] {_param_airspeed_scale_1.get(), _param_airspeed_scale_2.get(),
						       _param_airspeed_scale_3.get()};
	return scales[i];
}

void AirspeedModule::check_for_connected_airspeed_sensors()
{
	const int32_t primary = _param_airspeed_primary_index.get();
	int count = 0;

	// Only a primary index of 1 to 3 asks for a sensor; with another value the count stays 0 and
	// no sensor is read.
	if (primary >= 1 && primary <= 3) {
		// Counting stops at the first gap: with instances 0 and 2 advertised the count is 1.
		while (count < MAX_NUM_AIRSPEED_SENSORS && _airspeed_subs[count].advertised()) {
			count++;
		}
	}

	_number_of_airspeed_sensors = count;
}

void AirspeedModule::init()
{
	check_for_connected_airspeed_sensors();
	const int32_t primary = _param_airspeed_primary_index.get();

	// An index above 3 names no sensor and is taken over unchanged, as is one the count covers.
	// With primary 3 and two sensors, source 2 is used instead.
	if (_number_of_airspeed_sensors >= primary || primary > 3) {
		_valid_airspeed_src = primary;

	} else {
		_valid_airspeed_src = _number_of_airspeed_sensors;

		if (_number_of_airspeed_sensors > 0) {
			mavlink_log_info(&_mavlink_log_pub, "Primary airspeed index bigger than number connected sensors. Take last sensor.\t");
			KAV_INFO("Primary airspeed index bigger than number connected sensors. Take last sensor.");
			events::send(events::ID("airspeed_selector_prim_too_high"), kInfo,
				     "Primary airspeed index bigger than number connected sensors, taking last sensor");

		} else {
			mavlink_log_info(&_mavlink_log_pub, "No airspeed sensor detected. Switch to non-airspeed mode.\t");
			KAV_INFO("No airspeed sensor detected. Switch to non-airspeed mode.");
			events::send(events::ID("airspeed_selector_switch"), kInfo,
				     "No airspeed sensor detected, switching to non-airspeed mode");
		}
	}

	_prev_airspeed_src = _valid_airspeed_src;
}

void AirspeedModule::update_params()
{
	const float before[MAX_NUM_AIRSPEED_SENSORS] {_param_airspeed_scale[0], _param_airspeed_scale[1],
						       _param_airspeed_scale[2]};
	updateParams();

	if (_param_handle_pitch_sp_offset != PARAM_INVALID) {
		param_get(_param_handle_pitch_sp_offset, &_param_pitch_sp_offset);
	}

	if (_param_handle_fw_thr_max != PARAM_INVALID) {
		param_get(_param_handle_fw_thr_max, &_param_fw_thr_max);
	}

	const int32_t checks = _param_airspeed_checks_on.get();

	for (int i = 0; i < MAX_NUM_AIRSPEED_SENSORS; i++) {
		_param_airspeed_scale[i] = scale_param(i);
		AirspeedValidator &v = _airspeed_validator[i];

		// Only a changed scale restarts the scale estimate; doing it at each parameter update
		// would throw away what the estimator has learned.
		if (fabsf(_param_airspeed_scale[i] - before[i]) > FLT_EPSILON) {
			v.set_wind_estimator_scale_init(_param_airspeed_scale[i]);
			v.reset_wind_estimator_scale();
			v.set_CAS_scale_validated(_param_airspeed_scale[i]);
		}

		// The parameters are root values; the setters take density and variance, hence the
		// squares.
		v.set_wind_estimator_wind_process_noise_spectral_density(_param_aspd_wind_nsd.get() * _param_aspd_wind_nsd.get());
		v.set_wind_estimator_tas_noise(_param_west_tas_noise.get() * _param_west_tas_noise.get());
		v.set_tas_scale_apply(_param_aspd_scale_apply.get());
		v.set_tas_scale_init(_param_airspeed_scale[i]);
		v.set_tas_innov_threshold(_tas_innov_threshold.get());
		v.set_tas_innov_integ_threshold(_tas_innov_integ_threshold.get());
		v.set_checks_fail_delay(_checks_fail_delay.get());
		v.set_checks_clear_delay(_checks_clear_delay.get());
		v.set_airspeed_stall(_param_fw_airspd_stall.get());
		// Each check has its own bit, so a value of 6 enables the data-stuck and innovation checks
		// and leaves the other two off.
		v.set_enable_data_stuck_check(checks & 2);
		v.set_enable_innovation_check(checks & 4);
		v.set_enable_load_factor_check(checks & 8);
		v.set_enable_first_principle_check(checks & 16);
		v.set_psp_off_param(_param_pitch_sp_offset * matrix::pi<float> / 180.f);
		v.set_throttle_max_param(_param_fw_thr_max);
		v.set_fp_t_window(_aspd_fp_t_window.get());
	}

	_wind_estimator_sideslip.set_wind_process_noise_spectral_density(_param_aspd_wind_nsd.get() * _param_aspd_wind_nsd.get());
}

void AirspeedModule::poll_topics()
{
	estimator_selector_status_s selector;

	// The status subscription follows the selected estimator before it is read below, so flags and
	// test ratios come from the instance in use.
	if (_estimator_selector_status_sub.update(&selector)
	    && selector.primary_instance != _estimator_status_sub.get_instance()) {
		_estimator_status_sub.ChangeInstance(selector.primary_instance);
	}

	_estimator_status_sub.update(&_estimator_status);
	_vehicle_acceleration_sub.update(&_accel);
	_vehicle_air_data_sub.update(&_vehicle_air_data);
	_vehicle_land_detected_sub.update(&_vehicle_land_detected);
	_vehicle_status_sub.update(&_vehicle_status);
	_vehicle_local_position_sub.update(&_vehicle_local_position);
	_position_setpoint_sub.update(&_position_setpoint);
	_tecs_status_sub.update(&_tecs_status);
	_launch_detection_status_sub.update(&_launch_detection_status);
	_flight_phase_estimation_sub.update(&_flight_phase);

	vehicle_attitude_s attitude;

	if (_vehicle_attitude_sub.update(&attitude)) {
		_q_att = matrix::Quatf{attitude.q};

		// A tailsitter in forward flight is pitched 90 degrees from its hover attitude; the
		// rotation puts body x along the flight direction, as the sideslip fusion expects.
		if (_vehicle_status.is_vtol_tailsitter && _vehicle_status.vehicle_type == kFixedWing) {
			_q_att = _q_att * matrix::Quatf{matrix::Eulerf{0.f, matrix::half_pi<float>, 0.f}};
		}
	}

	const uint64_t flags = _estimator_status.control_mode_flags;
	// Valid needs a position message less than 1 s old, its own velocity flag, and at least one of
	// bits 2 and 44. The 64-bit one is needed because shifting a 32-bit int by 44 is undefined.
	_gnss_lpos_valid = _time_now_usec < _vehicle_local_position.timestamp + 1000000 && _vehicle_local_position.v_xy_valid
			   && ((flags & (uint64_t(1) << 2)) || (flags & (uint64_t(1) << 44)));
}

void AirspeedModule::update_wind_estimator_sideslip()
{
	// Runs even when nothing is fused, so the variance keeps growing while the wind goes
	// unobserved and the limit in update_ground_minus_wind_airspeed() can reject it.
	_wind_estimator_sideslip.update(_time_now_usec);
	const Vector3f vI{_vehicle_local_position.vx, _vehicle_local_position.vy, _vehicle_local_position.vz};

	// Zero sideslip is an assumption about forward flight; fusing it in hover or on the ground
	// would corrupt the wind. evh is a standard deviation, hence its square.
	if (_gnss_lpos_valid && _vehicle_status.vehicle_type == kFixedWing && !_vehicle_land_detected.landed) {
		_wind_estimator_sideslip.fuse_beta(_time_now_usec, vI, _vehicle_local_position.evh * _vehicle_local_position.evh, _q_att);
	}

	airspeed_wind_s &w = _wind_estimate_sideslip;
	w = airspeed_wind_s{};
	w.timestamp = _time_now_usec;
	w.windspeed_north = _wind_estimator_sideslip.get_wind()(0);
	w.windspeed_east = _wind_estimator_sideslip.get_wind()(1);
	w.variance_north = _wind_estimator_sideslip.get_wind_var()(0);
	w.variance_east = _wind_estimator_sideslip.get_wind_var()(1);
	w.beta_innov = _wind_estimator_sideslip.get_beta_innov();
	w.beta_innov_var = _wind_estimator_sideslip.get_beta_innov_var();
	// NaN marks these fields as not estimated: no airspeed is fused here.
	w.tas_innov = w.tas_innov_var = w.tas_scale_raw = w.tas_scale_raw_var = w.tas_scale_validated = NAN;
	w.source = 0;
}

void AirspeedModule::update_ground_minus_wind_airspeed()
{
	const airspeed_wind_s &w = _wind_estimate_sideslip;

	// The limit is a standard deviation over both axes: variances of 0.5 and 0.5 give 1 m/s, which
	// passes only if the parameter is above 1.
	if (_wind_estimator_sideslip.is_estimate_valid()
	    && _param_wind_sigma_max_synth_tas.get() > sqrtf(w.variance_north + w.variance_east)) {
		const Vector3f air{_vehicle_local_position.vx - w.windspeed_north, _vehicle_local_position.vy - w.windspeed_east,
				   _vehicle_local_position.vz};
		_ground_minus_wind_TAS = air.norm();
		_ground_minus_wind_CAS = calc_calibrated_from_true_airspeed(_ground_minus_wind_TAS, _vehicle_air_data.rho);

	} else {
		_ground_minus_wind_TAS = NAN;
		_ground_minus_wind_CAS = NAN;
	}
}

void AirspeedModule::update_throttle_filter(hrt_abstime now)
{
	if (_vehicle_status.vehicle_type != kFixedWing) {
		return;
	}

	vehicle_rates_setpoint_s rates{};
	_vehicle_rates_setpoint_sub.copy(&rates);
	const float thrust = _vehicle_status.is_vtol ? Vector3f{rates.thrust_body}.norm() : rates.thrust_body[0];
	const float dt = float(now - _t_last_throttle_fw) * 1e-6f;
	_t_last_throttle_fw = now;

	// The time stamp stands still outside fixed-wing flight, so a hover of more than 1 s shows up
	// here as a long dt. The old state then says nothing about the present thrust, and the filter
	// restarts from it.
	if (dt < FLT_EPSILON || dt > 1.f) {
		_throttle_filtered.reset(thrust);

	} else {
		_throttle_filtered.setParameters(dt, 0.5f);
		_throttle_filtered.update(thrust);
	}
}

float AirspeedModule::get_synthetic_airspeed(float throttle)
{
	// Throttle maps to speed only in level flight; in other phases, or when the phase is older
	// than 1 s, trim airspeed is returned.
	if (!(_flight_phase.flight_phase == flight_phase_estimation_s::FLIGHT_PHASE_LEVEL
	      && _time_now_usec <= _flight_phase.timestamp + 1000000)) {
		return _param_fw_airspd_trim.get();
	}

	const float trim_thr = _param_fw_thr_trim.get();
	const float min_thr = _param_fw_thr_aspd_min.get();
	const float max_thr = _param_fw_thr_aspd_max.get();
	const float trim = _param_fw_airspd_trim.get();

	if (throttle < trim_thr && min_thr > 0.f) {
		if (throttle <= min_thr) {
			return _param_fw_airspd_min.get();
		}

		// Linear between minimum and trim: with 0.2 at 10 m/s and 0.5 at 15 m/s, throttle 0.35
		// gives 10 + 0.15 / 0.3 * 5 = 12.5. The divisor is positive because throttle lies strictly
		// between the two.
		return _param_fw_airspd_min.get() + (throttle - min_thr) / (trim_thr - min_thr) * (trim - _param_fw_airspd_min.get());
	}

	// A throttle limit of 0 switches its side off, and trim airspeed is returned there.
	if (throttle > trim_thr && max_thr > 0.f) {
		if (throttle > max_thr) {
			return _param_fw_airspd_max.get();
		}

		return trim + (throttle - trim_thr) / (max_thr - trim_thr) * (_param_fw_airspd_max.get() - trim);
	}

	return trim;
}

int AirspeedModule::fallback_source() const
{
	const int32_t fallback = _param_airspeed_fallback.get();
	const int32_t primary = _param_airspeed_primary_index.get();

	// Ground-minus-wind comes first and needs valid velocity. With primary 0 and fallback 2,
	// losing that velocity moves a fixed wing on to the synthetic airspeed.
	if (_gnss_lpos_valid && (fallback == 1 || primary == 0)) {
		return ground_minus_wind;
	}

	if ((fallback == 2 || primary == 4) && _vehicle_status.vehicle_type == kFixedWing) {
		return synthetic;
	}

	return disabled;
}

// Picks one message per change by the order of the branches; the caller invokes it only when the
// source changed and a sensor is counted.
void AirspeedModule::inform(int previous, int source)
{
	const bool armed = _vehicle_status.arming_state == kArmed;

	if (previous == ground_minus_wind && source == disabled) {
		mavlink_log_info(&_mavlink_log_pub, "Airspeed estimation invalid\t");
		KAV_INFO("Airspeed estimation invalid");
		events::send(events::ID("airspeed_selector_estimation_invalid"), kError, "Airspeed estimation invalid");

	} else if (previous >= sensor_1 && previous <= sensor_3) {
		// Leaving a sensor counts as a failure whatever replaces it, even another sensor.
		if (armed) {
			mavlink_log_critical(&_mavlink_log_pub, "Airspeed sensor failure detected. Return to launch (RTL) is advised.\t");
			KAV_WARN("Airspeed sensor failure detected. Return to launch (RTL) is advised.");
			events::send(events::ID("airspeed_selector_sensor_failure"), kCritical,
				     "Airspeed sensor failure detected. Return to launch (RTL) is advised");

		} else {
			mavlink_log_critical(&_mavlink_log_pub, "Airspeed sensor failure detected. Check connection and reboot.\t");
			KAV_WARN("Airspeed sensor failure detected. Check connection and reboot.");
			events::send(events::ID("airspeed_selector_sensor_failure_disarmed"), kCritical,
				     "Airspeed sensor failure detected. Check connection and reboot");
		}

	} else if (previous == disabled && source == ground_minus_wind) {
		mavlink_log_info(&_mavlink_log_pub, "Airspeed estimation valid\t");
		KAV_INFO("Airspeed estimation valid");
		events::send(events::ID("airspeed_selector_estimation_valid"), kInfo, "Airspeed estimation valid");

	} else {
		mavlink_log_critical(&_mavlink_log_pub, "Airspeed sensor healthy, start using again (%i, %i)\t", previous, source);
		KAV_WARN("Airspeed sensor healthy, start using again (%i, %i)", previous, source);
		events::send(events::ID("airspeed_selector_estimation_regain"), kCritical,
			     "Airspeed sensor healthy, start using again", uint8_t(previous), uint8_t(source));
	}
}

void AirspeedModule::select_airspeed_and_publish()
{
	const bool previous_is_valid_sensor = _prev_airspeed_src >= sensor_1 && _prev_airspeed_src <= sensor_3
					      && _airspeed_validator[_prev_airspeed_src - 1].get_airspeed_valid();
	// A healthy sensor in use is kept, so sensor 2 stays selected when sensor 1 recovers. On a
	// fallback source this is true in each cycle, which is how a recovered sensor is taken up
	// again.
	const bool switching_necessary = !previous_is_valid_sensor;
	const bool switching_allowed = _number_of_airspeed_sensors > 0 && _param_airspeed_primary_index.get() > 0
				       && _param_airspeed_checks_on.get() != 0;

	// A newly counted sensor allows a switch even with the checks turned off.
	if (switching_necessary && (switching_allowed || _number_of_airspeed_sensors > _prev_number_of_airspeed_sensors)) {
		_valid_airspeed_src = disabled;

		// The lowest index wins; source numbers are the index plus 1.
		for (int i = 0; i < _number_of_airspeed_sensors; i++) {
			if (_airspeed_validator[i].get_airspeed_valid()) {
				_valid_airspeed_src = i + 1;
				break;
			}
		}

		if (_valid_airspeed_src == disabled) {
			_valid_airspeed_src = fallback_source();
		}

	} else if (_valid_airspeed_src <= 0) {
		// Without permission to switch, a source of 0 or below is still chosen anew each cycle, so
		// it follows the velocity becoming valid or invalid.
		_valid_airspeed_src = fallback_source();
	}

	if (_valid_airspeed_src != _prev_airspeed_src && _number_of_airspeed_sensors > 0) {
		inform(_prev_airspeed_src, _valid_airspeed_src);
	}

	_prev_airspeed_src = _valid_airspeed_src;
	_prev_number_of_airspeed_sensors = _number_of_airspeed_sensors;

	airspeed_validated_s out{};
	out.timestamp = _time_now_usec;
	out.airspeed_source = int8_t(_valid_airspeed_src);
	out.throttle_filtered = _throttle_filtered.getState();
	// These fields start as NaN so that subscribers can tell a value the chosen source does not
	// supply from a real 0.
	out.indicated_airspeed_m_s = out.calibrated_airspeed_m_s = out.true_airspeed_m_s = NAN;
	out.calibrated_ground_minus_wind_m_s = out.calibraded_airspeed_synth_m_s = NAN;
	out.airspeed_derivative_filtered = out.pitch_filtered = NAN;

	switch (_valid_airspeed_src) {
	case ground_minus_wind:
		out.indicated_airspeed_m_s = out.calibrated_airspeed_m_s = _ground_minus_wind_CAS;
		out.calibrated_ground_minus_wind_m_s = _ground_minus_wind_CAS;
		out.true_airspeed_m_s = _ground_minus_wind_TAS;
		out.calibraded_airspeed_synth_m_s = get_synthetic_airspeed(out.throttle_filtered);
		break;

	case synthetic: {
			const float cas = get_synthetic_airspeed(out.throttle_filtered);
			out.calibraded_airspeed_synth_m_s = cas;
			out.indicated_airspeed_m_s = out.calibrated_airspeed_m_s = cas;
			out.true_airspeed_m_s = calc_true_from_calibrated_airspeed(cas, _vehicle_air_data.rho);
			out.pitch_filtered = _airspeed_validator[0].get_pitch_filtered();
			break;
		}

	case sensor_1:
	case sensor_2:
	case sensor_3: {
			const AirspeedValidator &v = _airspeed_validator[_valid_airspeed_src - 1];
			out.indicated_airspeed_m_s = v.get_IAS();
			out.calibrated_airspeed_m_s = v.get_CAS();
			out.true_airspeed_m_s = v.get_TAS();
			out.calibrated_ground_minus_wind_m_s = _ground_minus_wind_CAS;
			out.calibraded_airspeed_synth_m_s = get_synthetic_airspeed(out.throttle_filtered);
			out.airspeed_derivative_filtered = v.get_airspeed_derivative();
			out.pitch_filtered = v.get_pitch_filtered();
			break;
		}

	default:
		break;
	}

	_airspeed_validated_pub.publish(out);
	_wind_est_pub[0].publish(_wind_estimate_sideslip);

	for (int i = 0; i < _number_of_airspeed_sensors; i++) {
		airspeed_wind_s w = _airspeed_validator[i].get_wind_estimator_states(_time_now_usec);
		w.source = uint8_t(i + 1);
		_wind_est_pub[i + 1].publish(w);
	}
}

void AirspeedModule::Run()
{
	// The schedule is cleared first so that no further run is queued for an object about to be
	// cleaned up.
	if (should_exit()) {
		ScheduleClear();
		exit_and_cleanup(desc);
		return;
	}

	_time_now_usec = hrt_absolute_time();

	// Nothing is selected or published in the first 2 s of the clock, so init() counts the sensors
	// advertised by then.
	if (_time_now_usec < 2000000) {
		return;
	}

	perf_begin(_perf_elapsed);

	if (!_initialized) {
		init();

		for (int i = 0; i < MAX_NUM_AIRSPEED_SENSORS; i++) {
			_airspeed_validator[i].set_CAS_scale_validated(scale_param(i));
			_airspeed_validator[i].set_wind_estimator_scale_init(scale_param(i));
		}

		_initialized = true;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		update_params();
	}

	// Taken before poll_topics(), so it reflects the status of the previous cycle, and _armed_prev
	// the one before.
	const bool armed = _vehicle_status.arming_state == kArmed;

	if (!armed) {
		// The count is frozen while armed, so a sensor that appears in flight is not taken in.
		check_for_connected_airspeed_sensors();
	}

	poll_topics();
	update_wind_estimator_sideslip();
	update_ground_minus_wind_airspeed();
	update_throttle_filter(_time_now_usec);

	if (_number_of_airspeed_sensors > 0) {
		const bool in_fixed_wing_flight = !_vehicle_land_detected.landed && _position_setpoint.type != kSetpointLand
						  && _vehicle_status.vehicle_type == kFixedWing;
		airspeed_validator_update_data input{};
		input.timestamp = _time_now_usec;
		input.ground_velocity = Vector3f{_vehicle_local_position.vx, _vehicle_local_position.vy, _vehicle_local_position.vz};
		input.gnss_valid = _gnss_lpos_valid;
		input.lpos_evh = _vehicle_local_position.evh;
		input.lpos_evv = _vehicle_local_position.evv;
		input.q_att = _q_att;
		input.air_pressure_pa = _vehicle_air_data.baro_pressure_pa;
		input.accel_z = _accel.xyz[2];
		input.vel_test_ratio = _estimator_status.vel_test_ratio;
		input.hdg_test_ratio = _estimator_status.hdg_test_ratio;
		input.fixed_wing_throttle_filtered = _throttle_filtered.getState();
		input.fixed_wing_tecs_throttle_trim = _tecs_status.throttle_trim;
		input.tecs_timestamp = _tecs_status.timestamp;

		for (int i = 0; i < _number_of_airspeed_sensors; i++) {
			airspeed_s airspeed;

			if (_airspeed_subs[i].update(&airspeed)) {
				input.airspeed_indicated_raw = airspeed.indicated_airspeed_m_s;
				input.airspeed_true_raw = airspeed.true_airspeed_m_s;
				input.airspeed_timestamp = airspeed.timestamp;
				input.air_temperature_celsius = _vehicle_air_data.ambient_temperature;

				// A latch shared by the sensors: set outside fixed-wing flight, and cleared once
				// either airspeed passes stall or a launch is reported in the air. With stall at 7
				// m/s, 5 keeps it and 8 clears it.
				if (_in_takeoff_situation) {
					const float stall = _param_fw_airspd_stall.get();
					const bool above_stall = _airspeed_validator[i].get_CAS() > stall
								 || (isfinite(_ground_minus_wind_CAS) && _ground_minus_wind_CAS > stall);
					_in_takeoff_situation = !above_stall;

					if (_launch_detection_status.launch_detection_state == kLaunchFlying && !_vehicle_land_detected.landed) {
						_in_takeoff_situation = false;
					}

				} else {
					_in_takeoff_situation = !in_fixed_wing_flight;
				}

				// The validators are told of flight only after takeoff, when airspeed below stall
				// is no longer normal.
				input.in_fixed_wing_flight = in_fixed_wing_flight && !_in_takeoff_situation;
				_airspeed_validator[i].update_airspeed_validator(input);
				_time_last_airspeed_update[i] = _time_now_usec;

			} else if (_time_now_usec > _time_last_airspeed_update[i] + 1000000) {
				// More than 1 s without a sample makes the sensor invalid, so the selection can
				// leave it in this same cycle.
				_airspeed_validator[i].reset_airspeed_to_invalid(_time_now_usec);
			}

			// True for one cycle after disarming, so a learned scale is written at most once per
			// armed period.
			if (!armed && _armed_prev) {
				const float validated = _airspeed_validator[i].get_CAS_scale_validated();
				const float configured = scale_param(i);

				// A deviation of up to 3 % is ignored: from 1.00, a validated 1.02 is dropped and
				// 1.04 is stored.
				if (_param_aspd_scale_apply.get() > 0 && _airspeed_validator[i].get_airspeed_valid()
				    && fabsf(validated - configured) > 0.03f * configured) {
					mavlink_log_info(&_mavlink_log_pub, "Airspeed sensor Nr. %d ASPD_SCALE updated: %.4f --> %.4f", i + 1,
							 (double)configured, (double)validated);
					KAV_INFO("Airspeed sensor Nr. %d ASPD_SCALE updated: %.4f --> %.4f", i + 1, (double)configured,
						 (double)validated);
					char name[24];   // room for any int after the prefix
					snprintf(name, sizeof(name), "ASPD_SCALE_%d", i + 1);
					param_set_no_notification(param_find(name), &validated);
				}

				_airspeed_validator[i].set_wind_estimator_scale_init(_param_airspeed_scale[i]);
			}
		}
	}

	// Uses the validator results of this cycle, and runs without sensors too, so a fallback is
	// still published.
	select_airspeed_and_publish();
	_armed_prev = armed;
	perf_end(_perf_elapsed);
}

int AirspeedModule::print_status()
{
	perf_print_counter(_perf_elapsed);
	KAV_INFO_RAW("airspeed source: %d, sensors: %d\n", _valid_airspeed_src, int(_number_of_airspeed_sensors));
	return 0;
}

int AirspeedModule::task_spawn(int, char *[])
{
	AirspeedModule *instance = new (std::nothrow) AirspeedModule();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// The descriptor must be filled before start(), since a run can begin at once and its exit
	// path uses desc.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);
	instance->start();
	return 0;
}

// An unknown word prints the usage only: it does not start the module.
int AirspeedModule::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int AirspeedModule::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("airspeed_estimator", "estimator");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int airspeed_selector_main(int argc, char *argv[])
{
	return ModuleBase::main(AirspeedModule::desc, argc, argv);
}
