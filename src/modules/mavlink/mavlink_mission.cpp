// The mission micro-protocol of one link (see mavlink_mission.h).

#include "mavlink_mission.h"

#include "mavlink_main.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <vidi/vIDI.h>

#include <cstring>
#include <new>

using namespace mavlink_mission;

namespace
{

// hrt_abstime counts microseconds, so a store access waits up to 5 s, a rally point write up to 2
// s, and opening the store is retried 5 s apart at the earliest.
constexpr hrt_abstime kStoreTimeout = 5000000;
constexpr hrt_abstime kRallyWriteTimeout = 2000000;
constexpr hrt_abstime kStoreRetryInterval = 5000000;
constexpr uint8_t MAV_COMP_ID_MISSIONPLANNER = 190;
constexpr events::LogLevels kError{events::LogLevel::Error, events::LogLevelInternal::Error};

// Each list has two storage areas. An upload or a clear goes to the area this returns, while
// readers keep using the active one until the stored state names the new area, so an upload that
// breaks off leaves the active list untouched. The default covers DM_KEY_SAFE_POINTS_1 and also
// catches any unrelated key, so pass only area keys.
dm_item_t other_area(dm_item_t area)
{
	switch (area) {
	case DM_KEY_WAYPOINTS_OFFBOARD_0: return DM_KEY_WAYPOINTS_OFFBOARD_1;

	case DM_KEY_WAYPOINTS_OFFBOARD_1: return DM_KEY_WAYPOINTS_OFFBOARD_0;

	case DM_KEY_FENCE_POINTS_0: return DM_KEY_FENCE_POINTS_1;

	case DM_KEY_FENCE_POINTS_1: return DM_KEY_FENCE_POINTS_0;

	case DM_KEY_SAFE_POINTS_0: return DM_KEY_SAFE_POINTS_1;

	default: return DM_KEY_SAFE_POINTS_0;
	}
}

// An area id read from the store or the bus is taken only when it names an area of its list.
bool valid_area(uint8_t area, dm_item_t first)
{
	// Counts on the _1 key of a list directly following its _0 key in dm_item_t; reordering those
	// keys would break this test.
	return area == first || area == first + 1;
}

} // namespace

// From here to _current_seq: the active lists as seen by every link, static because there is one
// vehicle and one store. _count and _crc32 are indexed by mission type (mission, fence, rally), so
// a type from the wire must be range-checked before it is used as an index.
std::atomic<bool> MavlinkMissionManager::_dataman_init{false};
dm_item_t MavlinkMissionManager::_mission_dataman_id = DM_KEY_WAYPOINTS_OFFBOARD_0;
dm_item_t MavlinkMissionManager::_fence_dataman_id = DM_KEY_FENCE_POINTS_0;
dm_item_t MavlinkMissionManager::_safepoint_dataman_id = DM_KEY_SAFE_POINTS_0;
uint16_t MavlinkMissionManager::_count[3] {};
uint32_t MavlinkMissionManager::_crc32[3] {};
int32_t MavlinkMissionManager::_current_seq = 0;
// Held by the one link that is receiving an upload. Two uploads at once would write into the same
// inactive area. _transfer_owner tells a link whether the flag is its own to clear.
std::atomic<bool> MavlinkMissionManager::_transfer_in_progress{false};
// Before C++17 a static constexpr array that is indexed at run time needs this definition outside
// the class to link.
constexpr uint16_t MavlinkMissionManager::MAX_COUNT[3];

MavlinkMissionManager::MavlinkMissionManager(Mavlink *mavlink) : _mavlink(mavlink)
{
}

MavlinkMissionManager::~MavlinkMissionManager()
{
	// a link that ends in the middle of an upload frees the protocol for the other links
	if (_transfer_owner) {
		_transfer_in_progress = false;
	}

	delete _dataman_client;
}

// Opens the store for this link and, on the first link to get this far, loads the active lists
// into the shared state. Returns false until that has worked, and the caller simply tries again
// later; once _store_ready is set it costs one test.
bool MavlinkMissionManager::init_store()
{
	if (_store_ready) {
		return true;
	}

	const hrt_abstime now = hrt_absolute_time();

	// Without a store server (it answers on dataman_response) the client would wait for its id on
	// every attempt; look again only now and then.
	if ((_last_store_attempt != 0 && now - _last_store_attempt < kStoreRetryInterval)
	    || orb_exists(ORB_ID(dataman_response), 0) != 0) {
		return false;
	}

	_last_store_attempt = now;

	if (_dataman_client == nullptr) {
		_dataman_client = new (std::nothrow) DatamanClient();

		if (_dataman_client == nullptr) {
			return false;
		}
	}

	// Client id 0 means the server gave out no id. The client is dropped so that the next attempt
	// builds a new one and asks again.
	if (_dataman_client->clientId() == 0) {
		delete _dataman_client;
		_dataman_client = nullptr;
		return false;
	}

	// exchange() lets exactly one link load the stored state; the other links find true here and
	// just take over the shared area ids below.
	if (!_dataman_init.exchange(true)) {
		mission_s mission{};

		if (_dataman_client->readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&mission), sizeof(mission),
					      kStoreTimeout)) {
			init_offboard_mission(mission);
			load_geofence_stats();
			load_safepoint_stats();

		} else {
			KAV_WARN("offboard mission init failed");
		}

		// Publishes the state without writing it back, as it was only just read. After a failed
		// read this announces the shared values as they stand.
		update_active_mission(_mission_dataman_id, _count[MAV_MISSION_TYPE_MISSION], _current_seq,
				      _crc32[MAV_MISSION_TYPE_MISSION], false);
	}

	_my_mission_dataman_id = _mission_dataman_id;
	_my_safepoint_dataman_id = _safepoint_dataman_id;
	_my_fence_dataman_id = _fence_dataman_id;
	_store_ready = true;
	return true;
}

// Adopts a mission state, either read from the store at start or received on the mission topic. An
// unknown area or a count above the capacity makes it return before anything is changed, so the
// previous list stays active. mission_id carries the CRC of the list.
void MavlinkMissionManager::init_offboard_mission(const mission_s &mission)
{
	if (!valid_area(mission.mission_dataman_id, DM_KEY_WAYPOINTS_OFFBOARD_0)
	    || mission.count > MAX_COUNT[MAV_MISSION_TYPE_MISSION]) {
		return;
	}

	_mission_dataman_id = dm_item_t(mission.mission_dataman_id);
	_my_mission_dataman_id = _mission_dataman_id;
	_count[MAV_MISSION_TYPE_MISSION] = mission.count;
	_crc32[MAV_MISSION_TYPE_MISSION] = mission.mission_id;
	_current_seq = mission.current_seq;
	_land_start_marker = mission.land_start_index;
	_land_marker = mission.land_index;
}

