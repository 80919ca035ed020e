// Hardpoint command (see hardpoint.hpp).

#include "hardpoint.hpp"

#include "../kit/bit_codec.h"
#include "../kit/data_types.h"

#include <lib/parameters/param.h>

#include <math.h>

// Answers gripper commands meant for this vehicle and broadcasts the last valid one. update() does
// nothing before init(); every 100 ms it passes the waiting commands to handle(), then sends if
// the publish time has come. handle() zeroes that time, so a new command goes out in the same
// pass.
int UavcanHardpointController::init()
{
	_running = true;
	return 0;
}

void UavcanHardpointController::handle(const vehicle_command_s &cmd)
{
	int32_t sys_id = 1;
	param_get(param_find("MAV_SYS_ID"), &sys_id);

	// another vehicle's command is not answered
	if (cmd.target_system != 0 && cmd.target_system != sys_id) {
		return;
	}

	// Checked before the casts below, which cannot hold values beyond 8 and 16 bits: 255 passes,
	// 256 is denied.
	const bool valid = isfinite(cmd.param1) && isfinite(cmd.param2) && cmd.param1 >= 0.f && cmd.param1 <= 255.f
			   && cmd.param2 >= 0.f && cmd.param2 <= 65535.f;

	if (valid) {
		_hardpoint_id = uint8_t(lroundf(cmd.param1));
		_command = uint16_t(lroundf(cmd.param2));
		_next_publish_time = 0;
	}

	vehicle_command_ack_s ack{};
	ack.timestamp = hrt_absolute_time();
	ack.command = cmd.command;
	ack.result = valid ? vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED : vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	_command_ack_pub.publish(ack);
}

void UavcanHardpointController::update(hrt_abstime now)
{
	if (!_running || now < _next_update) {
		return;
	}

	_next_update = now + UpdateIntervalUsec;
	vehicle_command_s cmd;

	// Of several waiting commands the last valid one is sent, but each one for this vehicle is
	// answered.
	while (_vehicle_command_sub.update(&cmd)) {
		if (cmd.command == CmdGripper) {
			handle(cmd);
		}
	}

	if (now >= _next_publish_time) {
		_next_publish_time = now + PublishIntervalUsec;
		uint8_t buf[3];
		uavcan::BitWriter w(buf, sizeof(buf));
		w.write(_hardpoint_id, 8);
		w.write(_command, 16);
		_node.broadcast(uavcan::dt::HardpointCommand, Priority, buf, w.bytes());
	}
}
