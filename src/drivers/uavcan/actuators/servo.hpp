#pragma once
// Servos on the CAN bus: ArrayCommand (priority 6) with values 0..1000 as -1..+1.

#include "../kit/data_types.h"
#include "../kit/node.h"

class UavcanServoController
{
public:
	static constexpr int MAX_ACTUATORS = 8;
	static constexpr unsigned MAX_RATE_HZ = 50;
	static constexpr uint8_t CommandPriority = 6;

	explicit UavcanServoController(uavcan::Node &node) : _node(node) {}

	void update_outputs(const float *outputs, unsigned num_outputs);

private:
	uavcan::Node &_node;
};