// Takes over count, CRC and area of the fence from the store. The four conditions stand before the
// first assignment, so a failed read or an implausible record leaves the old values together
// rather than a mix of old and new.
void MavlinkMissionManager::load_geofence_stats()
{
	mission_stats_entry_s stats{};

	if (_dataman_client != nullptr
	    && _dataman_client->readSync(DM_KEY_FENCE_POINTS_STATE, 0, reinterpret_cast<uint8_t *>(&stats), sizeof(stats),
					 kStoreTimeout)
	    && valid_area(stats.dataman_id, DM_KEY_FENCE_POINTS_0) && stats.num_items <= MAX_COUNT[MAV_MISSION_TYPE_FENCE]) {
		_count[MAV_MISSION_TYPE_FENCE] = stats.num_items;
		_crc32[MAV_MISSION_TYPE_FENCE] = stats.opaque_id;
		_fence_dataman_id = dm_item_t(stats.dataman_id);
		_my_fence_dataman_id = _fence_dataman_id;
	}
}

void MavlinkMissionManager::load_safepoint_stats()
{
	mission_stats_entry_s stats{};

	if (_dataman_client != nullptr
	    && _dataman_client->readSync(DM_KEY_SAFE_POINTS_STATE, 0, reinterpret_cast<uint8_t *>(&stats), sizeof(stats),
					 kStoreTimeout)
	    && valid_area(stats.dataman_id, DM_KEY_SAFE_POINTS_0) && stats.num_items <= MAX_COUNT[MAV_MISSION_TYPE_RALLY]) {
		_count[MAV_MISSION_TYPE_RALLY] = stats.num_items;
		_crc32[MAV_MISSION_TYPE_RALLY] = stats.opaque_id;
		_safepoint_dataman_id = dm_item_t(stats.dataman_id);
		_my_safepoint_dataman_id = _safepoint_dataman_id;
	}
}

// The one place that switches the mission list: fill the record, store it if asked, then change
// the shared state, then publish. A return of -1 means that neither the shared state nor the topic
// was touched. The land markers are taken from the members, so a caller with new ones must set
// them before the call.
int MavlinkMissionManager::update_active_mission(dm_item_t area, uint16_t count, int32_t seq, uint32_t crc32,
		bool write)
{
	mission_s mission{};
	mission.timestamp = hrt_absolute_time();
	mission.current_seq = seq;
	mission.land_start_index = _land_start_marker;
	mission.land_index = _land_marker;
	mission.mission_id = crc32;
	mission.geofence_id = _crc32[MAV_MISSION_TYPE_FENCE];
	mission.safe_points_id = _crc32[MAV_MISSION_TYPE_RALLY];
	mission.count = count;
	mission.mission_dataman_id = area;
	mission.fence_dataman_id = _fence_dataman_id;
	mission.safepoint_dataman_id = _safepoint_dataman_id;

	// The stored state names the active list: when it cannot be written the old list stays active,
	// so that what the vehicle flies is what a restart finds.
	if (write && (_dataman_client == nullptr
		      || !_dataman_client->writeSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<const uint8_t *>(&mission),
				      sizeof(mission), kStoreTimeout))) {
		KAV_ERR("Can't update mission state in Dataman");
		return -1;
	}

	_mission_dataman_id = area;
	_my_mission_dataman_id = area;
	_count[MAV_MISSION_TYPE_MISSION] = count;
	_crc32[MAV_MISSION_TYPE_MISSION] = crc32;
	_current_seq = seq;
	// The record also names the fence and safe point lists, which is how the subscribers of this
	// topic, check_active_mission() among them, learn of a change to any of the three.
	_offboard_mission_pub.publish(mission);
	return 0;
}

// Counterpart of update_active_mission() for the fence and rally lists, with the same order: the
// stored state first, the shared state only after the write succeeded. The state key decides which
// of the two lists is meant.
int MavlinkMissionManager::update_stats(dm_item_t state_key, dm_item_t area, uint16_t count, uint32_t crc32,
					const char *event_name)
{
	mission_stats_entry_s stats{};
	stats.opaque_id = crc32;
	stats.num_items = count;
	stats.dataman_id = area;

	if (_dataman_client == nullptr
	    || !_dataman_client->writeSync(state_key, 0, reinterpret_cast<const uint8_t *>(&stats), sizeof(stats),
					   kStoreTimeout)) {
		// Only the first two storage failures are reported to the operator, so a dead card does
		// not flood the link. send_mission_item() counts its read failures in the same counter.
		if (_filesystem_errcount++ < 2) {
			mavlink_log_critical(&_mavlink->mavlink_log_pub(), "Mission storage: Unable to write to microSD\t");
			static constexpr events::LogLevels levels{events::LogLevel::Critical, events::LogLevelInternal::Critical};
			events::send(events::ID(event_name), levels, "Mission: Unable to write to storage");
		}

		return -1;
	}

	const int type = state_key == DM_KEY_FENCE_POINTS_STATE ? MAV_MISSION_TYPE_FENCE : MAV_MISSION_TYPE_RALLY;

	if (type == MAV_MISSION_TYPE_FENCE) {
		_fence_dataman_id = area;
		_my_fence_dataman_id = area;

	} else {
		_safepoint_dataman_id = area;
		_my_safepoint_dataman_id = area;
	}

	_count[type] = count;
	_crc32[type] = crc32;
	// Republishes the unchanged mission so that its new fence or safe point id reaches the
	// subscribers. Nothing is written, because the mission's own state did not change.
	update_active_mission(_mission_dataman_id, _count[MAV_MISSION_TYPE_MISSION], _current_seq,
			      _crc32[MAV_MISSION_TYPE_MISSION], false);
	return 0;
}

int MavlinkMissionManager::update_geofence_count(dm_item_t area, uint16_t count, uint32_t crc32)
{
	return update_stats(DM_KEY_FENCE_POINTS_STATE, area, count, crc32, "mavlink_mission_storage_write_failure2");
}

int MavlinkMissionManager::update_safepoint_count(dm_item_t area, uint16_t count, uint32_t crc32)
{
	return update_stats(DM_KEY_SAFE_POINTS_STATE, area, count, crc32, "mavlink_mission_storage_write_failure3");
}

// _mission_type comes straight from received messages and may be any byte, for example 255 for
// "all lists", so this and the next two getters check it before indexing the three-element arrays.
// Returning 0 makes an unknown type look like a list without room or items.
uint16_t MavlinkMissionManager::current_max_item_count() const
{
	if (_mission_type > MAV_MISSION_TYPE_RALLY) {
		KAV_ERR("WPM: MAX_COUNT out of bounds (%u)", unsigned(_mission_type));
		return 0;
	}

	return MAX_COUNT[_mission_type];
}

