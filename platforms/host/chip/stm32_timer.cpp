#include "stm32_timer.h"

#include <chip/regs.h>
#include <kav_chip/timer_counter.h>
#include <chip/stm32h7_irq.h>
#include <chip/stm32h7_tim.h>
#include <chip/stm32_dma.h>

#include "../os/immortal.h"
#include "../os/irq_internal.h"
#include "dma_model.h"
#include "stm32_timer_probe.h"
#include "stm32_timer_ticks.h"

#include <cerrno>
#include <mutex>

namespace kav::chip
{

const TimerInstance kTimerInstances[6] = {
	{1, STM32_TIM1_BASE, STM32_IRQ_TIM1CC, STM32_IRQ_FIRST + 25},
	{2, STM32_TIM2_BASE, STM32_IRQ_TIM2, STM32_IRQ_TIM2},
	{3, STM32_TIM3_BASE, STM32_IRQ_TIM3, STM32_IRQ_TIM3},
	{4, STM32_TIM4_BASE, STM32_IRQ_TIM4, STM32_IRQ_TIM4},
	{5, STM32_TIM5_BASE, STM32_IRQ_TIM5, STM32_IRQ_TIM5},
	{8, STM32_TIM8_BASE, STM32_IRQ_TIM8CC, STM32_IRQ_TIM8UP},
};

namespace
{
constexpr uint32_t kTicksPerUs = STM32_TIMCLK_HZ / 1000000u;
constexpr int kCcr1 = STM32_TIM_CCR1_OFFSET / 4;
constexpr int kCcmr1 = STM32_TIM_CCMR1_OFFSET / 4;
constexpr int kCcer = STM32_TIM_CCER_OFFSET / 4;
constexpr int kCr1 = STM32_TIM_CR1_OFFSET / 4;
constexpr int kArr = STM32_TIM_ARR_OFFSET / 4;
constexpr uint32_t kBdtrMoe = 1u << 15;
constexpr uint32_t kSrCc1of = 1u << 9;
constexpr uint32_t kDierUde = 1u << 8;
constexpr uint32_t kDierCc1de = 1u << 9;
constexpr uint64_t kPackedRunning = 1ull << 48;
constexpr uint64_t kPackedSimple = 1ull << 49;
constexpr uint64_t kFastSimple = 1ull << 32;

// Output compare modes (OCxM).
constexpr uint32_t kModeToggle = 3;
constexpr uint32_t kModePwm1 = 6;
constexpr uint32_t kModePwm2 = 7;

bool advanced(int number) { return number == 1 || number == 8; }

// The multiplexer's request line of a timer's update (ch -1) or capture/compare channel; 0 for none.
unsigned dma_request(int number, int ch)
{
	if (number == 1) {
		return ch < 0 ? DMAMUX1_REQ_TIM1_UP : DMAMUX1_REQ_TIM1_CH1 + unsigned(ch);
	}

	if (number == 4) {
		return ch < 0 ? DMAMUX1_REQ_TIM4_UP : ch < 3 ? DMAMUX1_REQ_TIM4_CH1 + unsigned(ch) : 0;
	}

	return 0;
}

// Capture/compare mode register bits of channel ch: its 16-bit half of CCMR1 or CCMR2.
uint32_t ccmr_half(const uint32_t *regs, int ch)
{
	return (regs[kCcmr1 + ch / 2] >> (8 * (ch % 2))) & 0xffu;
}

bool preload_enabled(const uint32_t *regs, int ch) { return (ccmr_half(regs, ch) & (1u << 3)) != 0; }
bool is_input(const uint32_t *regs, int ch) { return (ccmr_half(regs, ch) & 3u) != 0; }
} // namespace

StmTimer::StmTimer(const TimerInstance &inst) : _inst(inst)
{
	_regs[STM32_TIM_ARR_OFFSET / 4] = 0xffff;
	_anchor.arr = 0xffff;

	for (int ch = 0; ch < 4; ++ch) {
		_cc_ctx[ch] = {this, ch};
		_cc_event[ch].callback = on_compare;
		_cc_event[ch].arg = &_cc_ctx[ch];
	}

	_up_event.callback = on_update;
	_up_event.arg = this;

	for (int ch = 0; ch < 4; ++ch) {
		if (dma_request(inst.number, ch) != 0) {
			dma_set_start_hook(dma_request(inst.number, ch), on_dma_start, this);
		}
	}
}

// The packed anchor: count in bits 0-15, prescaler 16-31, auto-reload 32-47, running in bit 48, and in
// bit 49 "simple": running at one tick a microsecond with a power-of-two period, so that the count is
// (count + elapsed us) & arr.
uint64_t StmTimer::pack(const Anchor &a)
{
	const uint64_t period = uint64_t(a.arr) + 1;
	const bool simple = a.running && uint64_t(a.psc) + 1 == kTicksPerUs && (period & (period - 1)) == 0;
	return (a.count & 0xffffu) | uint64_t(a.psc & 0xffffu) << 16 | uint64_t(a.arr & 0xffffu) << 32 |
	       (a.running ? kPackedRunning : 0) | (simple ? kPackedSimple : 0);
}

// The count of a simple timer at time t >= a.time is (count + t - time) & arr: the word holds the
// flag in bit 32, arr in bits 16-31 and (count - time) modulo 2^16 in bits 0-15; 0 for any other timer.
uint64_t StmTimer::fast_word(uint64_t time, uint64_t packed)
{
	if (!(packed & kPackedSimple)) {
		return 0;
	}

	return kFastSimple | (packed >> 16 & 0xffff0000u) | ((packed - time) & 0xffffu);
}

inline __attribute__((always_inline)) void StmTimer::load_packed(uint64_t &time, uint64_t &packed) const
{
	uint32_t s0, s1;

	do {
		s0 = _seq.load();
		time = _a_time.load();
		packed = _a_packed.load();
		s1 = _seq.load();
	} while (s0 != s1 || (s0 & 1));
}

StmTimer::Anchor StmTimer::unpack(uint64_t time, uint64_t packed)
{
	Anchor a{};
	a.time = time;
	a.count = uint32_t(packed & 0xffff);
	a.psc = uint32_t(packed >> 16) & 0xffff;
	a.arr = uint32_t(packed >> 32) & 0xffff;
	a.running = (packed & kPackedRunning) != 0;
	return a;
}

void StmTimer::store_anchor_locked(const Anchor &a)
{
	const uint64_t packed = pack(a);
	_seq.fetch_add(1);
	_anchor = a;
	_a_time.store(a.time);
	_a_packed.store(packed);
	_seq.fetch_add(1);
	_fast.store(fast_word(a.time, packed));
}

uint64_t StmTimer::ticks_since(const Anchor &a, uint64_t t) const
{
	if (!a.running || t <= a.time) {
		return 0;
	}

	const uint64_t divider = uint64_t(a.psc) + 1;
	const uint64_t dt = t - a.time;
	return divider == kTicksPerUs ? dt : dt * kTicksPerUs / divider;   // one tick a microsecond: no division
}

uint64_t StmTimer::time_of_tick(const Anchor &a, uint64_t tick) const
{
	// first whole microsecond at which the tick count has reached `tick`
	const uint64_t divider = uint64_t(a.psc) + 1;

	if (divider == kTicksPerUs) {
		return a.time + tick;
	}

	return a.time + (tick * divider + kTicksPerUs - 1) / kTicksPerUs;
}

uint32_t StmTimer::count_at(const Anchor &a, uint64_t t) const
{
	return uint32_t(ticks_mod(a.count + ticks_since(a, t), uint64_t(a.arr) + 1));
}

__attribute__((noinline)) uint32_t StmTimer::counter() const
{
	// The anchor's time is a reading of the virtual clock taken before the anchor was stored: the clock
	// read after it is not earlier.
	const uint64_t fast = _fast.load(std::memory_order_acquire);

	if (fast & kFastSimple) {
		return uint32_t((fast + kav::host::now()) & (fast >> 16) & 0xffff);
	}

	uint64_t time, packed;
	load_packed(time, packed);
	return count_at(unpack(time, packed), kav::host::now());
}

void StmTimer::reanchor_locked(uint32_t count, bool load_prescaler)
{
	Anchor a = _anchor;
	a.time = kav::host::now();
	a.count = count;

	if (load_prescaler) {
		a.psc = _psc_preload;
	}

	a.arr = _arr_active;
	a.running = (_regs[STM32_TIM_CR1_OFFSET / 4] & TIM_CR1_CEN) != 0;
	store_anchor_locked(a);
}

// An armed event that is due again moves in the clock's queue (the same as a cancel and a new arming).
void StmTimer::schedule_channel_locked(int ch, bool park)
{
	const Anchor &a = _anchor;

	// a capture channel's flag comes from its input edges only
	if (!a.running || !(_regs[STM32_TIM_DIER_OFFSET / 4] & (TIM_DIER_CC1IE << ch)) || is_input(_regs, ch)) {
		kav::host::event_cancel_locked(&_cc_event[ch]);
		return;
	}

	const uint64_t period = uint64_t(a.arr) + 1;
	const uint64_t elapsed = ticks_since(a, kav::host::now());
	const uint64_t cur = ticks_mod(a.count + elapsed, period);
	const uint64_t ccr = _ccr_active[ch];
	uint64_t delta = ticks_between(cur, ccr < period ? ccr : ticks_mod(ccr, period), period);

	if (delta == 0) {
		delta = period;   // the counter must arrive at the value
	}

	if (park) {
		kav::host::event_park_locked(&_cc_event[ch], time_of_tick(a, elapsed + delta));

	} else {
		kav::host::event_schedule_locked(&_cc_event[ch], time_of_tick(a, elapsed + delta));
	}
}

void StmTimer::schedule_update_locked()
{
	const Anchor &a = _anchor;

	// Period boundaries matter for the interrupt and for the pulses on output pins.
	if (!a.running || !((_regs[STM32_TIM_DIER_OFFSET / 4] & (TIM_DIER_UIE | kDierUde)) || any_output_active_locked())) {
		kav::host::event_cancel_locked(&_up_event);
		return;
	}

	const uint64_t period = uint64_t(a.arr) + 1;
	const uint64_t elapsed = ticks_since(a, kav::host::now());
	const uint64_t cur = ticks_mod(a.count + elapsed, period);
	_up_when = time_of_tick(a, elapsed + (period - cur));
	kav::host::event_schedule_locked(&_up_event, _up_when);
}

void StmTimer::reschedule_locked()
{
	for (int ch = 0; ch < 4; ++ch) {
		schedule_channel_locked(ch);
	}

	schedule_update_locked();
}

// After a write of CCRx: what reschedule_locked does, without working out again what the value cannot
// change. A channel's event is armed exactly while its compare interrupt is on (the write changes
// neither), so an unarmed one stays as it is; an armed update event is moved to the deadline it has,
// which places it behind the events of that deadline as a reschedule would (at that deadline itself a
// reschedule takes the next period: the full path).
void StmTimer::reschedule_after_compare_write_locked(int ch)
{
	for (int c = 0; c < 4; ++c) {
		if (c == ch || _cc_event[c].armed) {
			schedule_channel_locked(c);
		}
	}

	if (_up_event.armed && _up_when > kav::host::now()) {
		kav::host::event_schedule_locked(&_up_event, _up_when);

	} else {
		schedule_update_locked();
	}
}

void StmTimer::on_compare(void *arg)
{
	Ctx *c = static_cast<Ctx *>(arg);
	c->timer->compare_fired_locked(c->ch);
}

void StmTimer::on_update(void *arg)
{
	static_cast<StmTimer *>(arg)->update_fired_locked();
}

void StmTimer::compare_fired_locked(int ch)
{
	_regs[STM32_TIM_SR_OFFSET / 4] |= TIM_SR_CC1IF << ch;
	kav::host::irq_raise_locked(_inst.irq_cc);
	schedule_channel_locked(ch, true);   // the next period's; the time base's handler moves it at once
}

void StmTimer::update_fired_locked()
{
	_regs[STM32_TIM_SR_OFFSET / 4] |= TIM_SR_UIF;
	const bool period_changed = load_preloads_locked();

	if (period_changed || _psc_preload != _anchor.psc) {
		reanchor_locked(0, true);
		reschedule_locked();

	} else {
		schedule_update_locked();
	}

	period_start_locked();

	if (_listener) {
		for (int ch = 0; ch < 4; ch++) {
			if (output_active_locked(ch)) {
				// PWM mode 2 (or an inverted mode 1) is high while the compare value is 0: idle high.
				const bool inverted = (_regs[kCcer] & (1u << (4 * ch + 1))) != 0;
				_listener(_listener_ctx, ch, _ccr_active[ch], _arr_active + 1, (channel_mode_locked(ch) == kModePwm2) != inverted);
			}
		}
	}

	if (_regs[STM32_TIM_DIER_OFFSET / 4] & kDierUde) {
		dma_burst_locked();
	}

	if (_regs[STM32_TIM_DIER_OFFSET / 4] & TIM_DIER_UIE) {
		kav::host::irq_raise_locked(_inst.irq_up);
	}
}

// The update's DMA request: the stream writes the DCR's burst (DBL + 1 words) through DMAR into the
// registers from DBA on.
void StmTimer::dma_burst_locked()
{
	const uint32_t dcr = _regs[STM32_TIM_DCR_OFFSET / 4];
	const uint32_t base = dcr & 0x1fu;
	const size_t length = ((dcr >> 8) & 0x1fu) + 1;
	uint32_t words[32];
	const size_t n = dma_to_peripheral_locked(dma_request(_inst.number, -1), words, length);

	for (size_t i = 0; i < n; i++) {
		write_locked(uint32_t(base + i) * 4, words[i]);
	}
}

bool StmTimer::load_preloads_locked()
{
	const bool period_changed = _arr_active != _regs[kArr];
	_arr_active = _regs[kArr];

	for (int ch = 0; ch < 4; ch++) {
		if (!is_input(_regs, ch)) {
			_ccr_active[ch] = _regs[kCcr1 + ch];
		}
	}

	return period_changed;
}

uint32_t StmTimer::channel_mode_locked(int ch) const
{
	const uint32_t half = ccmr_half(_regs, ch);
	const uint32_t high_bit = (_regs[kCcmr1 + ch / 2] >> (16 + 8 * (ch % 2))) & 1u;
	return ((half >> 4) & 7u) | (high_bit << 3);
}

bool StmTimer::output_active_locked(int ch) const
{
	if (!_anchor.running || is_input(_regs, ch) || !(_regs[kCcer] & (1u << (4 * ch)))) {
		return false;
	}

	return !advanced(_inst.number) || (_regs[STM32_TIM_BDTR_OFFSET / 4] & kBdtrMoe);
}

bool StmTimer::any_output_active_locked() const
{
	for (int ch = 0; ch < 4; ch++) {
		if (output_active_locked(ch)) {
			return true;
		}
	}

	return false;
}

void StmTimer::period_start_locked()
{
	const uint64_t t = kav::host::now();
	const uint64_t period = uint64_t(_arr_active) + 1;
	const double tick_us = double(uint64_t(_anchor.psc) + 1) / kTicksPerUs;

	for (int ch = 0; ch < 4; ch++) {
		if (!output_active_locked(ch)) {
			continue;
		}

		const uint32_t pin = timer_channel_pin_locked(_inst.number, ch);

		if (pin == kNoPin) {
			continue;   // the pin is not in this timer's alternate function
		}

		const uint32_t mode = channel_mode_locked(ch);
		const bool inverted = (_regs[kCcer] & (1u << (4 * ch + 1))) != 0;
		const uint64_t ccr = _ccr_active[ch] < period ? _ccr_active[ch] : period;

		if (mode == kModeToggle) {
			// One toggle per period at the compare match: a pulse of one period every second period.
			_toggle_state[ch] = !_toggle_state[ch];

			if (_toggle_state[ch] != inverted) {
				probe_pulse_locked(pin, t + uint64_t(double(ccr) * tick_us), double(period) * tick_us);
			}

			continue;
		}

		if (mode != kModePwm1 && mode != kModePwm2) {
			continue;
		}

		// PWM mode 1 is active while the counter is below the compare value, mode 2 above it.
		const bool active_first = (mode == kModePwm1) != inverted;
		const uint64_t high = active_first ? ccr : period - ccr;

		if (high == 0 || high == period) {
			continue;   // constant level, no pulse
		}

		const uint64_t rise_ticks = active_first ? 0 : ccr;
		probe_pulse_locked(pin, t + uint64_t(double(rise_ticks) * tick_us), double(high) * tick_us);
	}
}

// A capture channel's DMA request is held while its flag and its request enable are set; the stream
// reads the captured value, which clears the flag. True when a stream took the value.
bool StmTimer::serve_capture_dma_locked(int ch)
{
	uint32_t &sr = _regs[STM32_TIM_SR_OFFSET / 4];

	if (!is_input(_regs, ch) || !(sr & (TIM_SR_CC1IF << ch)) ||
	    !(_regs[STM32_TIM_DIER_OFFSET / 4] & (kDierCc1de << ch))) {
		return false;
	}

	const uint32_t value = _regs[kCcr1 + ch];

	if (dma_from_peripheral_locked(dma_request(_inst.number, ch), &value, 1) != 1) {
		return false;
	}

	sr &= ~(TIM_SR_CC1IF << ch);
	return true;
}

void StmTimer::on_dma_start(void *arg)
{
	StmTimer *t = static_cast<StmTimer *>(arg);

	for (int ch = 0; ch < 4; ch++) {
		t->serve_capture_dma_locked(ch);
	}
}

void StmTimer::set_compare_listener(void (*listener)(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks,
				    bool idle_high), void *ctx)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_listener = listener;
	_listener_ctx = ctx;
}

