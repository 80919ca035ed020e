// The parameter protocol: PARAM_REQUEST_LIST, PARAM_REQUEST_READ, PARAM_SET, PARAM_MAP_RC, the hash
// entry and the resending of values changed elsewhere.

#include "mavlink_parameters.h"

#include "mavlink_main.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <kav_platform_common/posix_string.h>

#include <cmath>
#include <cstring>

namespace
{

// _send_all_index holds -1 when no list is running, this value when the hash entry is due next,
// and otherwise the used position to send next, counted from 0.
constexpr int SEND_ALL_HASH_FIRST = 0x7FFF;
constexpr const char *HASH_CHECK = "_HASH_CHECK";
constexpr uint8_t MAV_PARAM_TYPE_UINT32 = 5;
constexpr uint8_t MAV_PARAM_TYPE_INT32 = 6;
constexpr uint8_t MAV_PARAM_TYPE_INT64 = 8;
constexpr uint8_t MAV_PARAM_TYPE_REAL32 = 9;
constexpr uint8_t MAV_PARAM_ERROR_DOES_NOT_EXIST = 1;
constexpr uint8_t MAV_PARAM_ERROR_READ_ONLY = 5;
constexpr uint8_t MAV_PARAM_ERROR_TYPE_UNSUPPORTED = 6;
constexpr uint8_t MAV_PARAM_ERROR_TYPE_MISMATCH = 7;
constexpr uint8_t MAV_PARAM_ERROR_READ_FAIL = 8;
constexpr unsigned PARAM_ERROR_FRAME = 20;

// A name into a 16-character wire field: zero-filled, no terminator when 16 long.
void put_name(char (&field)[16], const char *name)
{
	const size_t n = strnlen(name, sizeof(field));
	memset(field, 0, sizeof(field));
	memcpy(field, name, n);
}

// A parameter name out of a 16-character wire field, terminated.
void name_of(const char (&field)[16], char (&out)[17])
{
	memcpy(out, field, 16);
	out[16] = '\0';
}

} // namespace

// Asked before unsolicited sending. It also refuses while the radio status is critical, whereas
// send_param looks at buffer space alone, so a direct reply to a request may still go out then.
bool MavlinkParametersManager::room(unsigned bytes)
{
	return _mavlink->get_free_tx_buf() > bytes && !_mavlink->radio_status_critical();
}

int MavlinkParametersManager::send_param(param_t param, int component_id)
{
	if (param == PARAM_INVALID || _mavlink->get_free_tx_buf() <= 24) {
		return 1;
	}

	mav::param_value_s msg{};

	// The store writes the value's raw bytes into the float field. An INT32 value therefore
	// travels as its bit pattern, not as a converted number, and param_type tells the receiver how
	// to read it.
	if (param_get(param, &msg.param_value) != 0) {
		return 2;
	}

	// Count and index are read afresh for each message, so entries that become used during a list
	// show up in the later messages.
	msg.param_count = uint16_t(param_count_used());
	msg.param_index = uint16_t(param_get_used_index(param));
	put_name(msg.param_id, param_name(param));
	msg.param_type = param_type(param) == PARAM_TYPE_INT32 ? MAV_PARAM_TYPE_INT32 : MAV_PARAM_TYPE_REAL32;

	if (!_mavlink->send(msg, component_id)) {
		return 1;   // the frame did not fit: tried again by the caller
	}

	_last_param_sent = hrt_absolute_time();
	return 0;
}

void MavlinkParametersManager::send_error(uint8_t error, const char *param_id, int param_index,
		uint8_t target_sysid, uint8_t target_compid, int component_id)
{
	// Without room the error is dropped; nothing queues it for later.
	if (_mavlink->get_free_tx_buf() <= PARAM_ERROR_FRAME) {
		return;
	}

	mav::param_error_s msg{};
	msg.target_system = target_sysid;
	msg.target_component = target_compid;
	msg.error = error;

	// A request is identified either by name or by index. With index -1 the name is filled in;
	// with index 7, say, only the 7 is sent and the name field stays all zero.
	if (param_index < 0) {
		msg.param_index = -1;
		put_name(msg.param_id, param_id ? param_id : "");

	} else {
		msg.param_index = int16_t(param_index);
	}

	_mavlink->send(msg, component_id);
}

