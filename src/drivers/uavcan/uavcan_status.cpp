// uavcan: the shell command and the status print.

#include "uavcan_main.hpp"

#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <stdlib.h>
#include <string.h>

namespace
{

const char *const kHealth[] = {"OK", "WARN", "ERR", "CRIT"};
const char *const kMode[] = {"OPERAT", "INIT", "MAINT", "SW_UPD", "?", "?", "?", "OFFLN"};

bool has_function(MixingOutput &m, int channels)
{
	for (int i = 0; i < channels; i++) {
		if (m.isFunctionSet(i)) {
			return true;
		}
	}

	return false;
}

void usage()
{
	KAV_INFO_RAW("usage: \n\tuavcan {start|status|stop|shrink|update}\n\t        param [set|get|list|save] <node-id> <name> <value>|reset <node-id>\n");
}

} // namespace

void UavcanNode::print_info()
{
	kav_mutex_lock(&_node_mutex);
	KAV_INFO_RAW("WARNING: CAN error counter values below may increase during this function call due to internal counter reading implementation.\n");
	KAV_INFO_RAW("Do not fully trust these counters until this issue is fixed.\n\n");

	const uavcan::TransferStats &ts = _node.transferStats();
	KAV_INFO_RAW("UAVCAN node status:\n");
	if (_node_init || _init_attempts == 0) {
		KAV_INFO_RAW("\tNode mode:         %s\n", kMode[_node.getMode() & 7]);

	} else {
		KAV_INFO_RAW("\tNode mode:         %s (init failed %d, %u attempts, retrying)\n", kMode[_node.getMode() & 7],
			     _init_result, _init_attempts);
	}

	KAV_INFO_RAW("\tInternal failures: %llu\n", (unsigned long long)_node.internalFailures());
	KAV_INFO_RAW("\tTransfer errors:   %llu\n", (unsigned long long)ts.errors);
	KAV_INFO_RAW("\tRX transfers:      %llu\n", (unsigned long long)ts.rx);
	KAV_INFO_RAW("\tTX transfers:      %llu\n", (unsigned long long)ts.tx);
	const uavcan::ReassemblyErrors e = _node.reassemblyErrors();
	KAV_INFO_RAW("\tDropped: bad CRC %lu, toggle %lu, tail %lu, oversized %lu, unknown %lu, no slot %lu, timed out %lu\n",
		     (unsigned long)e.bad_crc, (unsigned long)e.bad_toggle, (unsigned long)e.bad_tail, (unsigned long)e.oversized,
		     (unsigned long)e.unknown, (unsigned long)e.no_slot, (unsigned long)e.timeouts);

	for (uint8_t i = 0; i < _node.driver().getNumIfaces(); i++) {
		const uavcan::ICanIface *iface = _node.driver().getIface(i);

		if (iface == nullptr) {
			continue;
		}

		const uavcan::IfaceStats &s = _node.ifaceStats(i);
		KAV_INFO_RAW("\nCAN%u status:\n", unsigned(i + 1));
		KAV_INFO_RAW("\tHW errors: %llu\n", (unsigned long long)iface->getErrorCount());
		KAV_INFO_RAW("\tIO errors: %llu\n", (unsigned long long)s.errors);
		KAV_INFO_RAW("\tRX frames: %llu\n", (unsigned long long)s.frames_rx);
		KAV_INFO_RAW("\tTX frames: %llu\n", (unsigned long long)s.frames_tx);
	}

	if (has_function(_mixing_interface_esc.mixingOutput(), UavcanMixingInterfaceESC::MAX_ACTUATORS)) {
		KAV_INFO_RAW("\nESC outputs:\n");
		_mixing_interface_esc.mixingOutput().printStatus();
	}

	if (has_function(_mixing_interface_servo.mixingOutput(), UavcanMixingInterfaceServo::MAX_ACTUATORS)) {
		KAV_INFO_RAW("\nServo outputs:\n");
		_mixing_interface_servo.mixingOutput().printStatus();
	}

	KAV_INFO_RAW("\nOnline nodes (Node ID, Health, Mode):\n");

	for (uint8_t id = 1; id <= uavcan::Node::MaxNodeId; id++) {
		uavcan::NodeStatus ns;

		if (_node.remoteStatus(id, ns)) {
			KAV_INFO_RAW("\t% 3d %-10s %-10s\n", int(id), kHealth[ns.health & 3], kMode[ns.mode & 7]);
		}
	}

	for (unsigned i = 0; i < _sensor_bridges.count; i++) {
		KAV_INFO_RAW("\nSensor '%s':\n", _sensor_bridges.items[i]->get_name());
		_sensor_bridges.items[i]->print_status();
	}

	kav_mutex_unlock(&_node_mutex);
	perf_print_counter(_cycle_perf);
	perf_print_counter(_interval_perf);
}

