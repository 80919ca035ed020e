/*
 * Turns each attitude sample into a body-rate setpoint and a wheel command in one pass of Run(). A
 * pass takes the attitude, lets the sticks write an attitude setpoint in stabilized mode, picks up
 * the latest published setpoint, then computes rates and finally steering. Results pass between
 * these steps through member copies of the messages, so the order of the calls in Run() is part of
 * the behaviour. The thrust of the attitude setpoint is handed on unchanged with the rates.
 */
#pragma once
// fw_att_control: attitude setpoints to body-rate setpoints for the fixed-wing rate loop, with the
// coordinated-turn feed-forward, the stabilized mode's setpoint, the autotuner's excitation and the
// nose-wheel steering on the runway.

#include "WheelController.hpp"
#include "attitude_error.hpp"

#include <controller_module.hpp>
#include <drivers/drv_hrt.h>
#include <fixed_wing_flight.hpp>
#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/autotune_attitude_control_status.h>
#include <vidi/topics/fixed_wing_runway_control.h>
#include <vidi/topics/landing_gear_wheel.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_rates_setpoint.h>
#include <vidi/topics/vehicle_status.h>

// The body-rate setpoint's turn feed-forward at a tilt (rad): 1 up to 70 degrees, 0 above 75, linear between.
float fw_turn_feedforward_scale(float tilt);

class FixedwingAttitudeControl : public controller_module::Controller<FixedwingAttitudeControl>
{
public:
	static constexpr const char *kModuleName = "fw_att_control";

	explicit FixedwingAttitudeControl(bool vtol = false);

private:
	// The base class is handed this class as its template argument and needs access to the private
	// members it calls.
	friend Controller;

	void Run() override;
	void parameters_updated();
	// Gives the base the subscription that drives the loop; the other topics are polled during a
	// pass.
	vIDI::SubscriptionCallbackWorkItem &callback_subscription() { return _att_sub; }

	// Fills _att_sp and publishes it in stabilized mode; it also refreshes the stick copy used by
	// the rate and wheel steps.
	void vehicle_manual_poll(float yaw);
	float get_airspeed_constrained();
	// The rate setpoint from the attitude error and the turn feed-forward (q: the sample's attitude).
	void control_attitude(const matrix::Quatf &q);
	// Publishes a wheel setpoint on each call, from the controller or from the yaw stick.
	void control_wheel(float dt, float yaw);

	vIDI::SubscriptionCallbackWorkItem _att_sub{this, ORB_ID(vehicle_attitude)};
	vIDI::Subscription _att_sp_sub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Subscription _autotune_attitude_control_status_sub{ORB_ID(autotune_attitude_control_status)};
	vIDI::Subscription _fixed_wing_runway_control_sub{ORB_ID(fixed_wing_runway_control)};
	vIDI::Subscription _local_pos_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	vIDI::Subscription _vcontrol_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_rates_sub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};

	// Has no topic here because the constructor picks it from the vtol argument.
	vIDI::Publication<vehicle_attitude_setpoint_s> _attitude_sp_pub;
	vIDI::Publication<vehicle_rates_setpoint_s> _rate_sp_pub{ORB_ID(vehicle_rates_setpoint)};
	vIDI::Publication<landing_gear_wheel_s> _landing_gear_wheel_pub{ORB_ID(landing_gear_wheel)};

	manual_control_setpoint_s _manual_control_setpoint{};
	// Shared by two writers: the stick setpoint is built in it, and a newly received setpoint
	// overwrites it.
	vehicle_attitude_setpoint_s _att_sp{};
	vehicle_control_mode_s _vcontrol_mode{};
	// Filled in two places: Run() sets the thrust and the integral reset, control_attitude() the
	// three rates and the timestamp before publishing.
	vehicle_rates_setpoint_s _rates_sp{};
	vehicle_status_s _vehicle_status{};
	landing_gear_wheel_s _landing_gear_wheel{};
	airspeed_validated_s _airspeed_validated{};

	// The last known attitude, reused when no sample can be copied. For a tailsitter it is kept in
	// the fixed-wing frame. Identity until the first sample.
	matrix::Dcmf _R{matrix::eye<float, 3>()};
	// Starts true, so the integrators are held in reset until the land detector reports flight.
	bool _landed{true};
	// Horizontal speed in m/s, refreshed only during automatic steering and kept when no new
	// position arrives.
	float _groundspeed{0.f};
	bool _in_fw_or_transition_wo_tailsitter_transition{false};
	// NaN means no heading is held; steering then captures the present one.
	float _steering_wheel_yaw_setpoint{NAN};
	// Set by parameters_updated() in the constructor, before any pass uses it.
	matrix::Vector3f _proportional_gain;
	WheelController _wheel_ctrl;

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::FW_AIRSPD_MAX>) _param_fw_airspd_max,
		(ParamFloat<kav::params::FW_AIRSPD_STALL>) _param_fw_airspd_stall,
		(ParamFloat<kav::params::FW_AIRSPD_TRIM>) _param_fw_airspd_trim,
		(ParamInt<kav::params::FW_USE_AIRSPD>) _param_fw_use_airspd,
		(ParamFloat<kav::params::FW_MAN_P_MAX>) _param_fw_man_p_max,
		(ParamFloat<kav::params::FW_MAN_R_MAX>) _param_fw_man_r_max,
		(ParamFloat<kav::params::FW_MAN_YR_MAX>) _param_fw_man_yr_max,
		(ParamFloat<kav::params::FW_PSP_OFF>) _param_fw_psp_off,
		(ParamFloat<kav::params::FW_P_RMAX_NEG>) _param_fw_p_rmax_neg,
		(ParamFloat<kav::params::FW_P_RMAX_POS>) _param_fw_p_rmax_pos,
		(ParamFloat<kav::params::FW_P_TC>) _param_fw_p_tc,
		(ParamFloat<kav::params::FW_R_RMAX>) _param_fw_r_rmax,
		(ParamFloat<kav::params::FW_R_TC>) _param_fw_r_tc,
		(ParamFloat<kav::params::FW_Y_RMAX>) _param_fw_y_rmax,
		(ParamInt<kav::params::FW_W_EN>) _param_fw_w_en,
		(ParamFloat<kav::params::FW_W_RMAX>) _param_fw_w_rmax,
		(ParamFloat<kav::params::FW_WR_P>) _param_fw_wr_p,
		(ParamFloat<kav::params::FW_WR_I>) _param_fw_wr_i,
		(ParamFloat<kav::params::FW_WR_FF>) _param_fw_wr_ff,
		(ParamFloat<kav::params::FW_WR_IMAX>) _param_fw_wr_imax
	)
};
