#include "stm32_timer.h"

#include <chip/stm32h7_irq.h>
#include <chip/stm32h7_tim.h>

#include "../os/irq_internal.h"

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
}

StmTimer::Anchor StmTimer::load_anchor() const
{
	Anchor a{};
	uint32_t s0, s1;

	do {
		s0 = _seq.load();
		a.time = _a_time.load();
		a.count = _a_count.load();
		a.psc = _a_psc.load();
		a.arr = _a_arr.load();
		a.running = _a_running.load();
		s1 = _seq.load();
	} while (s0 != s1 || (s0 & 1));

	return a;
}

void StmTimer::store_anchor_locked(const Anchor &a)
{
	_seq.fetch_add(1);
	_anchor = a;
	_a_time.store(a.time);
	_a_count.store(a.count);
	_a_psc.store(a.psc);
	_a_arr.store(a.arr);
	_a_running.store(a.running);
	_seq.fetch_add(1);
}

uint64_t StmTimer::ticks_since(const Anchor &a, uint64_t t) const
{
	if (!a.running || t <= a.time) {
		return 0;
	}

	return (t - a.time) * kTicksPerUs / (uint64_t(a.psc) + 1);
}

uint64_t StmTimer::time_of_tick(const Anchor &a, uint64_t tick) const
{
	// first whole microsecond at which the tick count has reached `tick`
	const uint64_t num = tick * (uint64_t(a.psc) + 1);
	return a.time + (num + kTicksPerUs - 1) / kTicksPerUs;
}

uint32_t StmTimer::count_at(const Anchor &a, uint64_t t) const
{
	const uint64_t period = uint64_t(a.arr) + 1;
	return uint32_t((a.count + ticks_since(a, t)) % period);
}

uint32_t StmTimer::counter() const
{
	return count_at(load_anchor(), kav::host::now());
}

void StmTimer::reanchor_locked(uint32_t count, bool load_prescaler)
{
	Anchor a = _anchor;
	a.time = kav::host::now();
	a.count = count;

	if (load_prescaler) {
		a.psc = _psc_preload;
	}

	a.arr = _regs[STM32_TIM_ARR_OFFSET / 4];
	a.running = (_regs[STM32_TIM_CR1_OFFSET / 4] & TIM_CR1_CEN) != 0;
	store_anchor_locked(a);
}

void StmTimer::schedule_channel_locked(int ch)
{
	kav::host::event_cancel_locked(&_cc_event[ch]);
	const Anchor &a = _anchor;

	if (!a.running || !(_regs[STM32_TIM_DIER_OFFSET / 4] & (TIM_DIER_CC1IE << ch))) {
		return;
	}

	const uint64_t period = uint64_t(a.arr) + 1;
	const uint64_t elapsed = ticks_since(a, kav::host::now());
	const uint64_t cur = (a.count + elapsed) % period;
	const uint64_t target = _regs[kCcr1 + ch] % period;
	uint64_t delta = (target + period - cur) % period;

	if (delta == 0) {
		delta = period;   // the counter must arrive at the value
	}

	kav::host::event_schedule_locked(&_cc_event[ch], time_of_tick(a, elapsed + delta));
}

void StmTimer::schedule_update_locked()
{
	kav::host::event_cancel_locked(&_up_event);
	const Anchor &a = _anchor;

	if (!a.running || !(_regs[STM32_TIM_DIER_OFFSET / 4] & TIM_DIER_UIE)) {
		return;
	}

	const uint64_t period = uint64_t(a.arr) + 1;
	const uint64_t elapsed = ticks_since(a, kav::host::now());
	const uint64_t cur = (a.count + elapsed) % period;
	kav::host::event_schedule_locked(&_up_event, time_of_tick(a, elapsed + (period - cur)));
}

void StmTimer::reschedule_locked()
{
	for (int ch = 0; ch < 4; ++ch) {
		schedule_channel_locked(ch);
	}

	schedule_update_locked();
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
	schedule_channel_locked(ch);
}

void StmTimer::update_fired_locked()
{
	_regs[STM32_TIM_SR_OFFSET / 4] |= TIM_SR_UIF;

	if (_psc_preload != _anchor.psc) {
		reanchor_locked(0, true);
		reschedule_locked();

	} else {
		schedule_update_locked();
	}

	kav::host::irq_raise_locked(_inst.irq_up);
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
	uint32_t &reg = _regs[offset / 4];

	switch (offset) {
	case STM32_TIM_SR_OFFSET:
		reg &= value;   // rc_w0: writing 0 clears a flag, 1 leaves it
		return;

	case STM32_TIM_EGR_OFFSET:
		if (value & TIM_EGR_UG) {
			if (!(_regs[STM32_TIM_CR1_OFFSET / 4] & TIM_CR1_URS)) {
				_regs[STM32_TIM_SR_OFFSET / 4] |= TIM_SR_UIF;
			}

			reanchor_locked(0, true);   // counter restarts and the prescaler is loaded
		}

		_regs[STM32_TIM_SR_OFFSET / 4] |= (value & 0x1e);   // software compare events
		break;

	case STM32_TIM_CNT_OFFSET:
		reanchor_locked(value & 0xffff, false);
		break;

	case STM32_TIM_PSC_OFFSET:
		_psc_preload = value & 0xffff;   // takes effect at the next update event
		return;

	case STM32_TIM_ARR_OFFSET: {
			const uint32_t cur = count_at(_anchor, kav::host::now());
			reg = value & 0xffff;
			reanchor_locked(cur > reg ? 0 : cur, false);
			break;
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

StmTimer &timer_model(int number)
{
	static StmTimer *timers[6] = {
		new StmTimer(kTimerInstances[0]), new StmTimer(kTimerInstances[1]), new StmTimer(kTimerInstances[2]),
		new StmTimer(kTimerInstances[3]), new StmTimer(kTimerInstances[4]), new StmTimer(kTimerInstances[5]),
	};

	for (int i = 0; i < 6; ++i) {
		if (kTimerInstances[i].number == number) {
			return *timers[i];
		}
	}

	return *timers[5];
}

} // namespace kav::chip
