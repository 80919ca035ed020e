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

#include <kav_os/irq.h>

#include <pthread.h>

namespace kav::host
{

// Set on the scheduler's thread (plain thread-local storage: read at every lock and unlock).
inline bool on_scheduler_thread()
{
	return kav_on_processor();
}

class AsymmetricLock
{
public:
	AsymmetricLock();
	AsymmetricLock(const AsymmetricLock &) = delete;
	AsymmetricLock &operator=(const AsymmetricLock &) = delete;

	void lock()
	{
		if (_asymmetric && on_scheduler_thread()) {
			_sched_inside.store(true, std::memory_order_relaxed);
			std::atomic_signal_fence(std::memory_order_seq_cst);   // the other side's barrier orders it

			if (!_host_holds.load(std::memory_order_acquire)) {
				return;
			}

			_sched_inside.store(false, std::memory_order_release);
		}

		lock_host();   // the scheduler's thread too while a host thread holds it
	}

	bool try_lock()
	{
		if (_asymmetric && on_scheduler_thread()) {
			_sched_inside.store(true, std::memory_order_relaxed);
			std::atomic_signal_fence(std::memory_order_seq_cst);

			if (!_host_holds.load(std::memory_order_acquire)) {
				return true;
			}

			_sched_inside.store(false, std::memory_order_release);
		}

		return try_lock_host();
	}

	void unlock()
	{
		// the scheduler's thread holds it by its mark, or like a host thread (after finding one inside, or
		// when it took the lock before it became the scheduler's thread)
		if (on_scheduler_thread() && _sched_inside.load(std::memory_order_relaxed)) {
			_sched_inside.store(false, std::memory_order_release);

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
	std::atomic<bool> _host_holds{false};     // another host thread holds the lock
};

} // namespace kav::host