void MavlinkParametersManager::send_hash()
{
	mav::param_value_s msg{};
	const uint32_t hash = param_hash_check();
	// The 32 hash bits are copied unchanged. An assignment would convert the number to float and
	// lose its low bits.
	memcpy(&msg.param_value, &hash, sizeof(hash));
	msg.param_count = uint16_t(param_count_used());
	// 0xFFFF keeps this entry apart from the positions of real parameters, since the hash is not
	// part of the list.
	msg.param_index = 0xFFFF;
	put_name(msg.param_id, HASH_CHECK);
	msg.param_type = MAV_PARAM_TYPE_UINT32;

	if (_mavlink->send(msg)) {
		_last_param_sent = hrt_absolute_time();
	}
}

bool MavlinkParametersManager::is_local(uint8_t target_component) const
{
	// Component 0 addresses all components, so it includes this one.
	return target_component == mavlink_system.compid || target_component == 0;
}

void MavlinkParametersManager::answer_read(param_t param, const char *name, int index, const mav::message_s &msg)
{
	// Result 1 covers both an unknown parameter and a full buffer. The handle is tested again
	// below to tell them apart: the first is answered with an error, the second is put off.
	const int r = param == PARAM_INVALID ? 1 : send_param(param);

	if (r == 1 && param != PARAM_INVALID) {
		_pending_read = param;   // no room now: answered from send()

	} else if (r == 1) {
		if (name == nullptr) {
			KAV_ERR("Unknown param index: %i", index);

		} else {
			KAV_ERR("Unknown param name: %s", name);
		}

		send_error(MAV_PARAM_ERROR_DOES_NOT_EXIST, name, index, msg.sysid, msg.compid);

	} else if (r == 2) {
		if (name == nullptr) {
			KAV_ERR("Failed loading param from storage index: %i", index);

		} else {
			KAV_ERR("Failed loading param from storage: %s", name);
		}

		send_error(MAV_PARAM_ERROR_READ_FAIL, name, index, msg.sysid, msg.compid);
	}
}

void MavlinkParametersManager::handle_set(const mav::param_set_s &set, const char *name, const mav::message_s &msg)
{
	// The hash name is handled before the store lookup because it is no stored parameter. With the
	// hash check enabled, a client that sets it ends the running list; counting all used entries
	// as listed lets send_newly_used continue from there.
	if (strcmp(name, HASH_CHECK) == 0) {
		if (_mavlink->hash_check_enabled()) {
			_send_all_index = -1;   // the ground station's cache is current
			_listed_count = param_count_used();
		}

		send_error(MAV_PARAM_ERROR_READ_ONLY, name, -1, msg.sysid, msg.compid);
		return;
	}

	const param_t param = param_find_no_notification(name);

	if (param == PARAM_INVALID) {
		KAV_ERR("unknown param: %s", name);
		send_error(MAV_PARAM_ERROR_DOES_NOT_EXIST, name, -1, msg.sysid, msg.compid);

	} else if (set.param_type != MAV_PARAM_TYPE_INT32 && set.param_type != MAV_PARAM_TYPE_REAL32) {
		KAV_ERR("param type unsupported: %s", name);
		send_error(MAV_PARAM_ERROR_TYPE_UNSUPPORTED, name, -1, msg.sysid, msg.compid);

	} else if ((param_type(param) == PARAM_TYPE_INT32) != (set.param_type == MAV_PARAM_TYPE_INT32)) {
		// Both sides must agree on being INT32. As the branch above leaves only INT32 and REAL32,
		// an inequality here means one is integer and the other float.
		KAV_ERR("param types mismatch param: %s", name);
		send_error(MAV_PARAM_ERROR_TYPE_MISMATCH, name, -1, msg.sysid, msg.compid);

	} else if (set.param_type == MAV_PARAM_TYPE_REAL32 && !std::isfinite(set.param_value)) {
		// a value no parameter can hold: refused like a wrong type
		KAV_ERR("param value not finite: %s", name);
		send_error(MAV_PARAM_ERROR_TYPE_MISMATCH, name, -1, msg.sysid, msg.compid);

	} else {
		// param_set reads through the pointer according to the stored type, so the type checks
		// above must come first. An INT32 arrives as raw bits in the float field and needs no
		// conversion.
		param_set(param, &set.param_value);
		// The acknowledgement is the value read back from the store, not an echo of the request.
		send_param(param);
	}
}

