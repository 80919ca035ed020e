// The interrupt lock, the interrupt controller and the interrupt thread.

#include <kav_os/irq.h>

#include "immortal.h"
#include "irq_internal.h"
#include "scheduler.h"
#include <kav_host/lockstep.h>
#include <kav_host/processor.h>
#include "tasks_internal.h"
#include "thread_ctx.h"

#include <kav_host/asymmetric_lock.h>

#include <cerrno>

namespace kav::host
{

namespace
{

// The lock behind "interrupts masked" among host threads: a task that masks interrupts holds it, and
// releases it while it is switched out or blocked. Not recursive itself: the task's depth counts the
// nesting. The scheduler's thread masks and unmasks at every time stamp: its side costs no atomic
// operation.
using IrqLock = AsymmetricLock;
KAV_EARLY Immortal<IrqLock> g_irq_lock;   // host threads may mask during static destruction

inline IrqLock &irq_lock()
{
	return g_irq_lock.value;
}

// State of a thread that is no task of the image.
thread_local int t_irq_depth = 0;
thread_local bool t_in_interrupt = false;

int &depth_ref()
{
	ThreadCtx *c = kav_t_ctx;
	return c ? c->irq_depth : t_irq_depth;
}

bool &in_interrupt_ref()
{
	ThreadCtx *c = kav_t_ctx;
	return c ? c->in_interrupt : t_in_interrupt;
}

struct Vector {
	kav_xcpt_t handler{nullptr};
	void *arg{nullptr};
	int priority{128};
	bool enabled{false};
	bool pending{false};
};

constexpr int kPendingWords = (KAV_NR_IRQS + 63) / 64;

struct Controller {
	Vector vectors[KAV_NR_IRQS];
	uint64_t pending_bits[kPendingWords] {};   // the vectors with pending set
	kav_waiter *idle_waiter{nullptr};   // the interrupt thread while it waits
	ThreadCtx *thread{nullptr};         // the interrupt thread, once it runs
	bool on_idle{false};                // raised on the idle fiber: it runs the handlers itself
	bool thread_started{false};
};

KAV_EARLY Immortal<Controller> g_ctl;   // host threads may raise during static destruction

inline Controller &ctl()
{
	return g_ctl.value;
}

// The most urgent pending and enabled vector (the lowest number among equal priorities), or -1.
int next_pending_locked()
{
	Controller &c = ctl();
	int best = -1;

	for (int w = 0; w < kPendingWords; ++w) {
		for (uint64_t bits = c.pending_bits[w]; bits != 0; bits &= bits - 1) {
			const int i = w * 64 + __builtin_ctzll(bits);
			const Vector &v = c.vectors[i];

			if (v.enabled && v.handler && (best < 0 || v.priority < c.vectors[best].priority)) {
				best = i;
			}
		}
	}

	return best;
}

void set_pending_locked(int irq, bool pending)
{
	Controller &c = ctl();
	c.vectors[irq].pending = pending;
	const uint64_t bit = 1ull << (irq % 64);
	c.pending_bits[irq / 64] = pending ? (c.pending_bits[irq / 64] | bit) : (c.pending_bits[irq / 64] & ~bit);
}

// Runs one handler in interrupt context, without the big lock (the handler takes it in its calls).
void run_handler(int irq, kav_xcpt_t handler, void *arg)
{
	irq_lock().lock();
	depth_ref() = 1;
	in_interrupt_ref() = true;
	handler(irq, nullptr, arg);
	in_interrupt_ref() = false;
	depth_ref() = 0;
	irq_lock().unlock();
}

void *interrupt_thread(void *)
{
	Controller &c = ctl();

	for (;;) {
		int irq;
		kav_xcpt_t handler;
		void *arg;
		{
			kav::host::BigLockGuard lk(big_lock());
			c.thread = kav_t_ctx;

			while ((irq = next_pending_locked()) < 0) {
				kav_waiter w;
				c.idle_waiter = &w;
				block_locked(lk, &w, kNoDeadline);
				c.idle_waiter = nullptr;
			}

			set_pending_locked(irq, false);
			handler = c.vectors[irq].handler;
			arg = c.vectors[irq].arg;
		}

		run_handler(irq, handler, arg);
	}

	return nullptr;
}

void start_thread_locked_unlocked()
{
	bool start = false;
	{
		kav::host::BigLockGuard lk(big_lock());

		if (!ctl().thread_started) {
			ctl().thread_started = true;
			start = true;
		}
	}

	if (start) {
		create_service_thread("irq", kInterruptPriority, interrupt_thread, nullptr, false);
	}
}

// An interrupt or a task that became ready while interrupts were masked runs now.
__attribute__((noinline)) void run_ready_at_unmask()
{
	kav::host::BigLockGuard lk(big_lock());
}

// The critical sections of a host thread, and those of the scheduler's thread while a host thread holds
// the lock (or when it took the lock before it became the scheduler's thread).
__attribute__((noinline)) irqstate_t enter_host()
{
	int &depth = depth_ref();

	if (depth == 0) {
		irq_lock().lock();
	}

	return irqstate_t(depth++);
}

__attribute__((noinline)) void leave_host()
{
	int &depth = depth_ref();

	if (depth > 0 && --depth == 0) {
		irq_lock().unlock();
	}
}

__attribute__((noinline)) irqstate_t enter_contended()
{
	irq_lock().lock_scheduler();
	return irqstate_t(kav_t_ctx->irq_depth++);
}

__attribute__((noinline)) void leave_contended()
{
	irq_lock().unlock_scheduler();

	if (take_unmask_check()) {
		run_ready_at_unmask();
	}
}

} // namespace

int irq_depth()
{
	return depth_ref();
}

void irq_release_all(int depth)
{
	if (depth > 0) {
		irq_lock().unlock();
	}

	depth_ref() = 0;
}

void irq_reacquire(int depth)
{
	if (depth > 0) {
		irq_lock().lock();
	}

	depth_ref() = depth;
}

void irq_unlock_for_switch()
{
	irq_lock().unlock();
}

void irq_lock_for_switch()
{
	irq_lock().lock();
}

IrqYield::IrqYield() : _depth(depth_ref())
{
	if (_depth > 0) {
		irq_release_all(_depth);
	}
}

IrqYield::~IrqYield()
{
	if (_depth > 0) {
		irq_reacquire(_depth);
	}
}

void irq_raise_locked(int irq)
{
	if (irq < 0 || irq >= KAV_NR_IRQS) {
		return;
	}

	Controller &c = ctl();
	set_pending_locked(irq, true);

	if (c.idle_waiter && c.vectors[irq].enabled && c.vectors[irq].handler) {
		// A clock event on the idle fiber: nothing else is ready, so the handlers would run next anyway;
		// the idle fiber runs them as the interrupt thread would, without two switches and a wake.
		if (kav_t_sched_thread && idle_running_locked() && c.thread) {
			c.on_idle = true;
			return;
		}

		wake_locked(c.idle_waiter, 0);
	}
}

void irq_run_on_idle_locked()
{
	Controller &c = ctl();

	if (!c.on_idle) {
		return;
	}

	c.on_idle = false;
	ThreadCtx *const idle = kav_t_ctx;
	int irq;

	// in the interrupt thread's context (its depth, interrupt flag, task id), in vector order, as it would
	while ((irq = next_pending_locked()) >= 0) {
		set_pending_locked(irq, false);
		const kav_xcpt_t handler = c.vectors[irq].handler;
		void *const arg = c.vectors[irq].arg;
		set_current_thread(c.thread);
		set_running_locked(c.thread);
		big_lock().unlock_raw();
		run_handler(irq, handler, arg);
		big_lock().lock_raw();
		set_current_thread(idle);
		set_running_locked(idle);
	}
}

} // namespace kav::host