uint16_t MavlinkMissionManager::current_item_count() const
{
	if (_mission_type > MAV_MISSION_TYPE_RALLY) {
		KAV_ERR("WPM: _count out of bounds (%u)", unsigned(_mission_type));
		return 0;
	}

	return _count[_mission_type];
}

uint32_t MavlinkMissionManager::get_current_mission_type_crc() const
{
	if (_mission_type > MAV_MISSION_TYPE_RALLY) {
		KAV_ERR("WPM: _crc32 out of bounds (%u)", unsigned(_mission_type));
		return 0;
	}

	return _crc32[_mission_type];
}

void MavlinkMissionManager::critical(const char *text, const char *event_name)
{
	mavlink_log_critical(&_mavlink->mavlink_log_pub(), "%s", text);
	events::send(events::ID(event_name), kError, text);
}

// Returns to idle and frees the upload flag, but only if this link holds it: a download never
// takes the flag, and clearing it there would let a second upload start beside the one running on
// another link.
void MavlinkMissionManager::end_transfer()
{
	_state = MAVLINK_WPM_STATE_IDLE;

	if (_transfer_owner) {
		_transfer_in_progress = false;
		_transfer_owner = false;
	}
}

// The ack carries the current _mission_type, not an argument. A handler that answers before a
// transfer has begun must therefore store the type of the request first, or the station would see
// an ack for a different list.
void MavlinkMissionManager::send_mission_ack(uint8_t sysid, uint8_t compid, uint8_t type, uint32_t opaque_id)
{
	mav::mission_ack_s ack{};
	ack.target_system = sysid;
	ack.target_component = compid;
	ack.type = type;
	ack.mission_type = _mission_type;
	ack.opaque_id = opaque_id;
	_mavlink->send(ack);
}

void MavlinkMissionManager::send_mission_count(uint8_t sysid, uint8_t compid, uint16_t count, uint8_t mission_type,
		uint32_t opaque_id)
{
	// Starts the retry clock that send() uses to repeat an unanswered count.
	_time_last_sent = hrt_absolute_time();
	mav::mission_count_s msg{};
	msg.target_system = sysid;
	msg.target_component = compid;
	msg.count = count;
	msg.mission_type = mission_type;
	msg.opaque_id = opaque_id;
	_mavlink->send(msg);
}

// Asks the station for one item of the upload and restarts the retry clock. _int_mode selects the
// message variant; it follows the variant the station last used and is flipped when the station
// answers that it does not support the request.
void MavlinkMissionManager::send_mission_request(uint8_t sysid, uint8_t compid, uint16_t seq)
{
	if (seq >= current_max_item_count()) {
		mavlink_log_critical(&_mavlink->mavlink_log_pub(), "ERROR: Waypoint index exceeds list capacity\t");
		events::send(events::ID("mavlink_mission_wp_index_exceeds_list"), kError,
			     "Waypoint index exceeds list capacity (maximum: {1})", current_max_item_count());
		return;
	}

	_time_last_sent = hrt_absolute_time();

	if (_int_mode) {
		mav::mission_request_int_s req{};
		req.target_system = sysid;
		req.target_component = compid;
		req.seq = seq;
		req.mission_type = _mission_type;
		_mavlink->send(req);

	} else {
		mav::mission_request_s req{};
		req.target_system = sysid;
		req.target_component = compid;
		req.seq = seq;
		req.mission_type = _mission_type;
		_mavlink->send(req);
	}
}

// Reads one item from the active area of the current list and sends it in the variant the station
// uses. Fence points are stored in a smaller record of their own and are converted back to a
// mission item first. If the read fails, the transfer partner gets an error ack and no item goes
// out.
void MavlinkMissionManager::send_mission_item(uint8_t sysid, uint8_t compid, uint16_t seq)
{
	mission_item_s item{};
	bool read_ok = false;

	if (_dataman_client == nullptr) {
		read_ok = false;

	} else if (_mission_type == MAV_MISSION_TYPE_FENCE) {
		mission_fence_point_s point{};
		read_ok = _dataman_client->readSync(_fence_dataman_id, seq, reinterpret_cast<uint8_t *>(&point), sizeof(point),
						    kStoreTimeout);
		item = item_from_fence_point(point);

	} else if (_mission_type == MAV_MISSION_TYPE_MISSION || _mission_type == MAV_MISSION_TYPE_RALLY) {
		const dm_item_t area = _mission_type == MAV_MISSION_TYPE_MISSION ? _mission_dataman_id : _safepoint_dataman_id;
		read_ok = _dataman_client->readSync(area, seq, reinterpret_cast<uint8_t *>(&item), sizeof(item), kStoreTimeout);

	} else {
		critical("Received unknown mission type, abort.\t", "mavlink_mission_recv_unknown_mis_type");
	}

	if (!read_ok) {
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);

		if (_filesystem_errcount++ < 2) {
			mavlink_log_warning(&_mavlink->mavlink_log_pub(), "Mission storage: Unable to read from storage, type: %d\t",
					    int(_mission_type));
			KAV_WARN("Mission storage: Unable to read from storage, type: %d", int(_mission_type));
			static constexpr events::LogLevels levels{events::LogLevel::Warning, events::LogLevelInternal::Warning};
			events::send(events::ID("mavlink_mission_storage_read_failure"), levels,
				     "Mission: Unable to read from storage, type: {1}", uint8_t(_mission_type));
		}

		return;
	}

	_time_last_sent = hrt_absolute_time();
	// The item is always built in the integer layout and converted to the float message at the
	// very end, so there is a single place that formats items.
	mav::mission_item_int_s wire{};
	format_mavlink_mission_item(item, _int_mode, _mission_type, wire);
	wire.seq = seq;
	wire.target_system = sysid;
	wire.target_component = compid;
	wire.current = _mission_type == MAV_MISSION_TYPE_MISSION && int32_t(seq) == _current_seq ? 1 : 0;

	if (_int_mode) {
		_mavlink->send(wire);

	} else {
		_mavlink->send(to_float_item(wire));
	}
}

void MavlinkMissionManager::send_mission_current(uint16_t seq)
{
	update_mission_state();
	mav::mission_current_s msg{};
	msg.seq = seq;
	// An empty mission is sent as a total of 65535, not 0.
	msg.total = _count[MAV_MISSION_TYPE_MISSION] > 0 ? _count[MAV_MISSION_TYPE_MISSION] : 65535;
	msg.mission_state = _mission_state;
	msg.mission_mode = _mission_mode;
	msg.mission_id = _crc32[MAV_MISSION_TYPE_MISSION];
	msg.fence_id = _crc32[MAV_MISSION_TYPE_FENCE];
	msg.rally_points_id = _crc32[MAV_MISSION_TYPE_RALLY];
	_mavlink->send(msg);
}

