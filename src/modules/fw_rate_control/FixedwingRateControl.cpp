// fw_rate_control: the fixed-wing body-rate loop on wq:nav_and_controllers.

#include "FixedwingRateControl.hpp"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>

#include <float.h>
#include <cmath>

using matrix::Vector3f;

namespace
{

// dt limits: the floor lets a VTOL's 800 Hz gyro through
constexpr float kDtMin = 0.000125f;
// The upper limit keeps a long gap between samples from turning into one large integrator step.
constexpr float kDtMax = 0.04f;
// An older launch status no longer locks the integrators, so the lock ends by itself when the
// takeoff mode stops publishing.
constexpr hrt_abstime kLaunchStatusTimeoutUs = 100000;

// The manual input a flaps or spoilers source selects (NaN: none).
float manual_source(const manual_control_setpoint_s &m, int32_t source, bool spoilers)
{
	// flaps: 1..5 aux1..aux5, 6 flaps channel; spoilers: 1 flaps channel, 2..6 aux1..aux5
	const float aux[] {m.aux1, m.aux2, m.aux3, m.aux4, m.aux5};

	if (spoilers) {
		if (source == 1) {
			return m.flaps;
		}

		// The spoiler numbering is shifted by one, so source 2 reads aux[0], which is aux1. The
		// range check comes first, so an unknown source gives NAN and does not index the array.
		return source >= 2 && source <= 6 ? aux[source - 2] : NAN;
	}

	if (source == 6) {
		return m.flaps;
	}

	return source >= 1 && source <= 5 ? aux[source - 1] : NAN;
}

// Flaps and spoilers take unsigned setpoints: the negative half of a stick or switch range counts
// as retracted, and so does the NAN of an unselected source.
float positive_or_zero(float v)
{
	return std::isfinite(v) && v > 0.f ? v : 0.f;
}

} // namespace

// Two straight lines that meet at zero. With speeds 10, 15 and 20 m/s and increments 0.1 and 0.2,
// an airspeed of 12.5 gives 0.1 - 0.5 * 0.1 = 0.05 and 17.5 gives 0.5 * 0.2 = 0.1.
float fw_trim_increment(float v, float v_min, float v_trim, float v_max, float vmin_increment, float vmax_increment)
{
	if (v < v_trim) {
		// Returning here first leaves v strictly between v_min and v_trim below, so the divisor is
		// positive even for badly ordered parameters.
		if (v <= v_min) {
			return vmin_increment;
		}

		return vmin_increment + (v - v_min) / (v_trim - v_min) * (0.f - vmin_increment);
	}

	if (v > v_max) {
		return vmax_increment;
	}

	// With v_max equal to v_trim, an airspeed exactly at trim would otherwise divide zero by zero.
	return v_max > v_trim ? (v - v_trim) / (v_max - v_trim) * vmax_increment : 0.f;
}

FixedwingRateControl::FixedwingRateControl(bool vtol) :
	Controller(kav::wq_configurations::nav_and_controllers),
	_actuator_controls_status_pub(vtol ? ORB_ID(actuator_controls_status_1) : ORB_ID(actuator_controls_status_0)),
	_vehicle_thrust_setpoint_pub(vtol ? ORB_ID(vehicle_thrust_setpoint_virtual_fw) : ORB_ID(vehicle_thrust_setpoint)),
	_vehicle_torque_setpoint_pub(vtol ? ORB_ID(vehicle_torque_setpoint_virtual_fw) : ORB_ID(vehicle_torque_setpoint))
{
	// Looked up by name because the parameter may not exist on a given build; in that case the
	// mask stays 0 and no axis counts as steered by differential thrust.
	_handle_param_vt_fw_difthr_en = param_find("VT_FW_DIFTHR_EN");
	// The parameter values have to be loaded before parameters_updated() copies them into the rate
	// controller.
	updateParams();
	parameters_updated();
	_rate_ctrl_status_pub.advertise();
}

// Copies the gains and integrator limits into the rate controller. The feed-forward gain is
// missing here because it depends on airspeed and is set in Run() each cycle.
void FixedwingRateControl::parameters_updated()
{
	_rate_control.setPidGains(Vector3f(_param_fw_rr_p.get(), _param_fw_pr_p.get(), _param_fw_yr_p.get()),
				  Vector3f(_param_fw_rr_i.get(), _param_fw_pr_i.get(), _param_fw_yr_i.get()),
				  Vector3f(_param_fw_rr_d.get(), _param_fw_pr_d.get(), _param_fw_yr_d.get()));
	_rate_control.setIntegratorLimit(Vector3f(_param_fw_rr_imax.get(), _param_fw_pr_imax.get(), _param_fw_yr_imax.get()));

	if (_handle_param_vt_fw_difthr_en != PARAM_INVALID) {
		param_get(_handle_param_vt_fw_difthr_en, &_param_vt_fw_difthr_en);
	}
}

