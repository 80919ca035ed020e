/*
 * Declares the rate controller together with the state it carries from one gyro sample to the
 * next. The gyro subscription is bound to the work item and drives Run(), while the other
 * subscriptions are polled inside it. Setpoints, landed flags and the battery scale are kept as
 * members, so a cycle without new messages continues with the last known values. Parameter values
 * reach the gains and filters through parameters_updated().
 */
#pragma once
// mc_rate_control: body-rate setpoints (from the attitude controller or, in acro, the sticks) to
// normalised torque and thrust setpoints, on every filtered gyro sample.

#include <controller_module.hpp>
#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>
#include <rate_control.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/actuator_controls_status.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/control_allocator_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/rate_ctrl_status.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_rates_setpoint.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/vehicle_torque_setpoint.h>

// The class passes itself as the template argument, so the base can call its parameters_updated()
// and callback_subscription() without virtual functions.
class MulticopterRateControl : public controller_module::Controller<MulticopterRateControl>
{
public:
	static constexpr const char *kModuleName = "mc_rate_control";

	explicit MulticopterRateControl(bool vtol = false);

private:
	// The hooks the base needs are private, and this gives it access to them.
	friend Controller;

	void Run() override;
	void parameters_updated();
	// Tells the base which subscription schedules the controller; it must be the one constructed
	// with this work item.
	vIDI::SubscriptionCallbackWorkItem &callback_subscription() { return _vehicle_angular_velocity_sub; }
	void updateSaturation();

	// Holds the gains, the integrator and the saturation flags. Its integral outlives a cycle and
	// is cleared by Run() while disarmed or not flying as a rotary wing.
	RateControl _rate_control;

	vIDI::Subscription _battery_status_sub{ORB_ID(battery_status)};
	vIDI::Subscription _control_allocator_status_sub{ORB_ID(control_allocator_status)};
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vehicle_rates_setpoint_sub{ORB_ID(vehicle_rates_setpoint)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::SubscriptionCallbackWorkItem _vehicle_angular_velocity_sub{this, ORB_ID(vehicle_angular_velocity)};

	vIDI::Publication<actuator_controls_status_s> _actuator_controls_status_pub{ORB_ID(actuator_controls_status_0)};
	vIDI::PublicationMulti<rate_ctrl_status_s> _controller_status_pub{ORB_ID(rate_ctrl_status)};
	vIDI::Publication<vehicle_rates_setpoint_s> _vehicle_rates_setpoint_pub{ORB_ID(vehicle_rates_setpoint)};
	// The two output topics have no initialiser here because the constructor picks them from its
	// vtol argument.
	vIDI::Publication<vehicle_thrust_setpoint_s> _vehicle_thrust_setpoint_pub;
	vIDI::Publication<vehicle_torque_setpoint_s> _vehicle_torque_setpoint_pub;

	vehicle_control_mode_s _vehicle_control_mode{};
	vehicle_status_s _vehicle_status{};

	// Both flags start true, so the integrator is held until the land detector has reported that
	// the vehicle is off the ground.
	bool _landed{true};
	bool _maybe_landed{true};

	// Rates at full stick in rad/s, converted from the degree parameters.
	matrix::Vector3f _acro_rate_max;
	// Body rates in rad/s, from the sticks or the setpoint topic, and finite on the topic path as
	// long as the measured rates are.
	matrix::Vector3f _rates_setpoint;
	// Zero means that no usable battery scale has arrived yet, and the outputs then go out
	// unscaled.
	float _battery_status_scale{0.f};
	// Normalised body-frame thrust before battery scaling. A new value from the topic replaces it
	// only when all three components are finite.
	matrix::Vector3f _thrust_setpoint;

	// Seconds summed into _control_energy; both are cleared together after a report, since their
	// ratio is what gets published.
	float _energy_integration_time{0.f};
	float _control_energy[3] {};

	AlphaFilter<float> _output_lpf_yaw;

	// The gains, integrator limits, acro rate limits and yaw cut-off take effect through
	// parameters_updated(), so a new parameter of that kind has to be added there too. The expo
	// values and the battery switch are read directly in Run().
	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::MC_ROLLRATE_P>) _param_mc_rollrate_p,
		(ParamFloat<kav::params::MC_ROLLRATE_I>) _param_mc_rollrate_i,
		(ParamFloat<kav::params::MC_RR_INT_LIM>) _param_mc_rr_int_lim,
		(ParamFloat<kav::params::MC_ROLLRATE_D>) _param_mc_rollrate_d,
		(ParamFloat<kav::params::MC_ROLLRATE_FF>) _param_mc_rollrate_ff,
		(ParamFloat<kav::params::MC_ROLLRATE_K>) _param_mc_rollrate_k,

		(ParamFloat<kav::params::MC_PITCHRATE_P>) _param_mc_pitchrate_p,
		(ParamFloat<kav::params::MC_PITCHRATE_I>) _param_mc_pitchrate_i,
		(ParamFloat<kav::params::MC_PR_INT_LIM>) _param_mc_pr_int_lim,
		(ParamFloat<kav::params::MC_PITCHRATE_D>) _param_mc_pitchrate_d,
		(ParamFloat<kav::params::MC_PITCHRATE_FF>) _param_mc_pitchrate_ff,
		(ParamFloat<kav::params::MC_PITCHRATE_K>) _param_mc_pitchrate_k,

		(ParamFloat<kav::params::MC_YAWRATE_P>) _param_mc_yawrate_p,
		(ParamFloat<kav::params::MC_YAWRATE_I>) _param_mc_yawrate_i,
		(ParamFloat<kav::params::MC_YR_INT_LIM>) _param_mc_yr_int_lim,
		(ParamFloat<kav::params::MC_YAWRATE_D>) _param_mc_yawrate_d,
		(ParamFloat<kav::params::MC_YAWRATE_FF>) _param_mc_yawrate_ff,
		(ParamFloat<kav::params::MC_YAWRATE_K>) _param_mc_yawrate_k,

		(ParamFloat<kav::params::MC_YAW_TQ_CUTOFF>) _param_mc_yaw_tq_cutoff,

		(ParamFloat<kav::params::MC_ACRO_R_MAX>) _param_mc_acro_r_max,
		(ParamFloat<kav::params::MC_ACRO_P_MAX>) _param_mc_acro_p_max,
		(ParamFloat<kav::params::MC_ACRO_Y_MAX>) _param_mc_acro_y_max,
		(ParamFloat<kav::params::MC_ACRO_EXPO>) _param_mc_acro_expo,
		(ParamFloat<kav::params::MC_ACRO_EXPO_Y>) _param_mc_acro_expo_y,
		(ParamFloat<kav::params::MC_ACRO_SUPEXPO>) _param_mc_acro_supexpo,
		(ParamFloat<kav::params::MC_ACRO_SUPEXPOY>) _param_mc_acro_supexpoy,

		(ParamBool<kav::params::MC_BAT_SCALE_EN>) _param_mc_bat_scale_en
	)
};
