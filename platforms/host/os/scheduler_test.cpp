// One task at a time, by priority: hand-over order on a post and on an interrupt, turns among equals,
// starvation by a task that never waits, the pace factor.

#include <gtest/gtest.h>

#include <kav_host/lockstep.h>
#include "irq_internal.h"
#include <kav_os/kav_os.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::string g_log;
kav_sem_t g_sem;

int poster_main(int, char **)
{
	g_log += "post ";
	kav_sem_post(&g_sem);
	g_log += "after ";
	return 0;
}

int waiter_main(int, char **)
{
	kav_sem_wait(&g_sem);
	g_log += "woke ";
	return 0;
}

TEST(Scheduler, PostRunsAHigherPriorityWaiterBeforeThePostersNextStatement)
{
	struct Case {
		int poster;
		int waiter;
		const char *log;
	};
	const Case cases[] = {
		{50, 200, "post woke after "},    // the waiter outranks the poster: it runs inside the post
		{100, 100, "post after woke "},   // equals take turns: the poster goes on until it waits
		{200, 50, "post after woke "},
	};

	for (const Case &c : cases) {
		g_log.clear();
		kav_sem_init(&g_sem, 0, 0);
		// both outrank the test, so each runs until it waits before this goes on
		const int w = kav_task_create("waiter", c.waiter + 1, 2048, waiter_main, nullptr);
		const int p = kav_task_create("poster", c.poster + 1, 2048, poster_main, nullptr);
		ASSERT_GT(w, 0);
		ASSERT_GT(p, 0);
		kav_task_join(p);
		kav_task_join(w);
		EXPECT_EQ(g_log, c.log) << c.poster << " posts to " << c.waiter;
		kav_sem_destroy(&g_sem);
	}
}

int sleeper_main(int, char *argv[])
{
	for (int i = 0; i < 3; i++) {
		g_log += argv[1];
		kav_usleep(1000);   // all three wake at the same instant
	}

	return 0;
}

TEST(Scheduler, EqualPrioritiesTakeTurnsInOrder)
{
	g_log.clear();
	char a[] = "a", b[] = "b", c[] = "c";
	char *va[] = {a, nullptr}, *vb[] = {b, nullptr}, *vc[] = {c, nullptr};
	int pids[3] = {kav_task_create("a", 90, 2048, sleeper_main, va), kav_task_create("b", 90, 2048, sleeper_main, vb),
		       kav_task_create("c", 90, 2048, sleeper_main, vc)
		      };

	for (int pid : pids) { kav_task_join(pid); }

	EXPECT_EQ(g_log, "abcabcabc");
}

int named_main(int, char *argv[])
{
	g_log += argv[1];
	return 0;
}

TEST(Scheduler, ARaisedPriorityMovesAReadyTaskAhead)
{
	struct Case {
		int raise_low_to;   // 0: left at 50
		const char *log;
	};
	const Case cases[] = {{0, "high low "}, {70, "low high "}, {60, "high low "}};   // equals: raised one last

	for (const Case &c : cases) {
		g_log.clear();
		char low[] = "low ", high[] = "high ";
		char *vl[] = {low, nullptr}, *vh[] = {high, nullptr};
		// both below the test: ready, not running, until it waits
		const int l = kav_task_create("low", 50, 2048, named_main, vl);
		const int h = kav_task_create("high", 60, 2048, named_main, vh);

		if (c.raise_low_to) { ASSERT_EQ(kav_task_set_priority(l, c.raise_low_to), 0); }

		kav_task_info_t info{};
		ASSERT_EQ(kav_task_info(l, &info), 0);
		EXPECT_EQ(info.priority, c.raise_low_to ? c.raise_low_to : 50);
		kav_task_join(l);
		kav_task_join(h);
		EXPECT_EQ(g_log, c.log);
	}

	EXPECT_EQ(kav_task_set_priority(99999, 100), -ESRCH);
	EXPECT_EQ(kav_task_set_priority(kav_getpid(), 256), -EINVAL);
}

// The running task's own level is what a ready task must exceed: lowering it below a ready task, or
// raising a ready task above it, hands over before the next statement.
TEST(Scheduler, APriorityChangeAcrossTheRunningTaskHandsOverAtOnce)
{
	kav_task_info_t me{};
	ASSERT_EQ(kav_task_info(kav_getpid(), &me), 0);
	const int p = me.priority;
	struct Case {
		int lower_self_to;   // 0: left at p
		int raise_other_to;  // 0: left at p - 10
		const char *log;
	};
	const Case cases[] = {
		{p - 20, 0, "other back "},   // below the ready one: it runs at once
		{0, p + 10, "other back "},   // the ready one above the running one
		{p - 5, 0, "back other "},    // still above it
		{0, p, "back other "},        // equal: it waits for its turn
	};

	for (const Case &c : cases) {
		g_log.clear();
		char other[] = "other ";
		char *vo[] = {other, nullptr};
		const int o = kav_task_create("other", p - 10, 2048, named_main, vo);
		ASSERT_GT(o, 0);

		if (c.lower_self_to) { ASSERT_EQ(kav_task_set_priority(kav_getpid(), c.lower_self_to), 0); }

		if (c.raise_other_to) { ASSERT_EQ(kav_task_set_priority(o, c.raise_other_to), 0); }

		g_log += "back ";
		ASSERT_EQ(kav_task_set_priority(kav_getpid(), p), 0);
		kav_task_join(o);
		EXPECT_EQ(g_log, c.log) << c.lower_self_to << " " << c.raise_other_to;
	}
}

constexpr int kIrq = 77;

