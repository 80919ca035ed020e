// The host threads' side of the asymmetric lock.

#include <kav_host/asymmetric_lock.h>

#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kav::host
{

// Lets a host thread exclude both other host threads, through the mutex, and the scheduler,
// through a pair of flags. The host raises _host_holds, issues a membarrier and then looks at
// _sched_inside. Without membarrier support _host_holds stays true for good.
AsymmetricLock::AsymmetricLock()
{
	_asymmetric = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
	_host_holds.store(!_asymmetric);
}

void AsymmetricLock::lock_host()
{
	pthread_mutex_lock(&_m);

	if (_asymmetric) {
		_host_holds.store(true, std::memory_order_relaxed);
		// Orders the store before the load below, also as seen by the process's other running
		// threads.
		syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0);

		while (_sched_inside.load(std::memory_order_acquire)) {
			sched_yield();
		}
	}
}

bool AsymmetricLock::try_lock_host()
{
	if (pthread_mutex_trylock(&_m) != 0) {
		return false;
	}

	if (_asymmetric) {
		_host_holds.store(true, std::memory_order_relaxed);
		syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0);

		if (_sched_inside.load(std::memory_order_acquire)) {
			unlock_host();
			return false;
		}
	}

	return true;
}

void AsymmetricLock::unlock_host()
{
	if (_asymmetric) {
		_host_holds.store(false, std::memory_order_release);
	}

	pthread_mutex_unlock(&_m);
}

} // namespace kav::host
