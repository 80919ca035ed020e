// CAN light broadcasts (see rgbled.hpp).

#include "rgbled.hpp"

#include <lib/parameters/param.h>
#include <vidi/topics/led_control.h>

#include <stdio.h>

namespace
{

// Turns the LED state into one lights command for the configured CAN lights. init() reads how many
// there are, with the ID and function of each, and starts the timer. update() converts the colour
// and brightness of the first LED to RGB565, and each light's function then chooses between that
// status colour and a fixed one, depending on the mode and the arming state. read_int() returns
// the fallback for a parameter that is missing or cannot be read, and tells the caller through
// found.
int32_t read_int(const char *name, int32_t fallback, bool *found = nullptr)
{
	int32_t v = fallback;
	const param_t h = param_find(name);
	const bool ok = h != PARAM_INVALID && param_get(h, &v) == 0;

	if (found != nullptr) {
		*found = ok;
	}

	return ok ? v : fallback;
}

} // namespace

UavcanRGBController::UavcanRGBController(uavcan::Node &node) : ModuleParams(nullptr), _node(node)
{
}

void UavcanRGBController::updateParamsImpl()
{
	// A later change of the mode counts from the next command, but the number of lights in use is
	// set in init() alone.
	_param_uavcan_lgt_num = read_int("UAVCAN_LGT_NUM", 1);
	_param_uavcan_lgt_mode = read_int("UAVCAN_LGT_MODE", 1);
}

int UavcanRGBController::init()
{
	updateParamsImpl();
	// Negative values are caught before the cast to unsigned, which would turn -1 into a huge
	// number and so into MaxLights.
	const int32_t num = _param_uavcan_lgt_num < 0 ? 0 : _param_uavcan_lgt_num;
	_num_lights = unsigned(num) < MaxLights ? unsigned(num) : MaxLights;

	if (_num_lights == 0) {
		return 0;
	}

	for (unsigned i = 0; i < _num_lights; i++) {
		char name[24];
		bool found = false;
		snprintf(name, sizeof(name), "UAVCAN_LGT_ID%u", i);
		const int32_t id = read_int(name, 0, &found);

		// A light whose parameter is missing keeps the value its member already has.
		if (found) {
			_light_ids[i] = uint8_t(id);
		}

		snprintf(name, sizeof(name), "UAVCAN_LGT_FN%u", i);
		const int32_t fn = read_int(name, 0, &found);

		if (found) {
			_light_functions[i] = fn;
		}
	}

	_timer.start(Period);
	return 0;
}

UavcanRGBController::Rgb565 UavcanRGBController::to_rgb565(uint8_t color, uint8_t brightness)
{
	bool r = false, g = false, b = false;

	switch (color) {
	case led_control_s::COLOR_RED: r = true; break;

	case led_control_s::COLOR_GREEN: g = true; break;

	case led_control_s::COLOR_BLUE: b = true; break;

	case led_control_s::COLOR_YELLOW:
	case led_control_s::COLOR_AMBER: r = g = true; break;

	case led_control_s::COLOR_PURPLE: r = b = true; break;

	case led_control_s::COLOR_CYAN: g = b = true; break;

	case led_control_s::COLOR_WHITE: r = g = b = true; break;

	// Colours not listed, COLOR_OFF among them, give black at any brightness.
	default: break;
	}

	// Adding 127 before the division rounds to the nearest step, and 255 still gives exactly 31
	// and 63.
	const unsigned v = brightness;
	return Rgb565{uint8_t(r ? (v * 31 + 127) / 255 : 0), uint8_t(g ? (v * 63 + 127) / 255 : 0),
		      uint8_t(b ? (v * 31 + 127) / 255 : 0)};
}

// While not on, the plain colours are black and the StatusOr functions show the status; Status
// ignores the switch.
UavcanRGBController::Rgb565 UavcanRGBController::light_color(int32_t function, bool on, Rgb565 status)
{
	const Rgb565 black{0, 0, 0};
	const Rgb565 white{31, 63, 31};
	const Rgb565 red{31, 0, 0};
	const Rgb565 green{0, 63, 0};

	switch (LightFunction(function)) {
	case LightFunction::Status: return status;

	case LightFunction::White: return on ? white : black;

	case LightFunction::Red: return on ? red : black;

	case LightFunction::Green: return on ? green : black;

	case LightFunction::StatusOrWhite: return on ? white : status;

	case LightFunction::StatusOrRed: return on ? red : status;

	case LightFunction::StatusOrGreen: return on ? green : status;

	case LightFunction::StatusOrOff: return on ? black : status;

	default: return black;
	}
}

bool UavcanRGBController::lights_on(int32_t mode, const actuator_armed_s &armed)
{
	switch (mode) {
	case 1: return armed.armed;

	case 2: return armed.armed || armed.prearmed;

	case 3: return true;

	// Mode 0 and unknown modes count as not on, which still leaves the status colour on lights
	// that show it.
	default: return false;
	}
}

void UavcanRGBController::update(hrt_abstime now)
{
	LedControlData led{};

	// A command needs a result of 1 from the LED controller, so a change of arming alone waits for
	// the next such result.
	if (!_timer.due(now) || _led_controller.update(led) != 1) {
		return;
	}

	actuator_armed_s armed{};
	// copy() takes the latest state even if it was read before, as the arming may be older than
	// the LED change.
	_actuator_armed_sub.copy(&armed);
	const Rgb565 status = to_rgb565(led.leds[0].color, led.leds[0].brightness);
	const bool on = lights_on(_param_uavcan_lgt_mode, armed);
	uavcan::LightsCommand cmd;

	for (unsigned i = 0; i < _num_lights && cmd.count < uavcan::LightsCommand::MaxCommands; i++) {
		const Rgb565 c = light_color(_light_functions[i], on, status);
		cmd.commands[cmd.count++] = uavcan::LightsCommand::Command{_light_ids[i], c.red, c.green, c.blue};
	}

	// A command takes three bytes: 8 bits of ID and 5 + 6 + 5 bits of colour.
	uint8_t buf[3 * uavcan::LightsCommand::MaxCommands];
	const int n = uavcan::encode(cmd, buf, sizeof(buf));

	if (n > 0) {
		_node.broadcast(uavcan::dt::LightsCommand, Priority, buf, size_t(n));
	}
}
