#include "motor_outputs.h"

#include <chip/stm32_gpio.h>
#include <kav_chip/timer_model.h>
#include <kav_host/lockstep.h>

#include <cstdint>

namespace
{
// The board's PWM outputs in order.
constexpr uint32_t kOutputPins[] = {
	GPIO_PORTE | GPIO_PIN14, GPIO_PORTE | GPIO_PIN13, GPIO_PORTE | GPIO_PIN11, GPIO_PORTE | GPIO_PIN9,
	GPIO_PORTD | GPIO_PIN13, GPIO_PORTD | GPIO_PIN14,
};
} // namespace

bool motor_output_pulse(int output, double &high_us)
{
	if (output < 0 || output >= int(sizeof(kOutputPins) / sizeof(kOutputPins[0]))) {
		return false;
	}

	kav::chip::PinProbe probe;

	if (!kav::chip::pin_probe_locked(kOutputPins[output], probe)) {
		return false;
	}

	const double window = probe.period_us * 3.0 > 10000.0 ? probe.period_us * 3.0 : 10000.0;

	if (double(kav::host::now()) > double(probe.last_rise_us) + window) {
		return false;
	}

	high_us = probe.high_us;
	return true;
}