int UavcanNode::shrink()
{
	kav_mutex_lock(&_node_mutex);
	KAV_INFO("no free blocks kept: nothing to return");
	kav_mutex_unlock(&_node_mutex);
	return 0;
}

extern "C" int uavcan_main(int argc, char *argv[])
{
	if (argc < 2) {
		usage();
		return 1;
	}

	const char *verb = argv[1];

	if (strcmp(verb, "start") == 0) {
		if (UavcanNode::instance() != nullptr) {
			KAV_INFO("already started");
			return 0;
		}

		int32_t node_id = 1;
		int32_t bitrate = 1000000;
		param_get(param_find("UAVCAN_NODE_ID"), &node_id);
		param_get(param_find("UAVCAN_BITRATE"), &bitrate);

		if (node_id < 1 || node_id > uavcan::Node::MaxNodeId) {
			KAV_ERR("Invalid Node ID %ld", (long)node_id);
			return 1;
		}

		KAV_INFO("Node ID %lu, bitrate %lu", (unsigned long)node_id, (unsigned long)bitrate);
		return UavcanNode::start(uint32_t(node_id), uint32_t(bitrate)) == 0 ? 0 : 1;
	}

	UavcanNode *inst = UavcanNode::instance();

	if (inst == nullptr) {
		KAV_ERR("application not running");
		return 1;
	}

	if (strcmp(verb, "status") == 0 || strcmp(verb, "info") == 0) {
		inst->print_info();
		return 0;
	}

	if (strcmp(verb, "shrink") == 0) {
		return inst->shrink();
	}

	if (strcmp(verb, "update") == 0) {
		inst->_check_fw.store(true);
		return 0;
	}

	if (strcmp(verb, "param") == 0 && argc >= 4) {
		const char *op = argv[2];
		const int id = atoi(argv[3]);

		if (id < 1 || id > uavcan::Node::MaxNodeId) {
			usage();
			return 1;
		}

		if (strcmp(op, "list") == 0) {
			return inst->list_params(uint8_t(id)) == 0 ? 0 : 1;
		}

		if (strcmp(op, "save") == 0) {
			return inst->save_params(uint8_t(id)) == 0 ? 0 : 1;
		}

		if (strcmp(op, "get") == 0 && argc >= 5) {
			return inst->get_param(uint8_t(id), argv[4]) == 0 ? 0 : 1;
		}

		if (strcmp(op, "set") == 0 && argc >= 6) {
			return inst->set_param(uint8_t(id), argv[4], argv[5]) == 0 ? 0 : 1;
		}

		usage();
		return 1;
	}

	if (strcmp(verb, "reset") == 0 && argc >= 3) {
		const int id = atoi(argv[2]);

		if (id < 1 || id > uavcan::Node::MaxNodeId) {
			usage();
			return 1;
		}

		return inst->reset_node(uint8_t(id)) == 0 ? 0 : 1;
	}

	if (strcmp(verb, "stop") == 0) {
		delete inst;
		return 0;
	}

	usage();
	return 1;
}
