// The buzzer: TIM2 channel 1 toggling on compare match, the half period in 200 MHz ticks.

#include <kav_arch/tone_alarm.h>

#include <chip/regs.h>
#include <chip/stm32_gpio.h>
#include <chip/stm32h7_rcc.h>
#include <chip/stm32h7_tim.h>
#include <kav_os/irq.h>

#include <math.h>

namespace
{

constexpr uint32_t kBase = STM32_TIM2_BASE;
constexpr uint32_t kClock = STM32_TIMCLK_HZ;
constexpr uint32_t kPinAlt = GPIO_ALT | GPIO_AF(1) | GPIO_SPEED_50MHz | GPIO_PUSHPULL | GPIO_PORTA | GPIO_PIN15;
constexpr uint32_t kPinLow = GPIO_OUTPUT | GPIO_PUSHPULL | GPIO_SPEED_2MHz | GPIO_OUTPUT_CLEAR | GPIO_PORTA | GPIO_PIN15;
constexpr uint32_t kToggle = 3u << 4;   // OC1M: toggle on match
constexpr uint32_t kCc1e = 1u << 0;

uintptr_t reg(uint32_t offset) { return kBase + offset; }

} // namespace

namespace ToneAlarmInterface
{

void init()
{
	// The pin leaves the timer first, so the toggling set up below stays inaudible.
	stm32_configgpio(kPinLow);
	// The timer's registers accept writes only once its clock runs.
	modifyreg32(STM32_RCC_APB1LENR, 0, RCC_APB1LENR_TIM2EN);
	putreg32(0, reg(STM32_TIM_CR1_OFFSET));
	putreg32(0, reg(STM32_TIM_CR2_OFFSET));
	putreg32(0, reg(STM32_TIM_SMCR_OFFSET));
	putreg32(0, reg(STM32_TIM_DIER_OFFSET));
	putreg32(0, reg(STM32_TIM_DCR_OFFSET));
	putreg32(0, reg(STM32_TIM_CCMR2_OFFSET));
	putreg32(kToggle, reg(STM32_TIM_CCMR1_OFFSET));
	// The compare output is on inside the timer; it reaches the pin only while a note plays.
	putreg32(kCc1e, reg(STM32_TIM_CCER_OFFSET));
	// One match per counter period is enough, since its position only shifts the wave's phase.
	putreg32(1, reg(STM32_TIM_CCR1_OFFSET));
	putreg32(0, reg(STM32_TIM_PSC_OFFSET));
	putreg32(TIM_CR1_CEN, reg(STM32_TIM_CR1_OFFSET));
}

hrt_abstime start_note(unsigned frequency)
{
	// Avoids dividing by zero; timer and pin stay as they are.
	if (frequency == 0) {
		return hrt_absolute_time();
	}

	// The output toggles once per counter period, so that period is half the note's: 1000 Hz needs
	// 100000 ticks.
	const uint32_t half_period = uint32_t(lroundf(0.5f * float(kClock) / float(frequency)));
	const uint32_t prescaler = half_period / 65536;
	putreg32(prescaler, reg(STM32_TIM_PSC_OFFSET));
	// Dividing by prescaler + 1 keeps the reload value within 16 bits: 100000 ticks give prescaler
	// 1 and reload 49999.
	putreg32(half_period / (prescaler + 1) - 1, reg(STM32_TIM_ARR_OFFSET));
	// The prescaler is buffered; this forced update loads it at once and restarts the count.
	putreg32(TIM_EGR_UG, reg(STM32_TIM_EGR_OFFSET));
	// Needed after stop_note(), which clears this bit.
	modifyreg32(reg(STM32_TIM_CCER_OFFSET), 0, kCc1e);
	const hrt_abstime started = hrt_absolute_time();
	const irqstate_t flags = kav_enter_critical_section();
	// Connected last, so the pin first sees the timer with the new pitch loaded.
	stm32_configgpio(kPinAlt);
	kav_leave_critical_section(flags);
	return started;
}

void stop_note()
{
	// The counter keeps running, so the next note needs no init().
	modifyreg32(reg(STM32_TIM_CCER_OFFSET), kCc1e, 0);
	stm32_configgpio(kPinLow);
}

} // namespace ToneAlarmInterface
