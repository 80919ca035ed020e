// ESC command and status (see esc.hpp).

#include "esc.hpp"

#include "../kit/equipment_types.h"

#include <lib/parameters/param.h>
#include <kav_platform_common/log.h>

#include <math.h>
#include <string.h>

UavcanEscController::UavcanEscController(uavcan::Node &node) :
	_node(node),
	_dronecan_node_status_subs{{ORB_ID(dronecan_node_status), 0}, {ORB_ID(dronecan_node_status), 1},
	{ORB_ID(dronecan_node_status), 2}, {ORB_ID(dronecan_node_status), 3}, {ORB_ID(dronecan_node_status), 4},
	{ORB_ID(dronecan_node_status), 5}, {ORB_ID(dronecan_node_status), 6}, {ORB_ID(dronecan_node_status), 7},
	{ORB_ID(dronecan_node_status), 8}, {ORB_ID(dronecan_node_status), 9}}
{
}

int UavcanEscController::init()
{
	// The callbacks get this object back as ctx, so it must stay at its address for as long as the
	// node delivers transfers.
	int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::EscStatus, on_status, this);

	if (ret < 0) {
		KAV_ERR("ESC status sub failed %i", ret);
		return ret;
	}

	ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::EscStatusExtended, on_status_extended, this);

	if (ret < 0) {
		KAV_ERR("ESC status extended sub failed %i", ret);
		return ret;
	}

	_esc_status_pub.advertise();
	int32_t iface = 255;
	const param_t h = param_find("UAVCAN_ESC_IFACE");

	// If the parameter does not exist or cannot be read, the mask keeps its initial 0xff, which
	// selects every interface.
	if (h != PARAM_INVALID && param_get(h, &iface) == 0) {
		_iface_mask = uint8_t(iface);
	}

	_initialized = true;
	return 0;
}

void UavcanEscController::set_actuator_function(unsigned index, uint8_t function)
{
	// An index beyond the report array is ignored without an error.
	if (index < unsigned(MAX_ACTUATORS)) {
		_esc_status.esc[index].actuator_function = function;
	}
}

void UavcanEscController::update_outputs(const float *outputs, unsigned num_outputs)
{
	const uint64_t now = _node.getMonotonic().usec;

	// 1000000 / 400 gives 2500 us between commands. A call that comes sooner is dropped and not
	// queued, so its values are not sent later; 0 means that no command has gone out yet.
	if (_prev_cmd_pub != 0 && now - _prev_cmd_pub < MinCommandIntervalUsec) {
		return;
	}

	_prev_cmd_pub = now;
	uavcan::EscRawCommand cmd;

	for (unsigned i = 0; i < num_outputs && i < uavcan::EscRawCommand::MaxCmds; i++) {
		float v = roundf(outputs[i]);
		// Clamped while still a float, because converting a value outside the int16_t range would
		// be undefined: 9000 becomes 8191.
		v = v > 8191.f ? 8191.f : v < -8192.f ? -8192.f : v;
		cmd.cmd[cmd.count++] = int16_t(v);
	}

	uint8_t buf[40];
	const int n = uavcan::encode(cmd, buf, sizeof(buf));

	if (n >= 0) {
		_node.broadcast(uavcan::dt::EscRawCommand, CommandPriority, buf, size_t(n), _iface_mask);
	}
}

void UavcanEscController::on_status(const uavcan::ReceivedTransfer &t, void *ctx)
{
	uavcan::EscStatus msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) == 0) {
		const uint8_t src = t.transfer.header.source;
		// In DroneCAN a source of 0 marks an anonymous sender. It is replaced by 255, which lies
		// outside the valid node ids of 1 to 127.
		static_cast<UavcanEscController *>(ctx)->handle_status(src != 0 ? src : 255, msg);
	}
}

void UavcanEscController::on_status_extended(const uavcan::ReceivedTransfer &t, void *ctx)
{
	uavcan::EscStatusExtended msg;

	// kept for the next esc_status: nothing is published from this message alone
	if (uavcan::decodeMessage(t.transfer.payload, t.transfer.len, msg) == 0 && msg.esc_index < MAX_ACTUATORS) {
		esc_report_s &ref = static_cast<UavcanEscController *>(ctx)->_esc_status.esc[msg.esc_index];
		ref.motor_temperature = msg.motor_temperature_degC;
		ref.esc_power = msg.input_pct;
	}
}

void UavcanEscController::handle_status(uint8_t node_id, const uavcan::EscStatus &msg)
{
	const hrt_abstime now = hrt_absolute_time();

	if (msg.esc_index < MAX_ACTUATORS) {
		esc_report_s &ref = _esc_status.esc[msg.esc_index];
		ref.timestamp = now;
		ref.esc_voltage = msg.voltage;
		ref.esc_current = msg.current;
		// Kelvin to degrees Celsius: 300 K becomes 26.85.
		ref.esc_temperature = msg.temperature - 273.15f;
		ref.esc_rpm = msg.rpm;
		ref.esc_errorcount = msg.error_count;
		ref.failures = check_escs_status(node_id, msg.esc_index);

		uint16_t online = 0;

		// The flags are rebuilt from the timestamps with each valid status, so an ESC silent for
		// 1.2 s loses its bit when another one reports. With ESCs 0 and 2 heard recently the
		// result is 0b101, or 5.
		for (int i = 0; i < MAX_ACTUATORS; i++) {
			const hrt_abstime ts = _esc_status.esc[i].timestamp;

			if (ts != 0 && now - ts < OnlineTimeoutUsec) {
				online |= uint16_t(1u << i);
			}
		}

		_esc_status.esc_count = _rotor_count;
		_esc_status.counter++;
		_esc_status.esc_connectiontype = esc_status_s::ESC_CONNECTION_TYPE_CAN;
		_esc_status.esc_online_flags = online;
		_esc_status.esc_armed_flags = _armed_flags;
		_esc_status.timestamp = ref.timestamp;
		_esc_status_pub.publish(_esc_status);
	}

	// The publisher is optional, and the sender is registered even if its index was too large for
	// the report array.
	if (_node_info_publisher != nullptr) {
		_node_info_publisher->registerDeviceCapability(node_id, msg.esc_index, NodeInfoPublisher::DeviceCapability::ESC);
	}
}
