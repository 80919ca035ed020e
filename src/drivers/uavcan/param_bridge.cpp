// uavcan: remote nodes' parameters for the MAVLink parameter protocol (uavcan_parameter_request in,
// uavcan_parameter_value out) and the storage command 245, which saves or erases the parameters of
// the changed (or every active) node and restarts it. Runs in the node cycle under _node_mutex.

#include "uavcan_main.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Turns parameter requests and storage commands into service calls that run one step at a time.
// The handlers start a call and set an in-progress flag; the answer arrives in a cb_ method, which
// clears the flag or starts the next step. GetSet calls serve single requests, listings and the
// counting of a node's parameters, while a save or erase is followed by a restart, node after
// node. _shell_call diverts the answers to the blocking shell operations, which share the same
// three clients. NoNode is the search result for "none left" and lies above the valid node ids.
constexpr uint8_t NoNode = 128;
}

int UavcanNode::param_clients_init()
{
	int ret = _param_getset_client.init(cb_getset_trampoline, this);

	if (ret == 0) {
		ret = _param_opcode_client.init(cb_opcode_trampoline, this);
	}

	if (ret == 0) {
		ret = _param_restartnode_client.init(cb_restart_trampoline, this);
	}

	return ret;
}

void UavcanNode::param_clients_update()
{
	_param_getset_client.update();
	_param_opcode_client.update();
	_param_restartnode_client.update();
}

// A node that was never heard has no status and counts as inactive, like one marked offline.
bool UavcanNode::node_active(uint8_t id) const
{
	uavcan::NodeStatus ns;
	return _node.remoteStatus(id, ns) && ns.mode != uavcan::NodeStatus::ModeOffline;
}

// Searches strictly above the given id and skips this node itself, so passing the last result
// walks the bus in ascending order.
uint8_t UavcanNode::next_active_node(uint8_t after) const
{
	for (unsigned id = unsigned(after) + 1; id <= uavcan::Node::MaxNodeId; id++) {
		if (id != _node.getNodeId() && node_active(uint8_t(id))) {
			return uint8_t(id);
		}
	}

	return NoNode;
}

bool UavcanNode::dirty(uint8_t id) const
{
	// One bit per node in 32-bit words: id 42 is bit 10 of word 1. The range check comes first and
	// keeps the index inside the bitmap.
	return id <= uavcan::Node::MaxNodeId && (_param_dirty_bitmap[id >> 5] & (1u << (id & 31)));
}

void UavcanNode::set_dirty(uint8_t id, bool d)
{
	if (id > uavcan::Node::MaxNodeId) {
		return;
	}

	if (d) {
		_param_dirty_bitmap[id >> 5] |= 1u << (id & 31);

	} else {
		_param_dirty_bitmap[id >> 5] &= ~(1u << (id & 31));
	}
}

uint8_t UavcanNode::next_dirty_node(uint8_t after) const
{
	for (unsigned id = unsigned(after) + 1; id <= uavcan::Node::MaxNodeId; id++) {
		if (dirty(uint8_t(id))) {
			return uint8_t(id);
		}
	}

	return NoNode;
}

int UavcanNode::send_getset(uint8_t node_id, const uavcan::GetSetRequest &req)
{
	uint8_t buf[224];
	const int n = uavcan::encode(req, buf, sizeof(buf));
	return n < 0 ? n : _param_getset_client.call(node_id, buf, size_t(n));
}

int UavcanNode::getset_by_index(uint8_t node_id, uint16_t index)
{
	uavcan::GetSetRequest req;
	req.index = index;
	return send_getset(node_id, req);
}

// Starts counting by asking for index 0; cb_getset goes on with the following indices until a
// nameless answer. The count state is set only once the call is out, so a failed send leaves no
// count pending.
void UavcanNode::param_count(uint8_t node_id)
{
	const int ret = getset_by_index(node_id, 0);

	if (ret < 0) {
		KAV_ERR("couldn't start parameter count: %d", ret);
		return;
	}

	_count_in_progress = true;
	_count_index = 0;
	_count_node_id = node_id;
}

