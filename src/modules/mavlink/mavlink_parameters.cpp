// The parameter protocol: PARAM_REQUEST_LIST, PARAM_REQUEST_READ, PARAM_SET, PARAM_MAP_RC, the hash
// entry and the resending of values changed elsewhere.

#include "mavlink_parameters.h"

#include "mavlink_main.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#include <cmath>
#include <cstring>

namespace
{

constexpr int SEND_ALL_HASH_FIRST = 0x7FFF;
constexpr const char *HASH_CHECK = "_HASH_CHECK";
constexpr uint8_t MAV_PARAM_TYPE_UINT32 = 5;
constexpr uint8_t MAV_PARAM_TYPE_INT32 = 6;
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

	if (param_get(param, &msg.param_value) != 0) {
		return 2;
	}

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
	if (_mavlink->get_free_tx_buf() <= PARAM_ERROR_FRAME) {
		return;
	}

	mav::param_error_s msg{};
	msg.target_system = target_sysid;
	msg.target_component = target_compid;
	msg.error = error;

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
	memcpy(&msg.param_value, &hash, sizeof(hash));
	msg.param_count = uint16_t(param_count_used());
	msg.param_index = 0xFFFF;
	put_name(msg.param_id, HASH_CHECK);
	msg.param_type = MAV_PARAM_TYPE_UINT32;

	if (_mavlink->send(msg)) {
		_last_param_sent = hrt_absolute_time();
	}
}

