/*
 * Drives the shutter as a level on each trigger output. The constructor reads the polarity and the
 * pin table, setup() claims the channels and sets the idle level, trigger() then switches the
 * claimed pins, and the destructor gives the channels back.
 */
#include "gpio.h"

#include <chip/stm32_gpio.h>
#include <kav_arch/io_timer.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>


CameraInterfaceGPIO::CameraInterfaceGPIO()
{
	param_get(param_find("TRIG_POLARITY"), &_p_polarity);
	_trigger_invert = _p_polarity == 0;
	get_pins();
}

CameraInterfaceGPIO::~CameraInterfaceGPIO()
{
	for (int ch = 0; ch < 32; ch++) {
		if (_allocated_channels & (1u << ch)) {
			io_timer_unallocate_channel(unsigned(ch));
		}
	}
}

void CameraInterfaceGPIO::setup()
{
	for (int i = 0; i < kMaxPins && _pins[i] >= 0; i++) {
		const unsigned ch = unsigned(_pins[i]);
		const uint32_t gpio = io_timer_channel_get_gpio_output(ch);

		if (gpio == 0 || io_timer_allocate_channel(ch, IOTimerChanMode_Trigger) != 0) {
			KAV_WARN("trigger pin %d not available", _pins[i] + 1);
			// The pin stays in the table, but its _triggers entry stays 0 and trigger() passes
			// over it.
			continue;
		}

		_allocated_channels |= 1u << ch;
		_triggers[i] = gpio;
		stm32_configgpio(gpio);
		stm32_gpiowrite(gpio, _trigger_invert);
	}
}

void CameraInterfaceGPIO::trigger(bool trigger_on_true)
{
	// Active low inverts: shooting gives true ^ true = 0, releasing gives false ^ true = 1.
	const bool level = trigger_on_true ^ _trigger_invert;

	for (int i = 0; i < kMaxPins && _pins[i] >= 0; i++) {
		if (_triggers[i] != 0) {
			stm32_gpiowrite(_triggers[i], level);
		}
	}
}

void CameraInterfaceGPIO::info()
{
	char pins[kMaxPins * 5 + 1];
	format_pins(pins, sizeof(pins));

	KAV_INFO("GPIO trigger mode, pins enabled: %s, polarity : %s\n", pins,
		 _trigger_invert ? "ACTIVE_LOW" : "ACTIVE_HIGH");
}