void UavcanNode::param_opcode(uint8_t node_id)
{
	uavcan::ExecuteOpcodeRequest req;
	req.opcode = _param_save_opcode;
	uint8_t buf[8];
	const int n = uavcan::encode(req, buf, sizeof(buf));
	const int ret = n < 0 ? n : _param_opcode_client.call(node_id, buf, size_t(n));

	if (ret < 0) {
		KAV_ERR("couldn't send ExecuteOpcode: %d", ret);
		return;
	}

	KAV_INFO("sent ExecuteOpcode");
	// Set only after a successful send; handle_storage_command reads it to learn whether the
	// operation began.
	_cmd_in_progress = true;
}

int UavcanNode::send_restart(uint8_t node_id)
{
	uavcan::RestartNodeRequest req;
	uint8_t buf[8];
	const int n = uavcan::encode(req, buf, sizeof(buf));
	return n < 0 ? n : _param_restartnode_client.call(node_id, buf, size_t(n));
}

void UavcanNode::start_listing_node(uint8_t node_id)
{
	_param_list_node_id = node_id;
	_param_index = 0;

	// A known count is reused. Otherwise the listing waits until the count has finished.
	if (_param_counts[node_id] == 0) {
		param_count(node_id);
	}
}

void UavcanNode::handle_param_requests()
{
	if (_shell_call) {
		return;   // a shell operation uses the clients
	}

	bool skip_listing = false;

	// updated() only looks; the request stays in the queue until update() takes it. During a
	// listing new requests wait as well.
	if (!_param_list_in_progress && _param_request_sub.updated()) {
		if (_param_in_progress || _count_in_progress) {
			skip_listing = true;   // the request waits in the queue

		} else {
			uavcan_parameter_request_s r;
			_param_request_sub.update(&r);
			take_param_request(r);
		}
	}

	if (!skip_listing && _param_list_in_progress && !_param_in_progress && !_count_in_progress) {
		continue_listing();
	}
}

// Serves a request at once only if the node's parameter count is known, since the count is part of
// the published answer. Otherwise a request to one node merely starts the count, and a type 21
// request with node id 0 starts a listing of all active nodes.
void UavcanNode::take_param_request(const uavcan_parameter_request_s &r)
{
	if (r.node_id > uavcan::Node::MaxNodeId) {
		return;
	}

	if (r.node_id != 0 && _param_counts[r.node_id] != 0) {
		if (r.message_type == 21) {
			_param_list_in_progress = true;
			_param_list_all_nodes = false;
			_param_list_node_id = r.node_id;
			_param_index = 0;
			return;
		}

		if (r.message_type != 20 && r.message_type != 23) {
			return;
		}

		uavcan::GetSetRequest req;

		// A negative index selects the parameter by name.
		if (r.param_index >= 0) {
			req.index = uint16_t(r.param_index);

		} else {
			snprintf(req.name, sizeof(req.name), "%.16s", r.param_id);
		}

		// Only this message type carries a value; without one the GetSet call just reads.
		if (r.message_type == 23) {
			if (r.param_type == 9) {
				req.value.kind = uavcan::ParamValue::Real;
				req.value.real_value = r.real_value;

			} else if (r.param_type == 1) {
				req.value.kind = uavcan::ParamValue::Boolean;
				req.value.boolean_value = uint8_t(r.int_value & 0xff);

			} else {
				req.value.kind = uavcan::ParamValue::Integer;
				req.value.integer_value = r.int_value;
			}

			// Marks the node for the next save command, which visits only marked nodes.
			set_dirty(r.node_id, true);
		}

		const int ret = send_getset(r.node_id, req);

		if (ret < 0) {
			KAV_ERR("couldn't send GetSet: %d", ret);
			return;
		}

		_param_in_progress = true;
		// cb_getset copies this index into the published answer, as the response itself carries
		// only the name.
		_param_index = r.param_index;
		_param_request_node_id = r.node_id;
		return;
	}

	if (r.node_id != 0) {
		param_count(r.node_id);   // the requester asks again

	} else if (r.message_type == 21) {
		const uint8_t first = next_active_node(0);

		if (first != NoNode) {
			_param_list_in_progress = true;
			_param_list_all_nodes = true;
			start_listing_node(first);
		}
	}
}

