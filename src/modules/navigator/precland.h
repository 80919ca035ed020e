#pragma once
// Precision landing: flies above the landing target of landing_target_pose, descends on it and lands;
// climbs to search for it when it is not seen, and lands in place when it cannot be found.

#include "mission_block.h"

#include <lib/geo/map_projection.h>
#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/landing_target_pose.h>

enum class PrecLandState : uint8_t {
	Start = 0,
	HorizontalApproach,
	DescendAboveTarget,
	FinalApproach,
	Search,
	Fallback,
	Done
};

enum class PrecLandMode : uint8_t {
	Opportunistic = 1,
	Required = 2
};

class PrecLand : public MissionBlock, public ModuleParams
{
public:
	explicit PrecLand(Navigator *navigator);

	void on_activation() override;
	void on_active() override;
	void on_inactivation() override;

	// The steps as a landing of the mission or the return runs them.
	void activate() { on_activation(); }
	void runActive() { on_active(); }
	void deactivate() { on_inactivation(); }

	void set_mode(PrecLandMode mode) { _mode = mode; }
	PrecLandMode get_mode() const { return _mode; }
	bool is_activated() const { return _is_activated; }
	PrecLandState state() const { return _state; }

protected:
	void updateParams() override;

private:
	static constexpr hrt_abstime kStateHoldUs = 2000000;       // above the start point or the target
	static constexpr hrt_abstime kSearchSightingUs = 1000000;  // seen in the search before approaching
	static constexpr hrt_abstime kFinalPoseMaxAgeUs = 500000;

	void run_state_start();
	void run_state_horizontal_approach();
	void run_state_descend_above_target();
	void run_state_search();

	bool switch_to_state_start();
	bool switch_to_state_horizontal_approach();
	bool switch_to_state_descend_above_target();
	bool switch_to_state_final_approach();
	void switch_to_state_search();
	void switch_to_state_fallback();
	void switch_to_state_done();
	void enter(PrecLandState state);
	// The target is gone: hold where the vehicle is, then start again or land in place.
	void lostTarget();

	bool check_state_conditions(PrecLandState state);
	bool nearTarget() const;
	// Limits the horizontal setpoint's speed, acceleration and approach to the target.
	void slewrate(float &sp_x, float &sp_y);
	void setCurrentToTarget(float x, float y, float alt, uint8_t type);

	landing_target_pose_s _target_pose{};
	bool _target_pose_valid{false};
	bool _target_pose_updated{false};
	vIDI::Subscription _target_pose_sub{ORB_ID(landing_target_pose)};

	MapProjection _map_ref{};

	PrecLandState _state{PrecLandState::Start};
	PrecLandMode _mode{PrecLandMode::Opportunistic};
	bool _is_activated{false};

	hrt_abstime _state_start_time{0};
	hrt_abstime _last_slewrate_time{0};
	hrt_abstime _target_acquired_time{0};
	hrt_abstime _point_reached_time{0};
	int _search_cnt{0};
	float _approach_alt{0.f};
	matrix::Vector2f _sp_pev{};
	matrix::Vector2f _sp_pev_prev{};

	param_t _handle_param_acceleration_hor{PARAM_INVALID};
	param_t _handle_param_xy_vel_cruise{PARAM_INVALID};
	float _param_acceleration_hor{0.f};
	float _param_xy_vel_cruise{0.f};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::PLD_BTOUT>) _param_pld_btout,
		(ParamFloat<kav::params::PLD_HACC_RAD>) _param_pld_hacc_rad,
		(ParamFloat<kav::params::PLD_FAPPR_ALT>) _param_pld_fappr_alt,
		(ParamFloat<kav::params::PLD_SRCH_ALT>) _param_pld_srch_alt,
		(ParamFloat<kav::params::PLD_SRCH_TOUT>) _param_pld_srch_tout,
		(ParamInt<kav::params::PLD_MAX_SRCH>) _param_pld_max_searches
	)
};