// Returns the airspeed used for the trim schedule and leaves trim airspeed / airspeed in
// _airspeed_scaling. With a trim speed of 15 m/s, flying at 20 gives 0.75 and the torque is
// multiplied by 0.5625, as surfaces gain force with the square of speed.
float FixedwingRateControl::get_airspeed_and_update_scaling(float dt)
{
	_airspeed_validated_sub.update(&_airspeed_validated);
	const bool valid = fixed_wing::airspeed_valid(_airspeed_validated, hrt_absolute_time());
	float airspeed;

	if (_param_fw_use_airspd.get() && valid) {
		airspeed = math::max(_airspeed_validated.calibrated_airspeed_m_s, 0.5f);

		if (dt <= 1.f) {
			airspeed = _airspeed_filter_for_torque_scaling.update(airspeed, dt);
		}

		// a gap of more than a second starts the filter from the raw value
		_airspeed_filter_for_torque_scaling.reset(airspeed);

	} else {
		airspeed = fixed_wing::airspeed_fallback(_vehicle_status, _param_fw_airspd_trim.get(),
				_param_fw_airspd_stall.get());
	}

	// The stall speed is the floor of the divisor, so a very low reading cannot raise the gains
	// without bound; 0.1 covers a stall parameter of zero.
	_airspeed_scaling = _param_fw_arsp_scale_en.get() ? _param_fw_airspd_trim.get() /
			    math::max(airspeed, math::max(_param_fw_airspd_stall.get(), 0.1f)) : 1.f;
	return airspeed;
}

// Turns the sticks into a rates setpoint in acro, or straight into torque and thrust otherwise. It
// runs before the airspeed update in Run(), so its trims use the scaling left by an earlier cycle.
void FixedwingRateControl::vehicle_manual_poll()
{
	if (!_vcontrol_mode.flag_control_manual_enabled || !_in_fw_or_transition_wo_tailsitter_transition
	    || !_manual_control_setpoint_sub.copy(&_manual_control_setpoint)) {
		return;
	}

	const manual_control_setpoint_s &m = _manual_control_setpoint;

	if (_vcontrol_mode.flag_control_rates_enabled && !_vcontrol_mode.flag_control_attitude_enabled) {
		// acro: rates from the sticks
		const float roll = m.roll * math::radians(_param_fw_acro_x_max.get());
		const float yaw = m.yaw * math::radians(_param_fw_acro_z_max.get());
		// In forward flight a tailsitter's setpoint is expressed in the hover frame, so roll and
		// yaw trade places. Run() maps it back with (-yaw, pitch, roll), which returns the stick
		// roll to the roll axis and the stick yaw to the yaw axis.
		const bool fw_tailsitter = tailsitter()
					   && _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
		_rates_sp.roll = fw_tailsitter ? yaw : roll;
		// Stick forward is positive but asks for nose down, hence the sign. The throttle below is
		// moved from -1..1 to 0..1.
		_rates_sp.pitch = -m.pitch * math::radians(_param_fw_acro_y_max.get());
		_rates_sp.yaw = fw_tailsitter ? -roll : yaw;
		_rates_sp.thrust_body[0] = (m.throttle + 1.f) * .5f;
		_rates_sp.reset_integral = false;
		_rates_sp.timestamp = hrt_absolute_time();
		// Run() takes the setpoint from this topic later in the same cycle, so acro and the
		// attitude controller feed the rate loop by the same path.
		_rate_sp_pub.publish(_rates_sp);
		return;
	}

	// direct manual (with attitude control the rate loop overwrites it)
	const float scale2 = _airspeed_scaling * _airspeed_scaling;
	_vehicle_torque_setpoint.xyz[0] = math::constrain(m.roll * _param_fw_man_r_sc.get() + scale2 * _param_trim_roll.get(),
					  -1.f, 1.f);
	_vehicle_torque_setpoint.xyz[1] = math::constrain(-m.pitch * _param_fw_man_p_sc.get()
					  + scale2 * _param_trim_pitch.get(), -1.f, 1.f);
	_vehicle_torque_setpoint.xyz[2] = math::constrain(m.yaw * _param_fw_man_y_sc.get() + scale2 * _param_trim_yaw.get(),
					  -1.f, 1.f);
	_vehicle_thrust_setpoint.xyz[0] = math::constrain((m.throttle + 1.f) * .5f, 0.f, 1.f);
}

