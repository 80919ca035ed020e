#include "motor_outputs.h"
#include "output_wiring.h"

#include <chip/stm32_gpio.h>
#include <kav_chip/timer_model.h>
#include <kav_devices/sim_can_esc.h>
#include <kav_devices/sim_dshot_esc.h>
#include <kav_devices/sim_kavio.h>
#include <kav_devices/sim_pwm_esc.h>
#include <kav_host/lockstep.h>
#include <world/flight_model.h>
#include <world/world.h>

#include <cstdint>

namespace
{
// The board's PWM outputs in order.
constexpr uint32_t kOutputPins[] = {
	GPIO_PORTE | GPIO_PIN14, GPIO_PORTE | GPIO_PIN13, GPIO_PORTE | GPIO_PIN11, GPIO_PORTE | GPIO_PIN9,
	GPIO_PORTD | GPIO_PIN13, GPIO_PORTD | GPIO_PIN14,
};
static_assert(sizeof(kOutputPins) / sizeof(kOutputPins[0]) == size_t(kBoardOutputs), "the board's outputs");

kav::devices::SimKavio *g_main_outputs = nullptr;
} // namespace

void set_main_outputs(kav::devices::SimKavio *io)
{
	g_main_outputs = io;
}

void motor_output_pulses(int count, double *high_us, bool *seen)
{
	const double now = double(kav::host::now());
	const kav::world::FlightModel *flight = kav::world::World::instance().flight_model();

	if (flight == nullptr) {
		for (int i = 0; i < count; i++) {
			seen[i] = false;
		}

		return;
	}

	const kav::world::VehicleModel &vehicle = flight->vehicle();
	const bool main_first = main_outputs_first(vehicle);
	const kav::devices::SimCanEscs &can_escs = kav::devices::SimCanEscs::instance();
	const kav::devices::SimDshotEscs &dshot_escs = kav::devices::SimDshotEscs::instance();
	kav::devices::SimPwmEscs &pwm_escs = kav::devices::SimPwmEscs::instance();
	const bool powered = kav::world::World::instance().battery_supplying();

	for (int i = 0; i < count; i++) {
		kav::chip::PinProbe probe;
		seen[i] = false;
		double throttle = 0.0;

		if (can_escs.command_locked(i, throttle) || dshot_escs.command_locked(i, throttle)) {
			// A CAN or DShot ESC drives the motor: its throttle as the pulse of the vehicle's output range.
			high_us[i] = 1000.0 + 1000.0 * throttle;
			seen[i] = true;
			continue;
		}

		// the wired pin; on the board's own first, the co-processor's PWM_MAIN pin of the same number
		// while it is silent
		const OutputPin pin = output_pin(vehicle, i);
		bool pulses = false;
		double pulse_us = 0.0;

		if (!pin.main && pin.index < kBoardOutputs && kav::chip::pin_probe_locked(kOutputPins[pin.index], probe)) {
			const double window = probe.period_us * 3.0 > 10000.0 ? probe.period_us * 3.0 : 10000.0;
			pulses = now <= double(probe.last_rise_us) + window;
			pulse_us = probe.high_us;
		}

		if (!pulses && (pin.main || !main_first) && g_main_outputs != nullptr) {
			const uint16_t main_us = g_main_outputs->output_locked(pin.index);
			pulses = main_us > 0;
			pulse_us = main_us;
		}

		if (i < kav::devices::SimPwmEscs::kOutputs) {
			// a PWM ESC on the output, powered by the flight battery
			seen[i] = pwm_escs.drive_locked(i, powered, pulses, pulse_us, high_us[i]);

		} else if (pulses) {
			high_us[i] = pulse_us;
			seen[i] = true;
		}
	}
}
