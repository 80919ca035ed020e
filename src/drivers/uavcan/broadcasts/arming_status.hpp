/*
 * Declares two broadcasters, each with its own timer and its own subscription, so that one reading
 * the topic does not use up the news for the other. init() has to come before update(), which
 * sends nothing while its timer has no period.
 */
#pragma once
// ArmingStatus (255 fully armed, 0 disarmed) every 100 ms when actuator_armed has news, and the
// ardupilot SafetyState (255 safety off when armed or prearmed).

#include "periodic.hpp"
#include "../kit/node.h"

#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>

class UavcanArmingStatus
{
public:
	static constexpr hrt_abstime Period = 100000;
	// A lower number wins the bus, so this message gives way to servo commands at 6.
	static constexpr uint8_t Priority = 16;

	explicit UavcanArmingStatus(uavcan::Node &node) : _node(node) {}
	int init();
	void update(hrt_abstime now);
	// Sends nothing by itself: the flag shows in the next message, which needs news on
	// actuator_armed.
	void set_actuator_test_running(bool running) { _is_actuator_test_running = running; }
	static uint8_t status_for(const actuator_armed_s &a, bool actuator_test);

private:
	uavcan::Node &_node;
	UavcanPeriodic _timer;
	vIDI::Subscription _actuator_armed_sub{ORB_ID(actuator_armed)};
	bool _is_actuator_test_running{false};
};

class UavcanSafetyState
{
public:
	static constexpr hrt_abstime Period = 100000;
	static constexpr uint8_t Priority = 16;

	explicit UavcanSafetyState(uavcan::Node &node) : _node(node) {}
	int init();
	void update(hrt_abstime now);
	static uint8_t status_for(const actuator_armed_s &a);

private:
	uavcan::Node &_node;
	UavcanPeriodic _timer;
	vIDI::Subscription _actuator_armed_sub{ORB_ID(actuator_armed)};
};
