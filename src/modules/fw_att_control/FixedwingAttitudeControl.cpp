// fw_att_control: the fixed-wing attitude loop on wq:nav_and_controllers.

#include "FixedwingAttitudeControl.hpp"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>

#include <cmath>

using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{

constexpr float kDtMin = 0.002f;
constexpr float kDtMax = 0.04f;
constexpr hrt_abstime kAutotuneTimeoutUs = 1000000;
constexpr hrt_abstime kRunwayTimeoutUs = 1000000;

// the autotuner's states that excite the rate loop: amplitude detection and identification of each
// axis, and the test
bool autotune_exciting(uint8_t state)
{
	switch (state) {
	case autotune_attitude_control_status_s::STATE_ROLL_AMPLITUDE_DETECTION:
	case autotune_attitude_control_status_s::STATE_ROLL:
	case autotune_attitude_control_status_s::STATE_PITCH_AMPLITUDE_DETECTION:
	case autotune_attitude_control_status_s::STATE_PITCH:
	case autotune_attitude_control_status_s::STATE_YAW_AMPLITUDE_DETECTION:
	case autotune_attitude_control_status_s::STATE_YAW:
	case 13:
		return true;

	default:
		return false;
	}
}

// True for a stamp that is set, not in the future and less than age old. Zero counts as never
// published, and the check against now comes before the unsigned subtraction, which would
// otherwise wrap. With an age of 1 s, a stamp 0.4 s old passes and one exactly 1 s old does not.
bool younger_than(hrt_abstime timestamp, hrt_abstime now, hrt_abstime age)
{
	return timestamp != 0 && timestamp <= now && now - timestamp < age;
}

} // namespace

float fw_turn_feedforward_scale(float tilt)
{
	if (tilt <= 1.2217305f) {
		return 1.f;
	}

	if (tilt > 1.3089969f) {
		return 0.f;
	}

	// The line meets both ends: 1 at 1.2217 rad and 0 at 1.3090 rad. At 72.5 degrees (1.2654 rad)
	// it gives 15 - 14.5 = 0.5.
	return 15.000003f - 11.459158f * tilt;
}

// For a VTOL the stick setpoint goes out on the virtual topic, while _att_sp_sub listens to
// vehicle_attitude_setpoint in both cases. Parameters are loaded before parameters_updated(),
// which derives the gains from them.
FixedwingAttitudeControl::FixedwingAttitudeControl(bool vtol) :
	Controller(kav::wq_configurations::nav_and_controllers),
	_attitude_sp_pub(vtol ? ORB_ID(fw_virtual_attitude_setpoint) : ORB_ID(vehicle_attitude_setpoint))
{
	updateParams();
	parameters_updated();
	_attitude_sp_pub.advertise();
	_landing_gear_wheel_pub.advertise();
}

void FixedwingAttitudeControl::parameters_updated()
{
	// The gain is the inverse of the time constant: 0.4 s gives 2.5 rad/s per rad. The 0.01 s
	// floor avoids a division by zero and caps the gain at 100.
	_proportional_gain = Vector3f(1.f / math::max(_param_fw_r_tc.get(), 0.01f),
				      1.f / math::max(_param_fw_p_tc.get(), 0.01f), 1.f);
	_wheel_ctrl.set_k_p(_param_fw_wr_p.get());
	_wheel_ctrl.set_k_i(_param_fw_wr_i.get());
	_wheel_ctrl.set_k_ff(_param_fw_wr_ff.get());
	_wheel_ctrl.set_integrator_max(_param_fw_wr_imax.get());
	_wheel_ctrl.set_max_rate(math::radians(_param_fw_w_rmax.get()));
	_wheel_ctrl.set_time_constant(0.1f);
}

void FixedwingAttitudeControl::vehicle_manual_poll(float yaw)
{
	// The order of these tests matters. The sticks are copied before the climb-rate and attitude
	// flags are looked at, so they stay fresh for control_attitude() and control_wheel() even
	// where no setpoint is made here. The control mode and flight phase are those of the previous
	// pass, as Run() refreshes them after this call.
	if (!_vcontrol_mode.flag_control_manual_enabled || !_in_fw_or_transition_wo_tailsitter_transition
	    || !_manual_control_setpoint_sub.copy(&_manual_control_setpoint)
	    || _vcontrol_mode.flag_control_climb_rate_enabled || !_vcontrol_mode.flag_control_attitude_enabled) {
		return;
	}

	// stabilized: roll and pitch from the sticks, the present heading
	const float pitch_max = math::radians(_param_fw_man_p_max.get());
	const float roll = _manual_control_setpoint.roll * math::radians(_param_fw_man_r_max.get());
	// The clamp covers the sum with the offset: with a 30 degree maximum and a 5 degree offset,
	// full back stick asks for 35 and gets 30.
	const float pitch = math::constrain(-_manual_control_setpoint.pitch * pitch_max
					    + math::radians(_param_fw_psp_off.get()), -pitch_max, pitch_max);
	const Quatf q(Eulerf(roll, pitch, yaw));
	q.copyTo(_att_sp.q_d);
	// Maps the throttle stick from -1..1 to 0..1, so centre gives 0.5.
	_att_sp.thrust_body[0] = (_manual_control_setpoint.throttle + 1.f) * .5f;
	_att_sp.timestamp = hrt_absolute_time();
	_attitude_sp_pub.publish(_att_sp);
}

