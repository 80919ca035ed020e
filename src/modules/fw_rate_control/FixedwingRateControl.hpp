/*
 * Closes the body-rate loop of a fixed-wing aircraft, or of a VTOL in forward flight, and
 * publishes normalised torque and thrust. A new angular velocity sample wakes Run(), which
 * refreshes the status and mode messages, reads the sticks, then scales, trims and limits the rate
 * controller's output. The steps share state through members, above all the airspeed scaling and
 * the stored torque setpoint, so their order inside Run() matters. In direct manual flight the
 * stick torque skips the rate controller and leaves by the same publishers. A tailsitter is
 * controlled in its forward-flight frame, and its axes are swapped on the way in and out.
 */
#pragma once
// fw_rate_control: body-rate setpoints to normalised torque and thrust for the control surfaces, with
// gains scaled by airspeed, trims scheduled over airspeed, the allocator's saturation, acro and
// direct manual flight, and the manual flaps and spoilers.

#include <controller_module.hpp>
#include <drivers/drv_hrt.h>
#include <fixed_wing_flight.hpp>
#include <gain_compression.hpp>
#include <lib/parameters/module_params.h>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>
#include <rate_control.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/actuator_controls_status.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/control_allocator_status.h>
#include <vidi/topics/launch_detection_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/normalized_unsigned_setpoint.h>
#include <vidi/topics/rate_ctrl_status.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_rates_setpoint.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/vehicle_torque_setpoint.h>

// Axes a VTOL steers with differential thrust in forward flight (VT_FW_DIFTHR_EN).
enum class VTOLFixedWingDifferentialThrustEnabledBit : int32_t {
	// The values are bit masks that add up in the parameter: 5 selects yaw and pitch. For a
	// tailsitter Run() exchanges the yaw and roll bits before using them.
	YAW_BIT = 1,
	ROLL_BIT = 2,
	PITCH_BIT = 4,
};

// The trim increment of one axis at airspeed v: from vmin_increment at v_min to 0 at v_trim, then to
// vmax_increment at v_max, held beyond the ends.
float fw_trim_increment(float v, float v_min, float v_trim, float v_max, float vmin_increment, float vmax_increment);

class FixedwingRateControl : public controller_module::Controller<FixedwingRateControl>
{
public:
	static constexpr const char *kModuleName = "fw_rate_control";

	// The flag picks the output topics once, at construction: a VTOL publishes on the virtual
	// fixed-wing topics, which keeps this torque and thrust apart from the plain setpoint topics.
	explicit FixedwingRateControl(bool vtol = false);

private:
	// The base template is given this class as its parameter and needs access to private members
	// such as callback_subscription(), which is not virtual.
	friend Controller;

	// Smooths the airspeed so that gusts and sensor noise do not pass straight into the torque
	// gains, which follow its square.
	static constexpr float _kAirspeedFilterTimeConstant = 1.f;   // s

	void Run() override;
	void parameters_updated();
	// Names the topic whose new samples schedule the loop, here the angular velocity.
	vIDI::SubscriptionCallbackWorkItem &callback_subscription() { return _vehicle_angular_velocity_sub; }

