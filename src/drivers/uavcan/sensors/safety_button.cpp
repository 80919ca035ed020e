// Safety button bridge (see safety_button.hpp).

#include "safety_button.hpp"

#include "../kit/equipment_types.h"

#include <stdio.h>

// Turns button messages into safety and pairing events. on_button() decodes a transfer and drops
// it on failure; handle() does the timing from the press time and the time of receipt. Events
// leave through the ButtonPublisher, so no sensor channel is claimed.
UavcanSafetyButtonBridge::UavcanSafetyButtonBridge(uavcan::Node &node) :
	UavcanSensorBridgeBase("uavcan_safety_button", ORB_ID(safety_button)),
	_node(node)
{
}

int UavcanSafetyButtonBridge::init()
{
	const int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::Button, on_button, this);

	if (ret < 0) {
		printf("%s failed to start uavcan sub: %d\n", _long_name, ret);
	}

	return ret;
}

void UavcanSafetyButtonBridge::on_button(const uavcan::ReceivedTransfer &t, void *ctx)
{
	uavcan::Button msg;

	if (uavcan::decodeMessage(t.transfer.payload, t.transfer.len, msg) == 0) {
		static_cast<UavcanSafetyButtonBridge *>(ctx)->handle(msg.button, msg.press_time, hrt_absolute_time());
	}
}

void UavcanSafetyButtonBridge::handle(uint8_t button, uint8_t press_time, hrt_abstime now)
{
	if (button != uavcan::Button::ButtonSafety) {
		return;
	}

	if (press_time > 9) {
		_button_publisher.safetyButtonTriggerEvent();
	}

	// The window is fixed from its start and does not slide: after presses at 10.0 and 11.0 s, one
	// at 12.1 s opens a new series with count 1.
	if (now - _series_start > PairingSeriesUsec) {
		_pair_count = 0;
		_series_start = now;
	}

	// the messages of one press repeat while it is held: a press counts once its time has passed
	if (now - _last_press > hrt_abstime(press_time) * 100000) {
		// If a held button sends 1 at 5.1 s and 2 at 5.2 s, the second is not counted, as 0.1 s is
		// not more than 0.2 s.
		_last_press = now;

		if (++_pair_count == PairingPresses) {
			_button_publisher.pairingButtonTriggerEvent();
			_pair_count = 0;
			_series_start = now;
		}
	}
}
