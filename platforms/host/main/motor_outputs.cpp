#include "motor_outputs.h"

#include <chip/stm32_gpio.h>
#include <kav_chip/timer_model.h>
#include <kav_devices/sim_can_esc.h>
#include <kav_devices/sim_dshot_esc.h>
#include <kav_host/lockstep.h>

#include <cstdint>

namespace
{
// The board's PWM outputs in order.
constexpr uint32_t kOutputPins[] = {
	GPIO_PORTE | GPIO_PIN14, GPIO_PORTE | GPIO_PIN13, GPIO_PORTE | GPIO_PIN11, GPIO_PORTE | GPIO_PIN9,
	GPIO_PORTD | GPIO_PIN13, GPIO_PORTD | GPIO_PIN14,
};
constexpr int kOutputs = int(sizeof(kOutputPins) / sizeof(kOutputPins[0]));
} // namespace

void motor_output_pulses(int count, double *high_us, bool *seen)
{
	const double now = double(kav::host::now());

	for (int i = 0; i < count; i++) {
		kav::chip::PinProbe probe;
		seen[i] = false;
		double throttle = 0.0;

		if (kav::devices::SimCanEscs::instance().command_locked(i, throttle)
		    || kav::devices::SimDshotEscs::instance().command_locked(i, throttle)) {
			// A CAN or DShot ESC drives the motor: its throttle as the pulse of the vehicle's output range.
			high_us[i] = 1000.0 + 1000.0 * throttle;
			seen[i] = true;
			continue;
		}

		if (i >= kOutputs || !kav::chip::pin_probe_locked(kOutputPins[i], probe)) {
			continue;
		}

		const double window = probe.period_us * 3.0 > 10000.0 ? probe.period_us * 3.0 : 10000.0;

		if (now > double(probe.last_rise_us) + window) {
			continue;
		}

		high_us[i] = probe.high_us;
		seen[i] = true;
	}
}