// Tells the rate controller which axes the allocator could not serve, so that their integrators do
// not wind up. On a VTOL with just the yaw bit set, yaw is read from instance 0 and roll and pitch
// from instance 1; without a VTOL instance 0 serves the three axes.
void FixedwingRateControl::update_saturation(bool roll_diff, bool pitch_diff, bool yaw_diff)
{
	const bool differential[3] {roll_diff, pitch_diff, yaw_diff};
	const int surfaces_instance = _vehicle_status.is_vtol ? 1 : 0;

	for (int instance = 0; instance < 2; instance++) {
		control_allocator_status_s status;

		// An instance without a new message is skipped, which leaves the flags of its axes as they
		// were.
		if ((instance == 1 && surfaces_instance == 0) || !_control_allocator_status_subs[instance].update(&status)) {
			continue;
		}

		for (size_t i = 0; i < 3; i++) {
			// instance 0 has the differential-thrust axes, the surfaces' instance the others (or all)
			const bool serves = (instance == 0 && differential[i]) || (instance == surfaces_instance && !differential[i]);

			if (serves) {
				_rate_control.setPositiveSaturationFlag(i, status.unallocated_torque[i] > FLT_EPSILON);
				_rate_control.setNegativeSaturationFlag(i, status.unallocated_torque[i] < -FLT_EPSILON);
			}
		}
	}
}

// The fixed trims are scaled with the square of the airspeed ratio like the control torque, while
// the scheduled increments are added unscaled, being already a function of airspeed.
Vector3f FixedwingRateControl::scheduled_trim(float v) const
{
	const float v_min = _param_fw_airspd_min.get();
	const float v_trim = _param_fw_airspd_trim.get();
	const float v_max = _param_fw_airspd_max.get();
	const float scale2 = _airspeed_scaling * _airspeed_scaling;
	return Vector3f(_param_trim_roll.get(), _param_trim_pitch.get(), _param_trim_yaw.get()) * scale2
	       + Vector3f(fw_trim_increment(v, v_min, v_trim, v_max, _param_fw_dtrim_r_vmin.get(), _param_fw_dtrim_r_vmax.get()),
			  fw_trim_increment(v, v_min, v_trim, v_max, _param_fw_dtrim_p_vmin.get(), _param_fw_dtrim_p_vmax.get()),
			  fw_trim_increment(v, v_min, v_trim, v_max, _param_fw_dtrim_y_vmin.get(), _param_fw_dtrim_y_vmax.get()));
}

