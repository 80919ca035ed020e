/*
 * Implements the part of VTOL control that does not depend on the airframe. The update functions
 * pick the attitude setpoint for hover, transition or forward flight, keep the clocks, and run the
 * quad-chute checks in transition and forward flight. The checks compare height, attitude and
 * elapsed time with parameters and report a reason to the controller, which is asked to act on it.
 * Inputs and outputs are structs reached through pointers taken from the controller.
 * resetTransitionStates() has to run at the start of a transition, since time and height loss are
 * measured from it.
 */
#include "vtol_type.h"

#include "vtol_att_control_main.h"

#include <mathlib/mathlib.h>
#include <matrix/math.hpp>

#include <cmath>
#include <float.h>

using matrix::Eulerf;
using matrix::Quatf;

// Keeps the addresses the controller hands out and no copies, so later reads and writes go
// straight to those structs, which must outlive this object.
VtolType::VtolType(VtolAttitudeControl *att_controller) :
	ModuleParams(att_controller),
	_attc(att_controller),
	_v_att(att_controller->get_att()),
	_v_att_sp(att_controller->get_att_sp()),
	_mc_virtual_att_sp(att_controller->get_mc_virtual_att_sp()),
	_fw_virtual_att_sp(att_controller->get_fw_virtual_att_sp()),
	_v_control_mode(att_controller->get_control_mode()),
	_vtol_vehicle_status(att_controller->get_vtol_vehicle_status()),
	_vehicle_torque_setpoint_virtual_mc(att_controller->get_torque_setpoint_virtual_mc()),
	_vehicle_torque_setpoint_virtual_fw(att_controller->get_torque_setpoint_virtual_fw()),
	_vehicle_thrust_setpoint_virtual_mc(att_controller->get_thrust_setpoint_virtual_mc()),
	_vehicle_thrust_setpoint_virtual_fw(att_controller->get_thrust_setpoint_virtual_fw()),
	_local_pos(att_controller->get_local_pos()),
	_local_pos_sp(att_controller->get_local_pos_sp()),
	_tecs_status(att_controller->get_tecs_status()),
	_land_detected(att_controller->get_land_detected()),
	_torque_setpoint_0(att_controller->get_torque_setpoint_0()),
	_torque_setpoint_1(att_controller->get_torque_setpoint_1()),
	_thrust_setpoint_0(att_controller->get_thrust_setpoint_0()),
	_thrust_setpoint_1(att_controller->get_thrust_setpoint_1())
{
}

void VtolType::set_all_weights(float w)
{
	_mc_roll_weight = w;
	_mc_pitch_weight = w;
	_mc_yaw_weight = w;
	_mc_throttle_weight = w;
}

bool VtolType::take_transition_setpoint()
{
	const hrt_abstime now = hrt_absolute_time();
	// The second is added to the stamp and not subtracted from now, because unsigned time would
	// wrap for a stamp later than now. A stamp of 0 is stale once the clock has passed 1 s.
	const auto fresh = [now](const vehicle_attitude_setpoint_s & sp) { return now < sp.timestamp + 1000000; };

	if (_v_control_mode->flag_control_climb_rate_enabled) {
		// With climb-rate control both chains must be alive, although just the multicopter
		// setpoint is copied; one stale chain leaves the output setpoint untouched.
		if (!fresh(*_mc_virtual_att_sp) || !fresh(*_fw_virtual_att_sp)) {
			return false;
		}

		*_v_att_sp = *_mc_virtual_att_sp;
		return true;
	}

	if (!fresh(*_fw_virtual_att_sp)) {
		return false;
	}

	*_v_att_sp = *_fw_virtual_att_sp;
	// Forward thrust of 0.6 becomes -0.6 on the downward z axis, which is lift. The copied x
	// thrust stays in place.
	_v_att_sp->thrust_body[2] = -_fw_virtual_att_sp->thrust_body[0];
	return true;
}

bool VtolType::isBackTransitionSpeedLow() const
{
	const float cruise = _param_mpc_xy_cruise.get();

	if (_local_pos->v_xy_valid) {
		const matrix::Vector3f vel_ned(_local_pos->vx, _local_pos->vy, _local_pos->vz);
		// Rotates the earth-frame velocity into the body frame and takes its x part, so flying
		// backward counts as slow.
		return Quatf(_v_att->q).rotateVectorInverse(vel_ned)(0) < cruise;
	}

	const float airspeed = _attc->get_calibrated_airspeed();
	// A NaN airspeed gives false: an unknown speed is not taken for a low one.
	return std::isfinite(airspeed) && airspeed < cruise;
}

