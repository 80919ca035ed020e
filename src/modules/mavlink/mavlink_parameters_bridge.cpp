// Parameter requests for components that are DroneCAN nodes: bridged to the CAN side through
// uavcan_parameter_request / uavcan_parameter_value, answered as if the node had sent them.

#include "mavlink_parameters.h"

#include "mavlink_main.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#include <cstring>

namespace
{

// Feeds parameter reads for CAN nodes to the CAN side one at a time and sends the values that come
// back out on the link. Requests wait in a ring buffer: the oldest is published, stays at the head
// until a value with the same node and index arrives, and is then dropped to let the next one go.
// Head index, item count and waiting flag describe that one state and must change together. Camera
// ids 100 to 105 overlap CAN node ids, so recent camera sightings decide who owns such an id.
constexpr uint8_t CAMERA_FIRST = 100;
constexpr uint8_t CAMERA_LAST = 105;
constexpr hrt_abstime SEEN_TIMEOUT = 5000000;
constexpr uint8_t MAV_PARAM_TYPE_INT32 = 6;
constexpr uint8_t MAV_PARAM_TYPE_REAL32 = 9;

} // namespace

bool MavlinkParametersManager::is_observed_mavlink_camera(uint8_t component) const
{
	if (component < CAMERA_FIRST || component > CAMERA_LAST) {
		return false;
	}

	const hrt_abstime seen = _camera_comp_last_seen[component - CAMERA_FIRST];
	// A stored time of 0 means never seen, so it is tested apart from the age.
	return seen != 0 && hrt_elapsed_time(&seen) < SEEN_TIMEOUT;
}

bool MavlinkParametersManager::is_bridged(uint8_t target_component) const
{
	// Id 0 passes too; 100 to 105 pass only while no camera with that id was seen in the last 5 s.
	return target_component <= 126 && !is_observed_mavlink_camera(target_component)
	       && target_component != mavlink_system.compid;
}

uavcan_parameter_request_s MavlinkParametersManager::bridge_request(uint8_t message_type, uint8_t node_id,
		const char *name, int index) const
{
	uavcan_parameter_request_s r{};
	r.timestamp = hrt_absolute_time();
	r.message_type = message_type;
	r.node_id = node_id;
	// r starts zeroed, so leaving out the last byte keeps a longer name terminated.
	strncpy(r.param_id, name, sizeof(r.param_id) - 1);
	r.param_index = int16_t(index);
	return r;
}

void MavlinkParametersManager::queue_uavcan_read(const uavcan_parameter_request_s &request)
{
	if (_uavcan_queued_request_items >= MAX_UAVCAN_QUEUE) {
		return;   // a full queue drops further reads
	}

	_uavcan_open_request_list[(_uavcan_queue_head + _uavcan_queued_request_items) % MAX_UAVCAN_QUEUE] = request;
	_uavcan_queued_request_items++;
	request_next_uavcan_parameter();
}

void MavlinkParametersManager::request_next_uavcan_parameter()
{
	// The published request is not removed here: send_uavcan needs it at the head to match the
	// answer.
	if (!_uavcan_waiting_for_request_response && _uavcan_queued_request_items > 0) {
		_uavcan_request_pub.publish(_uavcan_open_request_list[_uavcan_queue_head]);
		_uavcan_waiting_for_request_response = true;
	}
}

bool MavlinkParametersManager::send_uavcan()
{
	uavcan_parameter_value_s value;

	if (!_uavcan_value_sub.update(&value)) {
		return false;
	}

	if (_uavcan_queued_request_items > 0) {
		const uavcan_parameter_request_s &head = _uavcan_open_request_list[_uavcan_queue_head];

		// A value that does not match leaves the queue alone but is still sent below.
		if (head.param_index == value.param_index && head.node_id == value.node_id) {
			_uavcan_queue_head = (_uavcan_queue_head + 1) % MAX_UAVCAN_QUEUE;
			_uavcan_queued_request_items--;
			// Must be cleared, and the head moved on, before the next call, which would otherwise
			// publish nothing or repeat the answered request.
			_uavcan_waiting_for_request_response = false;
			request_next_uavcan_parameter();
		}
	}

	mav::param_value_s msg{};
	msg.param_count = value.param_count;
	msg.param_index = uint16_t(value.param_index);
	memcpy(msg.param_id, value.param_id, sizeof(msg.param_id));

	if (value.param_type == MAV_PARAM_TYPE_REAL32) {
		msg.param_type = MAV_PARAM_TYPE_REAL32;
		msg.param_value = value.real_value;

	} else {
		const int32_t v = int32_t(value.int_value);
		// The integer's bits, not its numeric value, travel in the float field; the receiver picks
		// the reading by param_type.
		memcpy(&msg.param_value, &v, sizeof(v));
		msg.param_type = MAV_PARAM_TYPE_INT32;
	}

	_mavlink->send(msg, value.node_id);
	return true;
}

void MavlinkParametersManager::update_observed_camera_components()
{
	camera_status_s cs;

	while (_camera_status_sub.update(&cs)) {
		if (cs.active_comp_id >= CAMERA_FIRST && cs.active_comp_id <= CAMERA_LAST) {
			_camera_comp_last_seen[cs.active_comp_id - CAMERA_FIRST] = cs.timestamp;
		}
	}

	// One bit per camera id, so 0x3F means all six have been warned about. Sightings are still
	// collected above, since is_bridged depends on them.
	if (_camera_cannode_collision_warned_mask == 0x3F) {
		return;
	}

	for (uint8_t comp = CAMERA_FIRST; comp <= CAMERA_LAST; ++comp) {
		const uint8_t bit = uint8_t(1u << (comp - CAMERA_FIRST));

		if ((_camera_cannode_collision_warned_mask & bit) || !is_observed_mavlink_camera(comp)) {
			continue;
		}

		for (auto &sub : _dronecan_node_status_subs) {
			dronecan_node_status_s node;

			if (sub.copy(&node) && node.node_id == comp && node.mode != dronecan_node_status_s::MODE_OFFLINE
			    && hrt_elapsed_time(&node.timestamp) < SEEN_TIMEOUT) {
				_camera_cannode_collision_warned_mask |= bit;
				mavlink_log_warning(&_mavlink->mavlink_log_pub(), "CAN node %u blocked by MAV camera (reassign ID)\t", comp);
				KAV_WARN("CAN node %u blocked by MAV camera (reassign ID)", comp);
				break;
			}
		}
	}
}