int log_handler(int, void *, void *)
{
	g_log += up_interrupt_context() ? "irq " : "not-in-irq ";
	return 0;
}

TEST(Scheduler, InterruptRunsBeforeTheRaisersNextStatementUnlessMasked)
{
	g_log.clear();
	ASSERT_EQ(kav_irq_attach(kIrq, log_handler, nullptr), 0);
	up_enable_irq(kIrq);
	kav_irq_raise(kIrq);
	g_log += "next ";
	irqstate_t f = kav_enter_critical_section();
	kav_irq_raise(kIrq);
	g_log += "masked ";
	kav_leave_critical_section(f);
	g_log += "unmasked ";
	EXPECT_EQ(g_log, "irq next masked irq unmasked ");
	up_disable_irq(kIrq);
	kav_irq_detach(kIrq);
}

int g_handler_pid = -1;

int vector_handler(int irq, void *, void *)
{
	g_log += (up_interrupt_context() ? "irq" : "not-in-irq") + std::to_string(irq) + " ";
	g_handler_pid = kav_getpid();
	return 0;
}

int sleeper_until_main(int, char **)
{
	kav_usleep(1000);
	g_log += "task ";
	return 0;
}

void raise_two(void *)
{
	kav::host::irq_raise_locked(kIrq + 1);
	kav::host::irq_raise_locked(kIrq);
}

TEST(Scheduler, InterruptsThatAClockEventRaisesRunBeforeAnyTaskInVectorOrder)
{
	g_log.clear();
	ASSERT_EQ(kav_irq_attach(kIrq, vector_handler, nullptr), 0);
	ASSERT_EQ(kav_irq_attach(kIrq + 1, vector_handler, nullptr), 0);
	ASSERT_EQ(up_prioritize_irq(kIrq, 10), 0);   // the more urgent one, raised second
	up_enable_irq(kIrq);
	up_enable_irq(kIrq + 1);
	kav_irq_raise(kIrq);   // from a task: the interrupt thread runs it
	const int irq_pid = g_handler_pid;
	EXPECT_EQ(g_log, "irq" + std::to_string(kIrq) + " ");
	g_log.clear();

	// a task and a clock event due at the same instant: the event's interrupts run first, in the
	// interrupt thread's context
	const int t = kav_task_create("sleeper", 150, 2048, sleeper_until_main, nullptr);
	ASSERT_GT(t, 0);
	kav::host::ClockEvent ev;
	ev.callback = raise_two;
	{
		kav::host::BigLockGuard lk(kav::host::g_big_lock);
		kav::host::event_schedule_locked(&ev, kav_monotonic_us() + 1000);
	}
	g_handler_pid = -1;
	kav_task_join(t);
	EXPECT_EQ(g_log, "irq" + std::to_string(kIrq) + " irq" + std::to_string(kIrq + 1) + " task ");
	EXPECT_EQ(g_handler_pid, irq_pid);
	up_disable_irq(kIrq);
	up_disable_irq(kIrq + 1);
	kav_irq_detach(kIrq);
	kav_irq_detach(kIrq + 1);
}

std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_low_count{0};

int hog_main(int, char **)
{
	while (!g_stop.load()) {}   // never waits

	return 0;
}

int low_main(int, char **)
{
	while (!g_stop.load()) {
		g_low_count++;
		kav_usleep(1000);
	}

	return 0;
}

TEST(Scheduler, ATaskThatNeverWaitsStarvesLowerOnesAndIsReportedUntilStopped)
{
	g_stop = false;
	g_low_count = 0;
	kav::host::set_watchdog_seconds(1);
	const int low = kav_task_create("low", 50, 2048, low_main, nullptr);
	kav_usleep(10000);
	const uint64_t before = g_low_count.load();
	EXPECT_GT(before, 0u);
	testing::internal::CaptureStderr();
	// The stop comes from outside the image (as a stop command on the console would), once the
	// watchdog has named the task (at most 20 s).
	const unsigned reports = kav::host::watchdog_reports();
	std::thread stopper([reports] {
		for (int i = 0; i < 200 && kav::host::watchdog_reports() == reports; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}

		g_stop = true;
	});
	const uint64_t t0 = kav_monotonic_us();
	const int hog = kav_task_create("hog", 200, 2048, hog_main, nullptr);   // runs at once, until stopped
	const uint64_t starved = g_low_count.load();
	EXPECT_EQ(kav_monotonic_us(), t0);   // time stood still while it ran
	EXPECT_EQ(starved, before);
	kav_task_join(hog);
	kav_task_join(low);
	stopper.join();
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("host: task hog (pid " + std::to_string(hog) + ") has run for "), std::string::npos) << err;
	kav::host::set_watchdog_seconds(10);
}

TEST(Scheduler, PaceFactorScalesVirtualAgainstWallTime)
{
	struct Case {
		double pace;
		uint64_t virtual_us;
		double min_wall_s;
		double max_wall_s;
	};
	const Case cases[] = {
		{4.0, 400000, 0.09, 0.3},   // four virtual seconds per wall second: 0.1 s
		{0.5, 100000, 0.19, 1.0},   // half a virtual second per wall second: 0.2 s
	};

	for (const Case &c : cases) {
		kav::host::set_pace(c.pace);
		const auto w0 = std::chrono::steady_clock::now();
		kav_usleep(c.virtual_us);
		const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
		kav::host::set_pace(0.0);
		EXPECT_GE(wall, c.min_wall_s) << "pace " << c.pace;
		EXPECT_LE(wall, c.max_wall_s) << "pace " << c.pace;
	}
}

} // namespace
