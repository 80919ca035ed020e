#pragma once
// PWM input on the board's TIM4 channel 2 pin (AUX 5): the timer in PWM-input mode restarts at
// every rising edge, so capture 2 holds the period and capture 1 the high time, both in
// microseconds; every pulse is published on pwm_input from the capture interrupt.

#include <kav_platform_common/module.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/pwm_input.h>

#include <stdint.h>

class PWMIN : public ModuleBase
{
public:
	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	// No task to end: the timer is stopped and the instance deleted here.
	void request_stop() override;

private:
	// Allocates the pin's timer channel and its timer and programs the timer. 0, or a negative errno.
	int timer_init();
	void timer_stop();
	static int pwmin_tim_isr(int irq, void *context, void *arg);
	void publish(uint16_t status, uint32_t period, uint32_t pulse_width);

	uint32_t _error_count{0};
	uint32_t _pulses_captured{0};
	uint32_t _last_period{0};
	uint32_t _last_width{0};
	bool _timer_started{false};
	int _channel{-1};
	int _timer{-1};
	pwm_input_s _pwm{};
	vIDI::PublicationData<pwm_input_s> _pwm_input_pub{ORB_ID(pwm_input)};
};