// Sends one GetSet for each call and is called again only after its answer, when cb_getset has
// advanced _param_index.
void UavcanNode::continue_listing()
{
	const uint8_t id = _param_list_node_id;

	// With a count of 3, indices 0 to 2 are requested and 3 moves on to the next node. A node
	// whose count failed has 0 and is passed over.
	if (_param_index >= _param_counts[id]) {
		const uint8_t next = _param_list_all_nodes ? next_active_node(id) : NoNode;

		if (next == NoNode) {
			_param_list_in_progress = false;
			return;
		}

		start_listing_node(next);

		if (_count_in_progress) {
			return;
		}
	}

	// Uses the member, not id, because the listing may just have moved to another node.
	const int ret = getset_by_index(_param_list_node_id, uint16_t(_param_index));

	if (ret < 0) {
		KAV_ERR("couldn't send param list GetSet: %d", ret);
		_param_list_in_progress = false;
		return;
	}

	_param_in_progress = true;
	_param_request_node_id = _param_list_node_id;
}

void UavcanNode::handle_storage_command()
{
	// A command that arrives during a running operation is left unread and handled afterwards.
	if (_cmd_in_progress || _shell_call || !_vehicle_command_sub.updated()) {
		return;
	}

	vehicle_command_s cmd;
	_vehicle_command_sub.update(&cmd);

	if (cmd.command != StorageCommand) {
		return;
	}

	actuator_armed_s armed{};
	_actuator_armed_sub.copy(&armed);
	bool began = false;

	// Saving ends in a restart of the remote node, so it is refused while the vehicle is armed.
	if (armed.armed) {
		ack_storage_command(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
		return;
	}

	// The action arrives as a float; rounding turns 0.9999 into 1, where a plain cast would give
	// 0.
	const int action = int(lroundf(cmd.param1));

	if (action == 1) {
		_param_save_opcode = uavcan::ExecuteOpcodeRequest::OpcodeSave;

	} else if (action == 2) {
		_param_save_opcode = uavcan::ExecuteOpcodeRequest::OpcodeErase;

		// Erasing is not limited to changed nodes, so the active ones are marked dirty and go
		// through the same pass as a save.
		for (uint8_t id = 1; id != NoNode; id = next_active_node(id)) {
			set_dirty(id, true);
		}

	} else {
		return;
	}

	const uint8_t first = next_dirty_node(1);

	if (first != NoNode) {
		param_opcode(first);
		began = _cmd_in_progress;
	}

	// the flight controller's own storage answers for itself otherwise
	if (began) {
		ack_storage_command(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	}
}

void UavcanNode::ack_storage_command(const vehicle_command_s &cmd, uint8_t result)
{
	vehicle_command_ack_s ack{};
	ack.timestamp = hrt_absolute_time();
	ack.command = cmd.command;
	ack.result = result;
	// The acknowledgement goes back to the sender, so the command's source becomes its target.
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	_command_ack_pub.publish(ack);
}

void UavcanNode::cb_getset_trampoline(const uavcan::ServiceCallResult &r, void *ctx)
{
	static_cast<UavcanNode *>(ctx)->cb_getset(r);
}

void UavcanNode::cb_opcode_trampoline(const uavcan::ServiceCallResult &r, void *ctx)
{
	static_cast<UavcanNode *>(ctx)->cb_opcode(r);
}

void UavcanNode::cb_restart_trampoline(const uavcan::ServiceCallResult &r, void *ctx)
{
	static_cast<UavcanNode *>(ctx)->cb_restart(r);
}

// The order of the checks decides whose answer this is: the shell's first, then a running count's,
// and otherwise that of a single request or listing.
void UavcanNode::cb_getset(const uavcan::ServiceCallResult &r)
{
	uavcan::GetSetResponse rsp;
	const bool ok = r.ok && uavcan::decode(r.payload, r.len, rsp) == 0;

	if (_shell_call) {
		_callback_success = ok;

		if (ok && _setget_response != nullptr) {
			*_setget_response = rsp;
		}

		return;
	}

	if (_count_in_progress) {
		// Resetting the count to 0 makes the next request to this node start counting again.
		if (!ok) {
			_param_counts[_count_node_id] = 0;
			_count_in_progress = false;
			KAV_ERR("GetSet error during param count");

		} else if (rsp.name[0] == '\0') {
			_count_in_progress = false;

		} else {
			// The count follows the answers: names for indices 0, 1 and 2 make it 3, and the
			// nameless answer to index 3 ends the count.
			_param_counts[_count_node_id] = uint8_t(_count_index + 1);
			_count_index++;
			const int ret = getset_by_index(_count_node_id, _count_index);

			if (ret < 0) {
				KAV_ERR("couldn't send GetSet during param count: %d", ret);
				_count_in_progress = false;
			}
		}

		return;
	}

	if (!ok) {
		KAV_ERR("GetSet error");

	} else {
		uavcan_parameter_value_s v{};
		v.timestamp = 0;
		v.node_id = r.server;
		snprintf(v.param_id, sizeof(v.param_id), "%.16s", rsp.name);
		v.param_index = _param_index;
		v.param_count = _param_counts[r.server];

		// Types 9 and 1 match those take_param_request accepts for real and boolean values. Other
		// kinds, such as strings, go out as type 0 without a value.
		switch (rsp.value.kind) {
		case uavcan::ParamValue::Integer:
			v.param_type = 8;
			v.int_value = rsp.value.integer_value;
			break;

		case uavcan::ParamValue::Real:
			v.param_type = 9;
			v.real_value = rsp.value.real_value;
			break;

		case uavcan::ParamValue::Boolean:
			v.param_type = 1;
			v.int_value = rsp.value.boolean_value;
			break;

		default:
			v.param_type = 0;
			break;
		}

		_param_value_pub.publish(v);
	}

	// Done after an error too, so a listing skips the failed parameter instead of waiting for it.
	_param_in_progress = false;
	_param_index++;
}

void UavcanNode::cb_opcode(const uavcan::ServiceCallResult &r)
{
	uavcan::ExecuteOpcodeResponse rsp;
	const bool ok = r.ok && uavcan::decode(r.payload, r.len, rsp) == 0;

	if (_shell_call) {
		_callback_success = ok && rsp.ok;
		return;
	}

	_cmd_in_progress = false;

	if (!ok) {
		KAV_ERR("save request for node %hhu timed out.", r.server);

	} else if (!rsp.ok) {
		KAV_ERR("save request for node %hhu rejected.", r.server);

	} else {
		KAV_INFO("save request for node %hhu completed OK, restarting.", r.server);
		const int ret = send_restart(r.server);

		if (ret < 0) {
			KAV_ERR("couldn't send RestartNode: %d", ret);

		} else {
			KAV_INFO("sent RestartNode");
			// The operation stays in progress until the restart is answered; only then does
			// cb_restart clear the node's dirty bit.
			_cmd_in_progress = true;
		}
	}

	if (!_cmd_in_progress) {
		// After a failure the pass goes on with higher ids. The failed node stays dirty and is
		// tried again by a later command.
		const uint8_t next = next_dirty_node(r.server);

		if (next != NoNode) {
			param_opcode(next);
		}
	}
}

void UavcanNode::cb_restart(const uavcan::ServiceCallResult &r)
{
	uavcan::RestartNodeResponse rsp;
	const bool ok = r.ok && uavcan::decode(r.payload, r.len, rsp) == 0 && rsp.ok;

	if (_shell_call) {
		_callback_success = ok;
		return;
	}

	_cmd_in_progress = false;

	if (ok) {
		// Only a confirmed restart ends the node's turn as saved; otherwise its mark is kept.
		set_dirty(r.server, false);

	} else {
		KAV_ERR("restart request for node %hhu failed.", r.server);
	}

	const uint8_t next = next_dirty_node(r.server);

	if (next != NoNode) {
		param_opcode(next);
	}
}
