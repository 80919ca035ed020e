// Arming status and safety state broadcasts (see arming_status.hpp).

#include "arming_status.hpp"

#include "../kit/indication_types.h"

// Two broadcasters of the same shape turn actuator_armed into one-byte messages: init() starts the
// timer, and update() sends when the period is due and the topic has news. The decisions sit in
// the static status_for() methods, which need neither node nor bus.
int UavcanArmingStatus::init()
{
	_timer.start(Period);
	return 0;
}

uint8_t UavcanArmingStatus::status_for(const actuator_armed_s &a, bool actuator_test)
{
	// Tested first, so these flags win over both armed and a running actuator test.
	if (a.lockdown || a.kill || a.termination) {
		return uavcan::ArmingStatus::Disarmed;
	}

	return (a.armed || actuator_test) ? uavcan::ArmingStatus::FullyArmed : uavcan::ArmingStatus::Disarmed;
}

void UavcanArmingStatus::update(hrt_abstime now)
{
	actuator_armed_s armed;

	// The timer is asked first: news between two periods stays unread until the next due call.
	if (!_timer.due(now) || !_actuator_armed_sub.update(&armed)) {
		return;
	}

	uavcan::ArmingStatus msg;
	msg.status = status_for(armed, _is_actuator_test_running);
	uint8_t buf[1];
	const int n = uavcan::encode(msg, buf, sizeof(buf));

	if (n > 0) {
		_node.broadcast(uavcan::dt::ArmingStatus, Priority, buf, size_t(n));
	}
}

int UavcanSafetyState::init()
{
	_timer.start(Period);
	return 0;
}

uint8_t UavcanSafetyState::status_for(const actuator_armed_s &a)
{
	// Kill, lockdown and termination play no part here, so an armed vehicle that is killed still
	// shows safety off.
	return (a.armed || a.prearmed) ? uavcan::SafetyState::SafetyOff : uavcan::SafetyState::SafetyOn;
}

void UavcanSafetyState::update(hrt_abstime now)
{
	actuator_armed_s armed;

	if (!_timer.due(now) || !_actuator_armed_sub.update(&armed)) {
		return;
	}

	uavcan::SafetyState msg;
	msg.status = status_for(armed);
	uint8_t buf[1];
	const int n = uavcan::encode(msg, buf, sizeof(buf));

	if (n > 0) {
		_node.broadcast(uavcan::dt::SafetyState, Priority, buf, size_t(n));
	}
}
