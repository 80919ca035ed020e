#pragma once
// Per-task state of an image task: a fiber on the scheduler's host thread, or a host thread of its own
// (a thread the stand-in did not start, such as a test's helper thread).

#include <condition_variable>
#include <cstddef>
#include <cstdint>

#include <kav_os/task.h>

struct kav_sem;
struct kav_waiter;

namespace kav::host
{

struct ThreadCtx {
	~ThreadCtx();

	std::condition_variable_any cv;   // host threads only: where they block
	int pid{-1};
	char name[KAV_TASK_NAME_MAX] {};
	int priority{100};
	int base_priority{100};
	int stack_size{0};                // configured size
	bool is_pthread{false};
	bool is_fiber{false};             // runs on the scheduler's host thread
	bool is_idle{false};              // the scheduler's idle fiber
	bool blocked{false};
	bool ready{false};                // queued on the ready list
	bool ended{false};
	bool delete_requested{false};
	bool detached{false};
	int exit_status{0};
	void *exit_value{nullptr};
	int stdout_fd{-1};
	uint64_t cpu_ns{0};               // host time spent running, up to the last switch
	uint64_t slice_start_ns{0};       // when it was last switched in
	uintptr_t stack_lo{0};            // usable stack, [stack_lo, stack_hi)
	uintptr_t stack_hi{0};
	bool stack_painted{false};        // filled with the pattern at start: its use can be measured
	::kav_sem *join_sem{nullptr};   // owned by the task table
	::kav_waiter *current_waiter{nullptr};

	// Interrupt state of the task.
	int irq_depth{0};
	bool in_interrupt{false};

	// Fiber state
	void (*entry)(ThreadCtx *self) {nullptr};
	void *entry_arg{nullptr};
	void *fctx{nullptr};              // saved context while switched out
	void *map_base{nullptr};          // mapping with the guard page
	size_t map_size{0};
	ThreadCtx *ready_next{nullptr};
	ThreadCtx *ready_prev{nullptr};
	void *asan_fake_stack{nullptr};
	void *tsan_fiber{nullptr};
	bool tsan_owned{false};
};

// kav_t_ctx (kav_host/lockstep.h): the calling thread's context, or null; read at every mask and unmask.

// Releases the interrupt lock the calling task holds (all levels) and takes it again on destruction:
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
