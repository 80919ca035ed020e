/*
 * Declares the landing approach and the state machine of the direct return. The owner sets the
 * altitude, the enforce flag and the position before activation, and may ask for the state or the
 * time estimate at any point. Until a position is set the destination is NAN, and the estimate
 * then adds no legs.
 */
#pragma once
// Direct return: climbs to the return altitude, flies straight to the destination (home or a rally
// point), descends on a loiter, waits and lands.

#include "mission_block.h"
#include "rtl_time_estimator.h"

#include <lib/parameters/module_params.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/navigator_mission_item.h>

// A landing approach: a loiter point above the destination.
struct loiter_point_s {
	double lat;
	double lon;
	float height_m;
	float loiter_radius_m;

	// The radius is not checked here, because setRtlPosition() replaces an unusable one by the
	// parameter.
	bool isValid() const { return std::isfinite(lat) && std::isfinite(lon) && std::isfinite(height_m); }
};

class RtlDirect : public MissionBlock, public ModuleParams
{
public:
	explicit RtlDirect(Navigator *navigator);

	// The order counts: isLanding() and the time estimate compare states with < and >, so a new
	// state has to go in at its place in the sequence.
	enum class RTLState : uint8_t {
		CLIMBING = 0,
		MOVE_TO_LOITER,
		LOITER_DOWN,
		LOITER_HOLD,
		MOVE_TO_LAND,
		TRANSITION_TO_MC,
		MOVE_TO_LAND_HOVER,
		LAND,
		IDLE
	};

	void on_inactive() override;
	void on_activation() override;
	void on_inactivation() override;
	void on_active() override;

	void setRtlAlt(float alt) { _rtl_alt = alt; }
	void setEnforceRtlAlt(bool enforce) { _enforce_rtl_alt = enforce; }
	void setRtlPosition(const PositionYawSetpoint &destination, const loiter_point_s &loiter);
	rtl_time_estimate_s calc_rtl_time_estimate();
	bool isLanding() const { return _rtl_state >= RTLState::LOITER_DOWN && _rtl_state <= RTLState::LAND; }
	RTLState state() const { return _rtl_state; }

private:
	RTLState getActivationState() const;
	void updateRtlState();
	void set_rtl_item();
	// The loiter is never above the return altitude: an approach at 120 m with a return altitude
	// of 100 m gives 100 m.
	float loiterAltitude() const { return fminf(_land_approach.height_m, _rtl_alt); }
	float heading() const;
	bool weathervane() const;

	RTLState _rtl_state{RTLState::IDLE};
	bool _enforce_rtl_alt{false};
	bool _force_heading{false};
	RtlTimeEstimator _rtl_time_estimator;
	PositionYawSetpoint _destination{(double)NAN, (double)NAN, NAN, NAN};
	loiter_point_s _land_approach{(double)NAN, (double)NAN, NAN, NAN};
	float _rtl_alt{0.f};
	param_t _wv_en_handle{PARAM_INVALID};

	vIDI::Publication<navigator_mission_item_s> _navigator_mission_item_pub{ORB_ID(navigator_mission_item)};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::RTL_DESCEND_ALT>) _param_rtl_descend_alt,
		(ParamFloat<kav::params::RTL_LAND_DELAY>) _param_rtl_land_delay,
		(ParamFloat<kav::params::RTL_MIN_DIST>) _param_rtl_min_dist,
		(ParamInt<kav::params::RTL_PLD_MD>) _param_rtl_pld_md,
		(ParamFloat<kav::params::RTL_LOITER_RAD>) _param_rtl_loiter_rad
	)
};
