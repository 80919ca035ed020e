/*
 * Runs dshot_main() inside the test process and feeds it arming, motor and command messages over
 * the bus. The compare listener on timer 1 hands pulse widths to Frames, which rebuilds 16-bit
 * frames for the tests to compare. A test sets its parameters with quad(), starts the driver, then
 * calls fly(), which publishes while time passes. attachEscs() removes that listener and puts ESC
 * models on the pins, so _frames then stays empty. TearDown() stops the driver before it takes the
 * listener away and resets the parameters.
 */
#pragma once
// The DShot driver's tests: the driver started from the shell on the simulated timers, its frames
// on the pins (or the simulated ESCs), parameters, arming, motors and vehicle commands.

#include <gtest/gtest.h>

#include "DShot.hpp"

#include <kav_arch/dshot_frame.h>

#include <chip/regs.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_chip/timer_model.h>
#include <kav_devices/sim_dshot_esc.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <bus_reset_test.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/esc_status.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

extern "C" int dshot_main(int argc, char *argv[]);

namespace dshot_test
{

inline int run(const char *verb)
{
	// argv needs writable characters, so the words are copied into strings that live through the
	// call.
	std::string name = "dshot";
	std::string arg = verb;
	char *argv[] = {name.data(), arg.data(), nullptr};
	return dshot_main(2, argv);
}

// "dshot telemetry -d <port>"
inline int run_telemetry(const char *port)
{
	std::string args[] = {"dshot", "telemetry", "-d", port};
	char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
	return dshot_main(4, argv);
}

// Whole frames (16 bits, then a period at 0) per TIM1 channel, as an ESC on the pin reads them.
struct Frames {
	std::vector<uint32_t> words[4];
	std::vector<uint16_t> frames[4];

	// Gathers non-zero compare values per channel until a 0 closes the frame.
	static void on_compare(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool)
	{
		Frames *f = static_cast<Frames *>(ctx);

		// Other periods are skipped before the partly gathered words are touched.
		if (period_ticks != 21) {
			return;
		}

		std::vector<uint32_t> &w = f->words[ch];

		if (ccr != 0) {
			w.push_back(ccr);
			return;
		}

		// Repeated zeros find an empty list and store nothing; a run of any other length than 16
		// is dropped.
		if (w.size() == 16) {
			uint16_t v = 0;

			for (uint32_t bit : w) {
				// The first pulse ends up as the top bit, so frame >> 5 gives the 11-bit value:
				// 157 for minimum throttle.
				v = uint16_t(v << 1 | (bit == dshot::kCompareOne ? 1 : 0));
			}

			f->frames[ch].push_back(v);
		}

		// Clearing after a wrong count too keeps a broken frame from shifting the next one.
		w.clear();
	}
};

} // namespace dshot_test

using dshot_test::run;
using dshot_test::run_telemetry;
using dshot_test::Frames;

class DShotDriverTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		hrt_init();
		param_test::start();
		param_control_autosave(false);
		kav::chip::serial_register(kTelemetryPort, kav::chip::SerialKind::Uart);
	}

	void SetUp() override
	{
		vidi_test::reset_bus();
		up_dshot_reset();
		io_timer_reset();

		// Stops the counters, outputs, interrupts and DMA requests that an earlier test may have
		// left on.
		for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
			putreg32(0, io_timers[t].base + STM32_TIM_CR1_OFFSET);
			putreg32(0, io_timers[t].base + STM32_TIM_CCER_OFFSET);
			putreg32(0, io_timers[t].base + STM32_TIM_DIER_OFFSET);
		}

		kav::chip::timer_set_compare_listener(1, Frames::on_compare, &_frames);
	}

	void TearDown() override
	{
		// Stop comes first, while the listener and its pointer to _frames are still valid; the
		// fixture object dies after each test.
		param_test::capture([] { run("stop"); });
		kav_usleep(1000);
		kav::chip::timer_set_compare_listener(1, nullptr, nullptr);

		// The models are one shared instance, so their state would otherwise reach the next test.
		if (_escs != nullptr) {
			_escs->detach();
			_escs->attach_telemetry(nullptr);
			_escs->reset();
		}

		publishArmed(false);
		up_dshot_reset();
		param_test::reset_store();
	}

	static constexpr const char *kTelemetryPort = "/dev/ttyS5";

	// The ESC models on the pins and the serial telemetry line instead of the test's listener.
	kav::devices::SimDshotEscs &attachEscs()
	{
		kav::chip::timer_set_compare_listener(1, nullptr, nullptr);
		_escs = &kav::devices::SimDshotEscs::instance();
		_escs->reset();
		_escs->attach();
		_escs->attach_telemetry(kTelemetryPort);
		return *_escs;
	}

	void quad(int32_t tim0)
	{
		// A failed ASSERT leaves quad() but not the calling test.
		ASSERT_EQ(param_test::set_int("PWM_AUX_TIM0", tim0), 0);

		for (int n = 1; n <= 4; n++) {
			// Output 3 gets function 103, which is motor 3.
			ASSERT_EQ(param_test::set_int(("PWM_AUX_FUNC" + std::to_string(n)).c_str(), 100 + n), 0);
		}
	}

	void publishArmed(bool armed)
	{
		actuator_armed_s a{};
		a.timestamp = hrt_absolute_time();
		a.armed = armed;
		_armed_pub.publish(a);
	}

	void fly(float motors, hrt_abstime duration) { fly({motors, motors, motors, motors}, duration); }

	// Motors 1-4 at their values.
	void fly(const std::array<float, 4> &motors, hrt_abstime duration)
	{
		const hrt_abstime end = hrt_absolute_time() + duration;

		while (hrt_absolute_time() < end) {
			actuator_motors_s m{};
			m.timestamp = m.timestamp_sample = hrt_absolute_time();

			// Unused controls are NaN because 0 is itself a thrust value.
			for (float &c : m.control) { c = NAN; }

			for (int i = 0; i < 4; i++) { m.control[i] = motors[size_t(i)]; }

			_motors_pub.publish(m);
			kav_usleep(4000);
		}
	}

	// Flies until done() holds (checked every 20 ms), at most for the timeout; whether it held.
	template<typename Done>
	bool flyUntil(float motors, hrt_abstime timeout, Done done)
	{
		return flyUntil({motors, motors, motors, motors}, timeout, done);
	}

	template<typename Done>
	bool flyUntil(const std::array<float, 4> &motors, hrt_abstime timeout, Done done)
	{
		// done() is first asked after 20 ms of flight, and the last round may overrun the timeout
		// by about as much.
		const hrt_abstime end = hrt_absolute_time() + timeout;

		while (hrt_absolute_time() < end) {
			fly(motors, 20000);

			if (done()) {
				return true;
			}
		}

		return false;
	}

	void command311(float action, double target)
	{
		vehicle_command_s c{};
		c.timestamp = hrt_absolute_time();
		c.command = vehicle_command_s::VEHICLE_CMD_CONFIGURE_ACTUATOR;
		c.param1 = action;
		c.param5 = target;
		// The acknowledgement must come back to this system number, which the tests check.
		c.source_system = 255;
		c.source_component = 190;
		_command_pub.publish(c);
	}

	// Grows through the whole test, so tests clear it or look at the last frame.
	Frames _frames;
	kav::devices::SimDshotEscs *_escs{nullptr};
	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<actuator_motors_s> _motors_pub{ORB_ID(actuator_motors)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
};