float FixedwingAttitudeControl::get_airspeed_constrained()
{
	_airspeed_validated_sub.update(&_airspeed_validated);
	float airspeed;

	if (_param_fw_use_airspd.get() && fixed_wing::airspeed_valid(_airspeed_validated, hrt_absolute_time())) {
		airspeed = math::max(_airspeed_validated.calibrated_airspeed_m_s, 0.5f);

	} else {
		airspeed = fixed_wing::airspeed_fallback(_vehicle_status, _param_fw_airspd_trim.get(),
				_param_fw_airspd_stall.get());
	}

	// The stall-speed floor also keeps the turn feed-forward, which divides by this value, from
	// growing large at low readings.
	return math::constrain(airspeed, _param_fw_airspd_stall.get(), _param_fw_airspd_max.get());
}

void FixedwingAttitudeControl::control_attitude(const Quatf &q)
{
	const Vector3f r = _proportional_gain.emult(computeAttitudeError(q, Quatf(_att_sp.q_d)));

	// the coordinated turn: the yaw and pitch rates of a level turn at this bank
	const float airspeed = get_airspeed_constrained();
	// r21 and r22 are the last-row elements of the rotation matrix, sin(roll)cos(pitch) and
	// cos(roll)cos(pitch). For a 30 degree bank with level nose at 15 m/s, r21 is 0.5 and r22
	// 0.866, giving a yaw rate of 0.327 rad/s and a pitch rate of 0.189 rad/s.
	const float r21 = 2.f * (q(0) * q(1) + q(2) * q(3));
	const float r22 = 1.f - 2.f * (q(1) * q(1) + q(2) * q(2));
	// Rounding can push r22 slightly past 1, where acos would return NaN.
	const float tilt = std::acos(math::constrain(r22, -1.f, 1.f));
	const float yaw_ff = 9.80665f * r21 / math::max(airspeed, 0.1f);
	// r22 shrinks as the tilt nears 90 degrees and this quotient grows steeply, which is why scale
	// fades the feed-forward out before then.
	const float pitch_ff = r21 * yaw_ff / r22;
	const float scale = fw_turn_feedforward_scale(tilt);
	const float yaw_rate_max = math::radians(_param_fw_y_rmax.get());

	// Limits apply to the sum of feedback and feed-forward; pitch has separate limits for nose
	// down and nose up.
	Vector3f rates(math::constrain(r(0), -math::radians(_param_fw_r_rmax.get()), math::radians(_param_fw_r_rmax.get())),
		       math::constrain(r(1) + scale * pitch_ff, -math::radians(_param_fw_p_rmax_neg.get()),
				       math::radians(_param_fw_p_rmax_pos.get())),
		       math::constrain(r(2) + scale * yaw_ff, -yaw_rate_max, yaw_rate_max));

	autotune_attitude_control_status_s autotune{};

	if (_autotune_attitude_control_status_sub.copy(&autotune)
	    && younger_than(autotune.timestamp, hrt_absolute_time(), kAutotuneTimeoutUs) && autotune_exciting(autotune.state)) {
		// Added after the limits, so they do not clip the excitation; in manual modes the yaw rate
		// is limited once more below.
		rates += Vector3f(autotune.rate_sp);
	}

	if (_vcontrol_mode.flag_control_manual_enabled) {
		// the yaw stick adds to the turn's yaw rate, within the same limit
		const float stick = math::constrain(math::radians(_param_fw_man_yr_max.get()) * _manual_control_setpoint.yaw,
						    -yaw_rate_max, yaw_rate_max);
		rates(2) = math::constrain(rates(2) + stick, -yaw_rate_max, yaw_rate_max);
	}

	// Turns the rates from the fixed-wing frame into the body's: body x is the fixed-wing z, and
	// body z is the opposite of the fixed-wing x. It comes last because the limits above are meant
	// for the fixed-wing axes.
	if (_vehicle_status.is_vtol_tailsitter) {
		rates = Vector3f(rates(2), rates(1), -rates(0));
	}

	_rates_sp.roll = rates(0);
	_rates_sp.pitch = rates(1);
	_rates_sp.yaw = rates(2);
	_rates_sp.timestamp = hrt_absolute_time();
	_rate_sp_pub.publish(_rates_sp);
}

