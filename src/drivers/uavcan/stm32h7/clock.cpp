// TIM5 counts microseconds (ARR 0xffff); its update interrupt adds each 65536-us period and applies
// the UTC rate correction.

#include "clock.hpp"

#include <chip/regs.h>
#include <chip/stm32h7_fdcan.h>
#include <chip/stm32h7_irq.h>
#include <chip/stm32h7_rcc.h>
#include <chip/stm32h7_tim.h>
#include <kav_os/irq.h>
#include <kav_os/pthread.h>

#include <math.h>
#include <stdlib.h>

namespace uavcan_stm32h7
{

namespace clock
{

namespace
{

constexpr uintptr_t kTim = STM32_TIM5_BASE;
constexpr uint32_t kPeriodUs = 65536;

// Tuning for adjustUtc(). Offsets up to min_jump are worked off by changing the clock's rate;
// larger ones are applied as a step.
struct UtcSyncParams {
	float offset_p = 0.01f;
	float rate_i = 0.02f;
	float rate_error_corner_freq = 0.01f;
	float max_rate_correction_ppm = 300.f;
	float lock_thres_rate_ppm = 2.f;
	float lock_thres_offset = 4000.f;   // us
	int64_t min_jump = 10000;           // us
};

const UtcSyncParams kParams;

bool initialized = false;
// The 64-bit bases take two loads on this 32-bit core and change in the timer interrupt, so thread
// code reads them inside a critical section.
volatile uint64_t time_mono = 0;
volatile uint64_t time_utc = 0;
volatile bool utc_set = false;
bool utc_locked = false;
uint32_t utc_jump_cnt = 0;
float utc_prev_adj = 0.f;
float utc_rel_rate_ppm = 0.f;
float utc_rel_rate_error_integral = 0.f;
// Nanoseconds added per 65536-us period; 1 ppm is about 65.5.
volatile int32_t utc_correction_nsec_per_overflow = 0;
volatile int32_t utc_accumulated_correction_nsec = 0;
uavcan::MonotonicTime prev_utc_adj_at;
// Serialises adjustUtc() and utcSyncState() between threads. It doesn't hold off the interrupt;
// critical sections do that.
kav_mutex_t mutex = KAV_MUTEX_INITIALIZER;

uint32_t reg(uint32_t off) { return getreg32(kTim + off); }

bool overflow_pending() { return reg(STM32_TIM_SR_OFFSET) & TIM_SR_UIF; }

// The timer interrupt must not run between the reads here, or the base and the counter would
// belong to different periods.
uint64_t sample_utc()
{
	if (!utc_set) {
		return 0;
	}

	uint64_t t = time_utc + reg(STM32_TIM_CNT_OFFSET);

	// The counter has wrapped but tim5_handler() hasn't run yet. The period and correction it is
	// about to add are included here, so the time doesn't step when it does run.
	if (overflow_pending()) {
		t = time_utc + reg(STM32_TIM_CNT_OFFSET) + kPeriodUs
		    + (utc_correction_nsec_per_overflow + utc_accumulated_correction_nsec) / 1000;
	}

	return t;
}

float clampf(float v, float lim)
{
	return v > lim ? lim : (v < -lim ? -lim : v);
}

int tim5_handler(int, void *, void *)
{
	// Cleared first, so that an overflow during the handler sets the flag again and isn't lost.
	putreg32(0, kTim + STM32_TIM_SR_OFFSET);
	time_mono = time_mono + kPeriodUs;

	if (utc_set) {
		time_utc = time_utc + kPeriodUs;
		int32_t acc = utc_accumulated_correction_nsec + utc_correction_nsec_per_overflow;

		// Only whole microseconds go into the clock; the rest is carried over. Starting at 300,
		// the sum runs 300, 599, 897, 1194, so the fourth period adds 1 us and keeps 194 ns.
		if (abs(acc) > 999) {
			time_utc = uint64_t(int64_t(time_utc) + acc / 1000);
			acc %= 1000;
		}

		utc_accumulated_correction_nsec = acc;
		// The correction fades by 1 ns per period, so if adjustments stop coming the clock returns
		// to its own rate: 300 ns is gone after 300 periods, about 20 s.
		const int32_t c = utc_correction_nsec_per_overflow;
		utc_correction_nsec_per_overflow = c > 0 ? c - 1 : (c < 0 ? c + 1 : 0);
	}

	return 0;
}

} // namespace

void init()
{
	const irqstate_t flags = kav_enter_critical_section();

	// Later calls must not reset the running timer, as the monotonic time would go back.
	if (!initialized) {
		initialized = true;
		kav_irq_attach(STM32_IRQ_TIM5, tim5_handler, nullptr);
		modifyreg32(STM32_RCC_APB1LENR, 0, RCC_APB1LENR_TIM5EN);
		modifyreg32(STM32_RCC_APB1LRSTR, 0, RCC_APB1LRSTR_TIM5RST);
		modifyreg32(STM32_RCC_APB1LRSTR, RCC_APB1LRSTR_TIM5RST, 0);
		putreg32(0xffff, kTim + STM32_TIM_ARR_OFFSET);
		putreg32(199, kTim + STM32_TIM_PSC_OFFSET);   // 1 MHz from the 200 MHz timer clock
		// With URS set, only a counter overflow raises the update flag. The UG write below can
		// then load the prescaler without being counted as a 65536-us period.
		putreg32(TIM_CR1_URS, kTim + STM32_TIM_CR1_OFFSET);
		putreg32(0, kTim + STM32_TIM_SR_OFFSET);
		putreg32(TIM_EGR_UG, kTim + STM32_TIM_EGR_OFFSET);
		putreg32(TIM_DIER_UIE, kTim + STM32_TIM_DIER_OFFSET);
		putreg32(TIM_CR1_URS | TIM_CR1_CEN, kTim + STM32_TIM_CR1_OFFSET);
		up_enable_irq(STM32_IRQ_TIM5);
	}

	kav_leave_critical_section(flags);
}

uavcan::MonotonicTime getMonotonic()
{
	const irqstate_t flags = kav_enter_critical_section();
	uint64_t t = time_mono + reg(STM32_TIM_CNT_OFFSET);

	// The counter is read again because the first read may be from before the wrap. If it gave
	// 65535 and the second gives 2, the time is the base plus 65538.
	if (overflow_pending()) {
		t = time_mono + reg(STM32_TIM_CNT_OFFSET) + kPeriodUs;
	}

	kav_leave_critical_section(flags);
	uavcan::MonotonicTime m;
	m.usec = t;
	return m;
}

uavcan::UtcTime getUtc()
{
	uavcan::UtcTime u;

	if (utc_set) {
		const irqstate_t flags = kav_enter_critical_section();
		u.usec = sample_utc();
		kav_leave_critical_section(flags);
	}

	return u;
}

uint64_t getUtcUSecFromCanInterrupt()
{
	return sample_utc();
}

// A positive adjustment means that the clock is behind. The first call, or one beyond 10000 us
// either way, moves the clock at once; others only steer its rate.
void adjustUtc(uavcan::UtcDuration adjustment)
{
	kav_mutex_lock(&mutex);

	if (!utc_set || llabs(adjustment.usec) > kParams.min_jump) {
		const irqstate_t flags = kav_enter_critical_section();
		const uint64_t now = sample_utc();

		if (adjustment.usec < 0 && uint64_t(-adjustment.usec) > now) {
			// Unsigned wrap-around is intended: with the counter at 500 the base becomes 2^64 -
			// 499, and adding 500 gives 1.
			time_utc = uint64_t(1) - reg(STM32_TIM_CNT_OFFSET);   // the sample reads 1 us now

		} else {
			time_utc = uint64_t(int64_t(time_utc) + adjustment.usec);
		}

		utc_set = true;
		utc_locked = false;
		utc_jump_cnt++;
		utc_prev_adj = 0.f;
		utc_rel_rate_ppm = 0.f;
		kav_leave_critical_section(flags);

	} else {
		const uavcan::MonotonicTime ts = getMonotonic();
		const float dt = float(ts.usec - prev_utc_adj_at.usec) / 1e6f;
		prev_utc_adj_at = ts;
		const float adj_usec = float(adjustment.usec);

		// Low-pass filter with a time constant of 100 s. Microseconds per second are ppm: if the
		// offset falls from 50 to 40 in 1 s, the estimate moves from 0 to 10 / 101, about 0.1 ppm.
		const float tau = 1.f / kParams.rate_error_corner_freq;
		utc_rel_rate_ppm = ((utc_prev_adj - adj_usec) + tau * utc_rel_rate_ppm) / (dt + tau);
		utc_prev_adj = adj_usec;

		const float p = adj_usec * kParams.offset_p - utc_rel_rate_ppm;

		// After a gap of more than 10 s the integral no longer describes the present error, and dt
		// would weigh far too much in it.
		if (dt > 10.f) {
			utc_rel_rate_error_integral = 0.f;

		} else {
			utc_rel_rate_error_integral = clampf(utc_rel_rate_error_integral + dt * p * kParams.rate_i,
							     kParams.max_rate_correction_ppm);
		}

		const float correction = clampf(p + utc_rel_rate_error_integral, kParams.max_rate_correction_ppm);
		// Converts ppm to nanoseconds per period: 10 ppm gives 655.
		utc_correction_nsec_per_overflow = int32_t(correction * (kPeriodUs / 1000.f));

		// Once set, the lock holds until the next jump clears it.
		if (!utc_locked && int(fabsf(utc_rel_rate_ppm)) < kParams.lock_thres_rate_ppm
		    && int(fabsf(adj_usec)) < kParams.lock_thres_offset) {
			utc_locked = true;
		}
	}

	kav_mutex_unlock(&mutex);
}

UtcSyncState utcSyncState()
{
	kav_mutex_lock(&mutex);
	const UtcSyncState s{utc_set, utc_locked, utc_jump_cnt, utc_rel_rate_ppm, utc_rel_rate_error_integral,
			     utc_correction_nsec_per_overflow};
	kav_mutex_unlock(&mutex);
	return s;
}

} // namespace clock

SystemClock &SystemClock::instance()
{
	// Covers the first construction of self. Each call passes through clock::init(), so fetching
	// the instance is enough to start the timer.
	static kav_mutex_t once = KAV_MUTEX_INITIALIZER;
	kav_mutex_lock(&once);
	clock::init();
	static SystemClock self;
	kav_mutex_unlock(&once);
	return self;
}

} // namespace uavcan_stm32h7
