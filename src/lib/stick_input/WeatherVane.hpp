#pragma once
// Weather vane: yaw into the wind in proportion to the roll the controller commands.

#include <lib/parameters/module_params.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_local_position.h>

class WeatherVane : public ModuleParams
{
public:
	explicit WeatherVane(ModuleParams *parent) : ModuleParams(parent) {}

	void update();
	bool isActive() const { return _is_active; }
	float getWeathervaneYawrate();
	void setNavigatorForceDisabled(bool disabled) { _navigator_force_disabled = disabled; }

private:
	vIDI::Subscription _vehicle_attitude_setpoint_sub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Subscription _vehicle_local_position_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};

	bool _is_active{false};
	bool _flag_control_manual_enabled{false};
	bool _flag_control_position_enabled{false};
	bool _navigator_force_disabled{false};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::WV_EN>) _param_wv_en,
		(ParamFloat<kav::params::WV_ROLL_MIN>) _param_wv_roll_min,
		(ParamFloat<kav::params::WV_GAIN>) _param_wv_gain,
		(ParamFloat<kav::params::WV_YRATE_MAX>) _param_wv_yrate_max
	)
};