void VtolType::reset_actuator_outputs()
{
	const hrt_abstime now = hrt_absolute_time();
	*_torque_setpoint_0 = vehicle_torque_setpoint_s{};
	*_torque_setpoint_1 = vehicle_torque_setpoint_s{};
	*_thrust_setpoint_0 = vehicle_thrust_setpoint_s{};
	*_thrust_setpoint_1 = vehicle_thrust_setpoint_s{};
	_torque_setpoint_0->timestamp = now;
	_torque_setpoint_1->timestamp = now;
	_thrust_setpoint_0->timestamp = now;
	_thrust_setpoint_1->timestamp = now;
	// Sample times are copied after the structs were cleared, which would otherwise wipe them:
	// instance 0 from the multicopter chain, instance 1 from the fixed-wing chain.
	_torque_setpoint_0->timestamp_sample = _vehicle_torque_setpoint_virtual_mc->timestamp_sample;
	_thrust_setpoint_0->timestamp_sample = _vehicle_thrust_setpoint_virtual_mc->timestamp_sample;
	_torque_setpoint_1->timestamp_sample = _vehicle_torque_setpoint_virtual_fw->timestamp_sample;
	_thrust_setpoint_1->timestamp_sample = _vehicle_thrust_setpoint_virtual_fw->timestamp_sample;
}

// A disarmed vehicle counts as well, whatever the land detector says.
bool VtolType::can_transition_on_ground() const
{
	return _attc->get_vehicle_status()->arming_state != vehicle_status_s::ARMING_STATE_ARMED || _land_detected->landed;
}

float VtolType::getFrontTransitionTimeFactor() const
{
	const float rho = _attc->getAirDensity();

	// Checked before the clamp, since NaN is neither below nor above a limit and would pass
	// through into the transition times.
	if (!std::isfinite(rho)) {
		return 1.f;
	}

	// The factor is the density ratio to the power 1.5. At 0.9 it is 1.361 * 1.167 = 1.588; at 0.5
	// the clamp to 0.7 gives 1.75 * 1.323 = 2.315.
	const float ratio = 1.225f / math::constrain(rho, 0.7f, 1.5f);
	return ratio * sqrtf(ratio);
}

float VtolType::getMinimumFrontTransitionTime() const
{
	return getFrontTransitionTimeFactor() * _param_vt_trans_min_tm.get();
}

float VtolType::getFrontTransitionTimeout() const
{
	return getFrontTransitionTimeFactor() * _param_vt_trans_timeout.get();
}

// Time that stands in for airspeed when there is none: 6 s at a density of 0.9 becomes 6 * 1.588 =
// 9.53 s.
float VtolType::getOpenLoopFrontTransitionTime() const
{
	return getFrontTransitionTimeFactor() * _param_vt_f_tr_ol_tm.get();
}

float VtolType::getTransitionAirspeed() const
{
	const float base = _param_weight_base.get();
	const float gross = _param_weight_gross.get();
	float w = 1.f;

	// Zero, negative or NaN weights fail these comparisons and leave the factor at 1, and the
	// division by zero is avoided.
	if (base > FLT_EPSILON && gross > FLT_EPSILON) {
		w = math::constrain(gross / base, 0.5f, 2.f);
	}

	// Airspeed grows with the square root of weight: 12 over 10 turns 10 m/s into 10.95 m/s, while
	// 30 over 10 is held at a ratio of 2 and gives 14.14 m/s.
	return _param_vt_arsp_trans.get() * sqrtf(w);
}

bool VtolType::isFrontTransitionCompletedBase() const
{
	const float airspeed = _attc->get_calibrated_airspeed();

	if (std::isfinite(airspeed)) {
		// Enough airspeed alone does not end the transition; the minimum time must have passed
		// too.
		return _time_since_trans_start > getMinimumFrontTransitionTime() && airspeed >= getTransitionAirspeed();
	}

	return _time_since_trans_start > getOpenLoopFrontTransitionTime();
}

bool VtolType::isFrontTransitionCompleted() const
{
	// On the ground or disarmed the transition completes at once, without waiting for time or
	// airspeed.
	return isFrontTransitionCompletedBase() || can_transition_on_ground();
}

bool VtolType::isFrontTransitionTimeout() const
{
	if (_common_vtol_mode != mode::TRANSITION_TO_FW) {
		return false;
	}

	const float airspeed = _attc->get_calibrated_airspeed();

	// Gives up early when the open-loop time is over and the airspeed is still below the blend
	// airspeed. An airspeed between blend and transition airspeed, or none at all, waits for the
	// full timeout.
	if (std::isfinite(airspeed) && _time_since_trans_start > getOpenLoopFrontTransitionTime()
	    && airspeed < _param_vt_arsp_blend.get()) {
		return true;
	}

	return _time_since_trans_start > getFrontTransitionTimeout();
}