void MavlinkMissionManager::send_mission_item_reached(uint16_t seq)
{
	mav::mission_item_reached_s msg{};
	msg.seq = seq;
	_mavlink->send(msg);
}

// Derives mission mode and state for MISSION_CURRENT, recomputing them only when a new vehicle
// status has arrived; otherwise the last values stand.
void MavlinkMissionManager::update_mission_state()
{
	if (!_vehicle_status_sub.update()) {
		return;
	}

	const uint8_t nav_state = _vehicle_status_sub.get().nav_state;
	const bool active = nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION
			    || nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF
			    || nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_LAND;
	_mission_mode = active ? MISSION_MODE_ACTIVE : MISSION_MODE_SUSPENDED;
	const mission_result_s &result = _mission_result_sub.get();

	// The order of the tests matters: no valid mission wins over finished, and finished over
	// active. Outside the mission modes, seq_reached 2 gives paused, while seq_reached -1 with
	// seq_current 0 gives not started. With seq_reached -1 and seq_current 3 no branch applies and
	// the previous state is kept.
	if (_count[MAV_MISSION_TYPE_MISSION] == 0 || !_have_mission_result || !result.valid) {
		_mission_state = MISSION_STATE_NO_MISSION;

	} else if (result.finished) {
		_mission_state = MISSION_STATE_COMPLETE;

	} else if (active || result.seq_reached >= 0) {
		_mission_state = active ? MISSION_STATE_ACTIVE : MISSION_STATE_PAUSED;

	} else if (result.seq_current == 0) {
		_mission_state = MISSION_STATE_NOT_STARTED;
	}
}

// Opens the store when it is not open yet and follows list changes made elsewhere. The upload,
// download and clear handlers answer with an error until the store is ready. An Iridium link
// returns before init_store(), so it does not open the store here.
void MavlinkMissionManager::check_active_mission()
{
	if (_mavlink->get_mode() == MAVLINK_MODE_IRIDIUM || !init_store()) {
		return;
	}

	if (!_mission_sub.update()) {
		return;
	}

	const mission_s &m = _mission_sub.get();

	// The counts and CRCs are shared, so after a change by another link they already match the
	// message. The difference then shows in this link's own _my_ area id, because an upload or a
	// clear moves the list to its other area.
	if (m.geofence_id != _crc32[MAV_MISSION_TYPE_FENCE] || m.fence_dataman_id != _my_fence_dataman_id) {
		load_geofence_stats();
	}

	if (m.safe_points_id != _crc32[MAV_MISSION_TYPE_RALLY] || m.safepoint_dataman_id != _my_safepoint_dataman_id) {
		load_safepoint_stats();
	}

	if (m.mission_id != _crc32[MAV_MISSION_TYPE_MISSION] || m.mission_dataman_id != _my_mission_dataman_id) {
		init_offboard_mission(m);
	}
}

// Turns one navigator result into messages: the new current item, the item just reached, and a
// mission item that was changed by a jump.
void MavlinkMissionManager::handle_mission_result(const mission_result_s &result)
{
	if (int32_t(result.seq_current) != _current_seq) {
		_current_seq = result.seq_current;

		if (result.seq_total > 0) {
			if (result.seq_current < result.seq_total) {
				send_mission_current(result.seq_current);

			} else {
				mavlink_log_critical(&_mavlink->mavlink_log_pub(), "ERROR: wp index out of bounds\t");
				events::send(events::ID("mavlink_mission_wp_index_out_of_bounds"), kError,
					     "Waypoint index out of bounds (current {1} \\>= total {2})", result.seq_current,
					     result.seq_total);
			}
		}
	}

	// A newly reached item is announced at once, and the repeat counter starts over for it. A
	// value of -1 means none reached and only resets the state.
	if (result.seq_reached != _last_reached) {
		_last_reached = result.seq_reached;
		_reached_sent_count = 0;

		if (result.seq_total > 0 && result.seq_reached >= 0) {
			send_mission_item_reached(uint16_t(result.seq_reached));
		}
	}

	// Sends the changed item to the partner of the last transfer. Only done when idle, because it
	// overwrites _mission_type and would otherwise turn a running fence or rally transfer into a
	// mission transfer.
	if (result.item_do_jump_changed && result.seq_total > 0 && result.item_changed_index >= 0
	    && result.item_changed_index < result.seq_total && _state == MAVLINK_WPM_STATE_IDLE) {
		_mission_type = MAV_MISSION_TYPE_MISSION;
		send_mission_item(_transfer_partner_sysid, _transfer_partner_compid, uint16_t(result.item_changed_index));
	}
}

// The periodic part of the protocol: announces progress, then supervises a running transfer. The
// message handlers only react to what arrives, so lost messages are made up for here.
void MavlinkMissionManager::send()
{
	if (_mavlink->get_mode() == MAVLINK_MODE_IRIDIUM || !_store_ready) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();

	// The navigator may publish several results between two passes (the last waypoint reached, then the
	// mission mode ended): the topic is queued and each result is handled in turn.
	bool new_result = false;

	while (_mission_result_sub.update()) {
		new_result = true;
		_have_mission_result = true;
		handle_mission_result(_mission_result_sub.get());
	}

	// The slow announcement is skipped in a pass that handled a new result, which has already sent
	// what changed.
	if (!new_result && _slow_rate_limiter.check(now)) {
		send_mission_current(uint16_t(_current_seq >= 0 ? _current_seq : 0));

		// MISSION_ITEM_REACHED has no reply, so it is repeated in case it was lost. The counter
		// runs from 0 to 9, giving ten repeats after the first message.
		if (_count[MAV_MISSION_TYPE_MISSION] > 0 && _current_seq >= 0 && _last_reached >= 0 && _reached_sent_count <= 9) {
			send_mission_item_reached(uint16_t(_last_reached));
			_reached_sent_count++;
		}
	}

	// Clearing both times while idle keeps the age of an earlier transfer from counting as a
	// timeout in the next one.
	if (_state == MAVLINK_WPM_STATE_IDLE) {
		_time_last_recv = 0;
		_time_last_sent = 0;
		return;
	}

	// Tested before the retries, so that a station that has gone silent ends the transfer instead
	// of being asked again without end. Only received messages move this clock; our own repeats do
	// not.
	if (_time_last_recv > 0 && now - _time_last_recv > TIMEOUT) {
		critical("Mission sync timeout\t", "mavlink_mission_sync_timeout");
		end_transfer();

	} else if (_state == MAVLINK_WPM_STATE_GETLIST && _time_last_sent > 0 && now - _time_last_sent > RETRY_TIMEOUT) {
		send_mission_request(_transfer_partner_sysid, _transfer_partner_compid, _transfer_seq);

	} else if (_state == MAVLINK_WPM_STATE_SENDLIST && _time_last_sent > 0 && now - _time_last_sent > RETRY_TIMEOUT
		   && _transfer_seq == 0) {
		send_mission_count(_transfer_partner_sysid, _transfer_partner_compid, _transfer_count, _mission_type,
				   get_current_mission_type_crc());
	}
}

