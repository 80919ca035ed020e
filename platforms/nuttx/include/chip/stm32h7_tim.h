/*
 * Lets code drive a timer by adding a register offset to its base, with the interrupt enables in
 * DIER and the flags in SR at the same bit positions for update and channels 1 to 4.
 */
#pragma once
// STM32H7 advanced and general-purpose timers: bases, register offsets and bits.

#define STM32_TIM1_BASE  0x40010000u
#define STM32_TIM2_BASE  0x40000000u
#define STM32_TIM3_BASE  0x40000400u
#define STM32_TIM4_BASE  0x40000800u
#define STM32_TIM5_BASE  0x40000c00u
#define STM32_TIM8_BASE  0x40010400u

#define STM32_TIM_CR1_OFFSET   0x00
#define STM32_TIM_CR2_OFFSET   0x04
#define STM32_TIM_SMCR_OFFSET  0x08
#define STM32_TIM_DIER_OFFSET  0x0c
#define STM32_TIM_SR_OFFSET    0x10
#define STM32_TIM_EGR_OFFSET   0x14
#define STM32_TIM_CCMR1_OFFSET 0x18
#define STM32_TIM_CCMR2_OFFSET 0x1c
#define STM32_TIM_CCER_OFFSET  0x20
#define STM32_TIM_CNT_OFFSET   0x24
// The input is divided by PSC + 1, so 199 turns 200 MHz into 1 MHz ticks; a new value takes effect
// at the next update event.
#define STM32_TIM_PSC_OFFSET   0x28
#define STM32_TIM_ARR_OFFSET   0x2c
#define STM32_TIM_RCR_OFFSET   0x30
#define STM32_TIM_CCR1_OFFSET  0x34
#define STM32_TIM_CCR2_OFFSET  0x38
#define STM32_TIM_CCR3_OFFSET  0x3c
#define STM32_TIM_CCR4_OFFSET  0x40
#define STM32_TIM_BDTR_OFFSET  0x44
#define STM32_TIM_DCR_OFFSET   0x48
#define STM32_TIM_DMAR_OFFSET  0x4c

#define TIM_CR1_CEN     (1u << 0)
#define TIM_CR1_UDIS    (1u << 1)
#define TIM_CR1_URS     (1u << 2)
#define TIM_CR1_OPM     (1u << 3)
#define TIM_CR1_ARPE    (1u << 7)

#define TIM_DIER_UIE    (1u << 0)
#define TIM_DIER_CC1IE  (1u << 1)
#define TIM_DIER_CC2IE  (1u << 2)
#define TIM_DIER_CC3IE  (1u << 3)
#define TIM_DIER_CC4IE  (1u << 4)

// Flags clear by writing 0 and ignore 1, so writing the inverse of one flag leaves the others
// pending.
#define TIM_SR_UIF      (1u << 0)
#define TIM_SR_CC1IF    (1u << 1)
#define TIM_SR_CC2IF    (1u << 2)
#define TIM_SR_CC3IF    (1u << 3)
#define TIM_SR_CC4IF    (1u << 4)

#define TIM_EGR_UG      (1u << 0)

// Input clock of the timers on this board (APB timer clock).
#define STM32_TIMCLK_HZ 200000000u
