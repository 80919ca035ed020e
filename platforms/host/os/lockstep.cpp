#include <kav_host/lockstep.h>
#include "thread_ctx.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "tasks_internal.h"

namespace kav::host
{

namespace
{

struct ClockState {
	BigLock lock;
	ClockEntry::Map pending;
	std::atomic<uint64_t> now{0};
	int running{0};
	bool advancing{false};   // guards against re-entry from callbacks that arm entries

	// Pacing
	double pace{0.0};
	std::condition_variable_any pacer_cv;
	std::thread pacer;
	bool pacer_started{false};
	std::chrono::steady_clock::time_point wall_anchor{};
	uint64_t virt_anchor{0};
};

ClockState &state()
{
	static ClockState *s = new ClockState();   // never destroyed: threads may outlive static destruction
	return *s;
}

thread_local ThreadCtx *t_ctx = nullptr;

// Fires every entry due at or before the current time. Returns true if anything fired.
bool fire_due_locked(ClockState &s)
{
	bool fired = false;
	const uint64_t t = s.now.load(std::memory_order_relaxed);

	while (!s.pending.empty() && s.pending.begin()->first <= t) {
		ClockEntry *e = s.pending.begin()->second;
		s.pending.erase(s.pending.begin());
		e->armed = false;
		e->fire(e);
		fired = true;
	}

	return fired;
}

// Advances the clock step by step while no image thread runs (unlimited pace).
void advance_locked(ClockState &s)
{
	if (s.advancing) {
		return;
	}

	s.advancing = true;

	while (s.running == 0 && !s.pending.empty()) {
		const uint64_t next = s.pending.begin()->first;

		if (next > s.now.load(std::memory_order_relaxed)) {
			s.now.store(next, std::memory_order_release);
		}

		fire_due_locked(s);
	}

	s.advancing = false;
}

void pacer_main()
{
	ClockState &s = state();
	kav::host::BigLockGuard lk(s.lock);

	for (;;) {
		if (s.pace <= 0.0) {
			// Pace lifted: catch up and hand the clock back to the threads.
			advance_locked(s);
			s.pacer_cv.wait(lk);
			continue;
		}

		if (s.running != 0 || s.pending.empty()) {
			s.pacer_cv.wait(lk);
			continue;
		}

		const uint64_t next = s.pending.begin()->first;
		const uint64_t cur = s.now.load(std::memory_order_relaxed);

		if (next > cur) {
			const double wall_us = double(next - s.virt_anchor) / s.pace;
			const auto target = s.wall_anchor + std::chrono::microseconds(uint64_t(wall_us));

			if (std::chrono::steady_clock::now() < target) {
				s.pacer_cv.wait_until(lk, target);
				continue;   // re-evaluate: something may have woken meanwhile
			}

			s.now.store(next, std::memory_order_release);
		}

		fire_due_locked(s);
	}
}

// Most wake-ups come within microseconds (the next step of the lockstep chain); spinning briefly
// avoids the cost of sleeping in the kernel and being woken on another core.
void spin_for_wake(kav::host::BigLockGuard &lk, kav_waiter *w)
{
	constexpr auto kSpinBudget = std::chrono::microseconds(50);
	lk.unlock();
	const auto start = std::chrono::steady_clock::now();

	for (unsigned i = 1; !w->woken.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause();
#endif

		if ((i & 63) == 0 && std::chrono::steady_clock::now() - start > kSpinBudget) {
			break;
		}
	}

	lk.lock();
}

void on_idle_locked(ClockState &s)
{
	if (s.pace > 0.0) {
		s.pacer_cv.notify_one();

	} else {
		advance_locked(s);
	}
}

void waiter_timeout(ClockEntry *e)
{
	wake_locked(static_cast<kav_waiter *>(e->owner), -ETIMEDOUT);
}

void event_fire(ClockEntry *e)
{
	ClockEvent *ev = static_cast<ClockEvent *>(e);

	if (ev->callback) {
		ev->callback(ev->arg);
	}
}

void arm_locked(ClockState &s, ClockEntry *e, uint64_t when)
{
	if (e->armed) {
		s.pending.erase(e->it);
	}

	e->it = s.pending.emplace(when, e);   // equal deadlines keep insertion order
	e->armed = true;

	if (s.running == 0) {
		on_idle_locked(s);
	}
}

void disarm_locked(ClockState &s, ClockEntry *e)
{
	if (e->armed) {
		s.pending.erase(e->it);
		e->armed = false;
	}
}

} // namespace

void HybridMutex::lock()
{
	constexpr auto kSpinBudget = std::chrono::microseconds(50);

	if (try_lock()) {
		return;
	}

	const auto start = std::chrono::steady_clock::now();

	for (unsigned i = 1;; ++i) {
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause();
#endif

		if ((i & 7) == 0 && try_lock()) {
			return;
		}

		if ((i & 255) == 0 && std::chrono::steady_clock::now() - start > kSpinBudget) {
			break;
		}
	}

	pthread_mutex_lock(&_m);
}

ClockEvent::ClockEvent()
{
	fire = event_fire;
	owner = this;
}

BigLock &big_lock()
{
	return state().lock;
}

uint64_t now()
{
	return state().now.load(std::memory_order_acquire);
}

ThreadCtx *current_thread_if_any()
{
	return t_ctx;
}

ThreadCtx *current_thread()
{
	if (t_ctx == nullptr) {
		t_ctx = attach_foreign_thread();
	}

	return t_ctx;
}

void set_current_thread(ThreadCtx *ctx)
{
	t_ctx = ctx;
}

int block_locked(kav::host::BigLockGuard &lk, kav_waiter *w, uint64_t deadline)
{
	ClockState &s = state();
	ThreadCtx *me = t_ctx;
	w->thread = me;
	w->woken = false;
	w->result = 0;

	if (me->delete_requested) {
		return -ECANCELED;   // a deleted task ends at its next wait
	}

	if (deadline != kNoDeadline) {
		if (deadline <= s.now.load(std::memory_order_relaxed)) {
			return -ETIMEDOUT;
		}

		w->timer.fire = waiter_timeout;
		w->timer.owner = w;
		w->timer.it = s.pending.emplace(deadline, &w->timer);
		w->timer.armed = true;
	}

	me->blocked = true;
	me->current_waiter = w;
	s.running--;

	if (s.running == 0) {
		on_idle_locked(s);
	}

	if (!w->woken.load(std::memory_order_relaxed)) {
		spin_for_wake(lk, w);
	}

	while (!w->woken.load(std::memory_order_relaxed)) {
		me->cv.wait(lk);
	}

	me->current_waiter = nullptr;

	return w->result;
}

void wake_locked(kav_waiter *w, int result)
{
	if (w->woken) {
		return;
	}

	ClockState &s = state();
	w->result = result;
	w->woken.store(true, std::memory_order_release);
	disarm_locked(s, &w->timer);

	ThreadCtx *t = w->thread;

	if (t->blocked) {
		t->blocked = false;
		s.running++;
	}

	t->cv.notify_one();
}

void event_schedule_locked(ClockEvent *ev, uint64_t when)
{
	arm_locked(state(), ev, when);
}

void event_cancel_locked(ClockEvent *ev)
{
	disarm_locked(state(), ev);
}

void set_pace(double p)
{
	ClockState &s = state();
	kav::host::BigLockGuard lk(s.lock);
	s.pace = p;
	s.wall_anchor = std::chrono::steady_clock::now();
	s.virt_anchor = s.now.load(std::memory_order_relaxed);

	if (p > 0.0 && !s.pacer_started) {
		s.pacer_started = true;
		s.pacer = std::thread(pacer_main);
		s.pacer.detach();
	}

	s.pacer_cv.notify_one();

	if (s.running == 0) {
		on_idle_locked(s);
	}
}

double pace()
{
	kav::host::BigLockGuard lk(state().lock);
	return state().pace;
}

void thread_created_locked()
{
	state().running++;
}

void thread_exited_locked(ThreadCtx *ctx)
{
	ClockState &s = state();

	if (!ctx->blocked) {
		s.running--;
	}

	ctx->blocked = false;

	if (s.running == 0) {
		on_idle_locked(s);
	}
}

int running_threads()
{
	kav::host::BigLockGuard lk(state().lock);
	return state().running;
}

} // namespace kav::host
