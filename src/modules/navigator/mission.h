#pragma once
// Mission mode: flies the stored mission item by item, follows the mission topic, preloads the items
// ahead, walks DO_JUMP loops (their counters written back into the store), breaks takeoff and landing
// into steps and saves the current index when disarmed.

#include "mission_block.h"

#include <lib/dataman_client/DatamanClient.hpp>
#include <lib/parameters/module_params.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/geofence_status.h>
#include <vidi/topics/mission.h>
#include <vidi/topics/navigator_mission_item.h>
#include <vidi/topics/vehicle_status.h>

class MissionBase : public MissionBlock, public ModuleParams
{
public:
	// cache_size: items preloaded ahead (negative: backwards).
	MissionBase(Navigator *navigator, uint8_t navigator_state_id, int32_t cache_size);
	~MissionBase() override = default;

	void on_inactive() override;
	void on_inactivation() override;
	void on_activation() override;
	void on_active() override;

	bool set_current_mission_index(uint16_t index);
	bool isLanding();
	bool hasMissionLandStart() const;
	bool isMissionValid() const;
	const mission_s &mission() const { return _mission; }
	uint16_t get_land_start_index() const { return uint16_t(_mission.land_start_index); }
	const mission_item_s &current_item() const { return _mission_item; }
	// The rule bits of the last feasibility check that failed (0 when it passed).
	uint16_t lastChecksFailed() const { return _last_checks_failed; }

	enum class MissionType : uint8_t { MISSION_TYPE_NONE = 0, MISSION_TYPE_MISSION };
	enum class WorkItemType : uint8_t {
		WORK_ITEM_TYPE_DEFAULT = 0,
		WORK_ITEM_TYPE_CLIMB,
		WORK_ITEM_TYPE_MOVE_TO_LAND,
		WORK_ITEM_TYPE_ALIGN_HEADING,
		WORK_ITEM_TYPE_TRANSITION_AFTER_TAKEOFF,
		WORK_ITEM_TYPE_MOVE_TO_LAND_AFTER_TRANSITION,
		WORK_ITEM_TYPE_PRECISION_LAND
	};
	WorkItemType workItemType() const { return _work_item_type; }

	static constexpr hrt_abstime MAX_DATAMAN_LOAD_WAIT = 500000;
	static constexpr int MAX_JUMP_ITERATION = 10;

protected:
	// Hooks of the modes that fly the stored mission in their own way.
	virtual void beforeActivation() {}
	virtual void setActiveMissionItems();
	virtual int setNextMissionItem() { return goToNextItem(); }
	virtual bool followsJumps() const { return true; }
	// False for the modes that only replay a mission already checked by the mission mode.
	virtual bool runsFeasibility() const { return true; }

	int goToNextPositionItem();
	int goToPreviousPositionItem();
	// The nearest item before the current one that is not a DO_JUMP; -1 when there is none.
	int goToPreviousItemIgnoringJumps();
	void getPreviousPositionItems(int32_t start, int32_t *indices, int &found, int max);
	int setMissionToClosestItem();
	// Flies the current position item as one step of a return: landings with the landing handling,
	// others as waypoints (a LOITER_TO_ALT stays) with autocontinue; next is the setpoint after it.
	// landing_sequence: the item belongs to the mission's landing (a fixed wing ignores its altitude).
	void flyAsReturnStep(mission_item_s &next, bool has_next, bool landing_sequence);
	void flyWithNextPositionItem();
	// The new item is set: reached flags cleared, result, item and triplet published.
	void itemSet();

