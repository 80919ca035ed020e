/*
 * Ties the quaternion attitude law to the vIDI topics. A new vehicle_attitude message wakes Run(),
 * which reads the other topics by polling, gets an attitude setpoint from its topic or builds one
 * from the sticks, and publishes rates with the stored thrust. The stick path goes out through a
 * topic and is read back like a setpoint from elsewhere. The members hold what must last between
 * cycles: the last accepted setpoint and its time, the heading lock and the slewed thrust limits.
 */
#pragma once
// mc_att_control: attitude setpoints (from the position controller or, in stabilized mode, the sticks)
// to body-rate setpoints, on every attitude estimate.

#include "AttitudeControl.hpp"

#include <StickYaw.hpp>
#include <controller_module.hpp>
#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <mathlib/math/SlewRate.hpp>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/autotune_attitude_control_status.h>
#include <vidi/topics/hover_thrust_estimate.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_rates_setpoint.h>
#include <vidi/topics/vehicle_status.h>

#include <math.h>

class MulticopterAttitudeControl : public controller_module::Controller<MulticopterAttitudeControl>
{
public:
	static constexpr const char *kModuleName = "mc_att_control";

	// The flag chooses the topic for stick setpoints and cannot be changed afterwards for the
	// publication.
	explicit MulticopterAttitudeControl(bool vtol = false);

	// Stick thrust for a throttle stick in [-1, 1] with the present limits.
	float throttle_curve(float throttle_stick);

private:
	// Lets the base class reach the private hooks below, such as callback_subscription().
	friend Controller;

	void Run() override;
	void parameters_updated();
	// Hands the base class the subscription that paces the loop.
	vIDI::SubscriptionCallbackWorkItem &callback_subscription() { return _vehicle_attitude_sub; }
	void generate_attitude_setpoint(const matrix::Quatf &q, float dt, bool reset_yaw_sp);

	AttitudeControl _attitude_control;
	StickYaw _stick_yaw{this};

	vIDI::Subscription _hover_thrust_estimate_sub{ORB_ID(hover_thrust_estimate)};
	vIDI::Subscription _vehicle_attitude_setpoint_sub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Subscription _autotune_attitude_control_status_sub{ORB_ID(autotune_attitude_control_status)};
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vehicle_local_position_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::SubscriptionCallbackWorkItem _vehicle_attitude_sub{this, ORB_ID(vehicle_attitude)};

	vIDI::Publication<vehicle_rates_setpoint_s> _vehicle_rates_setpoint_pub{ORB_ID(vehicle_rates_setpoint)};
	// Has no topic here because the constructor chooses it.
	vIDI::Publication<vehicle_attitude_setpoint_s> _vehicle_attitude_setpoint_pub;

	manual_control_setpoint_s _manual_control_setpoint{};
	vehicle_control_mode_s _vehicle_control_mode{};

	// Thrust of the last accepted setpoint, sent again with each new rate setpoint until another
	// is accepted.
	matrix::Vector3f _thrust_setpoint_body;
	// NaN until a first message arrives. After that it stays finite for good, as an invalid
	// estimate is replaced by the hover parameter.
	float _hover_thrust_estimate{NAN};
	// What the throttle curve reads, so a step in the estimate does not become a step in thrust.
	SlewRate<float> _hover_thrust_slew_rate{.05f, .5f};

	// Heading held in stabilized mode, in radians; NaN means none is held.
	float _yaw_setpoint_stabilized{NAN};
	float _unaided_heading{NAN};
	// Radians, converted from the parameter in degrees.
	float _man_tilt_max{0.f};

	SlewRate<float> _manual_throttle_minimum{.05f, 0.f};
	SlewRate<float> _manual_throttle_maximum{.5f, 0.f};

	AlphaFilter<float> _man_roll_input_filter;
	AlphaFilter<float> _man_pitch_input_filter;

	// Timestamp of the last accepted setpoint. It turns away older messages and decides whether an
	// estimator reset must shift the stored setpoint.
	hrt_abstime _last_attitude_setpoint{0};

	bool _spooled_up{false};
	// Starts as landed, so the minimum thrust aims for 0 until a message says otherwise.
	bool _landed{true};
	bool _vehicle_type_rotary_wing{true};
	bool _vtol{false};
	bool _vtol_tailsitter{false};
	bool _vtol_in_transition_mode{false};

	// Last reset count seen; a different value in an attitude message triggers the shift once.
	uint8_t _quat_reset_counter{0};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::MC_ROLL_P>) _param_mc_roll_p,
		(ParamFloat<kav::params::MC_PITCH_P>) _param_mc_pitch_p,
		(ParamFloat<kav::params::MC_YAW_P>) _param_mc_yaw_p,
		(ParamFloat<kav::params::MC_YAW_WEIGHT>) _param_mc_yaw_weight,

		(ParamFloat<kav::params::MC_ROLLRATE_MAX>) _param_mc_rollrate_max,
		(ParamFloat<kav::params::MC_PITCHRATE_MAX>) _param_mc_pitchrate_max,
		(ParamFloat<kav::params::MC_YAWRATE_MAX>) _param_mc_yawrate_max,

		(ParamInt<kav::params::MC_AIRMODE>) _param_mc_airmode,
		(ParamFloat<kav::params::MC_MAN_TILT_TAU>) _param_mc_man_tilt_tau,
		(ParamFloat<kav::params::MAN_DEADZONE>) _param_man_deadzone,

		(ParamFloat<kav::params::MPC_MAN_TILT_MAX>) _param_mpc_man_tilt_max,
		(ParamFloat<kav::params::MPC_MANTHR_MIN>) _param_mpc_manthr_min,
		(ParamFloat<kav::params::MPC_THR_MAX>) _param_mpc_thr_max,
		(ParamFloat<kav::params::MPC_THR_HOVER>) _param_mpc_thr_hover,
		(ParamInt<kav::params::MPC_THR_CURVE>) _param_mpc_thr_curve,

		(ParamFloat<kav::params::COM_SPOOLUP_TIME>) _param_com_spoolup_time
	)
};
