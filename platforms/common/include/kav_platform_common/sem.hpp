#pragma once
// Holds a semaphore for the length of a scope.

#include <kav_os/sem.h>

class SmartLock
{
public:
	explicit SmartLock(kav_sem_t &sem) : _sem(sem)
	{
		while (kav_sem_wait(&_sem) != 0) {}
	}

	~SmartLock() { kav_sem_post(&_sem); }

	SmartLock(const SmartLock &) = delete;
	SmartLock &operator=(const SmartLock &) = delete;

private:
	kav_sem_t &_sem;
};
