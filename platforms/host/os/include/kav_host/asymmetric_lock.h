#pragma once
// A lock that costs the scheduler's thread no atomic read-modify-write: that thread takes it at every
// stand-in call and every time stamp, other host threads (input readers, a test's helper threads) rarely.
//
// The scheduler's thread marks itself inside with a plain store and then looks whether another host
// thread holds the lock (an asymmetric Dekker handshake). Another host thread takes the mutex among such
// threads, raises its flag, makes the scheduler's thread's marks visible with a process-wide memory
// barrier (membarrier) and waits until that thread is outside. When the scheduler's thread finds the
// flag raised it takes the mutex like any other thread. Without the barrier system call everybody takes
// the mutex.

#include <atomic>

#include <kav_host/processor.h>

#include <pthread.h>

namespace kav::host
{

// Set on the scheduler's thread (plain thread-local storage: read at every lock and unlock).
inline bool on_scheduler_thread()
{
	return on_processor();
}

class AsymmetricLock
{
public:
	AsymmetricLock();
	AsymmetricLock(const AsymmetricLock &) = delete;
	AsymmetricLock &operator=(const AsymmetricLock &) = delete;

	void lock()
	{
		if (on_scheduler_thread()) {
			lock_scheduler();

		} else {
			lock_host();
		}
	}

	// lock() and unlock() for a caller known to be on the scheduler's thread.
	void lock_scheduler()
	{
		if (!lock_by_mark()) {
			lock_host();   // the scheduler's thread too while a host thread holds it
		}
	}

	void unlock_scheduler()
	{
		if (!unlock_by_mark()) {
			unlock_host();
		}
	}

	// The scheduler's thread: takes the lock by its mark, or false (and not taken) while a host thread
	// holds it.
	bool lock_by_mark()
	{
		_sched_inside.store(true, std::memory_order_relaxed);
		std::atomic_signal_fence(std::memory_order_seq_cst);   // the other side's barrier orders it

		if (!_host_holds.load(std::memory_order_acquire)) {
			return true;
		}

		_sched_inside.store(false, std::memory_order_release);
		return false;
	}

	// The scheduler's thread: releases the lock it holds by its mark, or false when it holds it like a
	// host thread.
	bool unlock_by_mark()
	{
		if (!_sched_inside.load(std::memory_order_relaxed)) {
			return false;
		}

		_sched_inside.store(false, std::memory_order_release);
		return true;
	}

	bool try_lock()
	{
		if (on_scheduler_thread() && lock_by_mark()) {
			return true;
		}

		return try_lock_host();
	}

	void unlock()
	{
		// the scheduler's thread holds it by its mark, or like a host thread (after finding one inside, or
		// when it took the lock before it became the scheduler's thread)
		if (on_scheduler_thread()) {
			unlock_scheduler();

		} else {
			unlock_host();
		}
	}

private:
	void lock_host();
	bool try_lock_host();
	void unlock_host();

	pthread_mutex_t _m = PTHREAD_MUTEX_INITIALIZER;   // among the host threads (all threads without the barrier)
	bool _asymmetric{false};
	std::atomic<bool> _sched_inside{false};   // the scheduler's thread holds the lock by its mark
	// Another host thread holds the lock; always set without the barrier, so that the scheduler's thread
	// takes the mutex too.
	std::atomic<bool> _host_holds{true};
};

} // namespace kav::host
