// Semaphores, mutexes, condition variables, tasks and bad arguments.

#include <gtest/gtest.h>

#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// Each blocked thread takes the count down by one, from 0 to -2, and the two posts bring it back
// to 0.
TEST(Semaphore, CountGoesNegativeWithWaiters)
{
	kav_sem_t sem;
	ASSERT_EQ(kav_sem_init(&sem, 0, 0), 0);

	auto waiter = [](void *p) -> void * {
		kav_sem_wait(static_cast<kav_sem_t *>(p));
		return nullptr;
	};

	kav_pthread_t t1, t2;
	ASSERT_EQ(kav_pthread_create(&t1, nullptr, waiter, &sem), 0);
	ASSERT_EQ(kav_pthread_create(&t2, nullptr, waiter, &sem), 0);
	kav_usleep(100);   // both block
	int v = 0;
	kav_sem_getvalue(&sem, &v);
	EXPECT_EQ(v, -2);
	kav_sem_post(&sem);
	kav_sem_post(&sem);
	kav_pthread_join(t1, nullptr);
	kav_pthread_join(t2, nullptr);
	kav_sem_getvalue(&sem, &v);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(kav_sem_destroy(&sem), 0);
}

TEST(Semaphore, HigherPriorityWaiterWakesFirst)
{
	// The lambda captures nothing so that it converts to a plain function pointer, hence the
	// static objects; they outlive a run of the test, so the vector is cleared first.
	static kav_sem_t sem;
	static std::vector<int> order;
	order.clear();
	kav_sem_init(&sem, 0, 0);

	auto waiter = [](int, char *argv[]) -> int {
		kav_sem_wait(&sem);
		order.push_back(atoi(argv[1]));
		return 0;
	};

	char a50[] = "50", a200[] = "200", a100[] = "100";
	char *v50[] = {a50, nullptr}, *v200[] = {a200, nullptr}, *v100[] = {a100, nullptr};
	// Created in the order 50, 200, 100, so a queue in plain arrival order would fail the final
	// check.
	int p1 = kav_task_create("w50", 50, 2048, waiter, v50);
	int p2 = kav_task_create("w200", 200, 2048, waiter, v200);
	int p3 = kav_task_create("w100", 100, 2048, waiter, v100);
	kav_usleep(100);

	for (int i = 0; i < 3; ++i) {
		kav_sem_post(&sem);
		// The pause lets the woken task record itself before the next post wakes another one.
		kav_usleep(10);
	}

	kav_task_join(p1);
	kav_task_join(p2);
	kav_task_join(p3);
	EXPECT_EQ(order, (std::vector<int> {200, 100, 50}));
}

TEST(Semaphore, PostIfNotPendingNeverCountsAboveOne)
{
	kav_sem_t sem;
	kav_sem_init(&sem, 0, 0);
	// The first post raises the count from 0 to 1 and reports 1; the second finds one pending,
	// leaves it and reports 0.
	EXPECT_EQ(kav_sem_post_if_not_pending(&sem), 1);
	EXPECT_EQ(kav_sem_post_if_not_pending(&sem), 0);
	int v = 0;
	kav_sem_getvalue(&sem, &v);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(kav_sem_post_if_not_pending(nullptr), -EINVAL);
}

TEST(Semaphore, BadArguments)
{
	kav_sem_t uninit{};
	EXPECT_EQ(kav_sem_wait(nullptr), -EINVAL);
	EXPECT_EQ(kav_sem_post(nullptr), -EINVAL);
	EXPECT_EQ(kav_sem_wait(&uninit), -EINVAL);
	EXPECT_EQ(kav_sem_trywait(&uninit), -EINVAL);
	int v;
	EXPECT_EQ(kav_sem_getvalue(nullptr, &v), -EINVAL);
	kav_sem_t sem;
	kav_sem_init(&sem, 0, 0);
	EXPECT_EQ(kav_sem_trywait(&sem), -EAGAIN);
	// The nanoseconds lie beyond the limit of 999999999, so the call must fail at once instead of
	// waiting.
	timespec bad{0, 2000000000};
	EXPECT_EQ(kav_sem_timedwait(&sem, &bad), -EINVAL);
	EXPECT_EQ(kav_sem_setprotocol(&sem, 7), -EINVAL);
}

