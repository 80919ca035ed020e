// Work items on queue threads, timed by the high-resolution timer on the lockstep clock.

#include <gtest/gtest.h>

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/kav_work_queue/WorkItemSingleShot.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>

#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kav;

namespace
{

int run_cmd(const char *verb)
{
	char name[] = "work_queue";
	char v[32];
	snprintf(v, sizeof(v), "%s", verb ? verb : "");
	char *argv[] = {name, verb ? v : nullptr, nullptr};
	return work_queue_main(verb ? 2 : 1, argv);
}

class WorkQueueTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			ASSERT_EQ(WorkQueueManagerStart(), 0);
			started = true;
		}
	}

	// Waits (virtual time) until the named queue is gone; false after 1 s.
	static bool wait_gone(const char *name)
	{
		for (int i = 0; i < 1000; ++i) {
			if (FindWorkQueueByName(name) == nullptr) {
				return true;
			}

			kav_usleep(1000);
		}

		return false;
	}

	// Runs fn with the calling task's output captured into a string.
	template<typename F>
	static std::string capture(F fn)
	{
		kav_log_test::ConsoleCapture console;
		fn();
		return console.text();
	}
};

class Counter : public ScheduledWorkItem
{
public:
	Counter(const char *name, const wq_config_t &config) : ScheduledWorkItem(name, config) {}
	std::atomic<int> runs{0};
	int reschedule_in_run{0};
	hrt_abstime last_run{0};

	void Run() override
	{
		runs++;
		last_run = hrt_absolute_time();

		if (reschedule_in_run > 0) {
			reschedule_in_run--;
			ScheduleNow();
		}
	}

	using ScheduledWorkItem::ScheduleClear;
	uint32_t run_count() const { return _run_count; }
};

TEST_F(WorkQueueTest, IntervalItemRunsExactlyOnSchedule)
{
	Counter item("counter", wq_configurations::hp_default);
	const hrt_abstime t0 = hrt_absolute_time();
	item.ScheduleOnInterval(1250);
	kav_usleep(10000000 - 1);
	item.ScheduleClear();
	EXPECT_EQ(item.runs.load(), 8000);
	EXPECT_EQ(item.last_run, t0 + 7999 * 1250);
}

TEST_F(WorkQueueTest, DoubleScheduleRunsOnceAndScheduleDuringRunRunsAgain)
{
	Counter item("dbl", wq_configurations::lp_default);
	{
		irqstate_t f = kav_enter_critical_section();   // both schedules before the thread can run
		item.ScheduleNow();
		item.ScheduleNow();
		kav_leave_critical_section(f);
	}
	kav_usleep(1000);
	EXPECT_EQ(item.runs.load(), 1);

	item.reschedule_in_run = 1;
	item.ScheduleNow();
	kav_usleep(1000);
	EXPECT_EQ(item.runs.load(), 3);
}

// Schedules two other items of its queue from its Run: the thread is busy when they are queued.
class Kicker : public ScheduledWorkItem
{
public:
	Kicker(Counter *a, Counter *b) : ScheduledWorkItem("kicker", wq_configurations::lp_default), _a(a), _b(b) {}

	void Run() override
	{
		_a->ScheduleNow();
		_b->ScheduleNow();
	}

private:
	Counter *_a;
	Counter *_b;
};

TEST_F(WorkQueueTest, ItemsQueuedWhileTheThreadIsBusyRunWithoutAnotherSchedule)
{
	Counter a("a", wq_configurations::lp_default);
	Counter b("b", wq_configurations::lp_default);
	Kicker kicker(&a, &b);
	kicker.ScheduleNow();
	kav_usleep(1000);
	EXPECT_EQ(a.runs.load(), 1);
	EXPECT_EQ(b.runs.load(), 1);
}

// Posts a semaphore from its Run, which lets a higher-priority task preempt it there.
class Preempted : public WorkItem
{
public:
	explicit Preempted(kav_sem_t *go) : WorkItem("preempted", wq_configurations::lp_default), _go(go) {}
	std::atomic<bool> finished{false};

	void Run() override
	{
		kav_sem_post(_go);
		finished = true;
	}

private:
	kav_sem_t *_go;
};