// The system id must match exactly. The component may be ours, 0 for any component, or 190, the
// planner's id, which some stations put there.
bool MavlinkMissionManager::addressed_to_us(uint8_t target_system, uint8_t target_component) const
{
	return target_system == mavlink_system.sysid
	       && (target_component == mavlink_system.compid || target_component == MAV_COMP_ID_MISSIONPLANNER
		   || target_component == 0);
}

void MavlinkMissionManager::handle_message(const mav::message_s &msg)
{
	switch (msg.msgid) {
	case mav::mission_ack_s::MSG_ID: handle_mission_ack(msg); break;

	case mav::mission_set_current_s::MSG_ID: handle_mission_set_current(msg); break;

	case mav::mission_request_list_s::MSG_ID: handle_mission_request_list(msg); break;

	case mav::mission_request_s::MSG_ID: handle_mission_request(msg, false); break;

	case mav::mission_request_int_s::MSG_ID: handle_mission_request(msg, true); break;

	case mav::mission_count_s::MSG_ID: handle_mission_count(msg); break;

	case mav::mission_item_s::MSG_ID: handle_mission_item(msg, false); break;

	case mav::mission_item_int_s::MSG_ID: handle_mission_item(msg, true); break;

	case mav::mission_clear_all_s::MSG_ID: handle_mission_clear_all(msg); break;

	default: break;
	}
}

// An ack ends a download, where the station confirms that it has the list. During an upload it is
// the station's answer to one of our requests. From any other sender it is rejected, so that a
// second station cannot end the transfer.
void MavlinkMissionManager::handle_mission_ack(const mav::message_s &msg)
{
	mav::mission_ack_s ack;
	mav::decode(msg, ack);

	if (!addressed_to_us(ack.target_system, ack.target_component) || _state == MAVLINK_WPM_STATE_IDLE) {
		return;
	}

	if (msg.sysid != _transfer_partner_sysid || msg.compid != _transfer_partner_compid) {
		critical("REJ. WP CMD: partner id mismatch\t", "mavlink_mission_partner_id_mismatch");
		return;
	}

	if (_state == MAVLINK_WPM_STATE_SENDLIST && ack.mission_type == _mission_type) {
		_time_last_recv = hrt_absolute_time();
		// No end_transfer() is needed here, as a download does not hold the upload flag.
		_state = MAVLINK_WPM_STATE_IDLE;

	} else if (_state == MAVLINK_WPM_STATE_GETLIST) {
		// The station does not know this request variant: switch between the integer and the float
		// request and ask for the same item again.
		if (ack.type == MAV_MISSION_UNSUPPORTED) {
			_int_mode = !_int_mode;
			send_mission_request(_transfer_partner_sysid, _transfer_partner_compid, _transfer_seq);

		} else if (ack.type == MAV_MISSION_OPERATION_CANCELLED) {
			end_transfer();

		} else if (ack.type != MAV_MISSION_ACCEPTED) {
			KAV_WARN("Mission ack result was %d", int(ack.type));
		}
	}
}

void MavlinkMissionManager::handle_mission_set_current(const mav::message_s &msg)
{
	mav::mission_set_current_s sc;
	mav::decode(msg, sc);

	if (!addressed_to_us(sc.target_system, sc.target_component) || !_store_ready) {
		return;
	}

	if (_state != MAVLINK_WPM_STATE_IDLE) {
		critical("WPM: IGN WP CURR CMD: Busy\t", "mavlink_mission_state_busy");
		return;
	}

	_time_last_recv = hrt_absolute_time();

	// Indexes start at 0, so with 5 items 4 is the last one accepted. The area, count and CRC
	// passed on are the present ones; only the current item changes, and it is stored so that a
	// restart finds it.
	if (sc.seq < _count[MAV_MISSION_TYPE_MISSION]) {
		update_active_mission(_mission_dataman_id, _count[MAV_MISSION_TYPE_MISSION], sc.seq,
				      _crc32[MAV_MISSION_TYPE_MISSION], true);

	} else {
		KAV_ERR("WPM: MISSION_SET_CURRENT seq=%d ERROR: not in list", int(sc.seq));
		critical("WPM: WP CURR CMD: Not in list\t", "mavlink_mission_seq_out_of_bounds");
	}
}

// Starts a download: remembers the station as partner and answers with the item count, after which
// the station requests the items one by one.
void MavlinkMissionManager::handle_mission_request_list(const mav::message_s &msg)
{
	mav::mission_request_list_s req;
	mav::decode(msg, req);

	if (!addressed_to_us(req.target_system, req.target_component)) {
		return;
	}

	if (!_store_ready) {
		_mission_type = req.mission_type;
		send_mission_ack(msg.sysid, msg.compid, MAV_MISSION_ERROR);
		return;
	}

	// The station has requested the last item but its closing ack was lost. The download counts as
	// finished, so a new one may start right away instead of after the timeout.
	if (_state == MAVLINK_WPM_STATE_SENDLIST && _transfer_seq == current_item_count()) {
		_state = MAVLINK_WPM_STATE_IDLE;
	}

	// The same station asking again for the same list is let through and restarts the download
	// from item 0: our count probably did not reach it.
	if (_state != MAVLINK_WPM_STATE_IDLE
	    && !(_state == MAVLINK_WPM_STATE_SENDLIST && req.mission_type == _mission_type
		 && msg.sysid == _transfer_partner_sysid && msg.compid == _transfer_partner_compid)) {
		mavlink_log_info(&_mavlink->mavlink_log_pub(), "Mission download request ignored, already active\t");
		static constexpr events::LogLevels levels{events::LogLevel::Warning, events::LogLevelInternal::Warning};
		events::send(events::ID("mavlink_mission_req_ignored"), levels, "Mission download request ignored, already active");
		return;
	}

	_state = MAVLINK_WPM_STATE_SENDLIST;
	_mission_type = req.mission_type;
	_time_last_recv = hrt_absolute_time();

	// Another link may have stored a new fence or rally list, so the count and area are read again
	// before they are announced.
	if (_mission_type == MAV_MISSION_TYPE_FENCE) {
		load_geofence_stats();

	} else if (_mission_type == MAV_MISSION_TYPE_RALLY) {
		load_safepoint_stats();
	}

	_transfer_seq = 0;
	_transfer_count = current_item_count();
	_transfer_partner_sysid = msg.sysid;
	_transfer_partner_compid = msg.compid;
	send_mission_count(msg.sysid, msg.compid, _transfer_count, _mission_type, get_current_mission_type_crc());
}

