#pragma once
// The mission micro-protocol of one link: upload, download and clearing of the mission, fence and
// rally lists, the current mission item, and MISSION_CURRENT / MISSION_ITEM_REACHED reports.
// The identity of the active lists is shared by all links.

#include "mavlink_mission_items.h"
#include "mavlink_rate_limiter.h"

#include <mavlink_channel.h>

#include <drivers/drv_hrt.h>
#include <atomic>
#include <lib/dataman_client/DatamanClient.hpp>
#include <modules/dataman/dataman.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/mission.h>
#include <vidi/topics/mission_result.h>
#include <vidi/topics/vehicle_status.h>

class Mavlink;

enum MAVLINK_WPM_STATES : uint8_t {
	MAVLINK_WPM_STATE_IDLE = 0,
	MAVLINK_WPM_STATE_SENDLIST,
	MAVLINK_WPM_STATE_GETLIST,
};

enum MISSION_STATE : uint8_t {
	MISSION_STATE_UNKNOWN = 0,
	MISSION_STATE_NO_MISSION,
	MISSION_STATE_NOT_STARTED,
	MISSION_STATE_ACTIVE,
	MISSION_STATE_PAUSED,
	MISSION_STATE_COMPLETE,
};

enum MISSION_MODE : uint8_t {
	MISSION_MODE_UNKNOWN = 0,
	MISSION_MODE_ACTIVE,
	MISSION_MODE_SUSPENDED,
};

class MavlinkMissionManager
{
public:
	explicit MavlinkMissionManager(Mavlink *mavlink);
	~MavlinkMissionManager();
	MavlinkMissionManager(const MavlinkMissionManager &) = delete;
	MavlinkMissionManager &operator=(const MavlinkMissionManager &) = delete;

	void handle_message(const mav::message_s &msg);
	// Periodic work of the receive thread (every 10 ms).
	void check_active_mission();
	void send();

	MAVLINK_WPM_STATES state() const { return _state; }
	static bool transfer_in_progress() { return _transfer_in_progress.load(); }

	static constexpr hrt_abstime TIMEOUT = 5000000;        // partner silent: the transfer ends
	static constexpr hrt_abstime RETRY_TIMEOUT = 250000;   // request or count sent again
	static constexpr uint16_t MAX_COUNT[3] = {DM_KEY_WAYPOINTS_OFFBOARD_0_MAX, DM_KEY_FENCE_POINTS_MAX,
						  DM_KEY_SAFE_POINTS_MAX
						 };

private:
	bool init_store();
	void init_offboard_mission(const mission_s &mission);
	void load_geofence_stats();
	void load_safepoint_stats();
	int update_active_mission(dm_item_t area, uint16_t count, int32_t seq, uint32_t crc32, bool write);
	int update_geofence_count(dm_item_t area, uint16_t count, uint32_t crc32);
	int update_safepoint_count(dm_item_t area, uint16_t count, uint32_t crc32);
	int update_stats(dm_item_t state_key, dm_item_t area, uint16_t count, uint32_t crc32, const char *event_name);
	void clear_list(uint8_t mission_type, bool &failed);

	uint16_t current_max_item_count() const;
	uint16_t current_item_count() const;
	uint32_t get_current_mission_type_crc() const;

	void send_mission_ack(uint8_t sysid, uint8_t compid, uint8_t type, uint32_t opaque_id = 0);
	void send_mission_count(uint8_t sysid, uint8_t compid, uint16_t count, uint8_t mission_type, uint32_t opaque_id);
	void send_mission_request(uint8_t sysid, uint8_t compid, uint16_t seq);
	void send_mission_item(uint8_t sysid, uint8_t compid, uint16_t seq);
	void send_mission_current(uint16_t seq);
	void send_mission_item_reached(uint16_t seq);
	// MISSION_CURRENT, MISSION_ITEM_REACHED and a changed jump item for one navigator result.
	void handle_mission_result(const mission_result_s &result);
	void update_mission_state();
	void end_transfer();

	bool addressed_to_us(uint8_t target_system, uint8_t target_component) const;
	void handle_mission_ack(const mav::message_s &msg);
	void handle_mission_set_current(const mav::message_s &msg);
	void handle_mission_request_list(const mav::message_s &msg);
	void handle_mission_request(const mav::message_s &msg, bool int_variant);
	void handle_mission_count(const mav::message_s &msg);
	void handle_mission_item(const mav::message_s &msg, bool int_variant);
	void handle_mission_item_getlist(const mav::mission_item_int_s &wire);
	void handle_mission_clear_all(const mav::message_s &msg);
	void critical(const char *text, const char *event_name);

	// shared by all links
	static std::atomic<bool> _dataman_init;
	static dm_item_t _mission_dataman_id;
	static dm_item_t _fence_dataman_id;
	static dm_item_t _safepoint_dataman_id;
	static uint16_t _count[3];
	static uint32_t _crc32[3];
	static int32_t _current_seq;
	static std::atomic<bool> _transfer_in_progress;   // also cleared by a link that ends

	Mavlink *const _mavlink;
	MAVLINK_WPM_STATES _state{MAVLINK_WPM_STATE_IDLE};
	uint8_t _mission_type{mavlink_mission::MAV_MISSION_TYPE_MISSION};
	MISSION_STATE _mission_state{MISSION_STATE_UNKNOWN};
	MISSION_MODE _mission_mode{MISSION_MODE_UNKNOWN};

	DatamanClient *_dataman_client{nullptr};   // made once the store answers
	bool _store_ready{false};

	hrt_abstime _time_last_recv{0};
	hrt_abstime _time_last_sent{0};
	uint8_t _reached_sent_count{0};
	bool _int_mode{true};
	unsigned _filesystem_errcount{0};

	dm_item_t _my_mission_dataman_id{DM_KEY_WAYPOINTS_OFFBOARD_0};
	dm_item_t _my_safepoint_dataman_id{DM_KEY_SAFE_POINTS_0};
	dm_item_t _my_fence_dataman_id{DM_KEY_FENCE_POINTS_0};
	int32_t _last_reached{-1};

	dm_item_t _transfer_dataman_id{DM_KEY_WAYPOINTS_OFFBOARD_1};
	uint16_t _transfer_count{0};
	uint32_t _transfer_current_crc32{0};
	uint16_t _transfer_seq{0};
	int32_t _transfer_current_seq{-1};
	uint8_t _transfer_partner_sysid{0};
	uint8_t _transfer_partner_compid{0};
	int32_t _transfer_land_start_marker{-1};
	int32_t _transfer_land_marker{-1};
	bool _transfer_owner{false};   // this link set _transfer_in_progress
	bool _transfer_completed{false};   // the last upload of this link was accepted

	int32_t _land_start_marker{-1};
	int32_t _land_marker{-1};

	// polygon vertex runs of a fence upload: command and vertex count of the open run, vertices left
	uint16_t _polygon_cmd{0};
	uint16_t _polygon_count{0};
	uint16_t _polygon_left{0};
	hrt_abstime _last_store_attempt{0};

	vIDI::SubscriptionData<mission_result_s> _mission_result_sub{ORB_ID(mission_result)};
	vIDI::SubscriptionData<mission_s> _mission_sub{ORB_ID(mission)};
	vIDI::SubscriptionData<vehicle_status_s> _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Publication<mission_s> _offboard_mission_pub{ORB_ID(mission)};
	MavlinkRateLimiter _slow_rate_limiter{1000000};
	bool _have_mission_result{false};
};