struct Remover {
	kav_sem_t go;
	Preempted *item;
	bool finished_when_removed{false};
};

int remover_main(int, char *argv[])
{
	Remover *r = reinterpret_cast<Remover *>(strtoull(argv[1], nullptr, 16));
	kav_sem_wait(&r->go);
	r->item->Deinit();
	r->finished_when_removed = r->item->finished;
	return 0;
}

TEST_F(WorkQueueTest, RemovingAnItemFromAnotherTaskWaitsUntilItsRunReturns)
{
	Remover r;
	kav_sem_init(&r.go, 0, 0);
	Preempted item(&r.go);
	r.item = &item;
	char arg[32];
	snprintf(arg, sizeof(arg), "%llx", (unsigned long long)(uintptr_t)&r);
	char *argv[] = {arg, nullptr};
	const int pid = kav_task_create("remover", KAV_SCHED_PRIORITY_MAX, 4096, remover_main, argv);
	ASSERT_GT(pid, 0);
	item.ScheduleNow();
	EXPECT_EQ(kav_task_join(pid), 0);
	EXPECT_TRUE(r.finished_when_removed);
	kav_sem_destroy(&r.go);
}

TEST_F(WorkQueueTest, DelayedAndAtScheduling)
{
	Counter item("delayed", wq_configurations::hp_default);
	const hrt_abstime t0 = hrt_absolute_time();
	item.ScheduleDelayed(5000);
	EXPECT_TRUE(item.Scheduled());
	kav_usleep(10000);
	EXPECT_EQ(item.runs.load(), 1);
	EXPECT_EQ(item.last_run, t0 + 5000);
	item.ScheduleAt(t0 + 20000);
	kav_usleep(15000);
	EXPECT_EQ(item.runs.load(), 2);
	EXPECT_EQ(item.last_run, t0 + 20000);
}

TEST_F(WorkQueueTest, LastDetachEndsTheThreadAndAttachRecreatesIt)
{
	{
		Counter a("a", wq_configurations::I2C3);
		ASSERT_NE(FindWorkQueueByName("wq:I2C3"), nullptr);
		{
			Counter b("b", wq_configurations::I2C3);
		}
		kav_usleep(2000);
		EXPECT_NE(FindWorkQueueByName("wq:I2C3"), nullptr);   // a is still attached
	}
	EXPECT_TRUE(wait_gone("wq:I2C3"));

	Counter c("c", wq_configurations::I2C3);
	WorkQueue *wq = FindWorkQueueByName("wq:I2C3");
	ASSERT_NE(wq, nullptr);
	c.ScheduleNow();
	kav_usleep(100);
	EXPECT_EQ(c.runs.load(), 1);
}

TEST_F(WorkQueueTest, NewItemRightAfterTheLastOneLeftStillAttaches)
{
	for (int round = 0; round < 20; round++) {
		{
			Counter a("a", wq_configurations::I2C2);
			a.ScheduleNow();
			kav_usleep(10);
		}
		// the queue thread may still be ending: the new item waits for it and gets a new thread
		Counter b("b", wq_configurations::I2C2);
		ASSERT_TRUE(b.attached()) << round;
		b.ScheduleNow();
		kav_usleep(100);
		EXPECT_EQ(b.runs.load(), 1) << round;
	}
}

TEST_F(WorkQueueTest, ThreadsTakeConfiguredPriorityNameAndMinimumStack)
{
	static const wq_config_t tiny{"wq:tiny_test", 100, -40};
	Counter item("tiny", tiny);
	ASSERT_NE(FindWorkQueueByName("wq:tiny_test"), nullptr);
	kav_task_info_t list[KAV_MAX_TASKS];
	const int n = kav_task_list(list, KAV_MAX_TASKS);
	bool found = false;

	for (int i = 0; i < n; ++i) {
		if (strcmp(list[i].name, "wq:tiny_test") == 0) {
			found = true;
			EXPECT_EQ(list[i].stack_size, 512);
			EXPECT_EQ(list[i].priority, 255 - 40);
		}

		if (strcmp(list[i].name, "wq:manager") == 0) {
			EXPECT_EQ(list[i].priority, 255);
			EXPECT_EQ(list[i].stack_size, 1280);
		}
	}

	EXPECT_TRUE(found);
}

