#pragma once
// Internal interface of the task table.

#include <mutex>

#include "thread_ctx.h"

namespace kav::host
{

// Attaches a thread that the stand-in did not create (the test's or program's main thread).
ThreadCtx *attach_foreign_thread();
void set_current_thread(ThreadCtx *ctx);

// Called by blocking primitives after they have unlinked their waiter: ends the calling
// thread if kav_task_delete() was asked for it.
void exit_if_deleted(kav::host::BigLockGuard &lk);

// Interrupt-lock depth held by the calling thread (see irq.cpp).
int irq_depth();
void irq_release_all(int depth);
void irq_reacquire(int depth);

// Creates a hidden image thread of the stand-in itself (interrupt thread, kernel work queues).
int create_service_thread(const char *name, int priority, void *(*entry)(void *), void *arg, bool listed);

} // namespace kav::host
