#pragma once
// A safety button on the bus: a press held for more than 0.9 s is the safety-button event, three short
// presses within 2 s ask for receiver pairing.

#include "sensor_bridge.hpp"

#include <drivers/drv_hrt.h>
#include <lib/led/button_publisher.h>

class UavcanSafetyButtonBridge : public UavcanSensorBridgeBase
{
public:
	static constexpr const char *Name = "safety_button";
	static constexpr hrt_abstime PairingSeriesUsec = 2000000;
	static constexpr unsigned PairingPresses = 3;

	explicit UavcanSafetyButtonBridge(uavcan::Node &node);

	const char *get_name() const override { return Name; }
	int init() override;

	// A Button message with the press time in tenths of a second, received at now.
	void handle(uint8_t button, uint8_t press_time, hrt_abstime now);

private:
	static void on_button(const uavcan::ReceivedTransfer &t, void *ctx);

	uavcan::Node &_node;
	ButtonPublisher _button_publisher;
	hrt_abstime _series_start{0};
	hrt_abstime _last_press{0};
	unsigned _pair_count{0};
};
