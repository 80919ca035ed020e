// The interrupt lock, the interrupt controller and the interrupt thread.

#include <kav_os/irq.h>

#include "irq_internal.h"
#include <kav_host/lockstep.h>
#include "tasks_internal.h"
#include "thread_ctx.h"

#include <cerrno>
#include <atomic>
#include <mutex>
#include <sched.h>

namespace kav::host
{

namespace
{

// The lock behind "interrupts masked": held for short sections only (a holder that blocks in the
// stand-in releases it), so waiting spins and yields instead of sleeping in the kernel. Not recursive
// itself: the calling thread's depth counts the nesting.
class IrqLock
{
public:
	void lock()
	{
		if (!_held.exchange(true, std::memory_order_acquire)) {
			return;
		}

		for (unsigned i = 1;; ++i) {
			while (_held.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
				__builtin_ia32_pause();
#endif

				if ((++i & 1023) == 0) {
					sched_yield();
				}
			}

			if (!_held.exchange(true, std::memory_order_acquire)) {
				return;
			}
		}
	}

	void unlock() { _held.store(false, std::memory_order_release); }

private:
	std::atomic<bool> _held{false};
};

IrqLock &irq_lock()
{
	static IrqLock *m = new IrqLock();
	return *m;
}

thread_local int t_irq_depth = 0;
thread_local bool t_in_interrupt = false;

struct Vector {
	kav_xcpt_t handler{nullptr};
	void *arg{nullptr};
	int priority{128};
	bool enabled{false};
	bool pending{false};
};

struct Controller {
	Vector vectors[KAV_NR_IRQS];
	kav_waiter *idle_waiter{nullptr};   // the interrupt thread while it waits
	bool thread_started{false};
};

Controller &ctl()
{
	static Controller *c = new Controller();
	return *c;
}

// The most urgent pending and enabled vector, or -1.
int next_pending_locked()
{
	Controller &c = ctl();
	int best = -1;

	for (int i = 0; i < KAV_NR_IRQS; ++i) {
		const Vector &v = c.vectors[i];

		if (v.pending && v.enabled && v.handler && (best < 0 || v.priority < c.vectors[best].priority)) {
			best = i;
		}
	}

	return best;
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

			while ((irq = next_pending_locked()) < 0) {
				kav_waiter w;
				c.idle_waiter = &w;
				block_locked(lk, &w, kNoDeadline);
				c.idle_waiter = nullptr;
			}

			c.vectors[irq].pending = false;
			handler = c.vectors[irq].handler;
			arg = c.vectors[irq].arg;
		}

		irq_lock().lock();
		t_irq_depth = 1;
		t_in_interrupt = true;
		handler(irq, nullptr, arg);
		t_in_interrupt = false;
		t_irq_depth = 0;
		irq_lock().unlock();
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
		create_service_thread("irq", 255, interrupt_thread, nullptr, false);
	}
}

} // namespace

int irq_depth()
{
	return t_irq_depth;
}

void irq_release_all(int depth)
{
	if (depth > 0) {
		irq_lock().unlock();
	}

	t_irq_depth = 0;
}

void irq_reacquire(int depth)
{
	if (depth > 0) {
		irq_lock().lock();
	}

	t_irq_depth = depth;
}

IrqYield::IrqYield() : _depth(t_irq_depth)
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
	c.vectors[irq].pending = true;

	if (c.idle_waiter && c.vectors[irq].enabled && c.vectors[irq].handler) {
		wake_locked(c.idle_waiter, 0);
	}
}

} // namespace kav::host

using namespace kav::host;

extern "C" {

irqstate_t kav_enter_critical_section(void)
{
	if (t_irq_depth == 0) {
		irq_lock().lock();
	}

	return irqstate_t(t_irq_depth++);
}

void kav_leave_critical_section(irqstate_t)
{
	if (t_irq_depth > 0 && --t_irq_depth == 0) {
		irq_lock().unlock();
	}
}

bool up_interrupt_context(void)
{
	return t_in_interrupt;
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
