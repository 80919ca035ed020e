// Task table: named tasks (fibers) with task id, priority and stack size; join, delete and per-task stdout.

#include <kav_os/task.h>
#include <kav_os/pthread.h>
#include <kav_os/sem.h>
#include <kav_os/fs.h>
#include <kav_os/task_stack.h>

#include <kav_host/lockstep.h>
#include <kav_host/processor.h>
#include <kav_host/vfs_hooks.h>
#include "tasks_internal.h"
#include "scheduler.h"
#include "sem_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <vector>

namespace kav::host
{

namespace
{

// Serves two kinds of start: with main set, task_entry calls it with an argument vector; otherwise
// it calls entry with arg.
struct StartInfo {
	ThreadCtx *ctx;
	void *(*entry)(void *);
	void *arg;
	// task form
	kav_main_t main;
	// Copies of the caller's strings, so the caller's array need not outlive the create call. The
	// pointers in argv lead into these strings, which must not be resized once argv is built.
	std::vector<std::string> args;
	std::vector<char *> argv;   // built by the thread; owned here so a deleted task leaks nothing
};

// Fibers that ended but are not reaped yet (nobody joined them): their stacks are given back as soon as
// they cannot be on them; the entry stays for a later join.
std::vector<ThreadCtx *> &ended_stacks()
{
	// Allocated once and never freed, so it can still be used by entries or threads that end late
	// in the process.
	static auto *v = new std::vector<ThreadCtx *>();
	return *v;
}

struct TaskEntry {
	std::unique_ptr<ThreadCtx> ctx;
	std::unique_ptr<StartInfo> start;
	kav_sem_t join_sem{};
	bool listed{true};

