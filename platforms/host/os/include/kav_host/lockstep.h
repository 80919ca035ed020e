#pragma once
// The stand-in's lockstep core: one lock over all synchronisation state and the virtual clock.
//
// The image's tasks are fibers on one host thread; one runs at a time, the highest-priority ready one.
// When none is ready (and no other host thread of the image runs), the clock jumps to the earliest
// pending deadline (a timed wait or a device event) and wakes what is due. With a finite pace factor
// virtual time never runs ahead of wall time multiplied by the pace.

#include <kav_host/asymmetric_lock.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>

struct kav_waiter;

#include <pthread.h>

namespace kav::host
{

// The lock over all synchronisation state and the clock. Releasing it is a point where the running
// task hands the processor to a higher-priority task that became ready meanwhile.
class BigLock
{
public:
	BigLock() = default;
	BigLock(const BigLock &) = delete;
	BigLock &operator=(const BigLock &) = delete;

	void lock() { _l.lock(); }
	void unlock();
	bool try_lock() { return _l.try_lock(); }

	// Without the hand-over (for the scheduler itself).
	void lock_raw() { _l.lock(); }
	void unlock_raw() { _l.unlock(); }
	bool try_lock_raw() { return _l.try_lock(); }

private:
	AsymmetricLock _l;
};

using BigLockGuard = std::unique_lock<BigLock>;

constexpr uint64_t kNoDeadline = UINT64_MAX;

struct ThreadCtx;

// A pending deadline of the clock: either a timed waiter or a device event.
struct ClockEntry {
	void (*fire)(ClockEntry *self) {nullptr};   // called with the big lock held
	size_t slot{0};       // where it was placed in the clock's queue (a hint: entries shift)
	uint64_t seq{0};      // its arming's sequence number (order among equal deadlines)
	bool armed{false};
	bool parked{false};   // beside the queue's array
};

// A device event: a callback at a virtual time, run with the big lock held.
struct ClockEvent : ClockEntry {
	void (*callback)(void *arg) {nullptr};
	void *arg{nullptr};
	ClockEvent();
};

extern BigLock g_big_lock;
inline BigLock &big_lock()
{
	return g_big_lock;
}

// Virtual time in microseconds since the stand-in started (read at every time stamp: inline).
extern std::atomic<uint64_t> g_now;
inline uint64_t now()
{
	return g_now.load(std::memory_order_acquire);
}

// The calling thread's context or null (plain thread-local storage).
extern __thread ThreadCtx *kav_t_ctx;
ThreadCtx *attach_current_thread();
// The context of the calling thread; attaches the thread to the image on first use.
inline ThreadCtx *current_thread()
{
	ThreadCtx *c = kav_t_ctx;
	return c ? c : attach_current_thread();
}
// Current thread's context or null when it is not an image thread (no attach).
ThreadCtx *current_thread_if_any();

// Blocks the calling thread (big lock held through lk) until wake_locked() or the deadline.
// Returns the wake result, or -ETIMEDOUT.
int block_locked(BigLockGuard &lk, kav_waiter *w, uint64_t deadline);
// Wakes a blocked waiter with a result; does nothing if it was already woken.
void wake_locked(kav_waiter *w, int result);

void event_schedule_locked(ClockEvent *ev, uint64_t when);
// As event_schedule_locked, for an event that will most likely be moved or cancelled before it is due
// (it fires in the same order): cheaper to arm and to move.
void event_park_locked(ClockEvent *ev, uint64_t when);
void event_disarm_locked(ClockEvent *ev);
inline void event_cancel_locked(ClockEvent *ev)
{
	if (ev->armed) {
		event_disarm_locked(ev);
	}
}

// Pace factor: 0 runs virtual time as fast as possible; p > 0 keeps virtual <= wall * p.
void set_pace(double pace);
double pace();

// Host threads of the image (not fibers) that are not blocked, plus one while a fiber runs or is ready.
int running_threads();

// Wall seconds after which a task that runs without handing over is reported (default 10).
void set_watchdog_seconds(unsigned seconds);
// Reports the watchdog has printed so far.
unsigned watchdog_reports();
// Switches between tasks so far.
uint64_t switch_count();

// An outside source (a host thread that is no task) with input ready holds the clock until it has
// handed the input over, so that the virtual time at which it arrives does not depend on the host.
void hold_clock_locked();
void release_clock_locked();

// Runs fn under the clock's lock from a thread outside the image (an external-input thread).
template<typename F>
void external_input(F &&fn)
{
	kav::host::BigLockGuard lk(big_lock());
	fn();
}

} // namespace kav::host

// A waiter queued on a primitive; lives on the blocked thread's stack.
struct kav_waiter {
	kav::host::ThreadCtx *thread{nullptr};
	kav_waiter *next{nullptr};
	kav_waiter *prev{nullptr};
	kav::host::ClockEntry timer{};
	int priority{0};
	int result{0};
	bool woken{false};
	bool queued{false};
};
// Made on the stack at every wait: up to ten words GCC clears it with vector stores, above with rep stos
// (slow to start: it was 0.4 % of the idle image's wall time in sem_wait_locked alone).
static_assert(sizeof(kav_waiter) <= 80, "a waiter larger than ten words is cleared with rep stos");
