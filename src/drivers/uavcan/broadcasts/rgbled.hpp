#pragma once
// LightsCommand: the status LED's colour (and the light functions of UAVCAN_LGT_FN0/1) to up to two
// CAN lights every 50 ms when the LED state changed.

#include "periodic.hpp"
#include "../kit/indication_types.h"
#include "../kit/node.h"

#include <lib/led/led_controller.h>
#include <lib/parameters/module_params.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>

class UavcanRGBController : public ModuleParams
{
public:
	static constexpr hrt_abstime Period = 50000;
	static constexpr uint8_t Priority = 31;
	static constexpr unsigned MaxLights = 2;

	enum class LightFunction : int32_t {
		Status = 0, White = 1, Red = 2, Green = 3, StatusOrWhite = 4, StatusOrRed = 5, StatusOrGreen = 6, StatusOrOff = 7,
	};

	struct Rgb565 {
		uint8_t red, green, blue;
	};

	explicit UavcanRGBController(uavcan::Node &node);
	int init();
	void update(hrt_abstime now);

	// A colour code at a brightness, as RGB565.
	static Rgb565 to_rgb565(uint8_t color, uint8_t brightness);
	// The colour a light shows for its function, its on state and the status colour.
	static Rgb565 light_color(int32_t function, bool on, Rgb565 status);
	// Whether the lights are on for UAVCAN_LGT_MODE (0 never, 1 armed, 2 armed or prearmed, 3 always).
	static bool lights_on(int32_t mode, const actuator_armed_s &armed);

protected:
	void updateParamsImpl() override;

private:
	uavcan::Node &_node;
	UavcanPeriodic _timer;
	vIDI::Subscription _actuator_armed_sub{ORB_ID(actuator_armed)};
	LedController _led_controller;
	unsigned _num_lights{0};
	uint8_t _light_ids[MaxLights] {};
	int32_t _light_functions[MaxLights] {};
	int32_t _param_uavcan_lgt_num{1};
	int32_t _param_uavcan_lgt_mode{1};
};
