// uavcan: start and stop, the run cycle, time synchronisation and the status topics (see uavcan_main.hpp).

#include "uavcan_main.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/board_identity.h>
#include <lib/parameters/param.h>
#include <lib/version/version.h>

#include <errno.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

UavcanNode *UavcanNode::_instance{nullptr};

namespace
{

uavcan_stm32h7::CanInitHelper *g_can{nullptr};

int32_t param_int(const char *name, int32_t fallback)
{
	int32_t v = fallback;
	const param_t h = param_find(name);

	if (h == PARAM_INVALID || param_get(h, &v) != 0) {
		return fallback;
	}

	return v;
}

} // namespace

UavcanNode::UavcanNode(uavcan::ICanDriver &can_driver, uavcan::ISystemClock &system_clock) :
	ScheduledWorkItem(MODULE_NAME, kav::wq_configurations::uavcan),
	ModuleParams(nullptr),
	_node(can_driver, system_clock),
	_esc_controller(_node),
	_mixing_interface_esc(_node_mutex, _esc_controller),
	_servo_controller(_node),
	_mixing_interface_servo(_node_mutex, _servo_controller),
	_hardpoint_controller(_node),
	_log_message_controller(_node),
	_arming_status_controller(_node),
	_safety_state_controller(_node),
	_beep_controller(_node),
	_rgbled_controller(_node),
	_param_getset_client(_node, uavcan::dt::GetSet),
	_param_opcode_client(_node, uavcan::dt::ExecuteOpcode),
	_param_restartnode_client(_node, uavcan::dt::RestartNode),
	_time_sync_master(_node),
	_time_sync_slave(_node),
	_node_info_retriever(_node),
	_node_info_publisher(_node_info_retriever),
	_cycle_perf(perf_alloc(PC_ELAPSED, "uavcan: cycle time")),
	_interval_perf(perf_alloc(PC_INTERVAL, "uavcan: cycle interval"))
{
	if (kav_mutex_init(&_node_mutex, 0) != 0) {
		KAV_PANIC("node mutex init failed");
		abort();
	}
}

UavcanNode::~UavcanNode()
{
	kav_mutex_lock(&_node_mutex);
	delete _servers;
	_servers = nullptr;
	kav_mutex_unlock(&_node_mutex);

	_task_should_exit.store(true);
	ScheduleNow();

	for (int i = 0; i < 10 && _instance != nullptr; i++) {
		kav_usleep(5000);
	}

	if (_instance != nullptr) {
		// the cycle did not come round: stop it here
		ScheduleClear();
		_mixing_interface_esc.mixingOutput().unregister();
		_mixing_interface_esc.ScheduleClear();
		_mixing_interface_servo.mixingOutput().unregister();
		_mixing_interface_servo.ScheduleClear();
		_instance = nullptr;
	}

	_sensor_bridges.clear();
	kav_mutex_destroy(&_node_mutex);
	perf_free(_cycle_perf);
	perf_free(_interval_perf);

	for (auto *p : _node_status_pub_handles) {
		delete p;
	}
}

int UavcanNode::start(uint32_t node_id, uint32_t bitrate)
{
	(void)node_id;
	(void)bitrate;   // the run cycle reads the parameters itself

	if (_instance != nullptr) {
		KAV_WARN("Already started");
		return -1;
	}

	if (g_can == nullptr) {
		g_can = new (std::nothrow) uavcan_stm32h7::CanInitHelper(7);

		if (g_can == nullptr) {
			KAV_ERR("Out of memory");
			return -1;
		}
	}

	UavcanNode *node = new (std::nothrow) UavcanNode(g_can->driver, uavcan_stm32h7::SystemClock::instance());

	if (node == nullptr) {
		KAV_ERR("Out of memory");
		return -1;
	}

	_instance = node;
	node->ScheduleOnInterval(ScheduleIntervalMSec * 1000);
	node->_mixing_interface_esc.ScheduleNow();
	node->_mixing_interface_servo.ScheduleNow();
	return 0;
}

void UavcanNode::busevent_signal_trampoline(void *arg)
{
	static_cast<UavcanNode *>(arg)->ScheduleNow();
}