	void updateMavlinkMission();
	void onMissionUpdate(bool items_changed);
	bool canRunMissionFeasibility();
	void check_mission_valid(bool forced);
	bool runFeasibility();
	void update_mission();
	void updateDatamanCache();
	bool loadMissionItemFromCache(int index, mission_item_s &item);
	int getNonJumpItem(int32_t &index, mission_item_s &item, bool write_jumps, bool backward = false);
	int goToItem(int32_t index, bool write_jumps);
	int goToNextItem();
	void getNextPositionItems(int32_t start, int32_t *indices, int &found, int max);
	void resetMissionJumpCounter();
	void setMissionIndex(int32_t index);
	void set_mission_items();
	void setEndOfMissionItems();
	// The takeoff, landing and transition steps inserted before a stored item; num_found counts the
	// items in next, which a step may fill with the stored item.
	void handleTakeoff(WorkItemType &new_work_item_type, mission_item_s next[], int &num_found);
	void handleLanding(WorkItemType &new_work_item_type, mission_item_s next[], int &num_found);
	// The landing item becomes the next item; the current one a waypoint over it at the altitude.
	void setMoveToLandItem(WorkItemType &new_work_item_type, mission_item_s next[], int &num_found, float altitude);
	void handleVtolTransition(WorkItemType &new_work_item_type, const mission_item_s next[], int num_found);
	// The next two position items after the current one; returns how many were loaded.
	int loadNextPositionItems(mission_item_s next[2]);
	// Moves past a takeoff item on a fixed wing in the air; false when no item is left to fly.
	bool skipTakeoffInTheAir();
	void setLandingAltitudeAcceptance(WorkItemType new_work_item_type, bool landing_sequence);
	bool vtolInFixedWing() const;
	void checkClimbRequired(int32_t index);
	void advance_mission();
	void cacheItem(const mission_item_s &item);
	void replayCachedSpeedChangeItem();
	void replayCachedItem(mission_item_s &item);
	void replayCachedItems();
	bool cameraWasTriggering() const;
	void clearPayloadCache();
	void publish_navigator_mission_item();
	void setMissionResult();
	void save_mission_state();
	void do_abort_landing();
	// Heading towards the region of interest while the mode does not control a gimbal's yaw.
	void updateYawForRegionOfInterest();
	static bool position_setpoint_equal(const position_setpoint_s &a, const position_setpoint_s &b);

	mission_s _mission{};
	MissionType _mission_type{MissionType::MISSION_TYPE_NONE};
	WorkItemType _work_item_type{WorkItemType::WORK_ITEM_TYPE_DEFAULT};

	bool _is_current_planned_mission_item_valid{false};
	bool _mission_has_been_activated{false};
	bool _mission_checked{false};
	bool _system_disarmed_while_inactive{false};
	bool _need_mission_save{false};
	float _mission_init_climb_altitude_amsl{NAN};
	int32_t _inactivation_index{-1};
	int32_t _mission_activation_index{-1};
	int32_t _load_mission_index{-1};
	int32_t _dataman_cache_size_signed;
	uint32_t _home_update_counter{0};
	uint32_t _checked_mission_id{0};
	uint32_t _checked_geofence_id{0};
	uint32_t _checked_home_counter{0};
	bool _checked_once{false};
	uint16_t _last_checks_failed{0};

	DatamanCache _dataman_cache;
	mission_item_s _last_speed_change_item{};
	mission_item_s _last_camera_trigger_item{};
	mission_item_s _last_camera_mode_item{};
	mission_item_s _last_gimbal_control_item{};
	mission_item_s _last_gimbal_configure_item{};
	bool _camera_was_triggering{false};
	bool _speed_replayed_on_activation{true};
	bool _align_heading_necessary{false};

	vIDI::Subscription _mission_sub{ORB_ID(mission)};
	vIDI::Subscription _geofence_status_sub{ORB_ID(geofence_status)};
	geofence_status_s _geofence_status{};
	bool _geofence_status_received{false};
	vIDI::Publication<mission_s> _mission_pub{ORB_ID(mission)};
	vIDI::Publication<navigator_mission_item_s> _navigator_mission_item_pub{ORB_ID(navigator_mission_item)};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::MIS_MNT_YAW_CTL>) _param_mis_mnt_yaw_ctl
	)
};

// The mission mode itself: also saves the current index when disarmed and restarts a finished mission.
class Mission : public MissionBase
{
public:
	explicit Mission(Navigator *navigator) :
		MissionBase(navigator, vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION, 10) {}

protected:
	void beforeActivation() override;
};