// Serves one item of a download. The variant of the request also decides the variant of the reply.
// A request while idle gets no answer.
void MavlinkMissionManager::handle_mission_request(const mav::message_s &msg, bool int_variant)
{
	mav::mission_request_int_s req;   // both variants share the layout

	if (int_variant) {
		mav::decode(msg, req);

	} else {
		mav::mission_request_s r;
		mav::decode(msg, r);
		req.seq = r.seq;
		req.target_system = r.target_system;
		req.target_component = r.target_component;
		req.mission_type = r.mission_type;
	}

	if (!addressed_to_us(req.target_system, req.target_component)) {
		return;
	}

	_int_mode = int_variant;

	if (_state == MAVLINK_WPM_STATE_IDLE) {
		return;
	}

	if (msg.sysid != _transfer_partner_sysid || msg.compid != _transfer_partner_compid) {
		critical("WPM: REJ. CMD: partner id mismatch\t", "mavlink_mission_partner_id_mismatch2");
		return;
	}

	if (_state == MAVLINK_WPM_STATE_GETLIST) {
		critical("WPM: REJ. CMD: Busy\t", "mavlink_mission_mis_req_ignored_busy");
		return;
	}

	// A differing type is only logged; the item still comes from the list the download was started
	// for.
	if (req.mission_type != _mission_type) {
		KAV_WARN("WPM: Unexpected mission type (%u %u)", unsigned(req.mission_type), unsigned(_mission_type));
	}

	_time_last_recv = hrt_absolute_time();

	// _transfer_seq is the next item expected. With 5 items and _transfer_seq 3, a request for 3
	// moves it to 4. If 3 is asked for again, 3 + 1 equals 4, so the item is sent once more
	// without moving on. A request for 2, or for 5 after the last item, ends the download with an
	// error.
	if (req.seq == _transfer_seq && req.seq < _transfer_count) {
		_transfer_seq = req.seq + 1;

	} else if (req.seq + 1 != _transfer_seq) {
		_state = MAVLINK_WPM_STATE_IDLE;
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);
		critical("WPM: REJ. CMD: Req. WP was unexpected\t", "mavlink_mission_wp_unexpected");
		return;
	}

	// _transfer_count was taken at the start of the download. The list may have been replaced by a
	// shorter one through another link since then, so the index is checked against the present
	// count as well.
	if (req.seq >= current_item_count()) {
		_state = MAVLINK_WPM_STATE_IDLE;
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);
		critical("WPM: REJ. CMD: Req. WP was unexpected\t", "mavlink_mission_wp_unexpected2");
		return;
	}

	send_mission_item(_transfer_partner_sysid, _transfer_partner_compid, req.seq);
}

// Starts an upload. The count sets how many items to ask for; they go one at a time to the
// inactive area, and handle_mission_item_getlist() switches the readers once the last one is
// stored.
void MavlinkMissionManager::handle_mission_count(const mav::message_s &msg)
{
	mav::mission_count_s wpc;
	mav::decode(msg, wpc);

	if (!addressed_to_us(wpc.target_system, wpc.target_component)) {
		return;
	}

	if (!_store_ready) {
		_mission_type = wpc.mission_type;
		send_mission_ack(msg.sysid, msg.compid, MAV_MISSION_ERROR);
		return;
	}

	if (_state == MAVLINK_WPM_STATE_SENDLIST) {
		critical("WPM: IGN MISSION_COUNT: Busy\t", "mavlink_mission_ignore_mis_count");
		send_mission_ack(msg.sysid, msg.compid, MAV_MISSION_ERROR);
		return;
	}

	// A second count during an upload. With no item received yet, our first request was probably
	// lost and is sent again. Once items have arrived the count is refused, and the running upload
	// goes on.
	if (_state == MAVLINK_WPM_STATE_GETLIST) {
		if (msg.sysid != _transfer_partner_sysid || msg.compid != _transfer_partner_compid) {
			send_mission_ack(msg.sysid, msg.compid, MAV_MISSION_ERROR);

		} else if (_transfer_seq > 0) {
			critical("WPM: REJ. CMD: Busy\t", "mavlink_mission_getlist_busy");
			send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);

		} else {
			_time_last_recv = hrt_absolute_time();
			send_mission_request(_transfer_partner_sysid, _transfer_partner_compid, _transfer_seq);
		}

		return;
	}

	_time_last_recv = hrt_absolute_time();

	// Another link is receiving an upload; this station has to try again later.
	if (_transfer_in_progress) {
		send_mission_ack(msg.sysid, msg.compid, MAV_MISSION_ERROR);
		return;
	}

	_transfer_partner_sysid = msg.sysid;
	_transfer_partner_compid = msg.compid;
	_mission_type = wpc.mission_type;
	// -1 means that no item has been marked as current. _transfer_completed is cleared so that an
	// item left over from the previous upload cannot be acknowledged as done.
	_transfer_current_crc32 = 0;
	_transfer_current_seq = -1;
	_transfer_completed = false;
	// The flag is taken before the checks that follow, so every return below that does not start
	// the transfer has to go through end_transfer(); otherwise uploads would stay blocked on all
	// links.
	_transfer_in_progress = true;
	_transfer_owner = true;

	if (_mission_type > MAV_MISSION_TYPE_RALLY) {
		KAV_ERR("mission type %u not handled", unsigned(_mission_type));
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_INVALID);
		end_transfer();
		return;
	}

	if (wpc.count > current_max_item_count()) {
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_NO_SPACE);
		end_transfer();
		return;
	}

	// Uploading zero items is a clear. No item will follow, so it is finished and acknowledged
	// here.
	if (wpc.count == 0) {
		bool failed = false;
		clear_list(_mission_type, failed);
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, failed ? MAV_MISSION_ERROR : MAV_MISSION_ACCEPTED);
		end_transfer();
		return;
	}

	// The items go to the area that is not in use. Writing into the active one would change the
	// list under the vehicle and lose it if the upload broke off.
	switch (_mission_type) {
	case MAV_MISSION_TYPE_MISSION: _transfer_dataman_id = other_area(_mission_dataman_id); break;

	case MAV_MISSION_TYPE_FENCE: _transfer_dataman_id = other_area(_fence_dataman_id); break;

	default: _transfer_dataman_id = other_area(_safepoint_dataman_id); break;
	}

	_transfer_count = wpc.count;
	_state = MAVLINK_WPM_STATE_GETLIST;
	_transfer_seq = 0;
	_transfer_land_start_marker = -1;
	_transfer_land_marker = -1;
	_polygon_left = 0;
	send_mission_request(_transfer_partner_sysid, _transfer_partner_compid, _transfer_seq);
}