	// Runs before the members are destroyed, so ctx is still valid here. Without it the list would
	// keep a dangling pointer that reap_locked passes to fiber_release.
	~TaskEntry()
	{
		auto &v = ended_stacks();
		v.erase(std::remove(v.begin(), v.end(), ctx.get()), v.end());
	}
};

struct TaskTable {
	std::vector<std::unique_ptr<TaskEntry>> entries;   // in creation order, so by increasing pid
	// Numbers are handed out upwards and not reused, which keeps the entries sorted for the binary
	// search in find_locked.
	int next_pid{1};
};

TaskTable &table()
{
	static TaskTable *t = new TaskTable();
	return *t;
}

// The result holds only while the big lock is held; after a wait that gives the lock up, the entry
// must be looked up again.
TaskEntry *find_locked(int pid)
{
	auto &v = table().entries;
	auto it = std::lower_bound(v.begin(), v.end(), pid,
				   [](const std::unique_ptr<TaskEntry> &e, int p) { return e->ctx->pid < p; });
	// The search stops at the first pid not below the wanted one: with 1, 3 and 4 in the table, a
	// search for 2 lands on 3 and yields null.
	return it != v.end() && (*it)->ctx->pid == pid ? it->get() : nullptr;
}

TaskEntry *new_entry_locked(const char *name, int priority, int stack_size, bool is_pthread, bool listed)
{
	auto e = std::make_unique<TaskEntry>();
	e->ctx = std::make_unique<ThreadCtx>();
	ThreadCtx *c = e->ctx.get();
	c->pid = table().next_pid++;
	// A longer name is cut to fit and stays terminated; a null name becomes an empty one.
	snprintf(c->name, sizeof(c->name), "%s", name ? name : "");
	c->priority = priority;
	c->base_priority = priority;
	c->stack_size = stack_size;
	c->is_pthread = is_pthread;
	e->listed = listed;
	// The count stays 0: joiners use just the waiter list of this semaphore, and finish_current
	// empties it without a post.
	e->join_sem.count = 0;
	e->join_sem.initialized = 1;
	c->join_sem = &e->join_sem;
	TaskEntry *raw = e.get();
	table().entries.push_back(std::move(e));
	return raw;
}

// Entries that cannot be freed yet: the running task's own, and a fiber's removed by an outside host thread
// (the fiber may still be on its way off its stack). Freed by the processor's next removal or creation.
std::vector<std::unique_ptr<TaskEntry>> &graveyard()
{
	static auto *g = new std::vector<std::unique_ptr<TaskEntry>>();
	return *g;
}

// An entry may be freed where its task cannot be running on its stack.
bool may_free_locked(const TaskEntry &e)
{
	const ThreadCtx *c = e.ctx.get();
	// The running task still needs its own context. An attached host thread has no fiber stack, so
	// its entry can go from anywhere, while a fiber's must wait for code that runs on the
	// processor.
	return c != current_thread_if_any() && (!c->is_fiber || kav::host::on_processor());
}

// Frees parked entries whose task has left its stack, then gives back the stacks of ended fibers
// nobody has joined. For the latter the entry and its exit status stay in the table.
void reap_locked()
{
	auto &g = graveyard();
	g.erase(std::remove_if(g.begin(), g.end(), [](const std::unique_ptr<TaskEntry> &p) { return may_free_locked(*p); }),
		g.end());

	if (kav::host::on_processor()) {
		auto &v = ended_stacks();
		const ThreadCtx *me = current_thread_if_any();
		v.erase(std::remove_if(v.begin(), v.end(), [me](ThreadCtx *c) {
			// A task may get here while its own stack is on the list; that stack is in use and has
			// to stay.
			if (c == me) {
				return false;
			}

			fiber_release(c);
			return true;
		}), v.end());
	}
}

// The entry may be destroyed on return, so callers must copy what they need from it first.
void remove_locked(TaskEntry *entry)
{
	reap_locked();
	auto &v = table().entries;

	for (auto it = v.begin(); it != v.end(); ++it) {
		if (it->get() == entry) {
			// Moving the entry to the graveyard leaves an empty slot, which the erase below drops;
			// an entry that was not moved is destroyed by that same erase.
			if (!may_free_locked(*entry)) {
				graveyard().push_back(std::move(*it));
			}

			v.erase(it);
			return;
		}
	}
}

uint64_t cpu_time_us(const ThreadCtx *c)
{
	return cpu_ns_of_locked(c) / 1000u;
}

// Records the result, wakes the joiners and settles who frees the entry. On a fiber it does not
// return; on an attached host thread it does, and the caller must end the thread itself. Takes the
// big lock, so it must be called without it.
void finish_current(int status, void *value)
{
	ThreadCtx *me = current_thread_if_any();

	if (me == nullptr) {
		return;
	}

	kav::host::BigLockGuard lk(big_lock());
	me->exit_status = status;
	me->exit_value = value;
	// Set under the same lock hold that wakes the joiners, so each of them finds the task ended
	// and its result in place.
	me->ended = true;
	TaskEntry *e = find_locked(me->pid);

	// Wake every joiner.
	if (e) {
		kav_sem_t &js = e->join_sem;

		while (js.head) {
			kav_waiter *w = js.head;
			js.head = w->next;

			if (js.head == nullptr) {
				js.tail = nullptr;
			}

			// Tells wait_ended_locked that this waiter is already off the list and must not be
			// unlinked again.
			w->queued = false;
			wake_locked(w, 0);
		}
	}

	// Nobody will collect a detached task, so its entry leaves the table now. It belongs to the
	// running task and is therefore parked in the graveyard, which keeps me valid for the lines
	// below.
	if (e && me->detached) {
		remove_locked(e);

	} else if (e && me->is_fiber) {
		ended_stacks().push_back(me);
	}

	if (me->is_fiber) {
		// The guard lets go without unlocking: the fiber does not come back to run the guard's
		// destructor, and the next call expects the lock to be held.
		lk.release();
		end_current_fiber_locked();
	}

	host_thread_ended_locked(me);
	// With no current thread left, the destructor of t_host_thread_end does nothing and the thread
	// is not finished twice.
	set_current_thread(nullptr);
}

// Bounds of the calling thread's host stack; false when unknown.
bool own_stack_bounds(uintptr_t &lo, uintptr_t &hi)
{
	pthread_attr_t attr;

	if (pthread_getattr_np(pthread_self(), &attr) != 0) {
		return false;
	}

	void *addr = nullptr;
	size_t size = 0;
	const bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0;
	pthread_attr_destroy(&attr);
	lo = uintptr_t(addr);
	hi = lo + size;
	return ok;
}

// Bytes of a painted stack in use: from the top down to the lowest word that lost the pattern.
__attribute__((no_sanitize_address, no_sanitize_thread)) size_t stack_used(const ThreadCtx *c)
{
	// Rounds the low end up to a multiple of 8 so that whole words are read: 0x1003 becomes
	// 0x1008.
	const volatile uint64_t *w = reinterpret_cast<const volatile uint64_t *>((c->stack_lo + 7) & ~uintptr_t(7));

	// Stacks grow down, so the untouched part lies at the low end. If the lowest 60000 of 65536
	// bytes still hold the pattern, 5536 are in use. Space that a frame reserved below its lowest
	// write is not seen.
	while (uintptr_t(w) < c->stack_hi && *w == kStackPattern) {
		++w;
	}

	return c->stack_hi - uintptr_t(w);
}

void task_entry(ThreadCtx *ctx)
{
	StartInfo *info = static_cast<StartInfo *>(ctx->entry_arg);   // owned by the task table

	if (info->main) {
		std::vector<char *> &argv = info->argv;
		// The task's name takes the place of argv[0]. With two arguments the vector ends up with
		// four slots, the last one null, and main is told 3.
		argv.push_back(ctx->name);

		for (auto &a : info->args) {
			argv.push_back(a.data());
		}

		argv.push_back(nullptr);
		int status = info->main(int(argv.size() - 1), argv.data());
		finish_current(status, nullptr);

	} else {
		void *r = info->entry(info->arg);
		finish_current(0, r);
	}
}

// Creates a task and makes it ready; it may run before this returns (when it outranks the caller).
int create(const char *name, int priority, int stack_size, bool is_pthread, bool listed, StartInfo *info)
{
	current_thread();   // the scheduler exists from here on
	kav::host::BigLockGuard lk(big_lock());
	reap_locked();
	TaskEntry *e = new_entry_locked(name, priority, stack_size, is_pthread, listed);
	ThreadCtx *parent = current_thread_if_any();
	ThreadCtx *c = e->ctx.get();
	// A new task inherits its creator's output; -1 sends its text to the host's stdout.
	c->stdout_fd = parent ? parent->stdout_fd : -1;
	info->ctx = c;
	// From here the entry owns info, so the failure path below frees it along with the entry.
	e->start.reset(info);
	c->entry = task_entry;
	c->entry_arg = info;
	// Copied before the start: the new task may run and end inside that call, and its entry may be
	// gone by the time it returns.
	const int pid = c->pid;
	const int r = fiber_start_locked(c);

	if (r != 0) {
		remove_locked(e);
		return r;
	}

	return pid;
}

} // namespace

// Ends the attachment of a host thread when the thread ends.
struct HostThreadEnd {
	~HostThreadEnd()
	{
		ThreadCtx *me = current_thread_if_any();

		// Fibers finish through task_entry, and a thread that has already ended must not be
		// finished again.
		if (me && !me->is_fiber && !me->ended) {
			finish_current(0, nullptr);
		}
	}
};

// A thread-local object is set up when its thread first uses it; attach_foreign_thread names it
// for that purpose, so that its destructor runs when the thread ends.
thread_local HostThreadEnd t_host_thread_end;

ThreadCtx *attach_foreign_thread()
{
	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = new_entry_locked("main", KAV_SCHED_PRIORITY_DEFAULT, 0, false, true);
	own_stack_bounds(e->ctx->stack_lo, e->ctx->stack_hi);   // known, but not painted
	set_current_thread(e->ctx.get());

	// The first thread to arrive becomes the scheduler's own. Later ones are marked detached, so
	// their entries go away when they end, without a join.
	if (!sched_started_locked()) {
		sched_adopt_locked(e->ctx.get());

	} else {
		e->ctx->detached = true;
		host_thread_attached_locked();
		(void)&t_host_thread_end;
	}

	return e->ctx.get();
}

void exit_if_deleted(kav::host::BigLockGuard &lk)
{
	ThreadCtx *me = current_thread_if_any();

	if (me && me->delete_requested) {
		// Unlocked first because finish_current takes the big lock itself.
		lk.unlock();
		finish_current(-ECANCELED, nullptr);
		// Reached by attached host threads only; a fiber has already ended in the call above.
		pthread_exit(nullptr);
	}
}

int create_service_thread(const char *name, int priority, void *(*entry)(void *), void *arg, bool listed)
{
	StartInfo *info = new StartInfo{nullptr, entry, arg, nullptr, {}, {}};
	return create(name, priority, 8192, true, listed, info);
}

} // namespace kav::host

