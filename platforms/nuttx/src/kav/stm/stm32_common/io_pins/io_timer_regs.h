#pragma once
// Register bits of the general-purpose and advanced timers that the timer I/O layer uses.

#include <chip/regs.h>
#include <chip/stm32h7_tim.h>

#define TIM_CR1_DIR        (1u << 4)
#define TIM_DIER_UDE       (1u << 8)
#define TIM_DIER_CC1DE     (1u << 9)
#define TIM_SR_CC1OF       (1u << 9)
#define TIM_EGR_CC1G       (1u << 1)
#define TIM_BDTR_MOE       (1u << 15)

#define TIM_CCMR_OCM_PWM1  6u
#define TIM_CCMR_OCM_PWM2  7u
#define TIM_CCMR_OCM_TOGGLE 3u
#define TIM_CCMR_OCPE      (1u << 3)
#define TIM_CCMR_CCS_IN    1u          // input on the channel's own pin
#define TIM_CCMR_ICF_SHIFT 4

#define TIM_CCER_CCE(ch)   (1u << (4 * (ch)))
#define TIM_CCER_CCP(ch)   (1u << (4 * (ch) + 1))
#define TIM_CCER_CCNP(ch)  (1u << (4 * (ch) + 3))

#define TIM_DCR_DBA(offset) (((offset) / 4) & 0x1fu)
#define TIM_DCR_DBL(len)    ((((len) - 1) & 0x1fu) << 8)

#define REG(base, off) ((base) + (off))

// The 8-bit half of CCMR1/CCMR2 that configures timer channel ch (0..3): register and shift.
static inline uintptr_t ccmr_of(uint32_t base, unsigned ch)
{
	return base + (ch < 2 ? STM32_TIM_CCMR1_OFFSET : STM32_TIM_CCMR2_OFFSET);
}

static inline unsigned ccmr_shift(unsigned ch) { return 8 * (ch % 2); }

// Output compare mode bits of a channel half (the fourth mode bit lies at bit 16 + shift).
static inline uint32_t ccmr_ocm(uint32_t mode, unsigned shift)
{
	return ((mode & 7u) << (4 + shift)) | (((mode >> 3) & 1u) << (16 + shift));
}

static inline uint32_t ccmr_channel_mask(unsigned shift) { return (0xffu << shift) | (1u << (16 + shift)); }
