/*
 * Reacts to new position estimates: the callback subscription holds a pointer to this object and
 * schedules Run() for each one, while the other topics are plain subscriptions that do not start a
 * cycle. The state that must survive between cycles lives here as members: filter memory, reset
 * counters, cached messages, the takeoff state and the setpoints. The control law itself sits in
 * PositionControl, which takes a PositionControlStates and a trajectory setpoint and yields thrust
 * and attitude, or false when it cannot follow the input.
 */
#pragma once
// mc_pos_control: trajectory setpoints to attitude and thrust setpoints, on every local position
// estimate and at the latest every 100 ms; owns the estimate conditioning, estimator-reset handling,
// the takeoff state machine, failsafe setpoints and the consistency of its parameters.

#include "GotoControl/GotoControl.hpp"
#include "PositionControl/PositionControl.hpp"
#include "Takeoff/Takeoff.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <mathlib/math/SlewRate.hpp>
#include <mathlib/math/WelfordMean.hpp>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <mathlib/math/filter/NotchFilter.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/hover_thrust_estimate.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/takeoff_status.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_constraints.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>

// Being its own work item ties lifetimes together: the bases are built before the members, so the
// subscription below can take this in its initialiser, and the members are destroyed before the
// WorkItem base.
class MulticopterPositionControl : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// Two publications below have no initialiser of their own, so the constructor has to give them
	// their topics.
	explicit MulticopterPositionControl(bool vtol = false);
	~MulticopterPositionControl() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

