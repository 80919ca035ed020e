#pragma once
// Per-thread state of an image thread.

#include <condition_variable>
#include <cstdint>
#include <ctime>

#include <kav_os/task.h>

struct kav_waiter;
#include <pthread.h>

namespace kav::host
{

struct ThreadCtx {
	std::condition_variable_any cv;
	int pid{-1};
	char name[KAV_TASK_NAME_MAX] {};
	int priority{100};
	int stack_size{0};
	bool is_pthread{false};
	bool blocked{false};
	bool ended{false};
	bool delete_requested{false};
	bool detached{false};
	int exit_status{0};
	void *exit_value{nullptr};
	int stdout_fd{-1};
	pthread_t handle{};
	clockid_t cpu_clock{};
	bool has_cpu_clock{false};
	uint64_t cpu_time_at_end_us{0};
	uintptr_t stack_lo{0};        // host stack of the thread, [stack_lo, stack_hi)
	uintptr_t stack_hi{0};
	bool stack_painted{false};    // filled with the pattern at start: its use can be measured
	struct kav_sem *join_sem{nullptr};   // owned by the task table
	struct kav_waiter *current_waiter{nullptr};
};

// Releases the interrupt lock the calling thread holds (all levels) and takes it again on destruction:
// a task that blocks lets interrupts run, as on the real system.
class IrqYield
{
public:
	IrqYield();
	~IrqYield();
	IrqYield(const IrqYield &) = delete;
	IrqYield &operator=(const IrqYield &) = delete;
private:
	int _depth;
};

} // namespace kav::host