TEST(Mutex, ExcludesAndRecurses)
{
	kav_mutex_t m;
	kav_mutex_init(&m, 0);
	EXPECT_EQ(kav_mutex_lock(&m), 0);
	// The same thread locks again: without the owner check it would wait for itself forever.
	EXPECT_EQ(kav_mutex_lock(&m), -EDEADLK);
	EXPECT_EQ(kav_mutex_unlock(&m), 0);
	// The mutex is free by now, and its owner of -1 matches no caller.
	EXPECT_EQ(kav_mutex_unlock(&m), -EPERM);

	kav_mutex_t r;
	kav_mutex_init(&r, 1);
	EXPECT_EQ(kav_mutex_lock(&r), 0);
	EXPECT_EQ(kav_mutex_lock(&r), 0);
	// The depth goes 1, 2, 1, 0, so the third unlock below finds no owner.
	EXPECT_EQ(kav_mutex_unlock(&r), 0);
	EXPECT_EQ(kav_mutex_unlock(&r), 0);
	EXPECT_EQ(kav_mutex_unlock(&r), -EPERM);
	EXPECT_EQ(kav_mutex_lock(nullptr), -EINVAL);
}

// The value is read and written with m held; c announces its change.
struct Shared {
	kav_mutex_t m;
	kav_cond_t c;
	int value{0};
};

TEST(Condition, SignalAndTimeout)
{
	static Shared s;
	kav_mutex_init(&s.m, 0);
	kav_cond_init(&s.c, KAV_CLOCK_MONOTONIC);

	auto producer = [](void *) -> void * {
		kav_usleep(3000);
		kav_mutex_lock(&s.m);
		// Set and signalled with the mutex held, so the change cannot fall between the consumer's
		// check of the value and its wait.
		s.value = 42;
		kav_cond_signal(&s.c);
		kav_mutex_unlock(&s.m);
		return nullptr;
	};

	kav_pthread_t t;
	kav_pthread_create(&t, nullptr, producer, nullptr);
	const uint64_t t0 = kav_monotonic_us();
	kav_mutex_lock(&s.m);

	while (s.value == 0) {
		EXPECT_EQ(kav_cond_wait(&s.c, &s.m), 0);
	}

	kav_mutex_unlock(&s.m);
	EXPECT_EQ(s.value, 42);
	// An exact match is possible because time is virtual: the producer's sleep of 3000 accounts
	// for all of it, and running code adds nothing.
	EXPECT_EQ(kav_monotonic_us() - t0, 3000u);
	kav_pthread_join(t, nullptr);

	timespec ts;
	kav_clock_gettime(KAV_CLOCK_MONOTONIC, &ts);
	ts.tv_nsec += 500000;

	// Carries into the seconds: 999800000 + 500000 gives 1000300000, which becomes one more second
	// and 300000 ns.
	if (ts.tv_nsec >= 1000000000) {
		ts.tv_sec++;
		ts.tv_nsec -= 1000000000;
	}

	kav_mutex_lock(&s.m);
	// The producer has been joined and nobody else signals, so the deadline alone can end this
	// wait.
	EXPECT_EQ(kav_cond_timedwait(&s.c, &s.m, &ts), -ETIMEDOUT);
	EXPECT_EQ(kav_mutex_unlock(&s.m), 0);   // the mutex is held again after the timeout
}

TEST(Task, ListRecordsNamePriorityAndStack)
{
	static kav_sem_t go;
	kav_sem_init(&go, 0, 0);
	// The task stays blocked until the post below, so it is still alive while its record and the
	// list are read.
	auto body = [](int, char **) -> int { kav_sem_wait(&go); return 7; };
	int pid = kav_task_create("probe_task", 140, 3250, body, nullptr);
	ASSERT_GT(pid, 0);
	kav_task_info_t info;
	ASSERT_EQ(kav_task_info(pid, &info), 0);
	EXPECT_STREQ(info.name, "probe_task");
	EXPECT_EQ(info.priority, 140);
	EXPECT_EQ(info.stack_size, 3250);

	kav_task_info_t list[KAV_MAX_TASKS];
	int n = kav_task_list(list, KAV_MAX_TASKS);
	bool found = false;

	for (int i = 0; i < n; ++i) {
		found |= list[i].pid == pid;
	}

	EXPECT_TRUE(found);
	kav_sem_post(&go);
	EXPECT_EQ(kav_task_join(pid), 7);
	EXPECT_EQ(kav_task_create("x", 100, 1024, nullptr, nullptr), -EINVAL);
}

TEST(Task, DeleteEndsABlockedTask)
{
	static kav_sem_t never;
	kav_sem_init(&never, 0, 0);
	auto body = [](int, char **) -> int { kav_sem_wait(&never); return 0; };
	int pid = kav_task_create("victim", 100, 2048, body, nullptr);
	kav_usleep(10);
	EXPECT_EQ(kav_task_delete(pid), 0);
	// The body never returns its 0: the cancelled wait ends the task, and join hands out the
	// status stored at that point.
	EXPECT_EQ(kav_task_join(pid), -ECANCELED);
	int v;
	kav_sem_getvalue(&never, &v);
	EXPECT_EQ(v, 0);   // the deleted waiter left the queue
	EXPECT_EQ(kav_task_delete(99999), -ESRCH);
}