double StmTimer::ticks_per_us_locked() const
{
	return double(kTicksPerUs) / double(uint64_t(_anchor.psc) + 1);
}

int StmTimer::inject_capture(int ch, bool rising, uint32_t ago_ticks)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return inject_capture_locked(ch, rising, ago_ticks);
}

int StmTimer::inject_capture_locked(int ch, bool rising, uint32_t ago_ticks)
{
	if (ch < 0 || ch > 3) {
		return -EINVAL;
	}

	if (!is_input(_regs, ch)) {
		return 0;   // the channel does not capture
	}

	const uint32_t period = _arr_active + 1;
	const uint32_t cur = count_at(_anchor, kav::host::now());
	capture_locked(ch, rising, (cur + period - (ago_ticks % period)) % period);
	return 0;
}

bool StmTimer::edge_selected_locked(int ch, bool rising) const
{
	const bool falling_selected = (_regs[kCcer] & (1u << (4 * ch + 1))) != 0;
	const bool both = falling_selected && (_regs[kCcer] & (1u << (4 * ch + 3)));
	return both || rising != falling_selected;
}

void StmTimer::capture_locked(int ch, bool rising, uint32_t value)
{
	if (!(_regs[kCcer] & (1u << (4 * ch))) || !edge_selected_locked(ch, rising)) {
		return;   // capture off, or the other edge
	}

	uint32_t &sr = _regs[STM32_TIM_SR_OFFSET / 4];

	if (sr & (TIM_SR_CC1IF << ch)) {
		sr |= kSrCc1of << ch;
	}

	_regs[kCcr1 + ch] = value;
	sr |= TIM_SR_CC1IF << ch;

	if (serve_capture_dma_locked(ch)) {
		sr &= ~(kSrCc1of << ch);
		return;
	}

	if (_regs[STM32_TIM_DIER_OFFSET / 4] & (TIM_DIER_CC1IE << ch)) {
		kav::host::irq_raise_locked(_inst.irq_cc);
	}
}

