// The fiber scheduler: tasks are fibers on one host thread, switched only inside stand-in calls.

#include "scheduler.h"

#include "immortal.h"

#include <kav_host/lockstep.h>
#include <kav_host/processor.h>
#include "tasks_internal.h"

#include <boost/context/detail/fcontext.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KAV_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAV_FIBER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KAV_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAV_FIBER_TSAN 1
#endif
#endif

#ifdef KAV_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef KAV_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace bctx = boost::context::detail;

__thread bool kav_t_sched_thread = false;

extern "C" bool kav_on_processor(void)
{
	return kav_t_sched_thread;
}

namespace kav::host
{

std::atomic<bool> g_unmask_check{true};   // a host thread readied a fiber, or a preemption waited for the unmask

namespace
{

constexpr int kLevels = kInterruptPriority + 1;
constexpr int kWords = (kLevels + 63) / 64;
static_assert(kWords <= 64, "one summary word");
constexpr size_t kIdleStack = 1024 * 1024;
constexpr size_t kAltStack = 256 * 1024;

struct Sched {
	bool started{false};
	pthread_t thread{};
	ThreadCtx *current{nullptr};
	ThreadCtx *idle{nullptr};
	ThreadCtx *head[kLevels] {};
	ThreadCtx *tail[kLevels] {};
	uint64_t bits[kWords] {};
	uint64_t words{0};   // bit w: bits[w] is not empty (the highest ready level is found in two steps)
	int top{-1};         // the highest ready level, -1: none
	int current_level{0};   // the running fiber's level: a ready fiber above it may preempt
	std::condition_variable_any cv;
	bool idle_waiting{false};
	std::atomic<ThreadCtx *> running{nullptr};
	std::atomic<uint64_t> switches{0};
	std::atomic<unsigned> watchdog_s{10};
	std::atomic<unsigned> watchdog_reports{0};
};

KAV_EARLY Immortal<Sched> g_sched;   // fibers may outlive static destruction

inline Sched &sched()
{
	return g_sched.value;
}


int level_of(const ThreadCtx *t)
{
	return t->priority < 0 ? 0 : (t->priority >= kLevels ? kLevels - 1 : t->priority);
}

// The highest ready level by the bits, or -1 (kept in s.top).
int top_level(const Sched &s)
{
	if (s.words == 0) {
		return -1;
	}

	const int w = 63 - __builtin_clzll(s.words);
	return w * 64 + 63 - __builtin_clzll(s.bits[w]);
}

void push_locked(ThreadCtx *t, bool front)
{
	Sched &s = sched();
	const int l = level_of(t);
	t->ready = true;

	if (front) {
		t->ready_prev = nullptr;
		t->ready_next = s.head[l];

		if (s.head[l]) { s.head[l]->ready_prev = t; } else { s.tail[l] = t; }

		s.head[l] = t;

	} else {
		t->ready_next = nullptr;
		t->ready_prev = s.tail[l];

		if (s.tail[l]) { s.tail[l]->ready_next = t; } else { s.head[l] = t; }

		s.tail[l] = t;
	}

	s.bits[l / 64] |= 1ull << (l % 64);
	s.words |= 1ull << (l / 64);

	if (l > s.top) {
		s.top = l;
	}

	// On the scheduler's thread the waker's release of the big lock is the preemption point (or, while
	// it masks interrupts, preempt_point_locked raises the flag); a host thread's wake is noticed there.
	if (!kav_t_sched_thread) {
		g_unmask_check.store(true, std::memory_order_relaxed);
	}
}

// The last ready fiber of level l left it.
void level_emptied_locked(Sched &s, int l)
{
	s.bits[l / 64] &= ~(1ull << (l % 64));

	if (s.bits[l / 64] == 0) {
		s.words &= ~(1ull << (l / 64));
	}

	if (l == s.top) {
		s.top = top_level(s);
	}
}

void unlink_ready_locked(ThreadCtx *t)
{
	Sched &s = sched();
	const int l = level_of(t);

	if (t->ready_prev) { t->ready_prev->ready_next = t->ready_next; } else { s.head[l] = t->ready_next; }

	if (t->ready_next) { t->ready_next->ready_prev = t->ready_prev; } else { s.tail[l] = t->ready_prev; }

	t->ready_next = t->ready_prev = nullptr;
	t->ready = false;

	if (s.head[l] == nullptr) {
		level_emptied_locked(s, l);
	}
}

ThreadCtx *pop_ready_locked()
{
	Sched &s = sched();
	const int l = s.top;

	if (l < 0) {
		return nullptr;
	}

	// the head of its level: unlink_ready_locked without working out the level again
	ThreadCtx *t = s.head[l];
	ThreadCtx *n = t->ready_next;
	s.head[l] = n;
	t->ready_next = nullptr;
	t->ready = false;

	if (n) {
		n->ready_prev = nullptr;

	} else {
		s.tail[l] = nullptr;
		level_emptied_locked(s, l);
	}

	return t;
}

void resumed(bctx::transfer_t tr)
{
#ifdef KAV_FIBER_ASAN
	__sanitizer_finish_switch_fiber(sched().current->asan_fake_stack, nullptr, nullptr);
#endif
	static_cast<ThreadCtx *>(tr.data)->fctx = tr.fctx;
}

// Switches from the running fiber to next with the big lock held; the lock (and the interrupt lock
// of a task that masks them) is released while the fiber is away and taken again when it returns.
void switch_to_locked(ThreadCtx *next, bool ending)
{
	Sched &s = sched();
	ThreadCtx *from = s.current;

	if (next == from) {
		return;
	}

	const uint64_t t = cpu_clock_ns_locked();
	from->cpu_ns += t - from->slice_start_ns;
	next->slice_start_ns = t;
	s.current = next;
	s.current_level = level_of(next);
	set_current_thread(next);
	s.running.store(next, std::memory_order_relaxed);
	s.switches.store(s.switches.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);   // one writer
	const int depth = ending ? 0 : from->irq_depth;
	big_lock().unlock_raw();

	if (depth > 0) {
		irq_unlock_for_switch();
	}

#ifdef KAV_FIBER_ASAN
	__sanitizer_start_switch_fiber(ending ? nullptr : &from->asan_fake_stack, reinterpret_cast<void *>(next->stack_lo),
				       next->stack_hi - next->stack_lo);
#endif
#ifdef KAV_FIBER_TSAN
	__tsan_switch_to_fiber(next->tsan_fiber, 0);
#endif
	bctx::transfer_t tr = bctx::jump_fcontext(next->fctx, from);
	resumed(tr);

	if (depth > 0) {
		irq_lock_for_switch();
	}

	big_lock().lock_raw();
}

void fiber_entry(bctx::transfer_t tr)
{
	resumed(tr);
	ThreadCtx *me = sched().current;
	me->entry(me);
	big_lock().lock_raw();
	me->ended = true;
	end_current_fiber_locked();
}

void idle_entry(ThreadCtx *)
{
	big_lock().lock_raw();
	idle_main_locked();
}

#if defined(KAV_FIBER_ASAN) || defined(KAV_FIBER_TSAN)
constexpr size_t kHostFactor = 32;     // the sanitizers' frames are larger
constexpr size_t kMinHostStack = 256 * 1024;
#else
constexpr size_t kHostFactor = 16;
constexpr size_t kMinHostStack = 32 * 1024;
#endif

size_t page_size()
{
	static const size_t p = size_t(sysconf(_SC_PAGESIZE));
	return p;
}

int map_stack(ThreadCtx *ctx, size_t usable)
{
	const size_t page = page_size();
	usable = (usable + page - 1) & ~(page - 1);
	const size_t total = usable + page;
	void *base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);

