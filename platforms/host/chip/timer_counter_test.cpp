// The timers' counters read without the bus give what the bus gives, for every timer and only for
// the counter register.

#include <gtest/gtest.h>

#include <chip/regs.h>
#include <chip/stm32h7_tim.h>
#include <kav_os/kav_os.h>

namespace
{

const uintptr_t kBases[] = {STM32_TIM1_BASE, STM32_TIM2_BASE, STM32_TIM3_BASE,
			    STM32_TIM4_BASE, STM32_TIM5_BASE, STM32_TIM8_BASE,
			   };

} // namespace

TEST(TimerCounter, DirectReadEqualsTheBusForEveryTimer)
{
	uint32_t psc = 0;

	for (uintptr_t base : kBases) {
		kav_putreg32(0, base + STM32_TIM_CR1_OFFSET);
		kav_putreg32(psc, base + STM32_TIM_PSC_OFFSET);
		kav_putreg32(1000 + psc, base + STM32_TIM_ARR_OFFSET);
		kav_putreg32(TIM_EGR_UG, base + STM32_TIM_EGR_OFFSET);
		kav_putreg32(uint32_t(base >> 4) % 900, base + STM32_TIM_CNT_OFFSET);
		kav_putreg32(TIM_CR1_CEN, base + STM32_TIM_CR1_OFFSET);
		psc += 97;
	}

	for (int step = 0; step < 50; step++) {
		for (uintptr_t base : kBases) {
			const uintptr_t cnt = base + STM32_TIM_CNT_OFFSET;
			ASSERT_TRUE(kav_is_timer_counter(cnt));
			ASSERT_EQ(kav_timer_counter(cnt), kav_getreg32(cnt)) << std::hex << base << " step " << step;
			ASSERT_EQ(getreg32(cnt), kav_getreg32(cnt));
		}

		kav_usleep(37 + 13 * step);
	}

	for (uintptr_t base : kBases) {
		kav_putreg32(0, base + STM32_TIM_CR1_OFFSET);
	}
}

TEST(TimerCounter, OtherRegistersGoThroughTheBus)
{
	const uintptr_t others[] = {STM32_TIM8_BASE + STM32_TIM_ARR_OFFSET, STM32_TIM8_BASE + STM32_TIM_CNT_OFFSET + 4,
				    STM32_TIM1_BASE + STM32_TIM_CNT_OFFSET - 4, STM32_TIM8_BASE + 0x400 + STM32_TIM_CNT_OFFSET,
				   };

	for (uintptr_t a : others) {
		EXPECT_FALSE(kav_is_timer_counter(a)) << std::hex << a;
		EXPECT_EQ(kav_timer_counter(a), 0u) << std::hex << a;
	}

	kav_putreg32(1234, STM32_TIM8_BASE + STM32_TIM_ARR_OFFSET);
	EXPECT_EQ(getreg32(STM32_TIM8_BASE + STM32_TIM_ARR_OFFSET), 1234u);
	kav_putreg32(0xffff, STM32_TIM8_BASE + STM32_TIM_ARR_OFFSET);
}