int StmTimer::input_edge_locked(int input, bool rising)
{
	if (input < 0 || input > 3) {
		return -EINVAL;
	}

	const uint32_t cur = count_at(_anchor, kav::host::now());

	for (int ch = 0; ch < 4; ch++) {
		const uint32_t source = ccmr_half(_regs, ch) & 3u;

		if ((source == 1 && input == ch) || (source == 2 && input == (ch ^ 1))) {
			capture_locked(ch, rising, cur);
		}
	}

	// slave mode 4 (reset) on TI1FP1 (5) or TI2FP2 (6), with that input's channel polarity
	const uint32_t smcr = _regs[STM32_TIM_SMCR_OFFSET / 4];
	const uint32_t sms = (smcr & 7u) | ((smcr >> 13) & 8u);
	const uint32_t ts = (smcr >> 4) & 7u;

	if (sms == 4 && (ts == 5 || ts == 6) && input == int(ts) - 5 && edge_selected_locked(input, rising)) {
		restart_locked();
		reschedule_locked();
	}

	return 0;
}

void StmTimer::restart_locked()
{
	if (!(_regs[STM32_TIM_CR1_OFFSET / 4] & TIM_CR1_URS)) {
		_regs[STM32_TIM_SR_OFFSET / 4] |= TIM_SR_UIF;
	}

	load_preloads_locked();
	reanchor_locked(0, true);   // counter restarts and the prescaler is loaded
	period_start_locked();
}

