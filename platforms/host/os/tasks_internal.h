#pragma once
// Internal interface of the task table.

#include <mutex>

#include "thread_ctx.h"

#include <kav_host/lockstep.h>

namespace kav::host
{

// Attaches a thread that the stand-in did not create (the test's or program's main thread). The first
// one becomes the scheduler's host thread; later ones stay host threads of their own.
ThreadCtx *attach_foreign_thread();
void set_current_thread(ThreadCtx *ctx);

// Called by blocking primitives after they have unlinked their waiter: ends the calling
// task if kav_task_delete() was asked for it.
void exit_if_deleted(kav::host::BigLockGuard &lk);

// Interrupt-lock depth held by the calling task (see irq.cpp).
int irq_depth();
void irq_release_all(int depth);
void irq_reacquire(int depth);
// The interrupt lock alone, for a switch away from a task that masks interrupts and back.
void irq_unlock_for_switch();
void irq_lock_for_switch();

// Creates a hidden task of the stand-in itself (interrupt handling, kernel work queues).
int create_service_thread(const char *name, int priority, void *(*entry)(void *), void *arg, bool listed);

// Accounting of attached host threads (not fibers).
void host_thread_attached_locked();
void host_thread_ended_locked(ThreadCtx *ctx);

// Descriptors the task opened that are still open.
int open_files_of(int pid);

// The scheduler's idle fiber: runs the ready fibers; false when none is ready.
bool run_ready_locked();

} // namespace kav::host
