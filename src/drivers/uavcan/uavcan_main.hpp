#pragma once
// uavcan: the flight controller as a DroneCAN node on FDCAN1/2 (work queue wq:uavcan): the node's
// run cycle every 3 ms and on bus events, time synchronisation, the interface and node statuses, and
// the ESC and servo outputs.

#include "actuators/esc.hpp"
#include "actuators/hardpoint.hpp"
#include "actuators/mixing_interface_esc.hpp"
#include "actuators/servo.hpp"
#include "broadcasts/arming_status.hpp"
#include "broadcasts/beep.hpp"
#include "broadcasts/rgbled.hpp"
#include "kit/node.h"
#include "log_message.hpp"
#include "kit/node_info_retriever.h"
#include "kit/param_types.h"
#include "kit/service_client.h"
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
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/uavcan_parameter_request.h>
#include <vidi/topics/uavcan_parameter_value.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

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
	// Returns the kit's free memory reserve to the heap: the kit keeps none (its memory is the node's
	// fixed tables), so this only reports that; 0.
	int shrink();
	uavcan::Node &node() { return _node; }
	// The result of the last init attempt (0 once it succeeded).
	int initResult() const { return _init_result; }

	// Shell operations on a remote node's parameters: 0, or -1 after printing the failure.
	int list_params(uint8_t node_id);
	int get_param(uint8_t node_id, const char *name);
	int set_param(uint8_t node_id, const char *name, const char *value);
	int save_params(uint8_t node_id);
	int reset_node(uint8_t node_id);

	static constexpr uint16_t StorageCommand = 245;

	kav::atomic_bool _task_should_exit{false};
	kav::atomic_bool _check_fw{false};

private:
	void Run() override;
	int init(uint8_t node_id);
	void handle_time_sync();
	void publish_statuses();
	void update_mixing_params();
	static void busevent_signal_trampoline(void *arg);

	// remote parameters (param_bridge.cpp, param_shell.cpp)
	int param_clients_init();
	void param_clients_update();
	bool node_active(uint8_t id) const;
	uint8_t next_active_node(uint8_t after) const;
	bool dirty(uint8_t id) const;
	void set_dirty(uint8_t id, bool d);
	uint8_t next_dirty_node(uint8_t after) const;
	int send_getset(uint8_t node_id, const uavcan::GetSetRequest &req);
	int getset_by_index(uint8_t node_id, uint16_t index);
	int send_restart(uint8_t node_id);
	void param_count(uint8_t node_id);
	void param_opcode(uint8_t node_id);
	void start_listing_node(uint8_t node_id);
	void handle_param_requests();
	void take_param_request(const uavcan_parameter_request_s &r);
	void continue_listing();
	void handle_storage_command();
	void ack_storage_command(const vehicle_command_s &cmd, uint8_t result);
	static void cb_getset_trampoline(const uavcan::ServiceCallResult &r, void *ctx);
	static void cb_opcode_trampoline(const uavcan::ServiceCallResult &r, void *ctx);
	static void cb_restart_trampoline(const uavcan::ServiceCallResult &r, void *ctx);
	void cb_getset(const uavcan::ServiceCallResult &r);
	void cb_opcode(const uavcan::ServiceCallResult &r);
	void cb_restart(const uavcan::ServiceCallResult &r);
	int shell_call(uavcan::ServiceClient &client, uint8_t node_id, const uint8_t *payload, size_t len);
	int get_set_param(uint8_t node_id, const char *name, uavcan::GetSetRequest &req, uavcan::GetSetResponse &rsp);
	static void print_param(const uavcan::GetSetResponse &rsp);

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

	UavcanArmingStatus _arming_status_controller;
	UavcanSafetyState _safety_state_controller;
	UavcanBeepController _beep_controller;
	UavcanRGBController _rgbled_controller;

	uavcan::ServiceClient _param_getset_client;
	uavcan::ServiceClient _param_opcode_client;
	uavcan::ServiceClient _param_restartnode_client;
	uint8_t _param_counts[uavcan::Node::MaxNodeId + 1] {};
	bool _count_in_progress{false};
	uint8_t _count_index{0};
	uint8_t _count_node_id{0};
	bool _param_in_progress{false};
	int16_t _param_index{0};   // the request's index, -1 for one by name, echoed in the answer
	uint8_t _param_request_node_id{0};
	bool _param_list_in_progress{false};
	bool _param_list_all_nodes{false};
	uint8_t _param_list_node_id{0};
	uint32_t _param_dirty_bitmap[4] {};
	uint8_t _param_save_opcode{0};
	bool _cmd_in_progress{false};
	bool _shell_call{false};   // the clients' answers go to the shell operation
	bool _callback_success{false};
	uavcan::GetSetResponse *_setget_response{nullptr};
	vIDI::Subscription _param_request_sub{ORB_ID(uavcan_parameter_request)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription _actuator_armed_sub{ORB_ID(actuator_armed)};
	vIDI::Publication<uavcan_parameter_value_s> _param_value_pub{ORB_ID(uavcan_parameter_value)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};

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