uint32_t StmTimer::read(uint32_t offset)
{
	if (offset == STM32_TIM_CNT_OFFSET) {
		return counter();
	}

	if (offset >= sizeof(_regs) || (offset & 3)) {
		return 0;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (offset == STM32_TIM_PSC_OFFSET) {
		return _psc_preload;
	}

	return _regs[offset / 4];
}

void StmTimer::write(uint32_t offset, uint32_t value)
{
	if (offset >= sizeof(_regs) || (offset & 3)) {
		return;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	write_locked(offset, value);
}

void StmTimer::write_locked(uint32_t offset, uint32_t value)
{
	if (offset >= sizeof(_regs) || (offset & 3)) {
		return;
	}

	uint32_t &reg = _regs[offset / 4];

	switch (offset) {
	case STM32_TIM_SR_OFFSET:
		reg &= value;   // rc_w0: writing 0 clears a flag, 1 leaves it
		return;

	case STM32_TIM_EGR_OFFSET:
		if (value & TIM_EGR_UG) {
			restart_locked();
		}

		_regs[STM32_TIM_SR_OFFSET / 4] |= (value & 0x1e);   // software compare events

		for (int ch = 0; ch < 4; ch++) {
			if ((value & (2u << ch)) && is_input(_regs, ch)) {
				_regs[kCcr1 + ch] = count_at(_anchor, kav::host::now());   // a software capture
				serve_capture_dma_locked(ch);
			}
		}

		break;

	case STM32_TIM_DIER_OFFSET:
		reg = value;

		for (int ch = 0; ch < 4; ch++) {
			serve_capture_dma_locked(ch);
		}

		break;

	case STM32_TIM_CNT_OFFSET:
		reanchor_locked(value & 0xffff, false);
		break;

	case STM32_TIM_PSC_OFFSET:
		_psc_preload = value & 0xffff;   // takes effect at the next update event
		return;

	case STM32_TIM_ARR_OFFSET: {
			reg = value & 0xffff;

			if (!(_regs[kCr1] & TIM_CR1_ARPE)) {
				const uint32_t cur = count_at(_anchor, kav::host::now());
				_arr_active = reg;
				reanchor_locked(cur > reg ? 0 : cur, false);
			}

			break;
		}

	case STM32_TIM_CCR1_OFFSET:
	case STM32_TIM_CCR2_OFFSET:
	case STM32_TIM_CCR3_OFFSET:
	case STM32_TIM_CCR4_OFFSET: {
			const int ch = int(offset - STM32_TIM_CCR1_OFFSET) / 4;
			reg = value & 0xffff;

			// a preloaded value takes effect at the update event, which loads it: nothing due moves now
			// (the PWM outputs write theirs every cycle)
			if (preload_enabled(_regs, ch)) {
				return;
			}

			_ccr_active[ch] = reg;
			reschedule_after_compare_write_locked(ch);
			return;
		}

	case STM32_TIM_CR1_OFFSET: {
			const uint32_t cur = count_at(_anchor, kav::host::now());
			reg = value;
			Anchor a = _anchor;
			a.time = kav::host::now();
			a.count = cur;
			a.running = (value & TIM_CR1_CEN) != 0;
			store_anchor_locked(a);
			break;
		}

	default:
		reg = value;
		break;
	}

	reschedule_locked();
}

namespace
{

// In the order of the counter slots of chip/regs.h: TIM2..TIM5, TIM1, TIM8. Made before every other
// static object and never destroyed: the time base reads one at every time stamp without a guard.
struct Timers {
	StmTimer *t[6] {
		new StmTimer(kTimerInstances[1]), new StmTimer(kTimerInstances[2]), new StmTimer(kTimerInstances[3]),
		new StmTimer(kTimerInstances[4]), new StmTimer(kTimerInstances[0]), new StmTimer(kTimerInstances[5]),
	};
};

KAV_EARLY kav::host::Immortal<Timers> g_timers;

inline StmTimer *const *timers()
{
	return g_timers.value.t;
}

} // namespace

StmTimer &timer_model(int number)
{
	StmTimer *const *t = timers();

	for (int i = 0; i < 6; ++i) {
		if (t[i]->number() == number) {
			return *t[i];
		}
	}

	return *t[5];
}

} // namespace kav::chip

extern "C" uint32_t kav_timer_counter_of_slot(unsigned slot)
{
	return slot < 6 ? kav::chip::timers()[slot]->counter() : 0;
}

extern "C" uint32_t kav_timer_counter(uintptr_t addr)
{
	const int slot = kav_timer_counter_slot(addr);
	return slot >= 0 ? kav_timer_counter_of_slot(unsigned(slot)) : 0;
}