// Clears a list by making its other area active with a count of 0; the stored items themselves are
// not erased. failed is only ever set, so a caller can clear several lists and test it once at the
// end.
void MavlinkMissionManager::clear_list(uint8_t mission_type, bool &failed)
{
	switch (mission_type) {
	case MAV_MISSION_TYPE_MISSION:
		_land_start_marker = -1;
		_land_marker = -1;
		failed |= update_active_mission(other_area(_mission_dataman_id), 0, 0, 0, true) != 0;
		break;

	case MAV_MISSION_TYPE_FENCE:
		failed |= update_geofence_count(other_area(_fence_dataman_id), 0, 0) != 0;
		break;

	case MAV_MISSION_TYPE_RALLY:
		failed |= update_safepoint_count(other_area(_safepoint_dataman_id), 0, 0) != 0;
		break;

	default:
		KAV_ERR("mission type %u not handled", unsigned(mission_type));
		failed = true;
		break;
	}
}

// Checks that an item belongs to the running upload before handle_mission_item_getlist() examines
// its content. Float items are converted first, so that one path handles both variants.
void MavlinkMissionManager::handle_mission_item(const mav::message_s &msg, bool int_variant)
{
	mav::mission_item_int_s wire;

	if (int_variant) {
		mav::decode(msg, wire);

	} else {
		mav::mission_item_s f;
		mav::decode(msg, f);
		wire = from_float_item(f);
	}

	if (!addressed_to_us(wire.target_system, wire.target_component)) {
		return;
	}

	_int_mode = int_variant;

	if (_state != MAVLINK_WPM_STATE_IDLE
	    && (msg.sysid != _transfer_partner_sysid || msg.compid != _transfer_partner_compid)) {
		critical("REJ. MIS ITEM: partner id mismatch\t", "mavlink_mission_item_partner_id_mismatch");
		return;
	}

	if (_state == MAVLINK_WPM_STATE_IDLE) {
		// only the last item of an accepted upload: a failed one must not be reported as done
		if (_transfer_completed && wire.seq + 1 == _transfer_seq && msg.sysid == _transfer_partner_sysid
		    && msg.compid == _transfer_partner_compid && wire.mission_type == _mission_type) {
			// The closing ack was lost and the station repeats its last item. After an upload of 5
			// items _transfer_seq is still 5, so item 4 matches and gets the same ack and CRC
			// again.
			send_mission_ack(msg.sysid, msg.compid, MAV_MISSION_ACCEPTED, _transfer_current_crc32);

		} else {
			critical("IGN MISSION_ITEM: No transfer\t", "mavlink_mission_no_transfer");
			send_mission_ack(msg.sysid, msg.compid, MAV_MISSION_ERROR);
		}

		return;
	}

	// The ack reports the error but the upload stays open, so an item of the expected type can
	// still continue it.
	if (wire.mission_type != _mission_type) {
		KAV_WARN("WPM: Unexpected mission type (%d %d)", int(wire.mission_type), int(_mission_type));
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);
		return;
	}

	if (_state == MAVLINK_WPM_STATE_SENDLIST) {
		critical("IGN MISSION_ITEM: Busy\t", "mavlink_mission_mis_item_busy");
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);
		return;
	}

	handle_mission_item_getlist(wire);
}