void VtolType::resetTransitionStates()
{
	_transition_start_timestamp = hrt_absolute_time();
	_time_since_trans_start = 0.f;
	// Reference for isFrontTransitionAltitudeLoss(); z points down, so a larger z later means lost
	// height.
	_local_position_z_start_of_transition = _local_pos->z;
}

void VtolType::update_mc_state()
{
	*_v_att_sp = *_mc_virtual_att_sp;
	set_all_weights(1.f);
}

void VtolType::update_transition_state()
{
	const hrt_abstime now = hrt_absolute_time();
	// Kept between 0.1 ms and 20 ms, so the first call, with _last_loop_ts still 0, or a long
	// pause yields a step of 0.02 s and not a jump.
	_transition_dt = math::constrain(float(now - _last_loop_ts) * 1e-6f, 0.0001f, 0.02f);
	_last_loop_ts = now;
	// Moves along during the transition, so the throttle blend of forward flight starts from the
	// last transition update.
	_throttle_blend_start_ts = now;
	_time_since_trans_start = float(now - _transition_start_timestamp) * 1e-6f;
	// Follows the update of the elapsed time, which the timeout check reads.
	check_quadchute_condition();
	_last_thr_in_mc = _vehicle_thrust_setpoint_virtual_mc->xyz[2];
}

void VtolType::update_fw_state()
{
	_last_thr_in_fw_mode = _vehicle_thrust_setpoint_virtual_fw->xyz[0];
	*_v_att_sp = *_fw_virtual_att_sp;
	// The multicopter attitude weights drop to zero; _mc_throttle_weight keeps its value here.
	_mc_roll_weight = 0.f;
	_mc_pitch_weight = 0.f;
	_mc_yaw_weight = 0.f;

	const hrt_abstime now = hrt_absolute_time();

	// TECS counts as running once its status is not older than the end of the transition; the
	// moment this is first seen is kept for the next test.
	if (_tecs_status->timestamp < _trans_finished_ts) {
		_tecs_running = false;

	} else if (!_tecs_running) {
		_tecs_running = true;
		_tecs_running_ts = now;
	}

	// The fixed-wing setpoint has to be newer than that moment, so one computed without TECS is
	// not used. On the call that sets it to now the setpoint is not newer yet, so the wait lasts
	// at least until a later call.
	const bool tecs_in_charge = _tecs_running && _fw_virtual_att_sp->timestamp > _tecs_running_ts;

	if (!tecs_in_charge && _v_control_mode->flag_control_altitude_enabled) {
		waiting_on_tecs();
		// Pushes the blend start ahead during the wait, so the fade begins at the hand-over.
		// Without altitude control there is no wait.
		_throttle_blend_start_ts = now;
		check_quadchute_condition();
		return;
	}

	if (_throttle_blend_start_ts != 0) {
		const float s = float(now - _throttle_blend_start_ts) * 1e-6f;

		if (s >= 1.f) {
			_throttle_blend_start_ts = 0;

		} else {
			// Passes the seconds since the blend start as a scale below 1; once it reaches 1 the
			// start is set to 0, which ends the blend.
			blendThrottleAfterFrontTransition(s);
		}
	}

	check_quadchute_condition();
}

void VtolType::handleEkfResets()
{
	if (_local_pos->z_reset_counter != _altitude_reset_counter) {
		// z points down and the reference altitude up, so a shift of +25 moves a start of -50 to
		// -25 and lowers a reference of 420 to 395.
		_local_position_z_start_of_transition += _local_pos->delta_z;

		if (std::isfinite(_quadchute_ref_alt)) {
			_quadchute_ref_alt -= _local_pos->delta_z;
		}

		_altitude_reset_counter = _local_pos->z_reset_counter;
	}
}

float VtolType::height_above_ground() const
{
	if (_local_pos->dist_bottom_valid) {
		return _local_pos->dist_bottom;
	}

	const float home_z = _attc->get_home_position_z();
	// With home at z = -5 and the vehicle at -20 the height is 15 m; without a home it is 20 m
	// above the local origin.
	return std::isfinite(home_z) ? home_z - _local_pos->z : -_local_pos->z;
}

void VtolType::handleSpecialExternalCommandQuadchute()
{
	// The flag blocks the call right after one that fired, and that blocked call clears it, so a
	// later request can fire again.
	if (_attc->get_transition_command() == vtol_vehicle_status_s::VEHICLE_VTOL_STATE_MC
	    && _attc->get_immediate_transition() && !_quadchute_command_treated) {
		_attc->quadchute(QuadchuteReason::ExternalCommand);
		_quadchute_command_treated = true;
		_attc->reset_immediate_transition();

	} else {
		_quadchute_command_treated = false;
	}
}

