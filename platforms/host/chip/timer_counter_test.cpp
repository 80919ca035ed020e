// The timers' counters read without the bus give what the bus gives, for every timer and only for
// the counter register.

#include <gtest/gtest.h>

#include <chip/regs.h>
#include <kav_chip/timer_counter.h>
#include <chip/stm32h7_tim.h>
#include <kav_os/kav_os.h>

#include "peripheral.h"
#include "stm32_timer_ticks.h"

namespace
{

// Checks the direct counter read against the register bus and against counts worked out from
// elapsed virtual time, and the tick helpers against plain division. The tests program real
// register sequences (stop, prescaler, period, update event, count, enable) and then let virtual
// time pass with kav_usleep. Each test that starts a timer stops it again at its end, because the
// models are shared by the whole process.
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
		// The update event makes the new prescaler active and restarts the counter, so CNT has to
		// be written after it.
		kav_putreg32(TIM_EGR_UG, base + STM32_TIM_EGR_OFFSET);
		// The start count stays below 900 and so inside every period used here, the shortest being
		// 1001 ticks.
		kav_putreg32(uint32_t(base >> 4) % 900, base + STM32_TIM_CNT_OFFSET);
		kav_putreg32(TIM_CR1_CEN, base + STM32_TIM_CR1_OFFSET);
		// A different prescaler and period for each timer makes a read that picks the wrong timer
		// show up as a different count.
		psc += 97;
	}

	for (int step = 0; step < 50; step++) {
		for (uintptr_t base : kBases) {
			const uintptr_t cnt = base + STM32_TIM_CNT_OFFSET;
			ASSERT_TRUE(kav_is_timer_counter(cnt));
			// The comparison relies on virtual time standing still between the two reads.
			ASSERT_EQ(kav_timer_counter(cnt), kav::chip::bus_read32(cnt)) << std::hex << base << " step " << step;
			ASSERT_EQ(getreg32(cnt), kav::chip::bus_read32(cnt));
		}

		// The sleeps grow from 37 to 674 us, so the samples fall at varying points of the periods.
		kav_usleep(37 + 13 * step);
	}

	for (uintptr_t base : kBases) {
		kav_putreg32(0, base + STM32_TIM_CR1_OFFSET);
	}
}

TEST(TimerCounter, OtherRegistersGoThroughTheBus)
{
	// The words directly after and before a CNT register, another register of the same timer, and
	// the CNT offset in the block 0x400 above timer 8.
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

TEST(TimerCounter, CountFollowsPrescalerAndPeriod)
{
	// A timer at 1 MHz with a power-of-two period takes the short path; the others divide.
	struct Case {
		uint32_t psc, arr, start;
	};
	const Case cases[] = {{199, 0xffff, 0}, {199, 0xffff, 0xfff0}, {199, 0x3ff, 1000}, {199, 0, 0},
		{199, 999, 998}, {99, 0xffff, 5}, {0, 0xffff, 0}, {399, 0x7fff, 0x7ffe}, {1, 0xffff, 300},
	};
	const uintptr_t base = STM32_TIM3_BASE;
	const uintptr_t cnt = base + STM32_TIM_CNT_OFFSET;

	for (const Case &k : cases) {
		kav_putreg32(0, base + STM32_TIM_CR1_OFFSET);
		kav_putreg32(k.psc, base + STM32_TIM_PSC_OFFSET);
		kav_putreg32(k.arr, base + STM32_TIM_ARR_OFFSET);
		kav_putreg32(TIM_EGR_UG, base + STM32_TIM_EGR_OFFSET);
		kav_putreg32(k.start, base + STM32_TIM_CNT_OFFSET);
		EXPECT_EQ(getreg32(cnt), k.start % (k.arr + 1)) << "stopped, psc " << k.psc;
		kav_usleep(10);
		EXPECT_EQ(getreg32(cnt), k.start % (k.arr + 1)) << "stopped, psc " << k.psc;
		const uint64_t t0 = kav_monotonic_us();
		kav_putreg32(TIM_CR1_CEN, base + STM32_TIM_CR1_OFFSET);

		for (uint64_t dt : {0u, 1u, 7u, 1000u, 65535u, 65536u, 200001u}) {
			// dt counts from t0, so only the remainder is slept and the steps do not add up.
			kav_usleep(t0 + dt - kav_monotonic_us());
			// 200 timer clocks pass in a microsecond. With psc 199, arr 999 and start 998, 7 us
			// give 7 ticks and a count of 1005 % 1000 = 5; with psc 399 the same 7 us give 3 whole
			// ticks.
			const uint64_t ticks = (kav_monotonic_us() - t0) * 200 / (k.psc + 1);
			EXPECT_EQ(getreg32(cnt), uint32_t((k.start + ticks) % (k.arr + 1))) << "psc " << k.psc << " arr " << k.arr
					<< " start " << k.start << " dt " << dt;
		}
	}

	kav_putreg32(0, base + STM32_TIM_CR1_OFFSET);
}

TEST(TimerCounter, TickArithmeticEqualsTheDivision)
{
	// Powers of two, 1 and 65536 included, take the mask path of ticks_mod; the others take the
	// division.
	const uint64_t periods[] = {1, 2, 3, 1000, 2500, 4096, 32768, 65535, 65536};
	const uint64_t values[] = {0, 1, 2, 999, 1000, 2499, 4095, 4096, 65535, 65536, 65537, 131071, 1000000007,
				   0xffffffffull, 0x100000000ull, 0x123456789abcdefull, UINT64_MAX - 1, UINT64_MAX,
				  };

	for (uint64_t period : periods) {
		for (uint64_t x : values) {
			EXPECT_EQ(kav::chip::ticks_mod(x, period), x % period) << x << " mod " << period;

			for (uint64_t y : values) {
				// ticks_between needs both counts below the period, so they are reduced first.
				// From 999 to 1 in a period of 1000 it must give 2.
				const uint64_t cur = x % period;
				const uint64_t target = y % period;
				EXPECT_EQ(kav::chip::ticks_between(cur, target, period), (target + period - cur) % period)
						<< cur << " to " << target << " in " << period;
			}
		}
	}
}
