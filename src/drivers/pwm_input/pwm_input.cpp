/*
 * Measures a PWM signal with a hardware timer and publishes each good pulse straight from the
 * capture interrupt, with no task or work item of its own. task_spawn() creates the instance and
 * timer_init() claims the channel and timer, programs the registers and enables the interrupt.
 * From then on pwmin_tim_isr() reads the captures and hands them to publish(). request_stop()
 * undoes this in reverse and deletes the instance, so the interrupt must be off before the object
 * goes.
 */
#include "pwm_input.h"

#include <chip/regs.h>
#include <chip/stm32_gpio.h>
#include <chip/stm32h7_irq.h>
#include <chip/stm32h7_rcc.h>
#include <chip/stm32h7_tim.h>
#include <drivers/drv_hrt.h>
#include <kav_arch/io_timer.h>
#include <kav_os/irq.h>

#include <errno.h>

namespace
{
// the board's PWM input: TIM4 channel 2 on PD13
constexpr uint32_t kGpioPwmIn = GPIO_ALT | GPIO_FLOAT | GPIO_AF(2) | GPIO_PORTD | GPIO_PIN13;
constexpr uintptr_t kBase = STM32_TIM4_BASE;
constexpr int kIrq = STM32_IRQ_TIM4;

constexpr uint32_t kDierCc2ie = 0x0004;
// Both captures listen to the same pin, so one signal gives the rising and the falling edge
// without a second input.
constexpr uint32_t kCcmr1Ic1Ic2FromTi2 = 0x0102;
constexpr uint32_t kSmcrTriggerTi2 = 0x0060;
constexpr uint32_t kSmcrTriggerTi2Reset = 0x0064;
constexpr uint32_t kCcerCc1FallingCc2Rising = 0x0013;
// The divider is the register value plus one: 200 MHz / (199 + 1) = 1 MHz, one count per
// microsecond.
constexpr uint32_t kPrescaler1Mhz = 199;   // the 200 MHz timer clock to 1 MHz
constexpr uint16_t kSrOvercapture = 0x0600;

uintptr_t reg(uint32_t offset) { return kBase + offset; }
} // namespace

ModuleBase::Descriptor PWMIN::desc{PWMIN::task_spawn, PWMIN::custom_command, PWMIN::print_usage};

int PWMIN::task_spawn(int, char *[])
{
	PWMIN *instance = new (std::nothrow) PWMIN();

	if (instance == nullptr) {
		KAV_ERR("driver allocation failed");
		return -ENOMEM;
	}

	const int ret = instance->timer_init();

	if (ret != 0) {
		// A plain delete is enough, as timer_init() returns its errors before it attaches the
		// interrupt or touches the timer.
		delete instance;
		return ret;
	}

	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);
	return 0;
}

int PWMIN::timer_init()
{
	// the topic exists before the interrupt publishes on it
	_pwm_input_pub.update();

	const uint32_t pin = kGpioPwmIn & (GPIO_PORT_MASK | GPIO_PIN_MASK);

	for (unsigned i = 0; i < MAX_TIMER_IO_CHANNELS; i++) {
		const uint32_t out = io_timer_channel_get_gpio_output(i);

		// Compares port and pin only, since the output set-up of the same pin differs in its other
		// bits. Zero means the channel has no pin.
		if (out == 0 || (out & 0xffu) != (pin & 0xffu)) {
			continue;
		}

		const int ret_channel = io_timer_allocate_channel(i, IOTimerChanMode_PWMIn);
		const int ret_timer = ret_channel == 0 ? io_timer_allocate_timer(timer_io_channels[i].timer_index,
				      IOTimerChanMode_PWMIn) : 0;

		if (ret_channel != 0 || ret_timer != 0) {
			KAV_ERR("timer/channel alloc failed (%i %i)", ret_timer, ret_channel);

			// The timer is claimed after the channel, so if the timer is refused the channel is
			// given back. With the channel held by PWM output, the log reads "(0 -16)" and nothing
			// needs returning.
			if (ret_channel == 0) {
				io_timer_unallocate_channel(i);
			}

			return ret_channel != 0 ? ret_channel : ret_timer;
		}

		_channel = int(i);
		_timer = timer_io_channels[i].timer_index;
	}

	if (_channel < 0) {
		KAV_ERR("no timer channel on the input pin");
		return -ENODEV;
	}

	// Keeps interrupts out until the pin, the handler and all timer registers are in place.
	const irqstate_t flags = kav_enter_critical_section();
	stm32_configgpio(kGpioPwmIn);
	kav_irq_attach(kIrq, pwmin_tim_isr, this);
	// The timer needs its clock before the register writes below can take effect.
	modifyreg32(STM32_RCC_APB1LENR, 0, RCC_APB1LENR_TIM4EN);

	putreg32(0, reg(STM32_TIM_CR1_OFFSET));
	putreg32(0, reg(STM32_TIM_CR2_OFFSET));
	putreg32(0, reg(STM32_TIM_SMCR_OFFSET));
	putreg32(kDierCc2ie, reg(STM32_TIM_DIER_OFFSET));
	putreg32(0, reg(STM32_TIM_CCER_OFFSET));
	putreg32(kCcmr1Ic1Ic2FromTi2, reg(STM32_TIM_CCMR1_OFFSET));
	putreg32(0, reg(STM32_TIM_CCMR2_OFFSET));
	// The trigger is chosen while the slave mode is still off, and the reset mode is switched on
	// by the next write; the trigger must not change while a slave mode is active.
	putreg32(kSmcrTriggerTi2, reg(STM32_TIM_SMCR_OFFSET));
	putreg32(kSmcrTriggerTi2Reset, reg(STM32_TIM_SMCR_OFFSET));
	putreg32(kCcerCc1FallingCc2Rising, reg(STM32_TIM_CCER_OFFSET));
	putreg32(0, reg(STM32_TIM_DCR_OFFSET));
	putreg32(kPrescaler1Mhz, reg(STM32_TIM_PSC_OFFSET));
	// The full 16-bit range, so 65535 us is the longest period that can be measured.
	putreg32(0xffff, reg(STM32_TIM_ARR_OFFSET));
	// Forces an update so that the buffered prescaler applies from the first count on.
	putreg32(TIM_EGR_UG, reg(STM32_TIM_EGR_OFFSET));
	putreg32(TIM_CR1_CEN, reg(STM32_TIM_CR1_OFFSET));

	up_enable_irq(kIrq);
	_timer_started = true;
	kav_leave_critical_section(flags);
	return 0;
}

