/*
 * Puts the base list's add, remove and size behind a scoped lock. They hide the base methods
 * rather than override them, so a call through an IntrusiveSortedList reference takes no lock.
 * Iteration, head and empty are inherited unlocked; mutex() lets a caller hold the lock across
 * them.
 */
#pragma once
// A sorted intrusive list guarded by a mutex, with a condition variable for waiters.

#include <containers/IntrusiveSortedList.hpp>
#include <containers/LockGuard.hpp>
#include <kav_os/pthread.h>
#include <kav_os/time.h>

template<class T>
class BlockingList : public IntrusiveSortedList<T>
{
public:
	BlockingList()
	{
		kav_mutex_init(&_mutex, 0);
		kav_cond_init(&_cv, KAV_CLOCK_MONOTONIC);
	}

	~BlockingList()
	{
		kav_cond_destroy(&_cv);
		kav_mutex_destroy(&_mutex);
	}

	void add(T node)
	{
		LockGuard lg{_mutex};
		IntrusiveSortedList<T>::add(node);
		kav_cond_signal(&_cv);
	}

	bool remove(T node)
	{
		LockGuard lg{_mutex};
		return IntrusiveSortedList<T>::remove(node);
	}

	size_t size()
	{
		LockGuard lg{_mutex};
		return IntrusiveSortedList<T>::size();
	}

	kav_mutex_t &mutex() { return _mutex; }

private:
	kav_mutex_t _mutex;
	kav_cond_t _cv;
};
