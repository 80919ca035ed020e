#pragma once
// What the RGB LED drivers share: a status colour as channel values and the run interval.

#include <lib/led/led_controller.h>
#include <vidi/topics/led_control.h>

#include <stdint.h>

struct RgbChannels {
	uint8_t r;
	uint8_t g;
	uint8_t b;
};

// The channels of a led_control colour at full scale f; amber is shown as yellow, unknown codes off.
inline RgbChannels rgb_channels(uint8_t color, uint8_t f)
{
	switch (color) {
	case led_control_s::COLOR_RED: return {f, 0, 0};

	case led_control_s::COLOR_GREEN: return {0, f, 0};

	case led_control_s::COLOR_BLUE: return {0, 0, f};

	case led_control_s::COLOR_PURPLE: return {f, 0, f};

	case led_control_s::COLOR_CYAN: return {0, f, f};

	case led_control_s::COLOR_WHITE: return {f, f, f};

	case led_control_s::COLOR_YELLOW:
	case led_control_s::COLOR_AMBER: return {f, f, 0};

	default: return {0, 0, 0};
	}
}

// 25 ms while breathing, else 100 ms.
inline uint32_t rgbled_interval_us(const LedController &controller)
{
	return controller.breathe_enabled() ? 25000 : 100000;
}