	if (base == MAP_FAILED) {
		return -ENOMEM;
	}

	// The lowest page catches an overflow: stacks grow down.
	if (mprotect(base, page, PROT_NONE) != 0) {
		munmap(base, total);
		return -ENOMEM;
	}

#ifdef KAV_FIBER_ASAN
	// The memory may have been the stack of a fiber that ended inside its frames.
	__asan_unpoison_memory_region(base, total);
#endif
	ctx->map_base = base;
	ctx->map_size = total;
	ctx->stack_lo = uintptr_t(base) + page;
	ctx->stack_hi = ctx->stack_lo + usable;
	return 0;
}

__attribute__((no_sanitize_address)) void paint(ThreadCtx *ctx)
{
	for (uint64_t *w = reinterpret_cast<uint64_t *>(ctx->stack_lo); uintptr_t(w) < ctx->stack_hi; ++w) {
		*w = kStackPattern;
	}

	ctx->stack_painted = true;
}

int make_fiber(ThreadCtx *ctx, size_t usable, void (*fn)(bctx::transfer_t))
{
	int r = map_stack(ctx, usable);

	if (r != 0) {
		return r;
	}

	paint(ctx);
	ctx->fctx = bctx::make_fcontext(reinterpret_cast<void *>(ctx->stack_hi), ctx->stack_hi - ctx->stack_lo, fn);
	ctx->is_fiber = true;
#ifdef KAV_FIBER_TSAN
	ctx->tsan_fiber = __tsan_create_fiber(0);
	ctx->tsan_owned = true;
#endif
	return 0;
}

// Reports a host thread that runs one task for a long wall time without a hand-over: a task that
// blocks in a host call the stand-in does not know, or one that never waits.
void watchdog_main()
{
	Sched &s = sched();
	uint64_t last = s.switches.load();
	auto since = std::chrono::steady_clock::now();
	bool reported = false;

	for (;;) {
		std::this_thread::sleep_for(std::chrono::milliseconds(250));
		const uint64_t now_switches = s.switches.load(std::memory_order_relaxed);
		const auto t = std::chrono::steady_clock::now();

		if (now_switches != last) {
			last = now_switches;
			since = t;
			reported = false;
			continue;
		}

		ThreadCtx *r = s.running.load(std::memory_order_relaxed);
		const auto limit = std::chrono::seconds(s.watchdog_s.load(std::memory_order_relaxed));

		// the idle fiber lives for ever (set before this thread starts); any other entry is only read
		// under the lock, as its task may have ended and the entry been freed meanwhile
		if (reported || r == nullptr || r == s.idle || t - since < limit) {
			continue;
		}

		char name[KAV_TASK_NAME_MAX] = "?";
		int pid = -1;

		if (big_lock().try_lock_raw()) {
			if (s.switches.load(std::memory_order_relaxed) == last && s.running.load() == r) {
				memcpy(name, r->name, sizeof(name));
				name[sizeof(name) - 1] = '\0';
				pid = r->pid;
			}

			big_lock().unlock_raw();
		}

		fprintf(stderr, "host: task %s (pid %d) has run for %u s without handing over\n", name, pid,
			unsigned(std::chrono::duration_cast<std::chrono::seconds>(t - since).count()));
		reported = true;
		s.watchdog_reports.fetch_add(1);
	}
}

// The fault handler's stack on the scheduler's thread: a task that overflowed cannot run it on its own.
alignas(16) char g_alt_stack[kAltStack];

void install_alt_stack()
{
	stack_t ss{};
	ss.ss_sp = g_alt_stack;
	ss.ss_size = sizeof(g_alt_stack);
	ss.ss_flags = 0;
	sigaltstack(&ss, nullptr);
}

} // namespace