void MavlinkParametersManager::handle_message(const mav::message_s &msg)
{
	update_observed_camera_components();
	switch (msg.msgid) {
	case mav::param_request_list_s::MSG_ID: {
			mav::param_request_list_s req;
			mav::decode(msg, req);

			if (req.target_system != mavlink_system.sysid) {
				break;
			}

			if (is_local(req.target_component)) {
				// An idle link starts with the hash entry, so a client can compare it before
				// taking the whole list. A request during a running list, including one still
				// waiting to send the hash, restarts at position 0 without it.
				_send_all_index = _send_all_index < 0 ? SEND_ALL_HASH_FIRST : 0;
			}

			// Tested independently of is_local, not as an else branch, so one request can be both
			// answered here and passed on.
			if (is_bridged(req.target_component)) {
				uavcan_parameter_request_s r = bridge_request(21, req.target_component, "", -1);
				_uavcan_request_pub.publish(r);
			}

			break;
		}

	case mav::param_request_read_s::MSG_ID: {
			mav::param_request_read_s req;
			mav::decode(msg, req);

			if (req.target_system != mavlink_system.sysid) {
				break;
			}

			char name[17];
			name_of(req.param_id, name);

			if (is_local(req.target_component)) {
				// A non-negative index takes precedence over the name, which is then ignored.
				if (req.param_index >= 0) {
					answer_read(param_for_used_index(unsigned(req.param_index)), nullptr, req.param_index, msg);

				} else if (strcmp(name, HASH_CHECK) == 0) {
					send_hash();

				} else {
					answer_read(param_find_no_notification(name), name, -1, msg);
				}
			}

			if (is_bridged(req.target_component)) {
				// Reads go through the request queue, while list and set requests are published at
				// once.
				queue_uavcan_read(bridge_request(20, req.target_component, name, req.param_index));
			}

			break;
		}

	case mav::param_set_s::MSG_ID: {
			mav::param_set_s set;
			mav::decode(msg, set);

			if (set.target_system != mavlink_system.sysid) {
				break;
			}

			char name[17];
			name_of(set.param_id, name);

			if (is_local(set.target_component)) {
				handle_set(set, name, msg);
			}

			if (is_bridged(set.target_component)) {
				uavcan_parameter_request_s r = bridge_request(23, set.target_component, name, -1);

				if (set.param_type == MAV_PARAM_TYPE_REAL32) {
					r.param_type = MAV_PARAM_TYPE_REAL32;
					r.real_value = set.param_value;

				} else {
					// The float field carries integer bits, so they are copied out and then
					// widened to 64 bits. A value of 7 arrives as bits 0x00000007, which read as a
					// float would be a tiny fraction.
					int32_t v;
					memcpy(&v, &set.param_value, sizeof(v));
					r.param_type = MAV_PARAM_TYPE_INT64;
					r.int_value = v;
				}

				_uavcan_request_pub.publish(r);
			}

			break;
		}

	case mav::param_map_rc_s::MSG_ID: {
			mav::param_map_rc_s map;
			mav::decode(msg, map);

			if (map.target_system != mavlink_system.sysid
			    || (map.target_component != mavlink_system.compid && map.target_component != 0)) {
				break;
			}

			const unsigned i = map.parameter_rc_channel_index;

			// Three mapping slots exist, 0 to 2. This check must precede the writes below, which
			// index the arrays with i.
			if (i > 2) {
				mavlink_log_warning(&_mavlink->mavlink_log_pub(), "parameter_rc_channel_index out of bounds\t");
				KAV_WARN("parameter_rc_channel_index out of bounds");
				static constexpr events::LogLevels levels{events::LogLevel::Warning, events::LogLevelInternal::Warning};
				events::send(events::ID("mavlink_param_rc_chan_out_of_bounds"), levels,
					     "Parameter RC channel index out of bounds");
				break;
			}

			_rc_param_map.param_index[i] = map.param_index;
			// Names lie in one flat array with 17 bytes per slot. Slot 2 starts at byte 34, takes
			// 16 name bytes up to 49 and has its terminator at byte 50.
			memcpy(&_rc_param_map.param_id[i * 17], map.param_id, 16);
			_rc_param_map.param_id[i * 17 + 16] = '\0';
			_rc_param_map.scale[i] = map.scale;
			_rc_param_map.value0[i] = map.param_value0;
			_rc_param_map.value_min[i] = map.param_value_min;
			_rc_param_map.value_max[i] = map.param_value_max;
			// Index -2 switches the slot off. Index -1 means the parameter is given by name and
			// leaves the slot valid.
			_rc_param_map.valid[i] = map.param_index != -2;
			_rc_param_map.timestamp = hrt_absolute_time();
			// The whole map is published each time; the member keeps the other slots as earlier
			// messages set them.
			_rc_param_map_pub.publish(_rc_param_map);
			break;
		}

	default:
		break;
	}
}