bool VtolType::isQuadchuteEnabled() const
{
	const bool armed = _attc->get_vehicle_status()->arming_state == vehicle_status_s::ARMING_STATE_ARMED;
	const int32_t hmax = _param_vt_fw_qc_hmax.get();
	// A limit of 0 or less means no limit. With 100 set, a vehicle at 150 m gets no quad-chute
	// from the automatic checks.
	const bool above_max = hmax > 0 && height_above_ground() > float(hmax);
	return armed && !_land_detected->landed && !above_max;
}

bool VtolType::isMinAltBreached() const
{
	// the height above ground that gates the quad-chute, not the local frame's origin
	return _param_vt_fw_min_alt.get() > FLT_EPSILON && height_above_ground() < _param_vt_fw_min_alt.get();
}

// Compares the altitude with the highest one reached while below the TECS reference. The
// remembered altitude is state, so the result depends on earlier calls.
bool VtolType::isUncommandedDescent()
{
	const hrt_abstime now = hrt_absolute_time();
	const float h = _local_pos->ref_alt - _local_pos->z;
	const float reference = _tecs_status->altitude_reference;

	if (_param_vt_qc_alt_loss.get() > FLT_EPSILON && _local_pos->z_valid && _local_pos->z_global
	    && _v_control_mode->flag_control_altitude_enabled && std::isfinite(reference) && reference > h
	    && now < _tecs_status->timestamp + 1000000) {

		if (!std::isfinite(_quadchute_ref_alt)) {
			_quadchute_ref_alt = h;
		}

		// Follows the vehicle up but never down, and stays at or below the reference. From 420 m
		// with a reference of 430, a sink to 414 m leaves 420 - 414 = 6 m, beyond a limit of 5.
		_quadchute_ref_alt = math::min(reference, math::max(h, _quadchute_ref_alt));
		return _quadchute_ref_alt - h > _param_vt_qc_alt_loss.get();
	}

	// Once the vehicle reaches its reference or a condition fails, the memory is dropped and the
	// next descent is measured afresh.
	_quadchute_ref_alt = NAN;
	return false;
}

bool VtolType::isFrontTransitionAltitudeLoss() const
{
	// The loss still counts for 5 s after the transition ended; a finish time of 0 means that none
	// has ended.
	const bool in_or_after_transition = _common_vtol_mode == mode::TRANSITION_TO_FW
					    || (_trans_finished_ts != 0 && hrt_absolute_time() < _trans_finished_ts + 5000000);

	return _param_vt_qc_t_alt_loss.get() > FLT_EPSILON && _local_pos->z_valid
	       && _v_control_mode->flag_control_altitude_enabled && in_or_after_transition
	       && _local_pos->z - _local_position_z_start_of_transition > _param_vt_qc_t_alt_loss.get();
}

bool VtolType::isPitchExceeded() const
{
	const Eulerf euler(Quatf(_v_att->q));
	// The sign is ignored, so nose up and nose down count alike; a limit of 0 turns the check off.
	return _param_vt_fw_qc_p.get() > 0 && fabsf(euler.theta()) > math::radians(float(_param_vt_fw_qc_p.get()));
}

bool VtolType::isRollExceeded() const
{
	const Eulerf euler(Quatf(_v_att->q));
	return _param_vt_fw_qc_r.get() > 0 && fabsf(euler.phi()) > math::radians(float(_param_vt_fw_qc_r.get()));
}

// The order decides which reason is reported when several hold. A minimum-altitude breach also
// skips the descent check, so its memory is not updated on that call.
QuadchuteReason VtolType::getQuadchuteReason()
{
	if (isMinAltBreached()) {
		return QuadchuteReason::MinimumAltBreached;
	}

	if (isUncommandedDescent()) {
		return QuadchuteReason::UncommandedDescent;
	}

	if (isFrontTransitionAltitudeLoss()) {
		return QuadchuteReason::TransitionAltitudeLoss;
	}

	if (isPitchExceeded()) {
		return QuadchuteReason::MaximumPitchExceeded;
	}

	if (isRollExceeded()) {
		return QuadchuteReason::MaximumRollExceeded;
	}

	if (isFrontTransitionTimeout()) {
		return QuadchuteReason::TransitionTimeout;
	}

	return QuadchuteReason::None;
}

void VtolType::check_quadchute_condition()
{
	// Runs before the gate, so an external command still works above the height limit.
	handleSpecialExternalCommandQuadchute();

	if (!isQuadchuteEnabled()) {
		return;
	}

	const QuadchuteReason reason = getQuadchuteReason();

	if (reason != QuadchuteReason::None) {
		_attc->quadchute(reason);
	}
}