void FixedwingRateControl::Run()
{
	if (exit_if_asked()) {
		return;
	}

	// Has to be read before the copy below, which takes the sample and clears the updated state
	// that the backup check relies on.
	const bool new_sample = _vehicle_angular_velocity_sub.updated();

	if (backup_wake_too_early(new_sample)) {
		return;
	}

	perf_begin(_loop_perf);
	take_parameters();

	vehicle_angular_velocity_s angular_velocity{};
	float dt;

	if (_vehicle_angular_velocity_sub.copy(&angular_velocity)) {
		dt = cycle_dt(angular_velocity.timestamp_sample, kDtMin, kDtMax);

	} else {
		angular_velocity.timestamp_sample = hrt_absolute_time();
		dt = cycle_dt(angular_velocity.timestamp_sample, kDtMin, kDtMax);
	}

	Vector3f rates{angular_velocity.xyz};
	Vector3f angular_accel{angular_velocity.xyz_derivative};

	_vehicle_status_sub.update(&_vehicle_status);

	// Rotates the hover-frame measurement into the forward-flight frame: the forward roll rate is
	// the negative hover yaw rate. It has to follow the status update, since tailsitter() reads
	// that message.
	if (tailsitter()) {
		rates = Vector3f(-rates(2), rates(1), rates(0));
		angular_accel = Vector3f(-angular_accel(2), angular_accel(1), angular_accel(0));
	}

	_in_fw_or_transition_wo_tailsitter_transition = fixed_wing::in_fixed_wing_flight(_vehicle_status);
	_vcontrol_mode_sub.update(&_vcontrol_mode);
	vehicle_land_detected_s land_detected;

	if (_vehicle_land_detected_sub.update(&land_detected)) {
		_landed = land_detected.landed;
	}

	// Needs the mode and status read above, and has to run before the torque is copied below: in
	// direct manual flight the values it stores are the ones sent out.
	vehicle_manual_poll();

	// A pure multicopter has no surfaces to drive, so nothing is published and no backup run is
	// scheduled.
	if (_vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING && !_vehicle_status.is_vtol) {
		perf_end(_loop_perf);
		return;
	}

	Vector3f torque{_vehicle_torque_setpoint.xyz};

	if (_vcontrol_mode.flag_control_rates_enabled) {
		// Comes first in this branch because the trims, the feed-forward gain and the torque below
		// depend on the scaling it stores.
		const float airspeed = get_airspeed_and_update_scaling(dt);

		if (_rates_sp.reset_integral) {
			_rate_control.resetIntegral();
		}

		_launch_detection_status_sub.update(&_launch_detection_status);
		const hrt_abstime now = hrt_absolute_time();
		// The timestamp is compared with now before subtracting, since a status stamped later
		// would wrap the unsigned difference.
		const bool surfaces_locked = _launch_detection_status.timestamp <= now
					     && now - _launch_detection_status.timestamp < kLaunchStatusTimeoutUs
					     && _launch_detection_status.selected_control_surface_disarmed;

		// On the ground, in hover or with locked surfaces the aircraft cannot answer the command,
		// and an integrator left running would build up a torque that is released at takeoff.
		if (_landed || !_in_fw_or_transition_wo_tailsitter_transition || surfaces_locked) {
			_gain_compression.reset();
			_rate_control.resetIntegral();
		}

		const int32_t bits = _param_vt_fw_difthr_en;
		const bool yaw_bit = bits & int32_t(VTOLFixedWingDifferentialThrustEnabledBit::YAW_BIT);
		const bool roll_bit = bits & int32_t(VTOLFixedWingDifferentialThrustEnabledBit::ROLL_BIT);
		const bool pitch_bit = bits & int32_t(VTOLFixedWingDifferentialThrustEnabledBit::PITCH_BIT);
		// The tailsitter's roll and yaw bits change places, in line with the axis swap applied to
		// its rates.
		update_saturation(tailsitter() ? yaw_bit : roll_bit, pitch_bit, tailsitter() ? roll_bit : yaw_bit);

		const Vector3f trim = scheduled_trim(airspeed);

		_rates_sp_sub.update(&_rates_sp);
		Vector3f setpoint(_rates_sp.roll, _rates_sp.pitch, _rates_sp.yaw);

		if (tailsitter()) {
			setpoint = Vector3f(-_rates_sp.yaw, _rates_sp.pitch, _rates_sp.roll);
		}

		// The output is multiplied by the scaling squared below, so dividing here leaves the
		// feed-forward part scaled once. At a scaling of 0.5 the feedback part shrinks to 0.25 and
		// the feed-forward part to 0.5.
		_rate_control.setFeedForwardGain(Vector3f(_param_fw_rr_ff.get(), _param_fw_pr_ff.get(), _param_fw_yr_ff.get())
						 / _airspeed_scaling);
		const Vector3f control = _rate_control.update(rates, setpoint, angular_accel, dt, _landed);
		torque = control * (_airspeed_scaling * _airspeed_scaling);

		// The gains found in earlier cycles are applied first, and the compressor then judges the
		// torque that results, which closes its loop around the reduced output.
		torque = torque.emult(_gain_compression.getGains());
		_gain_compression.update(torque, dt);

		// Acro with yaw control off: the stick drives the yaw torque directly, and the yaw
		// integrator is cleared because its output is not used.
		if (!_vcontrol_mode.flag_control_attitude_enabled && _vcontrol_mode.flag_control_manual_enabled
		    && _param_fw_acro_yaw_en.get() == 0) {
			torque(2) = _manual_control_setpoint.yaw * _param_fw_man_y_sc.get();
			_rate_control.resetIntegral(2);
		}

		// Trim is added after scaling and compression so that neither alters it. If an axis is not
		// finite, the integrators are cleared as a possible source and the surfaces go to trim.
		if (torque.isAllFinite()) {
			for (size_t i = 0; i < 3; i++) {
				torque(i) = math::constrain(torque(i) + trim(i), -1.f, 1.f);
			}

		} else {
			_rate_control.resetIntegral();
			torque = trim;
		}

		float thrust = std::isfinite(_rates_sp.thrust_body[0]) ? _rates_sp.thrust_body[0] : 0.f;

		if (_param_fw_bat_scale_en.get() && thrust > 0.1f) {
			battery_status_s battery;

			// The last usable scale is kept between battery messages, so the thrust does not jump
			// in cycles without one.
			if (_battery_status_sub.update(&battery) && battery.connected && battery.scale > 0.f) {
				_battery_scale = battery.scale;
			}

			thrust *= _battery_scale;
		}

		_vehicle_thrust_setpoint.xyz[0] = thrust;

		rate_ctrl_status_s status{};
		_rate_control.getRateControlStatus(status);
		status.timestamp = hrt_absolute_time();
		_rate_ctrl_status_pub.publish(status);

	} else {
		_gain_compression.reset();
		_rate_control.resetIntegral();
	}

	// Counters adverse yaw: with a gain of 0.2, a roll torque of 0.5 adds 0.1 of yaw. It applies
	// to direct manual torque as well as to the rate loop.
	torque(2) = math::constrain(torque(2) + _param_fw_rll_to_yaw_ff.get() * torque(0), -1.f, 1.f);
	torque.copyTo(_vehicle_torque_setpoint.xyz);

	if (_vcontrol_mode.flag_control_rates_enabled || _vcontrol_mode.flag_control_attitude_enabled
	    || _vcontrol_mode.flag_control_manual_enabled) {
		const hrt_abstime now = hrt_absolute_time();
		// The rotation below works on a copy, so the stored torque stays in the forward-flight
		// frame that updateActuatorControlsStatus() compares from cycle to cycle.
		vehicle_torque_setpoint_s torque_sp = _vehicle_torque_setpoint;

		if (tailsitter()) {
			// the multicopter frame
			const Vector3f mc(torque(2), torque(1), -torque(0));
			mc.copyTo(torque_sp.xyz);
		}

		_vehicle_thrust_setpoint.timestamp = now;
		_vehicle_thrust_setpoint.timestamp_sample = angular_velocity.timestamp_sample;
		torque_sp.timestamp = now;
		torque_sp.timestamp_sample = angular_velocity.timestamp_sample;
		_vehicle_torque_setpoint.timestamp = now;
		_vehicle_thrust_setpoint_pub.publish(_vehicle_thrust_setpoint);
		_vehicle_torque_setpoint_pub.publish(torque_sp);
	}

	updateActuatorControlsStatus(dt);

	if (_vcontrol_mode.flag_control_manual_enabled) {
		publish_flaps_and_spoilers();
	}

	// Renewed at the end of a full cycle, so the loop still runs if gyro samples stop waking it.
	ScheduleDelayed(kBackupIntervalUs);
	perf_end(_loop_perf);
}

