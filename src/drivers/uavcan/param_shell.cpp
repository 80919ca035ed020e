// uavcan: the blocking shell operations on a remote node's parameters (param list|get|set|save,
// reset). Each makes one call under _node_mutex and waits for its answer outside it.

#include "uavcan_main.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Lets a shell thread wait for a service call that the node cycle completes. shell_call sends the
// request, then polls until the client has no pending call, while the callbacks in the node cycle
// store the outcome in _callback_success and, for GetSet, in the response behind _setget_response.
// The operations below encode a request, pass it through here and print the result; set_param
// chains a read, a write and a save.
int UavcanNode::shell_call(uavcan::ServiceClient &client, uint8_t node_id, const uint8_t *payload, size_t len)
{
	kav_mutex_lock(&_node_mutex);
	// Set under the same lock as the call, so the answer cannot reach the callbacks before they
	// know it belongs to the shell. It also pauses the parameter bridge.
	_shell_call = true;
	_callback_success = false;
	const int ret = client.call(node_id, payload, len);

	if (ret < 0) {
		_shell_call = false;
	}

	kav_mutex_unlock(&_node_mutex);

	if (ret < 0) {
		return ret;
	}

	for (;;) {
		// Sleeps without the mutex, as the node cycle needs it to receive the answer or time the
		// call out.
		kav_usleep(10000);
		kav_mutex_lock(&_node_mutex);
		const bool pending = client.hasPendingCalls();

		if (!pending) {
			// Cleared under the lock in which the call was seen finished, so the bridge resumes
			// only after the answer was delivered.
			_shell_call = false;
		}

		kav_mutex_unlock(&_node_mutex);

		if (!pending) {
			break;
		}
	}

	// Stays false unless a callback reported success, so a timeout gives -1.
	return _callback_success ? 0 : -1;
}

int UavcanNode::get_set_param(uint8_t node_id, const char *name, uavcan::GetSetRequest &req,
			      uavcan::GetSetResponse &rsp)
{
	// With a null name the request goes by the index the caller has set.
	if (name != nullptr) {
		snprintf(req.name, sizeof(req.name), "%s", name);
	}

	uint8_t buf[224];
	const int n = uavcan::encode(req, buf, sizeof(buf));

	if (n < 0) {
		return n;
	}

	// Points at the caller's variable, so it is set only for the duration of the call and cleared
	// before returning.
	_setget_response = &rsp;
	const int ret = shell_call(_param_getset_client, node_id, buf, size_t(n));
	_setget_response = nullptr;
	return ret;
}

void UavcanNode::print_param(const uavcan::GetSetResponse &rsp)
{
	switch (rsp.value.kind) {
	case uavcan::ParamValue::Integer:
		KAV_INFO_RAW("name: %s %lld\n", rsp.name, (long long)rsp.value.integer_value);
		break;

	case uavcan::ParamValue::Real:
		KAV_INFO_RAW("name: %s %.4f\n", rsp.name, (double)rsp.value.real_value);
		break;

	case uavcan::ParamValue::Boolean:
		KAV_INFO_RAW("name: %s %d\n", rsp.name, rsp.value.boolean_value);
		break;

	case uavcan::ParamValue::String:
		KAV_INFO_RAW("name: %s '%s'\n", rsp.name, rsp.value.string_value);
		break;

	default:
		break;
	}
}

int UavcanNode::list_params(uint8_t node_id)
{
	// A nameless answer normally ends the list; the bound of 8192 indices stops it for a node that
	// never sends one.
	for (uint16_t index = 0; index < 0x2000; index++) {
		uavcan::GetSetRequest req;
		uavcan::GetSetResponse rsp;
		req.index = index;
		const int ret = get_set_param(node_id, nullptr, req, rsp);

		if (ret < 0) {
			KAV_INFO_RAW("Failed to get param: %d\n", ret);
			return -1;
		}

		if (rsp.name[0] == '\0') {
			break;
		}

		print_param(rsp);
	}

	return 0;
}