using namespace kav::host;

extern "C" {

irqstate_t kav_enter_critical_section(void)
{
	if (!on_scheduler_thread()) {
		return enter_host();
	}

	// a task or an interrupt: it has a context
	int &depth = kav_t_ctx->irq_depth;

	if (depth == 0 && !irq_lock().lock_by_mark()) {
		return enter_contended();
	}

	return irqstate_t(depth++);
}

void kav_leave_critical_section(irqstate_t)
{
	if (!on_scheduler_thread()) {
		return leave_host();
	}

	int &depth = kav_t_ctx->irq_depth;

	if (depth <= 0 || --depth != 0) {
		return;
	}

	if (!irq_lock().unlock_by_mark()) {
		return leave_contended();
	}

	if (kav::host::take_unmask_check()) {
		run_ready_at_unmask();
	}
}

bool up_interrupt_context(void)
{
	return in_interrupt_ref();
}

int kav_irq_attach(int irq, kav_xcpt_t handler, void *arg)
{
	if (irq < 0 || irq >= KAV_NR_IRQS) {
		return -EINVAL;
	}

	start_thread_locked_unlocked();
	kav::host::BigLockGuard lk(big_lock());
	ctl().vectors[irq].handler = handler;
	ctl().vectors[irq].arg = arg;
	return 0;
}

int kav_irq_detach(int irq)
{
	return kav_irq_attach(irq, nullptr, nullptr);
}

void up_enable_irq(int irq)
{
	if (irq < 0 || irq >= KAV_NR_IRQS) {
		return;
	}

	kav::host::BigLockGuard lk(big_lock());
	ctl().vectors[irq].enabled = true;

	if (ctl().vectors[irq].pending) {
		irq_raise_locked(irq);
	}
}

void up_disable_irq(int irq)
{
	if (irq < 0 || irq >= KAV_NR_IRQS) {
		return;
	}

	kav::host::BigLockGuard lk(big_lock());
	ctl().vectors[irq].enabled = false;
}

int up_prioritize_irq(int irq, int priority)
{
	if (irq < 0 || irq >= KAV_NR_IRQS || priority < 0 || priority > 255) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(big_lock());
	ctl().vectors[irq].priority = priority;
	return 0;
}

void kav_irq_raise(int irq)
{
	kav::host::BigLockGuard lk(big_lock());
	irq_raise_locked(irq);
}

} // extern "C"
