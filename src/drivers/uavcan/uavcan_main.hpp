#pragma once
// uavcan: the flight controller as a DroneCAN node on FDCAN1/2 (work queue wq:uavcan): the node's
// run cycle every 3 ms and on bus events, time synchronisation, the interface and node statuses, and
// the ESC and servo outputs.

#include "actuators/esc.hpp"
#include "actuators/hardpoint.hpp"
#include "actuators/mixing_interface_esc.hpp"
#include "actuators/servo.hpp"
#include "kit/node.h"
#include "log_message.hpp"
#include "kit/node_info_retriever.h"
#include "node_info.hpp"
#include "servers/uavcan_servers.hpp"
#include "sensors/sensor_bridge.hpp"
#include "kit/time_sync.h"
#include "stm32h7/can_driver.hpp"
#include "stm32h7/clock.hpp"

#include <kav_os/pthread.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/can_interface_status.h>
#include <vidi/topics/dronecan_node_status.h>
#include <vidi/topics/parameter_update.h>

class UavcanNode : public kav::ScheduledWorkItem, public ModuleParams
{
public:
	static constexpr unsigned MaxBitRate = 1000000;
	static constexpr unsigned BitsPerFrame = 148;
	static constexpr unsigned FramesPerSecond = MaxBitRate / BitsPerFrame;
	static constexpr unsigned FramesPerMSec = FramesPerSecond / 1000;
	static constexpr unsigned ScheduleIntervalMSec = 3;
	static constexpr unsigned RxQueueLenPerIface = FramesPerMSec * ScheduleIntervalMSec;
	static constexpr unsigned NumNodeStatusPubs = 10;
	static constexpr hrt_abstime StatusIntervalUsec = 100000;
	static constexpr hrt_abstime InitRetryUsec = 1000000;
	static constexpr const char *NodeName = "com.velunoria.quorix-p1";

	UavcanNode(uavcan::ICanDriver &can_driver, uavcan::ISystemClock &system_clock);
	~UavcanNode() override;

	static int start(uint32_t node_id, uint32_t bitrate);
	static UavcanNode *instance() { return _instance; }

	void print_info();
	uavcan::Node &node() { return _node; }
	// The result of the last init attempt (0 once it succeeded).
	int initResult() const { return _init_result; }

	kav::atomic_bool _task_should_exit{false};
	kav::atomic_bool _check_fw{false};

private:
	void Run() override;
	int init(uint8_t node_id);
	void handle_time_sync();
	void publish_statuses();
	void update_mixing_params();
	static void busevent_signal_trampoline(void *arg);

	static UavcanNode *_instance;

	unsigned _output_count{0};
	bool _driver_init{false};
	bool _node_init{false};
	int _init_result{0};
	unsigned _init_attempts{0};
	hrt_abstime _last_init_attempt{0};

	uavcan::Node _node;
	kav_mutex_t _node_mutex;

	UavcanEscController _esc_controller;
	UavcanMixingInterfaceESC _mixing_interface_esc;
	UavcanServoController _servo_controller;
	UavcanMixingInterfaceServo _mixing_interface_servo;
	UavcanHardpointController _hardpoint_controller;
	UavcanLogMessage _log_message_controller;

	uavcan::GlobalTimeSyncMaster _time_sync_master;
	uavcan::GlobalTimeSyncSlave _time_sync_slave;
	hrt_abstime _next_time_sync{0};

	uavcan::NodeInfoRetriever _node_info_retriever;
	NodeInfoPublisher _node_info_publisher;
	UavcanServers *_servers{nullptr};   // with UAVCAN_ENABLE 2 or more

	SensorBridgeList _sensor_bridges;
	bool _sensor_bridges_made{false};
	unsigned _sensor_bridges_init{0};   // bridges initialised, in list order

	perf_counter_t _cycle_perf;
	perf_counter_t _interval_perf;

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::PublicationMulti<can_interface_status_s> _can_status_pub_handles[uavcan::MaxCanIfaces] {
		vIDI::PublicationMulti<can_interface_status_s>{ORB_ID(can_interface_status)},
		vIDI::PublicationMulti<can_interface_status_s>{ORB_ID(can_interface_status)}};
	vIDI::PublicationMulti<dronecan_node_status_s> *_node_status_pub_handles[NumNodeStatusPubs] {};
	uint8_t _node_status_vidi_index_map[NumNodeStatusPubs] {};
	hrt_abstime _last_can_status_pub{0};
	hrt_abstime _last_node_status_pub{0};
};
