#pragma once
// Holds a stand-in mutex for the length of a scope.

#include <kav_os/pthread.h>

class LockGuard
{
public:
	explicit LockGuard(kav_mutex_t &mutex) : _mutex(mutex) { kav_mutex_lock(&_mutex); }
	~LockGuard() { kav_mutex_unlock(&_mutex); }
	LockGuard(const LockGuard &) = delete;
	LockGuard &operator=(const LockGuard &) = delete;
private:
	kav_mutex_t &_mutex;
};