using namespace kav::host;

extern "C" {

int kav_task_create(const char *name, int priority, int stack_size, kav_main_t entry, char *const argv[])
{
	if (entry == nullptr) {
		return -EINVAL;
	}

	StartInfo *info = new (std::nothrow) StartInfo{nullptr, nullptr, nullptr, entry, {}, {}};

	if (info == nullptr) {
		return -ENOMEM;
	}

	for (int i = 0; argv && argv[i]; ++i) {
		info->args.emplace_back(argv[i]);
	}

	return create(name, priority, stack_size, false, true, info);
}

int kav_task_delete(int pid)
{
	ThreadCtx *me = current_thread_if_any();

	if (me && me->pid == pid) {
		kav_task_exit(-ECANCELED);
	}

	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = find_locked(pid);

	if (e == nullptr || e->ctx->ended) {
		return -ESRCH;
	}

	// A task that is not waiting keeps running until its next wait notices the request. The delete
	// does not wait for the end; a join does.
	e->ctx->delete_requested = true;

	// A blocked task is woken with -ECANCELED, which leads it to check the request and end.
	if (e->ctx->blocked && e->ctx->current_waiter) {
		wake_locked(e->ctx->current_waiter, -ECANCELED);
	}

	return 0;
}

namespace
{

// Waits until the task has ended; 0 with its entry in out, or -errno.
int wait_ended_locked(kav::host::BigLockGuard &lk, int pid, TaskEntry **out)
{
	kav_waiter w;
	TaskEntry *e = find_locked(pid);

	if (e == nullptr) {
		return -ESRCH;
	}

	if (!e->ctx->ended) {
		ThreadCtx *me = current_thread();

		if (me == e->ctx.get()) {
			return -EDEADLK;
		}

		kav_sem_t &js = e->join_sem;
		// Joiners queue in order of arrival, not by priority, since the end of the task wakes them
		// all in one go.
		w.priority = me->priority;
		w.queued = true;
		w.prev = js.tail;

		if (js.tail) {
			js.tail->next = &w;

		} else {
			js.head = &w;
		}

		js.tail = &w;
		int r = block_locked(lk, &w, kNoDeadline);

		// Still queued when something other than the task's end broke the wait. The waiter lives
		// in this frame, so it must be unlinked before the function returns.
		if (w.queued) {
			sem_unlink_locked(&js, &w);
		}

		if (r != 0) {
			exit_if_deleted(lk);
			return r;
		}

		// The lock was given up during the wait, so another joiner may have removed the entry
		// meanwhile. With two joiners on one task, the first to run gets the status and the other
		// -ESRCH.
		e = find_locked(pid);
	}

	if (e == nullptr) {
		return -ESRCH;
	}

	*out = e;
	return 0;
}

} // namespace

// A joined task is reaped: its entry and stack are freed, and a second join finds no task.
int kav_task_join(int pid)
{
	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = nullptr;
	const int r = wait_ended_locked(lk, pid, &e);

	if (r < 0) {
		return r;
	}

	// Read before the removal, which can free the context. A deleted task has -ECANCELED stored
	// here, so join returns that without an error of its own.
	const int status = e->ctx->exit_status;
	remove_locked(e);
	return status;
}

int kav_getpid(void)
{
	return current_thread()->pid;
}

void kav_task_exit(int status)
{
	finish_current(status, nullptr);   // does not return on a fiber
	pthread_exit(nullptr);
}

int kav_task_get_stdout(void)
{
	ThreadCtx *me = current_thread_if_any();
	return me ? me->stdout_fd : -1;
}

int kav_task_set_stdout(int fd)
{
	current_thread()->stdout_fd = fd;
	return 0;
}

static void fill_sched_info(const ThreadCtx *c, kav_task_info_t *out)
{
	memset(out, 0, sizeof(*out));
	out->pid = c->pid;
	out->priority = c->priority;
	out->base_priority = c->base_priority;
	// The order matters: an ended task is reported as ended whatever its other flags say, and
	// running is what remains when none is set.
	out->state = c->ended ? KAV_TASK_ENDED : c->blocked ? KAV_TASK_WAITING : c->ready ? KAV_TASK_READY : KAV_TASK_RUNNING;
	out->cpu_time_us = cpu_time_us(c);
	out->is_pthread = c->is_pthread;
}

static void fill_info(const TaskEntry &e, kav_task_info_t *out)
{
	const ThreadCtx *c = e.ctx.get();
	fill_sched_info(c, out);
	memcpy(out->name, c->name, strnlen(c->name, sizeof(out->name) - 1));   // the rest stays 0
	out->stack_size = c->stack_size;
	out->open_files = open_files_of(c->pid);
}

int kav_task_list(kav_task_info_t *out, int max)
{
	kav::host::BigLockGuard lk(big_lock());
	int n = 0;

	for (auto &e : table().entries) {
		if (n >= max) {
			break;
		}

		// An ended task that nobody has joined stays in the table but is left out here, while
		// kav_task_info still finds it.
		if (!e->listed || e->ctx->ended) {
			continue;
		}

		fill_info(*e, &out[n++]);
	}

	return n;
}

int kav_task_info(int pid, kav_task_info_t *out)
{
	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = find_locked(pid);

	// A null out gives the same error as an unknown pid.
	if (e == nullptr || out == nullptr) {
		return -ESRCH;
	}

	fill_info(*e, out);
	return 0;
}

int kav_task_sched_info(int pid, kav_task_info_t *out)
{
	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = find_locked(pid);

	if (e == nullptr || out == nullptr) {
		return -ESRCH;
	}

	fill_sched_info(e->ctx.get(), out);
	return 0;
}

int kav_task_set_priority(int pid, int priority)
{
	if (priority < 0 || priority > 255) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = find_locked(pid);

	if (e == nullptr || e->ctx->ended) {
		return -ESRCH;
	}

	kav::host::set_priority_locked(e->ctx.get(), priority);
	return 0;
}

int kav_task_stack_usage(int pid, size_t *size, size_t *used)
{
	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = find_locked(pid);

	if (e == nullptr || e->ctx->ended) {
		return -ESRCH;
	}

	const ThreadCtx *c = e->ctx.get();

	// Without the pattern there is nothing to measure, as for an attached host thread, whose stack
	// bounds are known but not painted.
	if (!c->stack_painted) {
		return -ENOSYS;
	}

	// The host stack is the configured size times a factor: its use is reported in the same proportion.
	const size_t host = c->stack_hi - c->stack_lo;
	const size_t configured = c->stack_size > 0 ? size_t(c->stack_size) : host;

	if (size) { *size = configured; }

	// For 8192 configured bytes on a host stack of 65536, a use of 49152 is reported as 49152 *
	// 8192 / 65536 = 6144. The 128-bit product cannot overflow, and the division rounds down.
	if (used) { *used = size_t((unsigned __int128)stack_used(c) * configured / host); }

	return 0;
}

const char *kav_task_name(int pid)
{
	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = find_locked(pid);
	// The pointer leads into the task's entry, so it is valid only until the task is reaped, and a
	// rename changes the text behind it.
	return e ? e->ctx->name : nullptr;
}

// pthreads

int kav_sched_get_priority_max(int) { return KAV_SCHED_PRIORITY_MAX; }
int kav_sched_get_priority_min(int) { return KAV_SCHED_PRIORITY_MIN; }

int kav_pthread_attr_init(kav_pthread_attr_t *attr)
{
	// The pthread functions return positive error numbers, unlike the negative ones of the task
	// functions.
	if (!attr) { return EINVAL; }

	attr->stacksize = 2048;
	attr->policy = KAV_SCHED_FIFO;
	attr->priority = KAV_SCHED_PRIORITY_DEFAULT;
	return 0;
}

int kav_pthread_attr_destroy(kav_pthread_attr_t *attr) { return attr ? 0 : EINVAL; }

int kav_pthread_attr_setstacksize(kav_pthread_attr_t *attr, size_t stacksize)
{
	if (!attr || stacksize == 0) { return EINVAL; }

	attr->stacksize = stacksize;
	return 0;
}

int kav_pthread_attr_getstacksize(const kav_pthread_attr_t *attr, size_t *stacksize)
{
	if (!attr || !stacksize) { return EINVAL; }

	*stacksize = attr->stacksize;
	return 0;
}

int kav_pthread_attr_setschedpolicy(kav_pthread_attr_t *attr, int policy)
{
	if (!attr || policy < KAV_SCHED_OTHER || policy > KAV_SCHED_RR) { return EINVAL; }

	attr->policy = policy;
	return 0;
}

int kav_pthread_attr_getschedparam(const kav_pthread_attr_t *attr, struct kav_sched_param *param)
{
	if (!attr || !param) { return EINVAL; }

	param->sched_priority = attr->priority;
	return 0;
}

int kav_pthread_attr_setschedparam(kav_pthread_attr_t *attr, const struct kav_sched_param *param)
{
	if (!attr || !param || param->sched_priority < KAV_SCHED_PRIORITY_MIN
	    || param->sched_priority > KAV_SCHED_PRIORITY_MAX) { return EINVAL; }

	attr->priority = param->sched_priority;
	return 0;
}

int kav_pthread_create(kav_pthread_t *thread, const kav_pthread_attr_t *attr, void *(*entry)(void *), void *arg)
{
	if (entry == nullptr) { return EINVAL; }

	kav_pthread_attr_t a;
	kav_pthread_attr_init(&a);

	// Given attributes replace the defaults as a whole, so they must have been initialised by the
	// caller.
	if (attr) { a = *attr; }

	StartInfo *info = new (std::nothrow) StartInfo{nullptr, entry, arg, nullptr, {}, {}};

	if (info == nullptr) { return ENOMEM; }

	ThreadCtx *parent = current_thread_if_any();
	// The thread takes its creator's name until kav_pthread_setname changes it.
	int pid = create(parent ? parent->name : "pthread", a.priority, int(a.stacksize), true, true, info);

	if (pid < 0) { return -pid; }

	// Written after the start, so a thread that outranks its creator may already run before the
	// handle is stored; it can use kav_pthread_self instead.
	if (thread) { *thread = pid; }

	return 0;
}

int kav_pthread_join(kav_pthread_t thread, void **result)
{
	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = nullptr;
	const int r = wait_ended_locked(lk, thread, &e);

	if (r < 0) { return -r; }

	if (result) { *result = e->ctx->exit_value; }

	remove_locked(e);
	return 0;
}

int kav_pthread_detach(kav_pthread_t thread)
{
	kav::host::BigLockGuard lk(big_lock());
	TaskEntry *e = find_locked(thread);

	if (e == nullptr) { return ESRCH; }

	// An ended thread is removed at once, as no join will come; a live one is marked, and
	// finish_current removes it later.
	if (e->ctx->ended) {
		remove_locked(e);

	} else {
		e->ctx->detached = true;
	}

	return 0;
}

kav_pthread_t kav_pthread_self(void) { return current_thread()->pid; }

void kav_pthread_exit(void *result)
{
	finish_current(0, result);
	pthread_exit(nullptr);
}

int kav_pthread_setname(const char *name)
{
	if (!name) { return EINVAL; }

	ThreadCtx *me = current_thread();
	kav::host::BigLockGuard lk(big_lock());
	snprintf(me->name, sizeof(me->name), "%s", name);
	return 0;
}

} // extern "C"