// May be called again or after a failed start: each half checks its own state and resets it, so
// nothing is released twice.
void PWMIN::timer_stop()
{
	const irqstate_t flags = kav_enter_critical_section();

	if (_timer_started) {
		up_disable_irq(kIrq);
		kav_irq_detach(kIrq);
		putreg32(0, reg(STM32_TIM_CR1_OFFSET));
		putreg32(0, reg(STM32_TIM_DIER_OFFSET));
		putreg32(0, reg(STM32_TIM_SMCR_OFFSET));
		putreg32(0, reg(STM32_TIM_CCER_OFFSET));
		putreg32(0, reg(STM32_TIM_SR_OFFSET));
		_timer_started = false;
	}

	kav_leave_critical_section(flags);

	// The channel and timer are given up only once the hardware is quiet, as another user may
	// claim them at once.
	if (_channel >= 0) {
		io_timer_unallocate_channel(unsigned(_channel));
		io_timer_unallocate_timer(unsigned(_timer));
		_channel = _timer = -1;
	}
}

void PWMIN::request_stop()
{
	// called with the module lock held: the instance goes as the framework's cleanup would take it
	timer_stop();
	desc.object.store(nullptr);
	desc.task_id.store(-1);
	// No member may be touched after this line.
	delete this;
}

int PWMIN::pwmin_tim_isr(int, void *, void *arg)
{
	const uint16_t status = uint16_t(getreg32(reg(STM32_TIM_SR_OFFSET)));
	const uint32_t period = getreg32(reg(STM32_TIM_CCR2_OFFSET));
	const uint32_t pulse_width = getreg32(reg(STM32_TIM_CCR1_OFFSET));
	// The overcapture flags stay set until written to zero; without this, every later pulse would
	// be counted as an error.
	putreg32(0, reg(STM32_TIM_SR_OFFSET));
	static_cast<PWMIN *>(arg)->publish(status, period, pulse_width);
	return 0;
}

void PWMIN::publish(uint16_t status, uint32_t period, uint32_t pulse_width)
{
	// An edge was captured before the previous value had been read, so period and width may belong
	// to different pulses. The pulse is dropped, and the running total goes out with the next good
	// one.
	if (status & kSrOvercapture) {
		_error_count++;
		return;
	}

	_pwm.timestamp = hrt_absolute_time();
	_pwm.error_count = _error_count;
	_pwm.period = period;
	_pwm.pulse_width = pulse_width;
	_pwm_input_pub.update(_pwm);

	_pulses_captured++;
	_last_period = period;
	_last_width = pulse_width;
}

// Shows the last published pulse, or zeros before the first; dropped pulses are not in the count.
int PWMIN::print_status()
{
	KAV_INFO("count=%u period=%u width=%u", unsigned(_pulses_captured), unsigned(_last_period),
		 unsigned(_last_width));
	return 0;
}

int PWMIN::custom_command(int, char *[])
{
	print_usage();
	return -1;
}

int PWMIN::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("pwm_input", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the PWM input on AUX 5");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int pwm_input_main(int argc, char *argv[])
{
	return ModuleBase::main(PWMIN::desc, argc, argv);
}