ThreadCtx::~ThreadCtx()
{
	fiber_release(this);
}

void BigLock::unlock()
{
	if (kav_t_sched_thread && sched().top > sched().current_level) {   // only a ready fiber above can preempt
		preempt_point_locked();
	}

	_l.unlock();
}

bool sched_started_locked()
{
	return sched().started;
}


void sched_adopt_locked(ThreadCtx *ctx)
{
	Sched &s = sched();

	if (s.started) {
		return;
	}

	s.started = true;
	s.thread = pthread_self();
	kav_t_sched_thread = true;
	ctx->is_fiber = true;
	cpu_clock_start();
	ctx->slice_start_ns = cpu_clock_ns_locked();
#ifdef KAV_FIBER_TSAN
	ctx->tsan_fiber = __tsan_get_current_fiber();
#endif
	s.current = ctx;
	s.current_level = level_of(ctx);
	s.running.store(ctx);

	ThreadCtx *idle = new ThreadCtx();
	idle->pid = 0;
	snprintf(idle->name, sizeof(idle->name), "Idle Task");
	idle->priority = 0;
	idle->is_idle = true;
	idle->entry = idle_entry;

	if (make_fiber(idle, kIdleStack, fiber_entry) != 0) {
		fprintf(stderr, "host: no memory for the idle fiber\n");
		abort();
	}

	s.idle = idle;
	install_alt_stack();
	std::thread(watchdog_main).detach();
}

int fiber_start_locked(ThreadCtx *ctx)
{
	const size_t want = size_t(ctx->stack_size > 0 ? ctx->stack_size : 0) * kHostFactor;
	int r = make_fiber(ctx, want < kMinHostStack ? kMinHostStack : want, fiber_entry);

	if (r != 0) {
		return r;
	}

	make_ready_locked(ctx);
	return 0;
}

