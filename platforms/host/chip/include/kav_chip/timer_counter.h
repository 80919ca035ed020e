#pragma once
// The timers' counters straight from their models: the same value as through the register bus,
// without its look-up (the time base reads one at every time stamp).

#include <stdint.h>

#include <chip/stm32h7_tim.h>

#ifdef __cplusplus
extern "C" {
#endif

// A timer's counter; 0 for an address that is no timer's counter.
uint32_t kav_timer_counter(uintptr_t addr);
// The same by the timer's slot: 0..3 TIM2..TIM5, 4 TIM1, 5 TIM8.
uint32_t kav_timer_counter_of_slot(unsigned slot);

// The slot of the timer whose counter register is at a, or -1.
static inline int kav_timer_counter_slot(uintptr_t a)
{
	if (a >= STM32_TIM2_BASE + STM32_TIM_CNT_OFFSET && a <= STM32_TIM5_BASE + STM32_TIM_CNT_OFFSET &&
	    ((a - STM32_TIM2_BASE - STM32_TIM_CNT_OFFSET) & 0x3ffu) == 0) {
		return (int)((a - STM32_TIM2_BASE) >> 10);
	}

	return a == STM32_TIM1_BASE + STM32_TIM_CNT_OFFSET ? 4 : a == STM32_TIM8_BASE + STM32_TIM_CNT_OFFSET ? 5 : -1;
}

static inline int kav_is_timer_counter(uintptr_t a)
{
	return kav_timer_counter_slot(a) >= 0;
}

#ifdef __cplusplus
}
#endif