int UavcanNode::init(uint8_t node_id)
{
	g_can->driver.updateEvent().setSignalCallback(busevent_signal_trampoline, this);
	_node.setNodeId(node_id);

	// name, software version (the first 8 characters of the firmware version as the VCS commit) and
	// hardware version (the board's unique id) for GetNodeInfo
	uavcan::GetNodeInfoResponse info{};
	snprintf(info.name, sizeof(info.name), "%s", NodeName);
	info.optional_field_flags = 1;
	char commit[9] {};
	memcpy(commit, kav_firmware_version_string(), 8);
	info.vcs_commit = uint32_t(strtoul(commit, nullptr, 16));
	mfguid_t mfguid{};

	if (board_get_mfguid(mfguid) >= 12) {
		memcpy(info.unique_id, mfguid, 12);
	}

	_node.setNodeInfo(info);

	// the steps done stay done; a failed one is tried again
	if (param_int("UAVCAN_ENABLE", 0) > 2 && !_esc_controller.initialized()) {
		const int ret = _esc_controller.init();

		if (ret < 0) {
			return ret;
		}
	}

	_hardpoint_controller.init();
	const int log_ret = _log_message_controller.init();

	if (log_ret < 0) {
		return log_ret;
	}

	const int param_ret = param_clients_init();

	if (param_ret < 0) {
		return param_ret;
	}

	if (param_int("UAVCAN_PUB_ARM", 0) == 1) {
		_arming_status_controller.init();
	}

	_safety_state_controller.init();
	_beep_controller.init();
	_rgbled_controller.init();

	if (!_node_info_retriever.started()) {
		const int ret = _node_info_retriever.start(30);

		if (ret < 0) {
			KAV_ERR("NodeInfoRetriever init: %d", ret);
			return ret;
		}
	}

	if (_node_info_publisher.init() < 0) {
		return -ENOSPC;
	}

	_esc_controller.set_node_info_publisher(&_node_info_publisher);

	if (param_int("UAVCAN_ENABLE", 0) > 1 && _servers == nullptr) {
		_servers = new (std::nothrow) UavcanServers(_node, _node_info_retriever);
		const int ret = _servers != nullptr ? _servers->init() : -ENOMEM;

		if (ret < 0) {
			KAV_ERR("UavcanServers init: %d", ret);
		}
	}

	if (!_sensor_bridges_made) {
		IUavcanSensorBridge::make_all(_node, _sensor_bridges, &_node_info_publisher);
		_sensor_bridges_made = true;
	}

	for (; _sensor_bridges_init < _sensor_bridges.count; _sensor_bridges_init++) {
		IUavcanSensorBridge *br = _sensor_bridges.items[_sensor_bridges_init];
		const int ret = br->init();

		if (ret < 0) {
			KAV_ERR("cannot init sensor bridge '%s' (%d)", br->get_name(), ret);
			return ret;
		}
	}

	if (!_node.isStarted()) {
		return _node.start();
	}

	return 0;
}

void UavcanNode::update_mixing_params()
{
	_mixing_interface_esc.mixingOutput().updateParams();
	_mixing_interface_servo.mixingOutput().updateParams();
}