	float get_airspeed_and_update_scaling(float dt);
	void vehicle_manual_poll();
	// The arguments say per forward-flight axis whether differential thrust serves it, which
	// decides the allocator instance whose saturation counts.
	void update_saturation(bool roll_diff, bool pitch_diff, bool yaw_diff);
	// Reads _airspeed_scaling besides its argument, so get_airspeed_and_update_scaling() has to
	// run first.
	matrix::Vector3f scheduled_trim(float airspeed) const;
	void updateActuatorControlsStatus(float dt);
	void publish_flaps_and_spoilers();
	// Answers from the last status message, so _vehicle_status has to be refreshed before the
	// frame is chosen in a cycle.
	bool tailsitter() const { return _vehicle_status.is_vtol_tailsitter; }

	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};
	vIDI::Subscription _battery_status_sub{ORB_ID(battery_status)};
	// Instance 1 is read on a VTOL alone, where it covers the control surfaces; instance 0 then
	// covers the axes steered by differential thrust.
	vIDI::Subscription _control_allocator_status_subs[2] {{ORB_ID(control_allocator_status), 0}, {ORB_ID(control_allocator_status), 1}};
	vIDI::Subscription _launch_detection_status_sub{ORB_ID(launch_detection_status)};
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	vIDI::Subscription _rates_sp_sub{ORB_ID(vehicle_rates_setpoint)};
	vIDI::Subscription _vcontrol_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::SubscriptionCallbackWorkItem _vehicle_angular_velocity_sub{this, ORB_ID(vehicle_angular_velocity)};

	vIDI::Publication<actuator_controls_status_s> _actuator_controls_status_pub;
	vIDI::Publication<vehicle_thrust_setpoint_s> _vehicle_thrust_setpoint_pub;
	vIDI::Publication<vehicle_torque_setpoint_s> _vehicle_torque_setpoint_pub;
	// The same topic as _rates_sp_sub: in acro this class publishes the setpoint that it then
	// reads back.
	vIDI::Publication<vehicle_rates_setpoint_s> _rate_sp_pub{ORB_ID(vehicle_rates_setpoint)};
	vIDI::PublicationMulti<rate_ctrl_status_s> _rate_ctrl_status_pub{ORB_ID(rate_ctrl_status)};
	vIDI::Publication<normalized_unsigned_setpoint_s> _flaps_setpoint_pub{ORB_ID(flaps_setpoint)};
	vIDI::Publication<normalized_unsigned_setpoint_s> _spoilers_setpoint_pub{ORB_ID(spoilers_setpoint)};

	manual_control_setpoint_s _manual_control_setpoint{};
	vehicle_control_mode_s _vcontrol_mode{};
	vehicle_thrust_setpoint_s _vehicle_thrust_setpoint{};
	// Held in the forward-flight frame, also for a tailsitter, and kept between cycles: direct
	// manual flight writes it, and Run() starts from it when rate control is off.
	vehicle_torque_setpoint_s _vehicle_torque_setpoint{};
	// Keeps the last setpoint, so the loop goes on with it in cycles that bring no new message.
	vehicle_rates_setpoint_s _rates_sp{};
	vehicle_status_s _vehicle_status{};
	airspeed_validated_s _airspeed_validated{};
	launch_detection_status_s _launch_detection_status{};

	AlphaFilter<float> _airspeed_filter_for_torque_scaling{_kAirspeedFilterTimeConstant};
	// Trim airspeed divided by the current airspeed; feedback torque is multiplied by its square.
	// It stays at 1, meaning no scaling, until rate control first runs.
	float _airspeed_scaling{1.f};
	// Starts as landed so that the integrators are held at zero until the land detector reports
	// flight.
	bool _landed{true};
	// Starts at 1, which leaves the thrust unchanged until a connected battery reports a positive
	// scale.
	float _battery_scale{1.f};
	float _energy_integration_time{0.f};
	float _control_energy[4] {};
	// The torque of the previous cycle, from which the change per cycle is taken for the control
	// power.
	float _control_prev[3] {};
	// Refreshed in Run() before the sticks are read, since manual input is ignored while it is
	// false; the integrators are also cleared then.
	bool _in_fw_or_transition_wo_tailsitter_transition{false};

	// Stays invalid when the parameter is not found, and the mask below then keeps its 0. It is
	// read through a handle because the macro list at the end holds parameters that have to exist.
	param_t _handle_param_vt_fw_difthr_en{PARAM_INVALID};
	int32_t _param_vt_fw_difthr_en{0};

	RateControl _rate_control;
	GainCompression3d _gain_compression{this};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::FW_ACRO_X_MAX>) _param_fw_acro_x_max,
		(ParamFloat<kav::params::FW_ACRO_Y_MAX>) _param_fw_acro_y_max,
		(ParamFloat<kav::params::FW_ACRO_Z_MAX>) _param_fw_acro_z_max,
		(ParamInt<kav::params::FW_ACRO_YAW_EN>) _param_fw_acro_yaw_en,

		(ParamFloat<kav::params::FW_AIRSPD_MAX>) _param_fw_airspd_max,
		(ParamFloat<kav::params::FW_AIRSPD_MIN>) _param_fw_airspd_min,
		(ParamFloat<kav::params::FW_AIRSPD_STALL>) _param_fw_airspd_stall,
		(ParamFloat<kav::params::FW_AIRSPD_TRIM>) _param_fw_airspd_trim,
		(ParamInt<kav::params::FW_USE_AIRSPD>) _param_fw_use_airspd,
		(ParamInt<kav::params::FW_ARSP_SCALE_EN>) _param_fw_arsp_scale_en,
		(ParamInt<kav::params::FW_BAT_SCALE_EN>) _param_fw_bat_scale_en,

		(ParamFloat<kav::params::FW_DTRIM_R_VMIN>) _param_fw_dtrim_r_vmin,
		(ParamFloat<kav::params::FW_DTRIM_P_VMIN>) _param_fw_dtrim_p_vmin,
		(ParamFloat<kav::params::FW_DTRIM_Y_VMIN>) _param_fw_dtrim_y_vmin,
		(ParamFloat<kav::params::FW_DTRIM_R_VMAX>) _param_fw_dtrim_r_vmax,
		(ParamFloat<kav::params::FW_DTRIM_P_VMAX>) _param_fw_dtrim_p_vmax,
		(ParamFloat<kav::params::FW_DTRIM_Y_VMAX>) _param_fw_dtrim_y_vmax,

		(ParamInt<kav::params::FW_FLAPS_MAN>) _param_fw_flaps_man,
		(ParamInt<kav::params::FW_SPOILERS_MAN>) _param_fw_spoilers_man,

		(ParamFloat<kav::params::FW_MAN_R_SC>) _param_fw_man_r_sc,
		(ParamFloat<kav::params::FW_MAN_P_SC>) _param_fw_man_p_sc,
		(ParamFloat<kav::params::FW_MAN_Y_SC>) _param_fw_man_y_sc,

		(ParamFloat<kav::params::FW_RR_P>) _param_fw_rr_p,
		(ParamFloat<kav::params::FW_RR_I>) _param_fw_rr_i,
		(ParamFloat<kav::params::FW_RR_D>) _param_fw_rr_d,
		(ParamFloat<kav::params::FW_RR_IMAX>) _param_fw_rr_imax,
		(ParamFloat<kav::params::FW_RR_FF>) _param_fw_rr_ff,
		(ParamFloat<kav::params::FW_PR_P>) _param_fw_pr_p,
		(ParamFloat<kav::params::FW_PR_I>) _param_fw_pr_i,
		(ParamFloat<kav::params::FW_PR_D>) _param_fw_pr_d,
		(ParamFloat<kav::params::FW_PR_IMAX>) _param_fw_pr_imax,
		(ParamFloat<kav::params::FW_PR_FF>) _param_fw_pr_ff,
		(ParamFloat<kav::params::FW_YR_P>) _param_fw_yr_p,
		(ParamFloat<kav::params::FW_YR_I>) _param_fw_yr_i,
		(ParamFloat<kav::params::FW_YR_D>) _param_fw_yr_d,
		(ParamFloat<kav::params::FW_YR_IMAX>) _param_fw_yr_imax,
		(ParamFloat<kav::params::FW_YR_FF>) _param_fw_yr_ff,

		(ParamFloat<kav::params::FW_RLL_TO_YAW_FF>) _param_fw_rll_to_yaw_ff,
		(ParamFloat<kav::params::TRIM_ROLL>) _param_trim_roll,
		(ParamFloat<kav::params::TRIM_PITCH>) _param_trim_pitch,
		(ParamFloat<kav::params::TRIM_YAW>) _param_trim_yaw
	)
};
