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

// LED 0 from the controller: true when it changed, with its channels at full scale f and its
// brightness as a share of 255.
inline bool rgbled_update(LedController &controller, uint8_t f, RgbChannels &channels, float &brightness)
{
	LedControlData data;

	if (controller.update(data) != 1) {
		return false;
	}

	channels = rgb_channels(data.leds[0].color, f);
	brightness = float(data.leds[0].brightness) / 255.f;
	return true;
}

// 25 ms while breathing, else 100 ms.
inline uint32_t rgbled_interval_us(const LedController &controller)
{
	return controller.breathe_enabled() ? 25000 : 100000;
}

// The output (register or command code) of each colour from an "RGB PWM Assignment" number read
// from its units digit: units blue, tens green, hundreds red; a digit 1..3 selects outputs[d - 1],
// any other digit keeps the default (red on the first, green the second, blue the third).
struct RgbOutputs {
	uint8_t red;
	uint8_t green;
	uint8_t blue;
};

inline RgbOutputs rgb_outputs(int number, const uint8_t outputs[3])
{
	RgbOutputs o{outputs[0], outputs[1], outputs[2]};
	uint8_t *by_digit[3] = {&o.blue, &o.green, &o.red};

	for (uint8_t *colour : by_digit) {
		const int d = number % 10;

		if (d >= 1 && d <= 3) {
			*colour = outputs[d - 1];
		}

		number /= 10;
	}

	return o;
}