void FixedwingAttitudeControl::control_wheel(float dt, float yaw)
{
	fixed_wing_runway_control_s runway{};
	_fixed_wing_runway_control_sub.copy(&runway);
	const hrt_abstime now = hrt_absolute_time();
	float u;

	if (_param_fw_w_en.get() && _vcontrol_mode.flag_control_auto_enabled
	    && younger_than(runway.timestamp, now, kRunwayTimeoutUs) && runway.wheel_steering_enabled) {
		vehicle_local_position_s local_pos;

		if (_local_pos_sub.update(&local_pos)) {
			_groundspeed = std::sqrt(local_pos.vx * local_pos.vx + local_pos.vy * local_pos.vy);
		}

		if (!std::isfinite(_steering_wheel_yaw_setpoint)) {
			_steering_wheel_yaw_setpoint = yaw;   // the heading when steering starts is held
		}

		vehicle_angular_velocity_s angular_velocity{};
		_vehicle_rates_sub.copy(&angular_velocity);
		const float stall = _param_fw_airspd_stall.get();
		// Up to stall speed the scaler is 1; with a stall speed of 10 m/s it is 0.5 at 20 m/s.
		const float scaler = _groundspeed > stall ? stall / _groundspeed : 1.f;
		// Sets the rate setpoint that control_bodyrate() tracks on the next line, so it must run
		// first.
		_wheel_ctrl.control_attitude(_steering_wheel_yaw_setpoint, yaw);
		u = _wheel_ctrl.control_bodyrate(dt, angular_velocity.xyz[2], _groundspeed, scaler)
		    + runway.wheel_steering_nudging_rate;

	} else {
		// Without automatic steering the yaw stick drives the wheel directly. Integrator and held
		// heading are dropped, so the next steering phase captures a new heading.
		u = _manual_control_setpoint.yaw;
		_wheel_ctrl.reset_integrator();
		_steering_wheel_yaw_setpoint = NAN;
	}

	_landing_gear_wheel.normalized_wheel_setpoint = std::isfinite(u) ? u : 0.f;
	_landing_gear_wheel.timestamp = now;
	_landing_gear_wheel_pub.publish(_landing_gear_wheel);
}

void FixedwingAttitudeControl::Run()
{
	if (exit_if_asked()) {
		return;
	}

	if (backup_wake_too_early(_att_sub.updated())) {
		return;
	}

	perf_begin(_loop_perf);
	take_parameters();

	vehicle_attitude_s att{};
	float dt;
	Quatf q;

	if (_att_sub.copy(&att)) {
		dt = cycle_dt(att.timestamp_sample, kDtMin, kDtMax);
		q = Quatf(att.q);
		_R = matrix::Dcmf(q);

	} else {
		dt = cycle_dt(hrt_absolute_time(), kDtMin, kDtMax);
		q = Quatf(_R);
	}

	_vehicle_status_sub.update(&_vehicle_status);

	// The timestamp stays zero when no sample was copied. _R then still holds the matrix already
	// turned in an earlier pass, and turning it again would corrupt it.
	if (_vehicle_status.is_vtol_tailsitter && att.timestamp_sample != 0) {
		// the fixed-wing frame: its x is the body's -z, its z the body's x
		matrix::Dcmf R_fw = _R;

		for (int i = 0; i < 3; i++) {
			R_fw(i, 0) = -_R(i, 2);
			R_fw(i, 2) = _R(i, 0);
		}

		_R = R_fw;
		q = Quatf(_R);   // the error is taken in the fixed-wing frame too
	}

	const float yaw = Eulerf::yawOf(_R);
	vehicle_manual_poll(yaw);

	if (_att_sp_sub.update(&_att_sp)) {
		for (int i = 0; i < 3; i++) {
			_rates_sp.thrust_body[i] = _att_sp.thrust_body[i];
		}
	}

	_in_fw_or_transition_wo_tailsitter_transition = fixed_wing::in_fixed_wing_flight(_vehicle_status);
	_vcontrol_mode_sub.update(&_vcontrol_mode);
	vehicle_land_detected_s land_detected;

	if (_vehicle_land_detected_sub.update(&land_detected)) {
		_landed = land_detected.landed;
	}

	if (_vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING && !_vehicle_status.is_vtol) {
		perf_end(_loop_perf);
		return;
	}

	if (_vcontrol_mode.flag_control_rates_enabled) {
		// The flag travels in _rates_sp and goes out when control_attitude() publishes.
		if (_landed || !_in_fw_or_transition_wo_tailsitter_transition) {
			_rates_sp.reset_integral = true;
			_wheel_ctrl.reset_integrator();

		} else {
			_rates_sp.reset_integral = false;
		}

		const Quatf q_sp(_att_sp.q_d);

		if (_vcontrol_mode.flag_control_attitude_enabled && _in_fw_or_transition_wo_tailsitter_transition
		    && q_sp.isAllFinite()) {
			control_attitude(q);
		}
	}

	// Runs even with rate control off, so the wheel still follows the stick then.
	control_wheel(dt, yaw);
	ScheduleDelayed(kBackupIntervalUs);
	perf_end(_loop_perf);
}

extern "C" int fw_att_control_main(int argc, char *argv[])
{
	return ModuleBase::main(FixedwingAttitudeControl::desc, argc, argv);
}
