#pragma once
// Peripheral register access. On the target these are volatile loads and stores; here they reach
// the stand-in's peripheral models by address.

#include <stdint.h>

#include <chip/stm32h7_tim.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t kav_getreg32(uintptr_t addr);
void kav_putreg32(uint32_t value, uintptr_t addr);
uint16_t kav_getreg16(uintptr_t addr);
void kav_putreg16(uint16_t value, uintptr_t addr);

// A timer's counter, read straight from its model: the same value as through the bus, without the
// look-up (the time base reads one at every time stamp). 0 for an address that is no timer's counter.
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

static inline uint32_t kav_getreg32_fast(uintptr_t a)
{
	const int slot = kav_timer_counter_slot(a);
	return slot >= 0 ? kav_timer_counter_of_slot((unsigned)slot) : kav_getreg32(a);
}

#define getreg32(a)    kav_getreg32_fast((uintptr_t)(a))
#define putreg32(v, a) kav_putreg32((uint32_t)(v), (uintptr_t)(a))
#define getreg16(a)    kav_getreg16((uintptr_t)(a))
#define putreg16(v, a) kav_putreg16((uint16_t)(v), (uintptr_t)(a))
#define modifyreg32(a, clearbits, setbits) \
	putreg32((getreg32(a) & ~(uint32_t)(clearbits)) | (uint32_t)(setbits), (a))

#ifdef __cplusplus
}
#endif
