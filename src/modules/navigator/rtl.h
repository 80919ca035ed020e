#pragma once
// Return mode: chooses the destination (home, the closest rally point or the mission's landing point)
// and the return altitude (with a cone around the destination), keeps the rally points loaded from the
// store, publishes rtl_status and the time estimate, and flies the direct return.

#include "navigator_mode.h"
#include "rtl_direct.h"
#include "rtl_mission.h"
#include "stored_set_loader.h"

#include <lib/dataman_client/DatamanClient.hpp>
#include <lib/parameters/module_params.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/mission.h>
#include <vidi/topics/rtl_status.h>
#include <vidi/topics/rtl_time_estimate.h>
#include <vidi/topics/wind.h>

// The landing approaches stored behind a rally point: up to eight loiter points.
struct land_approaches_s {
	loiter_point_s approaches[8];
	double land_location_lat_lon[2];

	bool isAnyApproachValid() const
	{
		for (const loiter_point_s &a : approaches) {
			if (a.isValid()) { return true; }
		}

		return false;
	}
};

class RTL : public NavigatorMode, public ModuleParams
{
public:
	explicit RTL(Navigator *navigator);
	~RTL() override;

	enum class RtlType : uint8_t {
		NONE = 0,
		RTL_DIRECT,
		RTL_DIRECT_MISSION_LAND,
		RTL_MISSION_FAST,
		RTL_MISSION_FAST_REVERSE
	};

	enum class DestinationType : uint8_t {
		DESTINATION_TYPE_HOME = 0,
		DESTINATION_TYPE_MISSION_LAND,
		DESTINATION_TYPE_SAFE_POINT
	};

	void initialize() override {}
	void on_inactive() override;
	void on_activation() override;
	void on_inactivation() override;
	void on_active() override;

	// A new rally-point set was announced on the mission topic.
	void updateSafePoints(uint32_t safe_points_id);
	void setEnforceRtlAlt(bool enforce) { _enforce_rtl_alt = enforce; }
	bool isLanding();
	RtlType rtlType() const { return _rtl_type; }
	// The return altitude for a destination (absolute metres).
	float computeReturnAltitude(const PositionYawSetpoint &destination, float cone_half_angle_deg) const;

	friend class RtlTest;

private:
	void setRtlTypeAndDestination();
	void findRtlDestination(DestinationType &type, PositionYawSetpoint &destination, uint8_t &safe_point_index);
	bool findClosestSafePoint(float min_dist, uint8_t &index, PositionYawSetpoint &destination);
	bool readMissionLandItem(PositionYawSetpoint &destination);
	land_approaches_s readVtolLandApproaches(const PositionYawSetpoint &destination);
	loiter_point_s chooseBestLandingApproach(const land_approaches_s &approaches);
	bool vtolInFixedWing() const;
	void updateDatamanCache();
	void publishRtlStatus(uint8_t safe_point_index);
	void publishTimeEstimate();

	// The variant of a mission-based type, created when that type is chosen.
	void setMissionVariant(RtlType type, float rtl_alt);
	void runVariants(bool active);
	bool missionType() const { return _rtl_type != RtlType::RTL_DIRECT && _rtl_type != RtlType::NONE; }

	RtlType _rtl_type{RtlType::RTL_DIRECT};
	RtlDirect _rtl_direct;
	RtlBase *_rtl_mission_type_handle{nullptr};
	RtlType _rtl_mission_type{RtlType::NONE};

	DatamanCache _dataman_cache_safepoint{"rtl_dm_cache_miss_geo", 4};
	StoredSetLoader _loader{_dataman_cache_safepoint, DM_KEY_SAFE_POINTS_STATE};
	uint32_t _safe_points_id{0};
	bool _safe_points_updated{false};
	bool _retry_safe_points{false};
	hrt_abstime _safe_points_retry_time{0};

	DatamanCache _dataman_cache_land_item{"rtl_dm_cache_miss_land", 2};
	uint32_t _mission_id{0};

	bool _enforce_rtl_alt{false};
	bool _home_has_land_approach{false};
	bool _one_rally_point_has_land_approach{false};
	vIDI::Subscription _wind_sub{ORB_ID(wind)};
	hrt_abstime _destination_check_time{0};
	hrt_abstime _time_estimate_time{0};
	DestinationType _destination_type{DestinationType::DESTINATION_TYPE_HOME};

	vIDI::Subscription _mission_sub{ORB_ID(mission)};
	mission_s _mission{};
	vIDI::Publication<rtl_status_s> _rtl_status_pub{ORB_ID(rtl_status)};
	vIDI::Publication<rtl_time_estimate_s> _rtl_time_estimate_pub{ORB_ID(rtl_time_estimate)};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::RTL_TYPE>) _param_rtl_type,
		(ParamInt<kav::params::RTL_CONE_ANG>) _param_rtl_cone_ang,
		(ParamFloat<kav::params::RTL_RETURN_ALT>) _param_rtl_return_alt,
		(ParamFloat<kav::params::RTL_MIN_DIST>) _param_rtl_min_dist,
		(ParamFloat<kav::params::NAV_ACC_RAD>) _param_nav_acc_rad,
		(ParamInt<kav::params::RTL_APPR_FORCE>) _param_rtl_appr_force
	)
};
