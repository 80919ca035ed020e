// mc_pos_control: the multicopter position loop on wq:nav_and_controllers.

#include "MulticopterPositionControl.hpp"

#include <controller_module.hpp>
#include <kav_platform_common/events.h>
#include <kav_platform_common/mavlink_log.h>
#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>
#include <new>

using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

// event ids of the parameter corrections
constexpr uint32_t kEventTiltSet = 0x01de7e4d;          // mc_pos_ctrl_tilt_set
constexpr uint32_t kEventLandTiltSet = 0x013c1d79;      // mc_pos_ctrl_land_tilt_set
constexpr uint32_t kEventCruiseSet = 0x01f2c2d9;        // mc_pos_ctrl_cruise_set
constexpr uint32_t kEventManVelSet = 0x01d7f608;        // mc_pos_ctrl_man_vel_set
constexpr uint32_t kEventManVelBackSet = 0x0184d80c;    // mc_pos_ctrl_man_vel_back_set
constexpr uint32_t kEventManVelSideSet = 0x014d4c3c;    // mc_pos_ctrl_man_vel_side_set
constexpr uint32_t kEventUpVelSet = 0x0158bacf;         // mc_pos_ctrl_up_vel_set
constexpr uint32_t kEventDownVelSet = 0x01d6dab6;       // mc_pos_ctrl_down_vel_set
constexpr uint32_t kEventHoverThrustSet = 0x0139ad47;   // mc_pos_ctrl_hover_thrust_set

// Times are in microseconds: the last setpoint the controller accepted may stand in for a bad one
// until it is 200 ms old, and the current one counts as usable for 1 s.
constexpr hrt_abstime kLastValidSetpointAge = 200000;
constexpr hrt_abstime kSetpointTimeout = 1000000;

float lerp(float a, float b, float h) { return a * (1.f - h) + b * h; }

// NAN is let through because it marks a field that is not commanded, while an infinity in
// position, velocity, acceleration or yaw makes the whole setpoint unusable in runController.
bool anyInfinite(const trajectory_setpoint_s &sp)
{
	const float *fields[] = {sp.position, sp.velocity, sp.acceleration};

	for (const float *f : fields) {
		for (int i = 0; i < 3; i++) {
			if (std::isinf(f[i])) { return true; }
		}
	}

	return std::isinf(sp.yaw) || std::isinf(sp.yawspeed);
}

} // namespace

ModuleBase::Descriptor MulticopterPositionControl::desc{MulticopterPositionControl::task_spawn,
		MulticopterPositionControl::custom_command, MulticopterPositionControl::print_usage};

MulticopterPositionControl::MulticopterPositionControl(bool vtol) :
	ModuleParams(nullptr),
	ScheduledWorkItem(MODULE_NAME, kav::wq_configurations::nav_and_controllers),
	_takeoff_status_pub(ORB_ID(takeoff_status)),
	_vehicle_attitude_setpoint_pub(vtol ? ORB_ID(mc_virtual_attitude_setpoint) : ORB_ID(vehicle_attitude_setpoint)),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle time"))
{
	_vehicle_constraints.speed_up = NAN;
	_vehicle_constraints.speed_down = NAN;
	// Until the first land detector message the vehicle counts as landed, so the takeoff logic
	// starts from the ground.
	_vehicle_land_detected.landed = true;
	_vehicle_land_detected.maybe_landed = true;
	_vehicle_land_detected.ground_contact = true;

	// Seeds the mean interval before parameters_update(true) runs configureFilters, which divides
	// by it: 0.01 s gives a filter rate of 100 Hz.
	_sample_interval_s.update(0.01f);
	parameters_update(true);
	// In rad/s, as the target in runController is in radians: a change from 12 to 45 degrees is
	// 0.576 rad and takes about 2.9 s.
	_tilt_limit_slew_rate.setSlewRate(.2f);
	_takeoff_status_pub.advertise();
}

MulticopterPositionControl::~MulticopterPositionControl()
{
	perf_free(_cycle_perf);
}

