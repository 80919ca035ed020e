/*
 * Passes values through a ring of N slots, with one semaphore counting free slots and the other
 * filled ones. Each push or pop takes a unit from one count and, after touching the ring, gives a
 * unit to the other.
 */
#pragma once
// A bounded queue of values: push blocks while full, pop blocks while empty.

#include <kav_os/irq.h>
#include <kav_os/sem.h>

#include <stddef.h>

template<class T, size_t N>
class BlockingQueue
{
public:
	BlockingQueue()
	{
		kav_sem_init(&_sem_free, 0, N);
		kav_sem_init(&_sem_filled, 0, 0);
	}

	~BlockingQueue()
	{
		kav_sem_destroy(&_sem_free);
		kav_sem_destroy(&_sem_filled);
	}

	void push(T item)
	{
		// A nonzero return means no slot was claimed, so the wait is repeated.
		while (kav_sem_wait(&_sem_free) != 0) {}

		const irqstate_t flags = kav_enter_critical_section();
		_data[_tail] = item;
		_tail = (_tail + 1) % N;
		kav_leave_critical_section(flags);
		kav_sem_post(&_sem_filled);
	}

	T pop()
	{
		while (kav_sem_wait(&_sem_filled) != 0) {}

		const irqstate_t flags = kav_enter_critical_section();
		T ret = _data[_head];
		_head = (_head + 1) % N;
		kav_leave_critical_section(flags);
		kav_sem_post(&_sem_free);
		return ret;
	}

private:
	kav_sem_t _sem_free;
	kav_sem_t _sem_filled;
	T _data[N] {};
	size_t _head{0};
	size_t _tail{0};
};