namespace
{
// Guarded by the big lock.
int stdout_write_errors[KAV_NFILE_DESCRIPTORS] {};
} // namespace

extern "C" int kav_stdout_write_error_take(int fd)
{
	if (fd < 0 || fd >= KAV_NFILE_DESCRIPTORS) {
		return 0;
	}

	kav::host::BigLockGuard lk(big_lock());
	const int error = stdout_write_errors[fd];
	// Read and cleared under one lock hold, so each recorded error is handed out once.
	stdout_write_errors[fd] = 0;
	return error;
}

extern "C" int kav_task_stdout_write(const char *buf, size_t len)
{
	const int fd = kav_task_get_stdout();

	if (fd >= 0) {
		const kav_ssize_t n = kav_write(fd, buf, len);

		// A short write counts as a failure: 4 of 10 bytes records -EIO, yet the caller still gets
		// 4.
		if ((n < 0 || size_t(n) < len) && fd < KAV_NFILE_DESCRIPTORS) {
			kav::host::BigLockGuard lk(big_lock());

			// The first error is kept until kav_stdout_write_error_take collects it; later ones do
			// not replace it.
			if (stdout_write_errors[fd] == 0) {
				stdout_write_errors[fd] = n < 0 ? int(n) : -EIO;
			}
		}

		return int(n);
	}

	const size_t n = fwrite(buf, 1, len, stdout);
	fflush(stdout);
	return int(n);
}