// Takes one item of the upload through checking, CRC and storing, then requests the next or, after
// the last, switches the list over. Any refusal of the content ends the whole upload, as a list
// with a gap is of no use.
void MavlinkMissionManager::handle_mission_item_getlist(const mav::mission_item_int_s &wire)
{
	_time_last_recv = hrt_absolute_time();

	// Duplicates and items out of order are dropped here, before the CRC and the polygon count,
	// which must see each item exactly once. They still count as a sign of life for the timeout.
	if (wire.seq != _transfer_seq) {
		return;   // the periodic re-request asks for the expected one again
	}

	mission_item_s item{};
	const int parse_result = parse_mavlink_mission_item(wire, _int_mode, item);

	if (parse_result != 0) {
		critical("IGN MISSION_ITEM: Invalid item\t", "mavlink_mission_mis_item_invalid");
		// A parse result other than 0 is itself the MAVLink result code for the ack.
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, uint8_t(parse_result));
		end_transfer();
		return;
	}

	// A list takes only its own kind of item, and a fence polygon is a run of exactly vertex_count
	// vertices of one kind: anything else would be stored as a list the readers take apart wrongly.
	const bool fence_cmd = is_fence_command(item.nav_cmd);
	const bool list_mismatch = (_mission_type == MAV_MISSION_TYPE_MISSION && (fence_cmd || item.nav_cmd == NAV_CMD_RALLY_POINT))
				   || (_mission_type == MAV_MISSION_TYPE_FENCE && !fence_cmd)
				   || (_mission_type == MAV_MISSION_TYPE_RALLY && item.nav_cmd != NAV_CMD_RALLY_POINT);

	if (list_mismatch) {
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);
		end_transfer();
		return;
	}

	if (_mission_type == MAV_MISSION_TYPE_FENCE) {
		if (is_polygon_vertex(item.nav_cmd) && item.vertex_count < 3) {
			KAV_ERR("Fence: too few vertices");
			send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);
			end_transfer();
			return;
		}

		bool run_ok = true;

		// For a polygon of 4 vertices the first one sets _polygon_left to 3, and the next three
		// must repeat its command and its vertex count, bringing it to 0. After that a new polygon
		// or another fence item may follow. A circle in between has a different command and fails
		// the test.
		if (_polygon_left > 0) {
			run_ok = item.nav_cmd == _polygon_cmd && item.vertex_count == _polygon_count;
			_polygon_left--;

		} else if (is_polygon_vertex(item.nav_cmd)) {
			_polygon_cmd = item.nav_cmd;
			_polygon_count = item.vertex_count;
			_polygon_left = item.vertex_count - 1;
		}

		// For example, a list of 3 items whose polygon claims 4 vertices: at item 2 one vertex is
		// still missing and no further item will come.
		if (run_ok && _polygon_left > 0 && wire.seq + 1u == _transfer_count) {
			run_ok = false;   // the list ends inside a polygon
		}

		if (!run_ok) {
			KAV_ERR("Fence: polygon vertex count mismatch");
			send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);
			end_transfer();
			return;
		}
	}

	// The CRC runs on from item to item, so it depends on their order and identifies the whole
	// list. It is computed from the item as received, not from the stored record.
	_transfer_current_crc32 = crc32_for_mission_item(wire, _transfer_current_crc32);
	bool write_ok = false;

	if (_mission_type == MAV_MISSION_TYPE_FENCE) {
		const mission_fence_point_s point = fence_point_from_item(item);
		write_ok = _dataman_client->writeSync(_transfer_dataman_id, wire.seq, reinterpret_cast<const uint8_t *>(&point),
						      sizeof(point), kStoreTimeout);

	} else {
		if (_mission_type == MAV_MISSION_TYPE_MISSION) {
			// Only the first landing start and the first landing count. With a landing start at 2
			// and a landing at 4 the markers are 2 and 4. Without the landing start, the landing
			// at 4 sets both to 4, and a landing start further back is then ignored.
			if (item.nav_cmd == NAV_CMD_DO_LAND_START && _transfer_land_start_marker < 0) {
				_transfer_land_start_marker = wire.seq;
			}

			if ((item.nav_cmd == NAV_CMD_LAND || item.nav_cmd == NAV_CMD_VTOL_LAND) && _transfer_land_marker < 0) {
				_transfer_land_marker = wire.seq;

				if (_transfer_land_start_marker < 0) {
					_transfer_land_start_marker = wire.seq;
				}
			}
		}

		write_ok = _dataman_client->writeSync(_transfer_dataman_id, wire.seq, reinterpret_cast<const uint8_t *>(&item),
						      sizeof(item), _mission_type == MAV_MISSION_TYPE_RALLY ? kRallyWriteTimeout : kStoreTimeout);
	}

	if (!write_ok) {
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR);
		critical("Unable to write on micro SD\t", "mavlink_mission_storage_failure");
		end_transfer();
		return;
	}

	// If several items are marked as current, the last one wins.
	if (wire.current) {
		_transfer_current_seq = wire.seq;
	}

	// Moved on only after the item is stored. From here a repeated copy of this item is taken as
	// out of order and dropped.
	_transfer_seq = wire.seq + 1;

	if (_transfer_seq < _transfer_count) {
		send_mission_request(_transfer_partner_sysid, _transfer_partner_compid, _transfer_seq);
		return;
	}

	// the whole list is stored: switch the readers to it
	int ret = 0;

	// If CRC and count equal those of the active list, the station has sent the same list again:
	// the active area stays, the state is not rewritten, and the copy in the other area is left
	// unused. The count is compared as well, as a CRC alone may coincide.
	if (_mission_type == MAV_MISSION_TYPE_FENCE) {
		if (_transfer_current_crc32 != _crc32[MAV_MISSION_TYPE_FENCE] || _count[MAV_MISSION_TYPE_FENCE] != _transfer_count) {
			ret = update_geofence_count(_transfer_dataman_id, _transfer_count, _transfer_current_crc32);
		}

	} else if (_mission_type == MAV_MISSION_TYPE_RALLY) {
		if (_transfer_current_crc32 != _crc32[MAV_MISSION_TYPE_RALLY] || _count[MAV_MISSION_TYPE_RALLY] != _transfer_count) {
			ret = update_safepoint_count(_transfer_dataman_id, _transfer_count, _transfer_current_crc32);
		}

	} else if (_transfer_current_crc32 != _crc32[MAV_MISSION_TYPE_MISSION]
		   || _count[MAV_MISSION_TYPE_MISSION] != _transfer_count) {
		// update_active_mission() reads the markers from the members, so they are set before the
		// call and put back if the state could not be stored; otherwise they would describe a list
		// that never became active.
		const int32_t old_start = _land_start_marker, old_land = _land_marker;
		_land_start_marker = _transfer_land_start_marker;
		_land_marker = _transfer_land_marker;
		ret = update_active_mission(_transfer_dataman_id, _transfer_count, _transfer_current_seq,
					    _transfer_current_crc32, true);

		if (ret != 0) {
			_land_start_marker = old_start;
			_land_marker = old_land;
		}
	}

	if (ret != 0) {
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ERROR, 0);

	} else {
		// Lets handle_mission_item() acknowledge a repeated last item after the state has gone
		// back to idle.
		_transfer_completed = true;
		send_mission_ack(_transfer_partner_sysid, _transfer_partner_compid, MAV_MISSION_ACCEPTED, _transfer_current_crc32);
	}

	// Leaves _transfer_seq, the partner and the CRC as they are; answering a repeated last item
	// depends on them.
	end_transfer();
}

void MavlinkMissionManager::handle_mission_clear_all(const mav::message_s &msg)
{
	mav::mission_clear_all_s clear;
	mav::decode(msg, clear);

	if (!addressed_to_us(clear.target_system, clear.target_component)) {
		return;
	}

	if (_state != MAVLINK_WPM_STATE_IDLE) {
		critical("WPM: IGN CLEAR CMD: Busy\t", "mavlink_mission_ignore_clear");
		return;
	}

	// Set before any reply, because send_mission_ack() puts _mission_type into the ack, here also
	// the value for all lists.
	_mission_type = clear.mission_type;

	if (!_store_ready) {
		send_mission_ack(msg.sysid, msg.compid, MAV_MISSION_ERROR);
		return;
	}

	_time_last_recv = hrt_absolute_time();
	bool failed = false;
	uint8_t result;

	// The lists are cleared one after the other even if one fails, so an error ack can mean that
	// some of them are already empty.
	if (clear.mission_type == MAV_MISSION_TYPE_ALL) {
		clear_list(MAV_MISSION_TYPE_MISSION, failed);
		clear_list(MAV_MISSION_TYPE_FENCE, failed);
		clear_list(MAV_MISSION_TYPE_RALLY, failed);
		result = failed ? MAV_MISSION_ERROR : MAV_MISSION_ACCEPTED;

	} else if (clear.mission_type > MAV_MISSION_TYPE_RALLY) {
		KAV_ERR("mission type %u not handled", unsigned(clear.mission_type));
		result = MAV_MISSION_INVALID;   // nothing was cleared: not reported as done

	} else {
		clear_list(clear.mission_type, failed);
		result = failed ? MAV_MISSION_ERROR : MAV_MISSION_ACCEPTED;
	}

	send_mission_ack(msg.sysid, msg.compid, result);
}