void MavlinkParametersManager::handle_message(const mav::message_s &msg)
{
	switch (msg.msgid) {
	case mav::param_request_list_s::MSG_ID: {
			mav::param_request_list_s req;
			mav::decode(msg, req);

			if (req.target_system == mavlink_system.sysid
			    && (req.target_component == mavlink_system.compid || req.target_component == 0)) {
				_send_all_index = _send_all_index < 0 ? SEND_ALL_HASH_FIRST : 0;
			}

			break;
		}

	case mav::param_request_read_s::MSG_ID: {
			mav::param_request_read_s req;
			mav::decode(msg, req);

			if (req.target_system != mavlink_system.sysid
			    || (req.target_component != mavlink_system.compid && req.target_component != 0)) {
				break;
			}

			char name[17];
			name_of(req.param_id, name);

			if (req.param_index >= 0) {
				const param_t p = param_for_used_index(unsigned(req.param_index));
				const int r = p == PARAM_INVALID ? 1 : send_param(p);

				if (r == 1 && p != PARAM_INVALID) {
					_pending_read = p;   // no room now: answered from send()

				} else if (r == 1) {
					KAV_ERR("Unknown param index: %i", req.param_index);
					send_error(MAV_PARAM_ERROR_DOES_NOT_EXIST, nullptr, req.param_index, msg.sysid, msg.compid);

				} else if (r == 2) {
					KAV_ERR("Failed loading param from storage index: %i", req.param_index);
					send_error(MAV_PARAM_ERROR_READ_FAIL, nullptr, req.param_index, msg.sysid, msg.compid);
				}

			} else if (strcmp(name, HASH_CHECK) == 0) {
				send_hash();

			} else {
				const param_t p = param_find_no_notification(name);
				const int r = p == PARAM_INVALID ? 1 : send_param(p);

				if (r == 1 && p != PARAM_INVALID) {
					_pending_read = p;

				} else if (r == 1) {
					KAV_ERR("Unknown param name: %s", name);
					send_error(MAV_PARAM_ERROR_DOES_NOT_EXIST, name, -1, msg.sysid, msg.compid);

				} else if (r == 2) {
					KAV_ERR("Failed loading param from storage: %s", name);
					send_error(MAV_PARAM_ERROR_READ_FAIL, name, -1, msg.sysid, msg.compid);
				}
			}

			break;
		}

	case mav::param_set_s::MSG_ID: {
			mav::param_set_s set;
			mav::decode(msg, set);

			if (set.target_system != mavlink_system.sysid
			    || (set.target_component != mavlink_system.compid && set.target_component != 0)) {
				break;
			}

			char name[17];
			name_of(set.param_id, name);

			if (strcmp(name, HASH_CHECK) == 0) {
				if (_mavlink->hash_check_enabled()) {
					_send_all_index = -1;   // the ground station's cache is current
				}

				send_error(MAV_PARAM_ERROR_READ_ONLY, name, -1, msg.sysid, msg.compid);
				break;
			}

			const param_t param = param_find_no_notification(name);

			if (param == PARAM_INVALID) {
				KAV_ERR("unknown param: %s", name);
				send_error(MAV_PARAM_ERROR_DOES_NOT_EXIST, name, -1, msg.sysid, msg.compid);

			} else if (set.param_type != MAV_PARAM_TYPE_INT32 && set.param_type != MAV_PARAM_TYPE_REAL32) {
				KAV_ERR("param type unsupported: %s", name);
				send_error(MAV_PARAM_ERROR_TYPE_UNSUPPORTED, name, -1, msg.sysid, msg.compid);

			} else if ((param_type(param) == PARAM_TYPE_INT32) != (set.param_type == MAV_PARAM_TYPE_INT32)) {
				KAV_ERR("param types mismatch param: %s", name);
				send_error(MAV_PARAM_ERROR_TYPE_MISMATCH, name, -1, msg.sysid, msg.compid);

			} else if (set.param_type == MAV_PARAM_TYPE_REAL32 && !std::isfinite(set.param_value)) {
				// a value no parameter can hold: refused like a wrong type
				KAV_ERR("param value not finite: %s", name);
				send_error(MAV_PARAM_ERROR_TYPE_MISMATCH, name, -1, msg.sysid, msg.compid);

			} else {
				param_set(param, &set.param_value);
				send_param(param);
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

			if (i > 2) {
				orb_advert_t pub = nullptr;
				mavlink_log_warning(&pub, "parameter_rc_channel_index out of bounds\t");
				KAV_WARN("parameter_rc_channel_index out of bounds");
				break;
			}

			_rc_param_map.param_index[i] = map.param_index;
			memcpy(&_rc_param_map.param_id[i * 17], map.param_id, 16);
			_rc_param_map.param_id[i * 17 + 16] = '\0';
			_rc_param_map.scale[i] = map.scale;
			_rc_param_map.value0[i] = map.param_value0;
			_rc_param_map.value_min[i] = map.param_value_min;
			_rc_param_map.value_max[i] = map.param_value_max;
			_rc_param_map.valid[i] = map.param_index != -2;
			_rc_param_map.timestamp = hrt_absolute_time();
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

	if (_mavlink->get_mode() == MAVLINK_MODE_LOW_BANDWIDTH
	    && hrt_elapsed_time(&_last_param_sent_timestamp) < 125000) {
		return false;
	}

	if (_send_all_index == SEND_ALL_HASH_FIRST) {
		send_hash();
		_send_all_index = 0;
		return true;
	}

	const unsigned count = param_count();

	for (unsigned i = unsigned(_send_all_index); i < count; ++i) {
		const param_t p = param_for_index(i);

		if (!param_used(p)) {
			continue;
		}

		if (send_param(p) != 0) {
			_send_all_index = int(i);   // no room: the same one next time
			return false;
		}

		_send_all_index = int(i) + 1;
		_last_param_sent_timestamp = hrt_absolute_time();
		return true;
	}

	_send_all_index = -1;
	return false;
}

bool MavlinkParametersManager::send_untransmitted()
{
	if (_param_update_time == 0 && _parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		_param_update_time = hrt_absolute_time();
		_param_update_index = 0;
	}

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
			param_find(name);
		}
	}

	if (_pending_read != PARAM_INVALID && room(36) && send_param(_pending_read) != 1) {
		_pending_read = PARAM_INVALID;
	}

	const int max_num = _mavlink->is_usb_uart() ? 20 : 3;

	for (int i = 0; i < max_num; ++i) {
		if (!room(36)) {
			break;
		}

		if (!send_one() && !send_untransmitted()) {
			break;
		}
	}
}
