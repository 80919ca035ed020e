#pragma once
// Position-slow mode: the acceleration task with speed and yaw-rate limits from a velocity_limits
// message, aux inputs or defaults, and optional gimbal pitch control.

#include "../ManualAcceleration/FlightTaskManualAcceleration.hpp"
#include "../Utility/Gimbal.hpp"

#include <vidi/topics/takeoff_status.h>
#include <vidi/topics/velocity_limits.h>

class FlightTaskManualAccelerationSlow : public FlightTaskManualAcceleration
{
public:
	FlightTaskManualAccelerationSlow() = default;

	bool update() override;

private:
	// The aux input selected by a mapping parameter (1..6).
	float aux(int32_t mapping) const;
	// aux at -1 brings a limit down to its lower bound, at +1 leaves it.
	float scaleByAux(int32_t mapping, float limit, float lower_bound) const;
	void updateGimbal(float yaw_rate);

	bool _velocity_limits_received_before{false};
	Gimbal _gimbal{this};
	vIDI::Subscription _velocity_limits_sub{ORB_ID(velocity_limits)};
	velocity_limits_s _velocity_limits{};
	vIDI::Subscription _takeoff_status_sub{ORB_ID(takeoff_status)};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTaskManualAcceleration,
					(ParamInt<kav::params::MC_SLOW_MAP_HVEL>) _param_mc_slow_map_hvel,
					(ParamInt<kav::params::MC_SLOW_MAP_VVEL>) _param_mc_slow_map_vvel,
					(ParamInt<kav::params::MC_SLOW_MAP_YAWR>) _param_mc_slow_map_yawr,
					(ParamInt<kav::params::MC_SLOW_MAP_PTCH>) _param_mc_slow_map_ptch,
					(ParamFloat<kav::params::MC_SLOW_MIN_HVEL>) _param_mc_slow_min_hvel,
					(ParamFloat<kav::params::MC_SLOW_MIN_VVEL>) _param_mc_slow_min_vvel,
					(ParamFloat<kav::params::MC_SLOW_MIN_YAWR>) _param_mc_slow_min_yawr,
					(ParamFloat<kav::params::MC_SLOW_DEF_HVEL>) _param_mc_slow_def_hvel,
					(ParamFloat<kav::params::MC_SLOW_DEF_VVEL>) _param_mc_slow_def_vvel,
					(ParamFloat<kav::params::MC_SLOW_DEF_YAWR>) _param_mc_slow_def_yawr,
					(ParamFloat<kav::params::MPC_MAN_Y_MAX>) _param_mpc_man_y_max
				       )
};