void fiber_release(ThreadCtx *ctx)
{
#ifdef KAV_FIBER_TSAN
	if (ctx->tsan_owned && ctx->tsan_fiber) {
		__tsan_destroy_fiber(ctx->tsan_fiber);
		ctx->tsan_fiber = nullptr;
	}
#endif

	if (ctx->map_base) {
#ifdef KAV_FIBER_ASAN
		__asan_unpoison_memory_region(ctx->map_base, ctx->map_size);
#endif
		munmap(ctx->map_base, ctx->map_size);
		ctx->map_base = nullptr;
	}
}

void make_ready_locked(ThreadCtx *t)
{
	if (t->ready || t->ended) {
		return;
	}

	push_locked(t, false);
	sched_kick_locked();
}

void set_priority_locked(ThreadCtx *t, int priority)
{
	if (t->ready) {
		unlink_ready_locked(t);
		t->priority = priority;
		push_locked(t, false);

	} else {
		t->priority = priority;
	}

	if (t == sched().current) {
		sched().current_level = level_of(t);
	}

	preempt_point_locked();
}

void schedule_locked()
{
	ThreadCtx *next = pop_ready_locked();
	switch_to_locked(next ? next : sched().idle, false);
}

bool run_ready_locked()
{
	ThreadCtx *next = pop_ready_locked();

	if (next == nullptr) {
		return false;
	}

	switch_to_locked(next, false);
	return true;
}

void end_current_fiber_locked()
{
	ThreadCtx *me = sched().current;

	if (me->irq_depth > 0) {
		irq_unlock_for_switch();
		me->irq_depth = 0;
	}

	me->ended = true;
	ThreadCtx *next = pop_ready_locked();
	switch_to_locked(next ? next : sched().idle, true);
	abort();   // never resumed
}

void preempt_point_locked()
{
	Sched &s = sched();
	ThreadCtx *me = s.current;

	if (me == nullptr || me->is_idle || me->blocked || me->ended || me->in_interrupt) {
		return;
	}

	if (s.top <= s.current_level) {
		return;
	}

	if (me->irq_depth > 0) {
		g_unmask_check.store(true, std::memory_order_relaxed);   // runs at the unmask
		return;
	}

	push_locked(me, true);   // a preempted task stays first among its equals
	switch_to_locked(pop_ready_locked(), false);
}


bool fibers_idle_locked()
{
	const Sched &s = sched();
	return !s.started || (s.current == s.idle && s.top < 0);
}

bool idle_running_locked()
{
	const Sched &s = sched();
	return s.current == s.idle;
}

void set_running_locked(ThreadCtx *t)
{
	sched().running.store(t, std::memory_order_relaxed);
}

void sched_kick_locked()
{
	Sched &s = sched();

	if (s.idle_waiting) {
		s.cv.notify_one();
	}
}

void idle_wait_locked(uint64_t until_mono_ns)
{
	Sched &s = sched();
	s.idle_waiting = true;

	if (until_mono_ns == 0) {
		s.cv.wait(big_lock());

	} else {
		const uint64_t n = mono_ns();

		if (until_mono_ns > n) {
			s.cv.wait_for(big_lock(), std::chrono::nanoseconds(until_mono_ns - n));
		}
	}

	s.idle_waiting = false;
}

uint64_t cpu_ns_of_locked(const ThreadCtx *ctx)
{
	const Sched &s = sched();

	if (ctx == s.current) {
		// another thread's reading of the counter may be a little behind the switch's
		const uint64_t t = kav_t_sched_thread ? cpu_clock_ns() : cpu_clock_peek_locked();
		return ctx->cpu_ns + (t > ctx->slice_start_ns ? t - ctx->slice_start_ns : 0);
	}

	return ctx->cpu_ns;
}

uint64_t current_cpu_ns()
{
	if (!kav_t_sched_thread) {
		timespec ts{};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
		return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
	}

	const ThreadCtx *me = sched().current;
	return me->cpu_ns + (cpu_clock_ns() - me->slice_start_ns);
}

uint64_t switch_count()
{
	return sched().switches.load(std::memory_order_relaxed);
}

unsigned watchdog_reports()
{
	return sched().watchdog_reports.load();
}

void set_watchdog_seconds(unsigned seconds)
{
	sched().watchdog_s.store(seconds == 0 ? 1 : seconds);
}

} // namespace kav::host