void FixedwingRateControl::publish_flaps_and_spoilers()
{
	const hrt_abstime now = hrt_absolute_time();
	normalized_unsigned_setpoint_s flaps{};
	flaps.normalized_setpoint = positive_or_zero(manual_source(_manual_control_setpoint, _param_fw_flaps_man.get(), false));
	flaps.timestamp = now;
	_flaps_setpoint_pub.publish(flaps);

	normalized_unsigned_setpoint_s spoilers{};
	spoilers.normalized_setpoint = positive_or_zero(manual_source(_manual_control_setpoint,
				       _param_fw_spoilers_man.get(), true));
	spoilers.timestamp = now;
	_spoilers_setpoint_pub.publish(spoilers);
}

// Measures how busy each axis is: the squared change of torque per cycle, weighted by dt and
// averaged over just over half a second. A torque that moves by 0.1 in each cycle gives 0.01, and
// a steady one gives 0.
void FixedwingRateControl::updateActuatorControlsStatus(float dt)
{
	for (size_t i = 0; i < 3; i++) {
		const float change = _vehicle_torque_setpoint.xyz[i] - _control_prev[i];
		_control_energy[i] += change * change * dt;
		_control_prev[i] = _vehicle_torque_setpoint.xyz[i];
	}

	_energy_integration_time += dt;

	if (_energy_integration_time > 0.5f) {
		actuator_controls_status_s status{};
		status.timestamp = _vehicle_torque_setpoint.timestamp;

		for (size_t i = 0; i < 3; i++) {
			status.control_power[i] = _control_energy[i] / _energy_integration_time;
			_control_energy[i] = 0.f;
		}

		_actuator_controls_status_pub.publish(status);
		_energy_integration_time = 0.f;
	}
}

extern "C" int fw_rate_control_main(int argc, char *argv[])
{
	return ModuleBase::main(FixedwingRateControl::desc, argc, argv);
}
