#pragma once
// The fiber scheduler: every task the stand-in starts is a fiber on one host thread, and the highest-
// priority ready fiber runs (in turn among equals). Everything here needs the big lock.

#include "cpu_clock.h"
#include "thread_ctx.h"
#include <kav_host/asymmetric_lock.h>

#include <atomic>

namespace kav::host
{

// What unused stack holds, for the stack measurement.
constexpr uint64_t kStackPattern = 0xdeadbeefdeadbeefull;

// Priority of the interrupt fiber: above every task.
constexpr int kInterruptPriority = 256;

// Makes the calling host thread the scheduler's (once); its own context becomes the fiber of ctx.
void sched_adopt_locked(ThreadCtx *ctx);
bool sched_started_locked();

// Gives the fiber a stack of its configured size times the host factor and queues it as ready.
int fiber_start_locked(ThreadCtx *ctx);

// Queues a fiber that became ready (at the tail of its priority).
void make_ready_locked(ThreadCtx *t);
// Changes a fiber's priority (a ready fiber moves to the tail of its new level); a higher-priority
// ready fiber then runs first.
void set_priority_locked(ThreadCtx *t, int priority);
// Runs the next ready fiber, or the idle fiber; returns when the caller is resumed.
void schedule_locked();
// Ends the calling fiber for good.
[[noreturn]] void end_current_fiber_locked();
// Lets a higher-priority ready fiber run first, if the calling fiber may be preempted here.
void preempt_point_locked();
// True (once) when a host thread readied a fiber or a preemption was held back since the last call: only
// then can unmasking interrupts let another fiber run. Needs no lock; a caller that gets true takes the
// big lock next.
extern std::atomic<bool> g_unmask_check;
// It is raised only under the big lock, which a caller that finds it raised takes next: a raise between
// the load and the store is seen there (no exchange needed).
inline bool take_unmask_check()
{
	if (!g_unmask_check.load(std::memory_order_relaxed)) {
		return false;
	}

	g_unmask_check.store(false, std::memory_order_relaxed);
	return true;
}

// True when no fiber is running or ready (the idle fiber runs).
bool fibers_idle_locked();
// True when the idle fiber is the running one.
bool idle_running_locked();
// Names the fiber the watchdog sees running (the idle fiber while it runs interrupt handlers).
void set_running_locked(ThreadCtx *t);
// Wakes the idle fiber if it waits for something to happen.
void sched_kick_locked();

// Frees what a fiber that has ended still holds (never the running one).
void fiber_release(ThreadCtx *ctx);

// Host time of the calling task in nanoseconds: what it has run so far.
uint64_t current_cpu_ns();
uint64_t cpu_ns_of_locked(const ThreadCtx *ctx);

// The idle fiber's loop (in the clock): advances virtual time when nothing is ready.
[[noreturn]] void idle_main_locked();
// Waits on the scheduler's condition until kicked or until the wall-clock time (0: no limit).
void idle_wait_locked(uint64_t until_mono_ns);

// Switches between fibers so far (the watchdog's sign of progress).
uint64_t switch_count();

} // namespace kav::host
