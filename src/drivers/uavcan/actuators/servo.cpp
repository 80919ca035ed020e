// Servo array command (see servo.hpp).

#include "servo.hpp"

// Once the node is started, packs the outputs into one array command, up to its maximum, and
// broadcasts it.
void UavcanServoController::update_outputs(const float *outputs, unsigned num_outputs)
{
	if (!_node.isStarted()) {
		return;
	}

	uavcan::ActuatorArrayCommand msg;

	for (unsigned i = 0; i < num_outputs && i < uavcan::ActuatorArrayCommand::MaxCommands; i++) {
		// 0 becomes -1, 500 becomes 0 and 1000 becomes +1.
		msg.commands[i] = {uint8_t(i), 0, outputs[i] * 0.002f - 1.f};
		msg.count++;
	}

	uint8_t buf[64];
	const int n = uavcan::encode(msg, buf, sizeof(buf));

	if (n >= 0) {
		_node.broadcast(uavcan::dt::ArrayCommand, CommandPriority, buf, size_t(n));
	}
}