private:
	// Kept below 90 degrees because PositionControl divides the vertical thrust by the vertical
	// component of body z. At 89 degrees that divisor is still cos(89 deg) = 0.0175, at 90 it
	// would be zero.
	static constexpr float MAX_SAFE_TILT_DEG = 89.f;

	void Run() override;
	// states is a mutable reference, so a change made to it during the call is visible to the
	// caller afterwards.
	void runController(const vehicle_local_position_s &local_pos, PositionControlStates &states, float dt);
	void parameters_update(bool force);
	void configureFilters();
	void updateGotoParams();
	// Corrects one parameter that violates its rule, announcing it three ways.
	template<typename P>
	void correctParameter(P &param, float value, const char *text, uint32_t event_id, const char *event_text);
	PositionControlStates set_vehicle_states(const vehicle_local_position_s &local_pos, float dt);
	// Changes setpoint in place. A reset makes the estimate jump while the vehicle stays where it
	// is: if z jumps from -10 to -9, a setpoint of -12 has to become -11, or the 2 m error would
	// suddenly read 3 m and the vehicle would move.
	void adjustSetpointForEKFResets(const vehicle_local_position_s &local_pos, trajectory_setpoint_s &setpoint);
	// The result has to pass PositionControl's own input check as well: at least one finite value
	// per axis, x and y finite in pairs, and only quantities that the present estimate supports.
	trajectory_setpoint_s generateFailsafeSetpoint(hrt_abstime now, const PositionControlStates &states, bool warn);
	void publishTakeoffStatus();

	TakeoffHandling _takeoff;

	orb_advert_t _mavlink_log_pub{nullptr};
	vIDI::Publication<takeoff_status_s> _takeoff_status_pub;
	vIDI::Publication<vehicle_attitude_setpoint_s> _vehicle_attitude_setpoint_pub;
	vIDI::Publication<vehicle_local_position_setpoint_s> _local_pos_sp_pub{ORB_ID(vehicle_local_position_setpoint)};

	vIDI::SubscriptionCallbackWorkItem _local_pos_sub{this, ORB_ID(vehicle_local_position)};
	// The interval is in microseconds, so parameter changes are noticed at most once per second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _hover_thrust_estimate_sub{ORB_ID(hover_thrust_estimate)};
	vIDI::Subscription _trajectory_setpoint_sub{ORB_ID(trajectory_setpoint)};
	vIDI::Subscription _vehicle_constraints_sub{ORB_ID(vehicle_constraints)};
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};

	// In microseconds, while the controllers take dt in seconds. The initial zero is no real
	// previous cycle: a difference taken against it would be the whole uptime.
	hrt_abstime _time_stamp_last_loop{0};
	hrt_abstime _time_position_control_enabled{0};

	// Starts as all NaN, which PositionControl::update() rejects, so the zero-initialised members
	// of a plain struct cannot be mistaken for a command to fly to the local origin.
	trajectory_setpoint_s _setpoint{PositionControl::empty_trajectory_setpoint};
	trajectory_setpoint_s _last_valid_setpoint{PositionControl::empty_trajectory_setpoint};

	// These copies keep the last message between cycles. They are zeroed at first, so until a
	// message arrives each flag reads false.
	vehicle_control_mode_s _vehicle_control_mode{};
	vehicle_constraints_s _vehicle_constraints{};
	vehicle_land_detected_s _vehicle_land_detected{};

	// Reading one of these gives the value cached at the last parameter refresh, not the live
	// store, so values stay the same within a cycle unless the code refreshes or sets them.
	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::MPC_XY_P>) _param_mpc_xy_p,
		(ParamFloat<kav::params::MPC_Z_P>) _param_mpc_z_p,
		(ParamFloat<kav::params::MPC_XY_VEL_P_ACC>) _param_mpc_xy_vel_p_acc,
		(ParamFloat<kav::params::MPC_XY_VEL_I_ACC>) _param_mpc_xy_vel_i_acc,
		(ParamFloat<kav::params::MPC_XY_VEL_D_ACC>) _param_mpc_xy_vel_d_acc,
		(ParamFloat<kav::params::MPC_Z_VEL_P_ACC>) _param_mpc_z_vel_p_acc,
		(ParamFloat<kav::params::MPC_Z_VEL_I_ACC>) _param_mpc_z_vel_i_acc,
		(ParamFloat<kav::params::MPC_Z_VEL_D_ACC>) _param_mpc_z_vel_d_acc,
		(ParamFloat<kav::params::MPC_XY_VEL_MAX>) _param_mpc_xy_vel_max,
		(ParamFloat<kav::params::MPC_Z_VEL_MAX_UP>) _param_mpc_z_vel_max_up,
		(ParamFloat<kav::params::MPC_Z_VEL_MAX_DN>) _param_mpc_z_vel_max_dn,
		(ParamFloat<kav::params::MPC_Z_V_AUTO_UP>) _param_mpc_z_v_auto_up,
		(ParamFloat<kav::params::MPC_Z_V_AUTO_DN>) _param_mpc_z_v_auto_dn,
		(ParamFloat<kav::params::MPC_TILTMAX_AIR>) _param_mpc_tiltmax_air,
		(ParamFloat<kav::params::MPC_TILTMAX_LND>) _param_mpc_tiltmax_lnd,
		(ParamFloat<kav::params::MPC_THR_HOVER>) _param_mpc_thr_hover,
		(ParamFloat<kav::params::MPC_THR_MIN>) _param_mpc_thr_min,
		(ParamFloat<kav::params::MPC_THR_MAX>) _param_mpc_thr_max,
		(ParamFloat<kav::params::MPC_THR_XY_MARG>) _param_mpc_thr_xy_marg,
		(ParamBool<kav::params::MPC_ACC_DECOUPLE>) _param_mpc_acc_decouple,
		(ParamFloat<kav::params::MPC_VEL_LP>) _param_mpc_vel_lp,
		(ParamFloat<kav::params::MPC_VEL_NF_FRQ>) _param_mpc_vel_nf_frq,
		(ParamFloat<kav::params::MPC_VEL_NF_BW>) _param_mpc_vel_nf_bw,
		(ParamFloat<kav::params::MPC_VELD_LP>) _param_mpc_veld_lp,
		(ParamFloat<kav::params::COM_SPOOLUP_TIME>) _param_com_spoolup_time,
		(ParamBool<kav::params::COM_THROW_EN>) _param_com_throw_en,
		(ParamFloat<kav::params::MPC_TKO_RAMP_T>) _param_mpc_tko_ramp_t,
		(ParamFloat<kav::params::MPC_TKO_SPEED>) _param_mpc_tko_speed,
		(ParamFloat<kav::params::MPC_LAND_SPEED>) _param_mpc_land_speed,
		(ParamFloat<kav::params::MPC_VEL_MANUAL>) _param_mpc_vel_manual,
		(ParamFloat<kav::params::MPC_VEL_MAN_BACK>) _param_mpc_vel_man_back,
		(ParamFloat<kav::params::MPC_VEL_MAN_SIDE>) _param_mpc_vel_man_side,
		(ParamFloat<kav::params::MPC_XY_CRUISE>) _param_mpc_xy_cruise,
		(ParamFloat<kav::params::MPC_LAND_ALT2>) _param_mpc_land_alt2,
		(ParamInt<kav::params::MPC_ALT_MODE>) _param_mpc_alt_mode,
		(ParamFloat<kav::params::SYS_VEHICLE_RESP>) _param_sys_vehicle_resp,
		(ParamFloat<kav::params::MPC_ACC_HOR>) _param_mpc_acc_hor,
		(ParamFloat<kav::params::MPC_ACC_DOWN_MAX>) _param_mpc_acc_down_max,
		(ParamFloat<kav::params::MPC_ACC_UP_MAX>) _param_mpc_acc_up_max,
		(ParamFloat<kav::params::MPC_ACC_HOR_MAX>) _param_mpc_acc_hor_max,
		(ParamFloat<kav::params::MPC_JERK_AUTO>) _param_mpc_jerk_auto,
		(ParamFloat<kav::params::MPC_JERK_MAX>) _param_mpc_jerk_max,
		(ParamFloat<kav::params::MPC_MAN_Y_MAX>) _param_mpc_man_y_max,
		(ParamFloat<kav::params::MPC_MAN_Y_TAU>) _param_mpc_man_y_tau,
		(ParamFloat<kav::params::MPC_XY_VEL_ALL>) _param_mpc_xy_vel_all,
		(ParamFloat<kav::params::MPC_Z_VEL_ALL>) _param_mpc_z_vel_all,
		(ParamFloat<kav::params::MPC_XY_ERR_MAX>) _param_mpc_xy_err_max,
		(ParamFloat<kav::params::MPC_YAWRAUTO_MAX>) _param_mpc_yawrauto_max,
		(ParamFloat<kav::params::MPC_YAWRAUTO_ACC>) _param_mpc_yawrauto_acc
	)

	math::WelfordMean<float> _sample_interval_s;

	// Filters with memory: each should see an estimate once and in order, since a repeated or
	// skipped sample shifts its effective cutoff. Horizontal and vertical are separate so that one
	// can be reset while the other runs on.
	AlphaFilter<matrix::Vector2f> _vel_xy_lp_filter;
	AlphaFilter<float> _vel_z_lp_filter;
	math::NotchFilter<matrix::Vector2f> _vel_xy_notch_filter;
	math::NotchFilter<float> _vel_z_notch_filter;
	AlphaFilter<matrix::Vector2f> _vel_deriv_xy_lp_filter;
	AlphaFilter<float> _vel_deriv_z_lp_filter;
	// Both start true because a notch filter has no history before its first sample, and running
	// it from zeros would add a transient to the velocity.
	bool _vel_xy_notch_reset{true};
	bool _vel_z_notch_reset{true};

	GotoControl _goto_control;
	PositionControl _control;

	hrt_abstime _last_warn{0};
	bool _hover_thrust_initialized{false};
	// A step in the tilt limit would pass through ControlMath::limitTilt straight into the
	// attitude setpoint, so the limit is ramped.
	SlewRate<float> _tilt_limit_slew_rate;

	// Last seen estimator counters. They wrap from 255 to 0, so a reset shows as a difference, not
	// as a larger value.
	uint8_t _vxy_reset_counter{0};
	uint8_t _vz_reset_counter{0};
	uint8_t _xy_reset_counter{0};
	uint8_t _z_reset_counter{0};
	uint8_t _heading_reset_counter{0};

	// The flag beside it separates "nothing published yet" from a published status that equals
	// this zeroed copy, which would otherwise look unchanged.
	takeoff_status_s _takeoff_status{};   // as last published
	bool _takeoff_status_published{false};

	perf_counter_t _cycle_perf;
};
