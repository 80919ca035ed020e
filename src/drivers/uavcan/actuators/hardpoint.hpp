#pragma once
// Hardpoints (grippers) on the CAN bus: the last gripper command (211) addressed to this vehicle,
// range-checked and acknowledged, as hardpoint.Command once a second and at once when new.

#include "../kit/node.h"

#include <drivers/drv_hrt.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

class UavcanHardpointController
{
public:
	static constexpr uint16_t CmdGripper = 211;
	static constexpr hrt_abstime UpdateIntervalUsec = 100000;
	static constexpr hrt_abstime PublishIntervalUsec = 1000000;
	static constexpr uint8_t Priority = 24;

	explicit UavcanHardpointController(uavcan::Node &node) : _node(node) {}

	// Starts the 100 ms timer. 0.
	int init();
	// The timer, from the node's cycle.
	void update(hrt_abstime now);

	uint8_t hardpoint_id() const { return _hardpoint_id; }
	uint16_t command() const { return _command; }

private:
	void handle(const vehicle_command_s &cmd);

	uavcan::Node &_node;
	bool _running{false};
	hrt_abstime _next_update{0};
	hrt_abstime _next_publish_time{0};
	uint8_t _hardpoint_id{0};
	uint16_t _command{0};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};
};