TEST_F(WorkQueueTest, SingleShotRunsOnTheQueueThread)
{
	struct Ctx {
		char name[KAV_TASK_NAME_MAX];
	} ctx{};
	WorkItemSingleShot shot(wq_configurations::nav_and_controllers, [](void *p) {
		snprintf(static_cast<Ctx *>(p)->name, KAV_TASK_NAME_MAX, "%s", kav_task_name(kav_getpid()));
	}, &ctx);
	shot.ScheduleNow();
	shot.wait();
	EXPECT_STREQ(ctx.name, "wq:nav_and_controllers");
}

TEST_F(WorkQueueTest, QueueMappings)
{
	struct DevCase {
		uint32_t bus_type, bus;
		const char *queue;
	};
	const DevCase dev_cases[] = {
		{1, 0, "wq:I2C0"}, {1, 4, "wq:I2C4"}, {1, 5, "wq:hp_default"}, {2, 1, "wq:SPI1"},
		{2, 6, "wq:SPI6"}, {2, 7, "wq:hp_default"}, {3, 1, "wq:hp_default"}, {0, 0, "wq:hp_default"},
	};

	for (const DevCase &c : dev_cases) {
		const uint32_t id = c.bus_type | (c.bus << 3) | (0x1e << 8) | (0x46 << 16);
		EXPECT_STREQ(device_bus_to_wq(id).name, c.queue) << c.bus_type << "/" << c.bus;
	}

	struct PortCase {
		const char *path;
		const char *queue;
	};
	const PortCase port_cases[] = {
		{"/dev/ttyS0", "wq:ttyS0"}, {"/dev/ttyS9", "wq:ttyS9"}, {"/dev/ttyS10", "wq:ttyS1"},
		{"/dev/ttyACM0", "wq:ttyACM0"}, {"/dev/ttyUSB0", "wq:ttyUnknown"}, {nullptr, "wq:ttyUnknown"},
	};

	for (const PortCase &c : port_cases) {
		EXPECT_STREQ(serial_port_to_wq(c.path).name, c.queue) << (c.path ? c.path : "null");
	}

	EXPECT_STREQ(ins_instance_to_wq(2).name, "wq:INS2");
	const std::string out = capture([] { EXPECT_STREQ(ins_instance_to_wq(4).name, "wq:INS0"); });
	EXPECT_EQ(out, "WARN  [kav_work_queue] no INS4 wq configuration, using INS0\n");
}

TEST_F(WorkQueueTest, StatusTreeAndStopRefusal)
{
	ASSERT_TRUE(wait_gone("wq:hp_default"));
	Counter x("x_item", wq_configurations::uavcan);
	Counter y("a_item", wq_configurations::uavcan);
	Counter z("z_item", wq_configurations::ttyS3);
	const std::string out = capture([] { run_cmd("status"); });
	const std::string expected =
		"\nWork Queue: 2  threads                          RATE        INTERVAL\n"
		"|__ 1) wq:uavcan       \n"
		"|   |__ 1) a_item                             0.0 Hz            0 us\n"
		"|   \\__ 2) x_item                             0.0 Hz            0 us\n"
		"\\__ 2) wq:ttyS3        \n"
		"    \\__ 1) z_item                             0.0 Hz            0 us\n";
	EXPECT_EQ(out, expected);

	const std::string stop = capture([] { EXPECT_EQ(WorkQueueManagerStop(), -1); });
	EXPECT_EQ(stop.rfind("ERROR [kav_work_queue] can't shutdown with active WQs\n", 0), 0u) << stop;

	const std::string usage = capture([] { EXPECT_EQ(run_cmd(nullptr), 1); });
	EXPECT_EQ(usage, "Usage: work_queue <command> [arguments...]\n Commands:\n\n   start\n\n   stop\n\n"
		  "   status        print status info\n");
	EXPECT_EQ(capture([] { EXPECT_EQ(run_cmd("bogus"), 0); }),
		  usage);
	EXPECT_EQ(capture([] { EXPECT_EQ(WorkQueueManagerStart(), -1); }), "WARN  [kav_work_queue] already running\n");
}

} // namespace