bool MulticopterPositionControl::init()
{
	if (!_local_pos_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	_time_stamp_last_loop = hrt_absolute_time();
	ScheduleNow();
	return true;
}

void MulticopterPositionControl::request_stop()
{
	ModuleBase::request_stop();
	// Run does the teardown, so it is scheduled at once instead of waiting for the next sample or
	// the watchdog.
	ScheduleNow();
}

// Called from parameters_update, so the coefficients fit the mean sample interval at that moment.
// The notch needs both a frequency and a bandwidth above zero; a low-pass without a cutoff gets
// alpha 1, where the output equals the input.
void MulticopterPositionControl::configureFilters()
{
	const float fs = 1.f / _sample_interval_s.mean();

	if (_param_mpc_vel_nf_frq.get() > 0.f && _param_mpc_vel_nf_bw.get() > 0.f) {
		_vel_xy_notch_filter.setParameters(fs, _param_mpc_vel_nf_frq.get(), _param_mpc_vel_nf_bw.get());
		_vel_z_notch_filter.setParameters(fs, _param_mpc_vel_nf_frq.get(), _param_mpc_vel_nf_bw.get());

	} else {
		_vel_xy_notch_filter.disable();
		_vel_z_notch_filter.disable();
	}

	if (_param_mpc_vel_lp.get() > 0.f) {
		_vel_xy_lp_filter.setCutoffFreq(fs, _param_mpc_vel_lp.get());
		_vel_z_lp_filter.setCutoffFreq(fs, _param_mpc_vel_lp.get());

	} else {
		_vel_xy_lp_filter.setAlpha(1.f);
		_vel_z_lp_filter.setAlpha(1.f);
	}

	if (_param_mpc_veld_lp.get() > 0.f) {
		_vel_deriv_xy_lp_filter.setCutoffFreq(fs, _param_mpc_veld_lp.get());
		_vel_deriv_z_lp_filter.setCutoffFreq(fs, _param_mpc_veld_lp.get());

	} else {
		_vel_deriv_xy_lp_filter.setAlpha(1.f);
		_vel_deriv_z_lp_filter.setAlpha(1.f);
	}
}

// Changes a parameter in memory and in storage, then reports it as a MAVLink message, a console
// warning and an event carrying the new value. Callers test the range first, so a value already
// within its limits causes no message.
template<typename P>
void MulticopterPositionControl::correctParameter(P &param, float value, const char *text, uint32_t event_id,
		const char *event_text)
{
	param.set(value);
	param.commit();
	mavlink_log_critical(&_mavlink_log_pub, "%s\t", text);
	KAV_WARN("%s", text);
	events::send(event_id, {events::LogLevel::Warning, events::LogLevelInternal::Warning}, event_text, value);
}

// The order matters: group parameters are first expanded into the single ones, these are then
// checked against each other, and only afterwards do the goto and takeoff code get them. A check
// moved ahead of the expansion would compare values about to be replaced.
void MulticopterPositionControl::parameters_update(bool force)
{
	if (_parameter_update_sub.updated() || force) {
		parameter_update_s param_update;
		_parameter_update_sub.copy(&param_update);
		updateParams();
		configureFilters();

		bool written = false;

		// Squaring makes the low end finer: a setting of 0.5 gives h = 0.25 and a horizontal
		// acceleration of 1 * 0.75 + 15 * 0.25 = 4.5 m/s^2. A negative setting leaves the single
		// parameters alone.
		if (_param_sys_vehicle_resp.get() >= 0.f) {
			const float h = _param_sys_vehicle_resp.get() * _param_sys_vehicle_resp.get();
			written |= _param_mpc_acc_hor.commit_no_notification(lerp(1.f, 15.f, h));
			written |= _param_mpc_acc_hor_max.commit_no_notification(lerp(2.f, 15.f, h));
			written |= _param_mpc_man_y_max.commit_no_notification(lerp(80.f, 450.f, h));
			// The time constant falls to zero at h = 0.6: h = 0.25 gives 0.5 * (1 - 0.4167) =
			// 0.29. Beyond 0.6 the interpolation would turn negative, hence the fixed zero.
			written |= _param_mpc_man_y_tau.commit_no_notification(h <= .6f ? lerp(.5f, 0.f, h / .6f) : 0.f);
			// Flat at 45 degrees up to h = 0.5, then rising to 70 at h = 1, so h = 0.64 gives 45 +
			// 25 * 0.28 = 52. The 89 cap matters only for settings above 1: 1.2 would reach 92.
			written |= _param_mpc_tiltmax_air.commit_no_notification(
					   h < .5f ? 45.f : math::min(lerp(45.f, 70.f, (h - .5f) * 2.f), 89.f));
			written |= _param_mpc_acc_down_max.commit_no_notification(lerp(.8f, 15.f, h));
			written |= _param_mpc_acc_up_max.commit_no_notification(lerp(1.f, 15.f, h));
			written |= _param_mpc_jerk_max.commit_no_notification(lerp(2.f, 50.f, h));
			written |= _param_mpc_jerk_auto.commit_no_notification(lerp(1.f, 25.f, h));
		}

		const float xy_vel_all = _param_mpc_xy_vel_all.get();

		if (xy_vel_all >= 0.f) {
			written |= _param_mpc_vel_manual.commit_no_notification(xy_vel_all);
			written |= _param_mpc_vel_man_back.commit_no_notification(-1.f);
			written |= _param_mpc_vel_man_side.commit_no_notification(-1.f);
			written |= _param_mpc_xy_cruise.commit_no_notification(xy_vel_all);
			written |= _param_mpc_xy_vel_max.commit_no_notification(xy_vel_all);
		}

		const float z_vel_all = _param_mpc_z_vel_all.get();

		// One value sets all vertical speeds, with descent slower than climb: 4 m/s gives 4 up, 3
		// down, 2.4 for takeoff and 2 for landing.
		if (z_vel_all >= 0.f) {
			written |= _param_mpc_z_v_auto_up.commit_no_notification(z_vel_all);
			written |= _param_mpc_z_vel_max_up.commit_no_notification(z_vel_all);
			written |= _param_mpc_z_v_auto_dn.commit_no_notification(z_vel_all * .75f);
			written |= _param_mpc_z_vel_max_dn.commit_no_notification(z_vel_all * .75f);
			written |= _param_mpc_tko_speed.commit_no_notification(z_vel_all * .6f);
			written |= _param_mpc_land_speed.commit_no_notification(z_vel_all * .5f);
		}

		if (written) {
			param_notify_changes();
		}

		if (_param_mpc_tiltmax_air.get() > MAX_SAFE_TILT_DEG) {
			correctParameter(_param_mpc_tiltmax_air, MAX_SAFE_TILT_DEG, "Tilt constrained to safe value",
					 kEventTiltSet, "Maximum tilt limit has been constrained to a safe value");
		}

		if (_param_mpc_tiltmax_lnd.get() > _param_mpc_tiltmax_air.get()) {
			correctParameter(_param_mpc_tiltmax_lnd, _param_mpc_tiltmax_air.get(),
					 "Land tilt has been constrained by max tilt", kEventLandTiltSet,
					 "Land tilt limit has been constrained by maximum tilt");
		}

		_control.setPositionGains(Vector3f(_param_mpc_xy_p.get(), _param_mpc_xy_p.get(), _param_mpc_z_p.get()));
		_control.setVelocityGains(
			Vector3f(_param_mpc_xy_vel_p_acc.get(), _param_mpc_xy_vel_p_acc.get(), _param_mpc_z_vel_p_acc.get()),
			Vector3f(_param_mpc_xy_vel_i_acc.get(), _param_mpc_xy_vel_i_acc.get(), _param_mpc_z_vel_i_acc.get()),
			Vector3f(_param_mpc_xy_vel_d_acc.get(), _param_mpc_xy_vel_d_acc.get(), _param_mpc_z_vel_d_acc.get()));
		_control.setHorizontalThrustMargin(_param_mpc_thr_xy_marg.get());
		_control.decoupleHorizontalAndVecticalAcceleration(_param_mpc_acc_decouple.get());

		if (_param_mpc_xy_cruise.get() > _param_mpc_xy_vel_max.get()) {
			correctParameter(_param_mpc_xy_cruise, _param_mpc_xy_vel_max.get(),
					 "Cruise speed has been constrained by max speed", kEventCruiseSet,
					 "Cruise speed has been constrained by maximum speed");
		}

		// Comes before the backward and sideways checks, which use the corrected forward speed:
		// with a maximum of 10, manual 12 and backward 11, both end at 10.
		if (_param_mpc_vel_manual.get() > _param_mpc_xy_vel_max.get()) {
			correctParameter(_param_mpc_vel_manual, _param_mpc_xy_vel_max.get(),
					 "Manual speed has been constrained by max speed", kEventManVelSet,
					 "Manual speed has been constrained by maximum speed");
		}

		if (_param_mpc_vel_man_back.get() > _param_mpc_vel_manual.get()) {
			correctParameter(_param_mpc_vel_man_back, _param_mpc_vel_manual.get(),
					 "Manual backward speed has been constrained by forward speed", kEventManVelBackSet,
					 "Manual backward speed has been constrained by forward speed");
		}

		if (_param_mpc_vel_man_side.get() > _param_mpc_vel_manual.get()) {
			correctParameter(_param_mpc_vel_man_side, _param_mpc_vel_manual.get(),
					 "Manual sideways speed has been constrained by forward speed", kEventManVelSideSet,
					 "Manual sideways speed has been constrained by forward speed");
		}

		if (_param_mpc_z_v_auto_up.get() > _param_mpc_z_vel_max_up.get()) {
			correctParameter(_param_mpc_z_v_auto_up, _param_mpc_z_vel_max_up.get(),
					 "Ascent speed has been constrained by max speed", kEventUpVelSet,
					 "Ascent speed has been constrained by max speed");
		}

		if (_param_mpc_z_v_auto_dn.get() > _param_mpc_z_vel_max_dn.get()) {
			correctParameter(_param_mpc_z_v_auto_dn, _param_mpc_z_vel_max_dn.get(),
					 "Descent speed has been constrained by max speed", kEventDownVelSet,
					 "Descent speed has been constrained by max speed");
		}

		if (_param_mpc_thr_hover.get() > _param_mpc_thr_max.get() || _param_mpc_thr_hover.get() < _param_mpc_thr_min.get()) {
			correctParameter(_param_mpc_thr_hover,
					 math::constrain(_param_mpc_thr_hover.get(), _param_mpc_thr_min.get(), _param_mpc_thr_max.get()),
					 "Hover thrust has been constrained by min/max", kEventHoverThrustSet,
					 "Hover thrust has been constrained by min/max thrust");
		}

		// after the corrections, so that goto flies with the corrected speeds
		updateGotoParams();

		// Only the first pass takes the hover thrust from the parameter; a parameter change in
		// flight would otherwise overwrite the value received from the hover thrust estimate.
		if (!_hover_thrust_initialized) {
			_control.setHoverThrust(math::constrain(_param_mpc_thr_hover.get(), PositionControl::HOVER_THRUST_MIN,
								PositionControl::HOVER_THRUST_MAX));
			_hover_thrust_initialized = true;
		}

		// in memory only
		_param_mpc_tko_speed.set(math::min(_param_mpc_tko_speed.get(), _param_mpc_z_vel_max_up.get()));
		_param_mpc_land_speed.set(math::min(_param_mpc_land_speed.get(), _param_mpc_z_vel_max_dn.get()));

		_takeoff.setSpoolupTime(_param_com_spoolup_time.get());
		_takeoff.setTakeoffRampTime(_param_mpc_tko_ramp_t.get());
		_takeoff.generateInitialRampValue(_param_mpc_z_vel_p_acc.get());
	}
}

void MulticopterPositionControl::updateGotoParams()
{
	GotoControl::Params p;
	p.acc_hor = _param_mpc_acc_hor.get();
	p.acc_down_max = _param_mpc_acc_down_max.get();
	p.acc_up_max = _param_mpc_acc_up_max.get();
	p.jerk = _param_mpc_jerk_auto.get();
	p.xy_cruise = _param_mpc_xy_cruise.get();
	p.xy_err_max = _param_mpc_xy_err_max.get();
	p.xy_vel_max = _param_mpc_xy_vel_max.get();
	// The yaw parameters are in degrees while GotoControl works in radians: 60 deg/s becomes 1.047
	// rad/s.
	p.yawrauto_max = math::radians(_param_mpc_yawrauto_max.get());
	p.yawrauto_acc = math::radians(_param_mpc_yawrauto_acc.get());
	p.z_v_auto_dn = _param_mpc_z_v_auto_dn.get();
	p.z_v_auto_up = _param_mpc_z_v_auto_up.get();
	_goto_control.setParams(p);
}

// Unavailable axes are returned as NAN, which the goto and failsafe code test for; x and y drop
// out together. Acceleration is derived from the filtered velocity, so this has to run once per
// sample with that sample's dt.
PositionControlStates MulticopterPositionControl::set_vehicle_states(const vehicle_local_position_s &local_pos,
		const float dt)
{
	PositionControlStates states;
	const Vector2f position_xy(local_pos.x, local_pos.y);

	if (local_pos.xy_valid && position_xy.isAllFinite()) {
		states.position(0) = position_xy(0);
		states.position(1) = position_xy(1);

	} else {
		states.position(0) = states.position(1) = NAN;
	}

	states.position(2) = (std::isfinite(local_pos.z) && local_pos.z_valid) ? local_pos.z : NAN;

	const Vector2f velocity_xy(local_pos.vx, local_pos.vy);

	if (local_pos.v_xy_valid && velocity_xy.isAllFinite()) {
		if (_vel_xy_notch_reset) {
			_vel_xy_notch_filter.reset(velocity_xy);
			_vel_xy_notch_reset = false;
		}

		// The old filter state has to be read before update overwrites it: going from 1.00 to 1.02
		// m/s in 0.01 s gives 2 m/s^2 ahead of the derivative low-pass.
		const Vector2f previous = _vel_xy_lp_filter.getState();
		const Vector2f velocity = _vel_xy_lp_filter.update(_vel_xy_notch_filter.apply(velocity_xy));
		const Vector2f accel = _vel_deriv_xy_lp_filter.update((velocity - previous) / dt);
		states.velocity(0) = velocity(0);
		states.velocity(1) = velocity(1);
		states.acceleration(0) = accel(0);
		states.acceleration(1) = accel(1);

	} else {
		states.velocity(0) = states.velocity(1) = NAN;
		states.acceleration(0) = states.acceleration(1) = NAN;
		_vel_xy_lp_filter.reset(Vector2f());
		_vel_deriv_xy_lp_filter.reset(Vector2f());
		_vel_xy_notch_reset = true;
	}

	if (local_pos.v_z_valid && std::isfinite(local_pos.vz)) {
		if (_vel_z_notch_reset) {
			_vel_z_notch_filter.reset(local_pos.vz);
			_vel_z_notch_reset = false;
		}

		const float previous = _vel_z_lp_filter.getState();
		states.velocity(2) = _vel_z_lp_filter.update(_vel_z_notch_filter.apply(local_pos.vz));
		states.acceleration(2) = _vel_deriv_z_lp_filter.update((states.velocity(2) - previous) / dt);

	} else {
		states.velocity(2) = states.acceleration(2) = NAN;
		_vel_z_lp_filter.reset(0.f);
		_vel_deriv_z_lp_filter.reset(0.f);
		_vel_z_notch_reset = true;
	}

	states.yaw = local_pos.heading;
	return states;
}

// Moves a setpoint along when the estimator shifts its position, velocity or heading, so the
// vehicle does not chase a jump that happened only in the estimate. Fields that are NAN stay NAN
// when a delta is added.
void MulticopterPositionControl::adjustSetpointForEKFResets(const vehicle_local_position_s &local_pos,
		trajectory_setpoint_s &setpoint)
{
	// A setpoint stamped after this position message is taken to be based on the new estimate
	// already and must not be shifted again; a zero timestamp means there is none yet.
	if (setpoint.timestamp != 0 && setpoint.timestamp < local_pos.timestamp) {
		if (local_pos.vxy_reset_counter != _vxy_reset_counter) {
			setpoint.velocity[0] += local_pos.delta_vxy[0];
			setpoint.velocity[1] += local_pos.delta_vxy[1];
		}

		if (local_pos.vz_reset_counter != _vz_reset_counter) {
			setpoint.velocity[2] += local_pos.delta_vz;
		}

		if (local_pos.xy_reset_counter != _xy_reset_counter) {
			setpoint.position[0] += local_pos.delta_xy[0];
			setpoint.position[1] += local_pos.delta_xy[1];
		}

		if (local_pos.z_reset_counter != _z_reset_counter) {
			setpoint.position[2] += local_pos.delta_z;
		}

		if (local_pos.heading_reset_counter != _heading_reset_counter) {
			setpoint.yaw = matrix::wrap_pi(setpoint.yaw + local_pos.delta_heading);
		}
	}

	if (local_pos.vxy_reset_counter != _vxy_reset_counter) {
		_vel_xy_lp_filter.reset(_vel_xy_lp_filter.getState() + Vector2f(local_pos.delta_vxy));
		_vel_xy_notch_reset = true;
	}

	if (local_pos.vz_reset_counter != _vz_reset_counter) {
		_vel_z_lp_filter.reset(_vel_z_lp_filter.getState() + local_pos.delta_vz);
		_vel_z_notch_reset = true;
	}

	_vxy_reset_counter = local_pos.vxy_reset_counter;
	_vz_reset_counter = local_pos.vz_reset_counter;
	_xy_reset_counter = local_pos.xy_reset_counter;
	_z_reset_counter = local_pos.z_reset_counter;
	_heading_reset_counter = local_pos.heading_reset_counter;
}

// Picks the mildest action the remaining estimates allow: stand still if all velocities are known,
// descend at landing speed if the horizontal one is missing, and sink by acceleration alone if the
// vertical one is missing. The warn flag affects only the messages, which come at most every 2 s.
trajectory_setpoint_s MulticopterPositionControl::generateFailsafeSetpoint(const hrt_abstime now,
		const PositionControlStates &states, bool warn)
{
	if (warn) {
		if (_last_warn == 0 || now - _last_warn > 2000000) {   // the first warning also right after boot
			KAV_WARN("invalid setpoints");
			_last_warn = now;

		} else {
			warn = false;
		}
	}

	trajectory_setpoint_s failsafe_setpoint = PositionControl::empty_trajectory_setpoint;
	failsafe_setpoint.timestamp = now;

	if (std::isfinite(states.velocity(0)) && std::isfinite(states.velocity(1))) {
		failsafe_setpoint.velocity[0] = failsafe_setpoint.velocity[1] = 0.f;

		if (warn) { KAV_WARN("Failsafe: stop and wait"); }

	} else {
		failsafe_setpoint.acceleration[0] = failsafe_setpoint.acceleration[1] = 0.f;
		failsafe_setpoint.velocity[2] = _param_mpc_land_speed.get();

		if (warn) { KAV_WARN("Failsafe: blind land"); }
	}

	if (std::isfinite(states.velocity(2))) {
		if (!std::isfinite(failsafe_setpoint.velocity[2])) {
			failsafe_setpoint.velocity[2] = 0.f;   // hold height
		}

	} else {
		// Replaces a landing speed set above, since a velocity cannot be tracked without an
		// estimate of it; 0.3 m/s^2 downwards means slightly less thrust than hovering.
		failsafe_setpoint.velocity[2] = NAN;
		failsafe_setpoint.acceleration[2] = .3f;   // sink

		if (warn) { KAV_WARN("Failsafe: blind descent"); }
	}

	return failsafe_setpoint;
}

// Runs on new local positions and otherwise 100 ms after the last run, so stop requests and
// parameter updates are served even without position data. A cycle leads from the states through
// goto, the setpoint and estimator resets to runController.
void MulticopterPositionControl::Run()
{
	if (should_exit()) {
		ScheduleClear();
		_local_pos_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	ScheduleDelayed(100000);   // watchdog
	parameters_update(false);
	perf_begin(_cycle_perf);

	vehicle_local_position_s local_pos;

	if (_local_pos_sub.update(&local_pos)) {
		// Timestamps are in microseconds. The clamp bounds the time step for the derivatives and
		// the controller: a 60 ms gap counts as 0.04 s, and a repeated sample time gives 0.002 s
		// instead of a division by zero.
		const float dt = math::constrain(float(local_pos.timestamp_sample - _time_stamp_last_loop) * 1e-6f, .002f, .04f);
		_time_stamp_last_loop = local_pos.timestamp_sample;
		_sample_interval_s.update(dt);

		const bool was_enabled = _vehicle_control_mode.flag_multicopter_position_control_enabled;

		if (_vehicle_control_mode_sub.update(&_vehicle_control_mode)) {
			const bool enabled = _vehicle_control_mode.flag_multicopter_position_control_enabled;

			if (was_enabled && !enabled) {
				_setpoint = PositionControl::empty_trajectory_setpoint;
				_control.setInputSetpoint(_setpoint);

			} else if (!was_enabled && enabled) {
				// Marks the earliest timestamp a setpoint may carry to be flown; the checks
				// further down compare against it.
				_time_position_control_enabled = _vehicle_control_mode.timestamp;
			}
		}

		_vehicle_land_detected_sub.update(&_vehicle_land_detected);

		hover_thrust_estimate_s hte;

		if (_hover_thrust_estimate_sub.update(&hte) && hte.valid) {
			_control.updateHoverThrust(hte.hover_thrust);
		}

		PositionControlStates states = set_vehicle_states(local_pos, dt);

		// goto only under external or offboard control, where no flight task publishes setpoints
		const bool goto_allowed = _vehicle_control_mode.flag_multicopter_position_control_enabled
					  && (_vehicle_control_mode.source_id != 0 || _vehicle_control_mode.flag_control_offboard_enabled)
					  && !_trajectory_setpoint_sub.updated();

		// Goto publishes a trajectory setpoint that the update just below reads in the same cycle.
		// That read also clears updated(), so in the next cycle only a setpoint from another
		// source blocks goto.
		if (_goto_control.checkForSetpoint(local_pos.timestamp_sample, goto_allowed)) {
			_goto_control.update(dt, states.position, states.velocity, states.acceleration, states.yaw);
		}

		_trajectory_setpoint_sub.update(&_setpoint);
		adjustSetpointForEKFResets(local_pos, _setpoint);

		const bool enabled = _vehicle_control_mode.flag_multicopter_position_control_enabled;

		// The failsafe setpoint carries the sample time, which lies after the switch, so the next
		// test lets it through. The controller therefore does not run on a setpoint from before
		// the switch, and a real one takes over once it arrives.
		if (enabled && _setpoint.timestamp < _time_position_control_enabled
		    && local_pos.timestamp_sample > _time_position_control_enabled) {
			// no producer has answered since the switch
			_setpoint = generateFailsafeSetpoint(local_pos.timestamp_sample, states, false);
		}

		if (enabled && _setpoint.timestamp >= _time_position_control_enabled) {
			runController(local_pos, states, dt);

		} else {
			// The takeoff state is kept current while the controller is not run, with no takeoff
			// requested, so it is not outdated at the next switch-on. Clearing the integral keeps
			// an old correction from acting then.
			_takeoff.updateTakeoffState(_vehicle_control_mode.flag_armed, _vehicle_land_detected.landed, false, true,
						    local_pos.timestamp_sample);
			_control.resetIntegral();
		}

		publishTakeoffStatus();
	}

	perf_end(_cycle_perf);
}

// Brings constraints and takeoff state up to date, derives the limits from them and only then
// updates the controller, with two fallbacks if that fails. It edits _setpoint and states in
// place, so later steps work on the earlier edits.
void MulticopterPositionControl::runController(const vehicle_local_position_s &local_pos,
		PositionControlStates &states, const float dt)
{
	const hrt_abstime now_sample = local_pos.timestamp_sample;
	_vehicle_constraints_sub.update(&_vehicle_constraints);

	// NAN and too large values both end at the maximum, which gives the takeoff ramp a finite
	// speed to work with.
	if (!std::isfinite(_vehicle_constraints.speed_up) || _vehicle_constraints.speed_up > _param_mpc_z_vel_max_up.get()) {
		_vehicle_constraints.speed_up = _param_mpc_z_vel_max_up.get();
	}

	if (_vehicle_control_mode.flag_control_offboard_enabled) {
		// Up is negative, so a target above the vehicle or an upward velocity or acceleration
		// counts as a climb. A NAN field fails its own test, and an unknown vehicle height makes
		// the position test false too.
		const bool climb = (std::isfinite(_setpoint.position[2]) && _setpoint.position[2] < states.position(2))
				   || (std::isfinite(_setpoint.velocity[2]) && _setpoint.velocity[2] < 0.f)
				   || (std::isfinite(_setpoint.acceleration[2]) && _setpoint.acceleration[2] < 0.f);
		_vehicle_constraints.want_takeoff = _vehicle_control_mode.flag_armed
						    && now_sample < _setpoint.timestamp + 1000000 && climb;
		_vehicle_constraints.speed_up = _param_mpc_z_vel_max_up.get();
		_vehicle_constraints.speed_down = _param_mpc_z_vel_max_dn.get();
	}

	_takeoff.updateTakeoffState(_vehicle_control_mode.flag_armed, _vehicle_land_detected.landed,
				    _vehicle_constraints.want_takeoff, _param_com_throw_en.get(), now_sample);

	const TakeoffState takeoff_state = _takeoff.getTakeoffState();
	const bool flying = takeoff_state >= TakeoffState::flight;

	// Until flight is reached each cycle returns to the parameter value, so an estimate received
	// on the ground does not carry into the takeoff.
	if (!flying) {
		_control.setHoverThrust(math::constrain(_param_mpc_thr_hover.get(), PositionControl::HOVER_THRUST_MIN,
							PositionControl::HOVER_THRUST_MAX));
	}

	if (takeoff_state == TakeoffState::rampup && std::isfinite(_setpoint.velocity[2])) {
		_setpoint.acceleration[2] = NAN;   // the ramp drives the vertical velocity
	}

	// Before the ramp, and on ground contact after it, the commanded setpoint is replaced as a
	// whole. The integral is cleared as well, because it would build up against a vehicle the
	// ground holds in place.
	if (takeoff_state < TakeoffState::rampup || (flying && _vehicle_land_detected.ground_contact)) {
		// keep the thrust at its minimum on the ground
		_setpoint = PositionControl::empty_trajectory_setpoint;
		_setpoint.timestamp = now_sample;
		_setpoint.acceleration[0] = _setpoint.acceleration[1] = 0.f;
		// Down is positive: 100 m/s^2 is far beyond gravity, so the thrust demand falls to the
		// lower limit set below, which is zero before flight and the minimum thrust parameter in
		// flight.
		_setpoint.acceleration[2] = 100.f;
		_control.resetIntegral();
	}

	const float tilt_target = math::radians(flying ? _param_mpc_tiltmax_air.get() : _param_mpc_tiltmax_lnd.get());
	_control.setTiltLimit(_tilt_limit_slew_rate.update(tilt_target, dt));

	const float speed_up = _takeoff.updateRamp(dt, std::isfinite(_vehicle_constraints.speed_up)
				? _vehicle_constraints.speed_up : _param_mpc_z_vel_max_up.get());
	const float speed_down = std::isfinite(_vehicle_constraints.speed_down) ? _vehicle_constraints.speed_down
				 : _param_mpc_z_vel_max_dn.get();

	_control.setThrustLimits(flying ? _param_mpc_thr_min.get() : 0.f, _param_mpc_thr_max.get());

	float max_speed_xy = _param_mpc_xy_vel_max.get();

	if (std::isfinite(local_pos.vxy_max)) {
		max_speed_xy = math::min(max_speed_xy, local_pos.vxy_max);
	}

	_control.setVelocityLimits(max_speed_xy, math::min(speed_up, _param_mpc_z_vel_max_up.get()), math::max(speed_down, 0.f));
	_control.setInputSetpoint(_setpoint);

	// vertical speed from the height derivative while descending slowly
	if (!std::isfinite(_setpoint.position[2]) && std::isfinite(_setpoint.velocity[2])
	    && std::fabs(_setpoint.velocity[2]) > FLT_EPSILON && std::isfinite(local_pos.z_deriv)
	    && local_pos.z_valid && local_pos.v_z_valid) {
		// The weight grows with the commanded speed, up or down, and is full from the landing
		// speed on: with a landing speed of 0.7 m/s, a command of 0.35 mixes the height derivative
		// and vz half and half. The gradual share avoids a step as the command leaves zero.
		const float weight = math::min(std::fabs(_setpoint.velocity[2]) / _param_mpc_land_speed.get(), 1.f);
		states.velocity(2) = local_pos.z_deriv * weight + local_pos.vz * (1.f - weight);
	}

	const bool horizontal_velocity_given = std::isfinite(_setpoint.velocity[0]) && std::isfinite(_setpoint.velocity[1]);
	const bool horizontal_position_given = std::isfinite(_setpoint.position[0]) && std::isfinite(_setpoint.position[1]);

	// With neither given there is no horizontal error to integrate, and an old integral would keep
	// pushing against a pure acceleration setpoint.
	if (!horizontal_velocity_given && !horizontal_position_given) {
		_control.resetIntegralXY();
	}

	_control.setState(states);

	// a setpoint with an infinite value or one that stopped coming is not flown
	const bool setpoint_usable = !anyInfinite(_setpoint) && now_sample < _setpoint.timestamp + kSetpointTimeout;

	if (setpoint_usable && _control.update(dt)) {
		_last_valid_setpoint = _setpoint;

	} else {
		bool recovered = false;

		// Helps when a new setpoint is bad while the last accepted one is still fresh. If the
		// stream merely stopped, that one is already 1 s old when it is given up, past the 200 ms,
		// and the failsafe follows.
		if (_last_valid_setpoint.timestamp + kLastValidSetpointAge > hrt_absolute_time()) {
			adjustSetpointForEKFResets(local_pos, _last_valid_setpoint);
			_control.setInputSetpoint(_last_valid_setpoint);
			recovered = _control.update(dt);
		}

		if (!recovered) {
			_vehicle_constraints = {};
			_vehicle_constraints.speed_up = NAN;
			_vehicle_constraints.speed_down = NAN;
			_control.setInputSetpoint(generateFailsafeSetpoint(now_sample, states, true));
			// Replaces the limits computed above, since a constraint may have set them below the
			// descent speed the failsafe asks for.
			_control.setVelocityLimits(_param_mpc_xy_vel_max.get(), _param_mpc_z_vel_max_up.get(),
						   _param_mpc_z_vel_max_dn.get());
			_control.update(dt);
		}
	}

	vehicle_local_position_setpoint_s local_pos_sp{};
	_control.getLocalPositionSetpoint(local_pos_sp);
	local_pos_sp.timestamp = hrt_absolute_time();
	_local_pos_sp_pub.publish(local_pos_sp);

	vehicle_attitude_setpoint_s attitude_setpoint{};
	_control.getAttitudeSetpoint(attitude_setpoint);
	attitude_setpoint.timestamp = hrt_absolute_time();
	_vehicle_attitude_setpoint_pub.publish(attitude_setpoint);
}

void MulticopterPositionControl::publishTakeoffStatus()
{
	const uint8_t state = uint8_t(_takeoff.getTakeoffState());
	const float tilt = _tilt_limit_slew_rate.getState();
	const float last_tilt = _takeoff_status.tilt_limit;
	// NAN needs its own test because it does not equal itself. The comparison is with the last
	// published tilt, so small steps add up until they pass 1e-4 rad; at 0.2 rad/s a 10 ms cycle
	// moves 0.002 rad and is published.
	const bool tilt_equal = (std::isnan(tilt) && std::isnan(last_tilt)) || (tilt == last_tilt)
				|| std::fabs(tilt - last_tilt) <= 1e-4f;

	if (!_takeoff_status_published || state != _takeoff_status.takeoff_state || !tilt_equal) {
		_takeoff_status.takeoff_state = state;
		_takeoff_status.tilt_limit = tilt;
		_takeoff_status.timestamp = hrt_absolute_time();
		_takeoff_status_pub.publish(_takeoff_status);
		_takeoff_status_published = true;
	}
}

int MulticopterPositionControl::task_spawn(int argc, char *argv[])
{
	// With nothrow a failed allocation yields a null pointer rather than an exception, and start
	// is handed that result.
	return controller_module::start(desc, new (std::nothrow) MulticopterPositionControl(controller_module::vtol_requested(
						argc, argv)));
}

int MulticopterPositionControl::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int MulticopterPositionControl::print_status()
{
	perf_print_counter(_cycle_perf);
	return 0;
}

int MulticopterPositionControl::print_usage(const char *reason)
{
	return controller_module::print_usage(reason, "mc_pos_control", "controller", true);
}

extern "C" int mc_pos_control_main(int argc, char *argv[])
{
	return ModuleBase::main(MulticopterPositionControl::desc, argc, argv);
}
