#pragma once
// The stand-in's lockstep core: one lock over all synchronisation state and the virtual clock.
//
// Every image thread is either running or blocked in a stand-in primitive. When the last running
// thread blocks, the clock jumps to the earliest pending deadline (a timed wait or a device event)
// and wakes what is due. With a finite pace factor a pacer thread holds virtual time back so that it
// never runs ahead of wall time multiplied by the pace.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>

struct kav_waiter;

#include <pthread.h>

namespace kav::host
{

// A mutex for short sections taken by many threads in quick succession: it spins for a while before
// it sleeps, so hand-offs between the threads of the lockstep chain rarely enter the kernel.
class HybridMutex
{
public:
	HybridMutex() { pthread_mutex_init(&_m, nullptr); }
	HybridMutex(const HybridMutex &) = delete;
	HybridMutex &operator=(const HybridMutex &) = delete;

	void lock();
	void unlock() { pthread_mutex_unlock(&_m); }
	bool try_lock() { return pthread_mutex_trylock(&_m) == 0; }

private:
	pthread_mutex_t _m;
};

// The lock over all synchronisation state and the clock.
using BigLock = HybridMutex;
using BigLockGuard = std::unique_lock<BigLock>;

constexpr uint64_t kNoDeadline = UINT64_MAX;

struct ThreadCtx;

// A pending deadline of the clock: either a timed waiter or a device event.
struct ClockEntry {
	using Map = std::multimap<uint64_t, ClockEntry *>;
	void (*fire)(ClockEntry *self) {nullptr};   // called with the big lock held
	void *owner{nullptr};
	Map::iterator it{};
	bool armed{false};
};

// A device event: a callback at a virtual time, run with the big lock held.
struct ClockEvent : ClockEntry {
	void (*callback)(void *arg) {nullptr};
	void *arg{nullptr};
	ClockEvent();
};

BigLock &big_lock();

// Virtual time in microseconds since the stand-in started.
uint64_t now();

// The context of the calling thread; attaches the thread to the image on first use.
ThreadCtx *current_thread();
// Current thread's context or null when it is not an image thread (no attach).
ThreadCtx *current_thread_if_any();

// Blocks the calling thread (big lock held through lk) until wake_locked() or the deadline.
// Returns the wake result, or -ETIMEDOUT.
int block_locked(BigLockGuard &lk, kav_waiter *w, uint64_t deadline);
// Wakes a blocked waiter with a result; does nothing if it was already woken.
void wake_locked(kav_waiter *w, int result);

void event_schedule_locked(ClockEvent *ev, uint64_t when);
void event_cancel_locked(ClockEvent *ev);

// Pace factor: 0 runs virtual time as fast as possible; p > 0 keeps virtual <= wall * p.
void set_pace(double pace);
double pace();

// A thread created by the stand-in counts as running from its creation on.
void thread_created_locked();
void thread_exited_locked(ThreadCtx *ctx);

// Number of image threads not blocked (for tests and diagnostics).
int running_threads();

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
	std::atomic<bool> woken{false};   // written under the big lock, also read by the spinning waiter
	bool queued{false};
};