int UavcanNode::get_param(uint8_t node_id, const char *name)
{
	uavcan::GetSetRequest req;
	uavcan::GetSetResponse rsp;

	// An answer with an empty name means that the node has no such parameter.
	if (get_set_param(node_id, name, req, rsp) < 0 || rsp.name[0] == '\0') {
		KAV_INFO_RAW("Failed to get param: %s\n", name);
		return -1;
	}

	print_param(rsp);
	return 0;
}

// Reads the parameter first, because the text can be converted and checked only with the type and
// limits the node reports. A successful write is followed by a save, whose result is returned.
int UavcanNode::set_param(uint8_t node_id, const char *name, const char *value)
{
	uavcan::GetSetRequest req;
	uavcan::GetSetResponse cur;

	if (get_set_param(node_id, name, req, cur) < 0 || cur.name[0] == '\0') {
		KAV_INFO_RAW("Failed to retrieve param: %s\n", name);
		return -1;
	}

	// Starts from an empty request; get_set_param fills in the name again.
	req = uavcan::GetSetRequest{};
	req.value.kind = cur.value.kind;

	switch (cur.value.kind) {
	case uavcan::ParamValue::Integer: {
			// strtoull negates in unsigned arithmetic, so "-5" wraps and the cast turns it back
			// into -5.
			const int64_t v = int64_t(strtoull(value, nullptr, 10));
			const int64_t min = cur.min_value.kind == uavcan::ParamValue::Integer ? cur.min_value.integer_value : 0;
			const int64_t max = cur.max_value.kind == uavcan::ParamValue::Integer ? cur.max_value.integer_value : 0;

			if (v < min || v > max) {
				KAV_INFO_RAW("Invalid value for: %s must be between %lld and %lld\n", name, (long long)min, (long long)max);
				return -1;
			}

			req.value.integer_value = v;
			break;
		}

	case uavcan::ParamValue::Real: {
			const float v = strtof(value, nullptr);
			const float min = cur.min_value.kind == uavcan::ParamValue::Real ? cur.min_value.real_value : 0.f;
			const float max = cur.max_value.kind == uavcan::ParamValue::Real ? cur.max_value.real_value : 0.f;

			// Written as a negated range check so that NaN, which fails both comparisons, is
			// rejected.
			if (!(v >= min && v <= max)) {
				KAV_INFO_RAW("Invalid value for: %s must be between %.4f and %.4f\n", name, (double)min, (double)max);
				return -1;
			}

			req.value.real_value = v;
			break;
		}

	case uavcan::ParamValue::Boolean:
		// Judged by the first character alone: "1" and "true" give 1, anything else 0.
		req.value.boolean_value = (value[0] == '1' || value[0] == 't') ? 1 : 0;
		break;

	case uavcan::ParamValue::String:
		snprintf(req.value.string_value, sizeof(req.value.string_value), "%s", value);
		break;

	default:
		KAV_INFO_RAW("Failed to set param: %s\n", name);
		return -1;
	}

	uavcan::GetSetResponse rsp;
	const int ret = get_set_param(node_id, name, req, rsp);

	if (ret == 0) {
		return save_params(node_id);
	}

	KAV_INFO_RAW("Failed to set param: %s\n", name);
	return -1;
}

int UavcanNode::save_params(uint8_t node_id)
{
	uavcan::ExecuteOpcodeRequest req;
	req.opcode = uavcan::ExecuteOpcodeRequest::OpcodeSave;
	uint8_t buf[8];
	const int n = uavcan::encode(req, buf, sizeof(buf));
	// An encoding error skips the call and is reported in the same way as a failed one.
	const int ret = n < 0 ? n : shell_call(_param_opcode_client, node_id, buf, size_t(n));

	if (ret < 0) {
		KAV_INFO_RAW("Failed to save parameters: %d\n", ret);
		return -1;
	}

	return 0;
}

int UavcanNode::reset_node(uint8_t node_id)
{
	uavcan::RestartNodeRequest req;
	uint8_t buf[8];
	const int n = uavcan::encode(req, buf, sizeof(buf));
	// Succeeds only if the node answered and agreed to restart, as cb_restart checks both.
	const int ret = n < 0 ? n : shell_call(_param_restartnode_client, node_id, buf, size_t(n));

	if (ret < 0) {
		KAV_INFO_RAW("Failed to reset node: %d\n", node_id);
		return -1;
	}

	return 0;
}