void UavcanNode::Run()
{
	const hrt_abstime now = hrt_absolute_time();

	if (!_node_init && !_task_should_exit.load()) {
		const int32_t node_id = param_int("UAVCAN_NODE_ID", 1);

		if (node_id < 1 || node_id > uavcan::Node::MaxNodeId) {
			KAV_ERR("Invalid Node ID %ld", (long)node_id);
			ScheduleClear();
			return;
		}

		if (!_driver_init) {
			const int ret = g_can->init(uint32_t(param_int("UAVCAN_BITRATE", 1000000)));

			if (ret < 0) {
				KAV_ERR("CAN driver init failed %i", ret);
				return;
			}

			_driver_init = true;
		}

		// a failed step keeps the node out of OPERATIONAL; it is tried again once a second
		if (_last_init_attempt == 0 || now - _last_init_attempt >= InitRetryUsec) {
			_last_init_attempt = now;
			kav_mutex_lock(&_node_mutex);
			_init_result = init(uint8_t(node_id));
			_init_attempts++;
			kav_mutex_unlock(&_node_mutex);

			if (_init_result < 0) {
				KAV_ERR("Node init failed %i", _init_result);

			} else {
				_node_init = true;
			}
		}
	}

	kav_mutex_lock(&_node_mutex);

	if (_node_init && _output_count == 0) {
		if (_time_sync_slave.start() < 0) {
			KAV_ERR("Failed to start time_sync_slave");
			kav_mutex_unlock(&_node_mutex);
			ScheduleClear();
			return;
		}

		_node.clock().adjustUtc(uavcan::UtcDuration{int64_t(hrt_absolute_time())});
		_next_time_sync = now + 1000000;
		_node.setMode(uavcan::NodeStatus::ModeOperational);
		update_mixing_params();
		_output_count = 2;
	}

	perf_begin(_cycle_perf);
	perf_count(_interval_perf);

	if (_check_fw.load()) {
		_check_fw.store(false);
		_node_info_retriever.invalidateAll();
	}

	if (_node.isStarted()) {
		_node.spinOnce();
		_node_info_retriever.update();

		if (_servers != nullptr) {
			_servers->update();
		}

		_node_info_publisher.update(now);
		_hardpoint_controller.update(now);
		_arming_status_controller.set_actuator_test_running(_mixing_interface_esc.mixingOutput().isActuatorTestRunning());
		_arming_status_controller.update(now);
		_safety_state_controller.update(now);
		_beep_controller.update(now);
		_rgbled_controller.update(now);
		param_clients_update();
		handle_param_requests();
		handle_storage_command();

		for (unsigned i = 0; i < _sensor_bridges_init; i++) {
			_sensor_bridges.items[i]->update();
		}

		if (now >= _next_time_sync) {
			_next_time_sync = now + 1000000;
			handle_time_sync();
		}
	}

	publish_statuses();

	if (_parameter_update_sub.updated()) {
		parameter_update_s pupdate;
		_parameter_update_sub.copy(&pupdate);
		update_mixing_params();
		_rgbled_controller.updateParams();
	}

	perf_end(_cycle_perf);
	kav_mutex_unlock(&_node_mutex);

	if (_task_should_exit.load()) {
		_mixing_interface_esc.mixingOutput().unregister();
		_mixing_interface_esc.ScheduleClear();
		_mixing_interface_servo.mixingOutput().unregister();
		_mixing_interface_servo.ScheduleClear();
		ScheduleClear();
		_instance = nullptr;
	}
}

void UavcanNode::handle_time_sync()
{
	// follow a master only when its id is lower than ours
	const bool follow = _time_sync_slave.isActive() && _time_sync_slave.getMasterNodeId() <= _node.getNodeId();
	_time_sync_slave.suppress(!follow);

	if (!_time_sync_master.initialized() && _time_sync_master.init(1) < 0) {
		return;
	}

	_time_sync_master.publish();
}

void UavcanNode::publish_statuses()
{
	const hrt_abstime now = hrt_absolute_time();

	if (now - _last_can_status_pub >= StatusIntervalUsec) {
		_last_can_status_pub = now;

		for (uint8_t i = 0; i < _node.driver().getNumIfaces() && i < uavcan::MaxCanIfaces; i++) {
			const uavcan::ICanIface *iface = _node.driver().getIface(i);

			if (iface == nullptr) {
				continue;
			}

			const uavcan::IfaceStats &s = _node.ifaceStats(i);
			can_interface_status_s st{};
			st.timestamp = now;
			st.io_errors = s.errors;
			st.frames_tx = s.frames_tx;
			st.frames_rx = s.frames_rx;
			st.interface = i;
			_can_status_pub_handles[i].publish(st);
		}
	}

	if (now - _last_node_status_pub < StatusIntervalUsec) {
		return;
	}

	_last_node_status_pub = now;

	for (uint8_t id = 1; id <= uavcan::Node::MaxNodeId; id++) {
		uavcan::NodeStatus ns;

		if (!_node.remoteStatus(id, ns)) {
			continue;
		}

		int slot = -1;

		for (unsigned i = 0; i < NumNodeStatusPubs && slot < 0; i++) {
			if (_node_status_vidi_index_map[i] == id) {
				slot = int(i);
			}
		}

		for (unsigned i = 0; i < NumNodeStatusPubs && slot < 0; i++) {
			if (_node_status_vidi_index_map[i] == 0) {
				_node_status_vidi_index_map[i] = id;
				slot = int(i);
				KAV_INFO("advertising node_id %u on index %u", unsigned(id), i);
				_node_status_pub_handles[i] = new (std::nothrow) vIDI::PublicationMulti<dronecan_node_status_s>(ORB_ID(dronecan_node_status));
			}
		}

		if (slot < 0 || _node_status_pub_handles[slot] == nullptr) {
			continue;
		}

		dronecan_node_status_s s{};
		s.timestamp = now;
		s.uptime_sec = ns.uptime_sec;
		s.node_id = id;
		s.vendor_specific_status_code = ns.vendor_specific_status_code;
		s.health = ns.health;
		s.mode = ns.mode;
		s.sub_mode = ns.sub_mode;
		_node_status_pub_handles[slot]->publish(s);
	}
}