bool MavlinkParametersManager::send_one()
{
	if (_send_all_index < 0) {
		return false;
	}

	// At low bandwidth, list entries go out at least 125 ms apart, at most 8 a second. This
	// timestamp is set by list entries alone, so other parameter messages do not delay the list.
	if (_mavlink->get_mode() == MAVLINK_MODE_LOW_BANDWIDTH
	    && hrt_elapsed_time(&_last_param_sent_timestamp) < 125000) {
		return false;
	}

	if (_send_all_index == SEND_ALL_HASH_FIRST) {
		send_hash();
		_send_all_index = 0;
		return true;
	}

	// By used position: a parameter that becomes used meanwhile is appended by the store and
	// goes out last, with the grown count.
	const param_t p = param_for_used_index(unsigned(_send_all_index));

	// Running past the last used position ends the list. With 300 used entries, position 300 is
	// invalid, so _listed_count becomes 300, the position where a newly used entry would appear.
	if (p == PARAM_INVALID) {
		_listed_count = unsigned(_send_all_index);
		_send_all_index = -1;
		return false;
	}

	if (send_param(p) != 0) {
		return false;   // no room: the same one next time
	}

	_send_all_index++;
	_last_param_sent_timestamp = hrt_absolute_time();
	return true;
}

bool MavlinkParametersManager::send_newly_used()
{
	// Stays quiet while a list is running, which will reach new entries itself, and before any
	// client has had a list.
	if (_send_all_index >= 0 || _listed_count == 0) {
		return false;
	}

	const param_t p = param_for_used_index(_listed_count);

	if (p == PARAM_INVALID || !room(36) || send_param(p) != 0) {
		return false;
	}

	_listed_count++;
	return true;
}

bool MavlinkParametersManager::send_untransmitted()
{
	// A nonzero _param_update_time marks a scan as pending or running. A further update is left
	// unread until the scan ends and then starts a new one from index 0.
	if (_param_update_time == 0 && _parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		_param_update_time = hrt_absolute_time();
		_param_update_index = 0;
	}

	// Waits 5 ms after noticing the update before scanning, which lets changes made close together
	// be picked up in one pass.
	if (_param_update_time == 0 || hrt_elapsed_time(&_param_update_time) < 5000) {
		return false;
	}

	bool sent = false;
	const unsigned count = param_count();

	while (unsigned(_param_update_index) < count) {
		const param_t p = param_for_index(unsigned(_param_update_index));

		if (param_used(p) && param_value_unsaved(p)) {
			if (!room(36) || send_param(p) != 0) {
				return sent;   // retried on the next call
			}

			sent = true;
		}

		// Advanced only after the entry was sent or needed no sending. Returning after one sent
		// entry lets the next call resume here and keeps the caller's limit meaningful.
		_param_update_index++;

		if (sent) {
			return true;
		}
	}

	_param_update_time = 0;
	return sent;
}

void MavlinkParametersManager::send()
{
	if (_first_send) {
		_first_send = false;
		static const char *const always_listed[] = {
			"BAT_CRIT_THR", "BAT_EMERGEN_THR", "BAT_LOW_THR", "CAL_ACC0_ID", "CAL_GYRO0_ID", "CAL_MAG0_ID",
			"CAL_MAG0_ROT", "CAL_MAG1_ID", "CAL_MAG1_ROT", "CAL_MAG2_ID", "CAL_MAG2_ROT", "CAL_MAG3_ID",
			"CAL_MAG3_ROT", "SENS_BOARD_ROT", "SENS_BOARD_X_OFF", "SENS_BOARD_Y_OFF", "SENS_BOARD_Z_OFF",
			"SENS_DPRES_OFF", "TRIG_MODE", "UAVCAN_ENABLE", "SYS_PARAM_VER",
		};

		for (const char *name : always_listed) {
			// The returned handle is dropped because the lookup itself matters: param_find marks
			// the entry as used, so it is listed even if no other module asks for it. Lookups on
			// behalf of clients use the variant without this effect.
			param_find(name);
		}
	}

	// Result 2 also clears the slot, since an unreadable value would otherwise be retried on every
	// call. Only result 1 keeps the read waiting.
	if (_pending_read != PARAM_INVALID && room(36) && send_param(_pending_read) != 1) {
		_pending_read = PARAM_INVALID;
	}

	const int max_num = _mavlink->is_usb_uart() ? 20 : 3;

	for (int i = 0; i < max_num; ++i) {
		if (!room(36)) {
			break;
		}

		// Short-circuit evaluation sends from the first source that has something, so bridged
		// values come before the list, then changed values, then newly used entries. The loop ends
		// early once none of them sends.
		if (!send_uavcan() && !send_one() && !send_untransmitted() && !send_newly_used()) {
			break;
		}
	}
}