TEST(Task, DeleteEndsATaskAtItsNextWait)
{
	static std::atomic<bool> go{false};
	static std::atomic<bool> after{false};
	auto body = [](int, char **) -> int {
		while (!go.load()) {}   // busy: not waiting when the delete comes
		kav_usleep(10);
		after = true;
		return 0;
	};
	int pid = kav_task_create("busy", 100, 2048, body, nullptr);
	EXPECT_EQ(kav_task_delete(pid), 0);
	// Set only after the delete, so the sleep in the body is the first wait the task reaches with
	// the request pending, and the store after it must not run.
	go = true;
	EXPECT_EQ(kav_task_join(pid), -ECANCELED);
	EXPECT_FALSE(after.load());
}

TEST(Interrupts, HandlerRunsInInterruptContextWithLockHeld)
{
	static std::atomic<int> calls{0};
	static bool in_isr = false;
	static kav_sem_t done;
	kav_sem_init(&done, 0, 0);
	auto handler = [](int, void *, void *) -> int {
		in_isr = up_interrupt_context();
		calls++;
		kav_sem_post(&done);
		return 0;
	};
	ASSERT_EQ(kav_irq_attach(200, handler, nullptr), 0);
	kav_irq_raise(200);       // disabled: stays pending
	kav_usleep(100);
	EXPECT_EQ(calls.load(), 0);
	up_enable_irq(200);
	// The handler posts this semaphore last, so once the wait returns both the counter and the
	// context flag are written.
	kav_sem_wait(&done);
	EXPECT_EQ(calls.load(), 1);
	EXPECT_TRUE(in_isr);
	EXPECT_FALSE(up_interrupt_context());

	// masked interrupts hold the handler back
	irqstate_t f = kav_enter_critical_section();
	// Raised while masked, the interrupt must not reach the handler until the section is left; the
	// count stays 1 and then becomes 2.
	kav_irq_raise(200);
	EXPECT_EQ(calls.load(), 1);
	kav_leave_critical_section(f);
	kav_sem_wait(&done);
	EXPECT_EQ(calls.load(), 2);
	// The first number past the valid range.
	EXPECT_EQ(kav_irq_attach(KAV_NR_IRQS, handler, nullptr), -EINVAL);
}

// A host thread and the calling task each run kRounds sections that increment one counter; returns the
// count (2 * kRounds unless two sections overlapped).
constexpr int kRounds = 5000;
// A plain int, so overlapping sections lose an update: if both read 7, both write 8 and the final
// count falls one short.
int g_shared = 0;

void increment_slowly()
{
	const int v = g_shared;

	for (volatile int spin = 0; spin < 50; spin = spin + 1) {}   // widens the window

	g_shared = v + 1;
}

int count_against_a_host_thread(void (*host_round)(int), void (*task_round)(int))
{
	// Reset before the host thread starts, and read again only after it is joined, so neither
	// access races with it.
	g_shared = 0;
	std::thread host([host_round] {
		for (int i = 0; i < kRounds; i++) {
			host_round(i);
		}
	});

	for (int i = 0; i < kRounds; i++) {
		task_round(i);
	}

	host.join();
	return g_shared;
}

TEST(Interrupts, MaskedRegionsOfTasksAndAHostThreadExcludeEachOther)
{
	// the scheduler's thread masks by a mark: a host thread that masks must still get its turn, and
	// never inside a task's masked region
	const int n = count_against_a_host_thread([](int) {
		irqstate_t f = kav_enter_critical_section();
		increment_slowly();
		kav_leave_critical_section(f);
	}, [](int i) {
		irqstate_t f = kav_enter_critical_section();
		increment_slowly();

		// Happens in rounds 0, 500 and so on up to 4500, ten times in all, and after the
		// increment, so the read and write of the counter are not split by the sleep.
		if (i % 500 == 0) {
			kav_usleep(10);   // blocks masked: the lock is given up meanwhile
		}

		kav_leave_critical_section(f);
	});
	EXPECT_EQ(n, 2 * kRounds);
}

TEST(BigLock, TasksAndAHostThreadExcludeEachOther)
{
	// the scheduler's thread takes the lock by a mark, a host thread by the mutex and a barrier: neither
	// may be inside while the other is, also when the host thread only tries
	const int n = count_against_a_host_thread([](int i) {
		kav::host::BigLockGuard lk(kav::host::big_lock(), std::defer_lock);

		// Even rounds poll with try_lock and odd rounds block, so both ways of taking the lock run
		// against the task.
		if (i % 2 == 0) {
			while (!lk.try_lock()) {
				std::this_thread::yield();
			}

		} else {
			lk.lock();
		}

		increment_slowly();
	}, [](int i) {
		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			increment_slowly();
		}

		// The inner block has already dropped the lock, so this sleep is made without it, unlike
		// the masked sleep in the test above.
		if (i % 500 == 0) {
			kav_usleep(10);
		}
	});
	EXPECT_EQ(n, 2 * kRounds);
}

} // namespace
