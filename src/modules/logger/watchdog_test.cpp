// The watchdog on a scripted scheduler: a writer left waiting for the processor just over 1 s, or a main
// loop behind for over 5 s, raises both tasks to 234; 1.5 s later both return and it never fires again.

#include "watchdog.h"

#include <gtest/gtest.h>

#include <map>

using namespace kav::logger;

namespace
{

struct FakeTask {
	int priority;
	kav_task_state_t state;
	uint64_t cpu_us;
};

std::map<int, FakeTask> g_tasks;

int fake_info(int pid, kav_task_info_t *out)
{
	auto it = g_tasks.find(pid);

	if (it == g_tasks.end()) { return -3; }

	*out = kav_task_info_t{};
	out->pid = pid;
	out->priority = it->second.priority;
	out->state = it->second.state;
	out->cpu_time_us = it->second.cpu_us;
	return 0;
}

int fake_set_priority(int pid, int priority)
{
	g_tasks[pid].priority = priority;
	return 0;
}

const WatchdogScheduler kSched{fake_info, fake_set_priority};
constexpr int kMain = 10, kWriter = 11;

class WatchdogTest : public testing::Test
{
protected:
	void SetUp() override
	{
		g_tasks = {{kMain, {230, KAV_TASK_RUNNING, 0}}, {kWriter, {60, KAV_TASK_WAITING, 0}}};
		ASSERT_TRUE(watchdog_initialize(kMain, kWriter, _data, kSched));
	}

	// Updates every 3.5 ms from `from` to `to`; the time it fired, or 0.
	hrt_abstime run(hrt_abstime from, hrt_abstime to, bool saturated)
	{
		hrt_abstime fired = 0;

		for (hrt_abstime t = from; t < to; t += 3500) {
			if (watchdog_update(_data, saturated, t, kSched) && !fired) { fired = t; }
		}

		return fired;
	}

	watchdog_data_t _data;
};

} // namespace

TEST_F(WatchdogTest, StarvedWriterRaisesBothTasksOnceFor1500ms)
{
	EXPECT_EQ(run(1000000, 3000000, false), 0u);   // waiting on its condition: fine
	g_tasks[kWriter].state = KAV_TASK_READY;         // ready, never getting the processor
	const hrt_abstime fired = run(3000000, 5000000, false);
	EXPECT_GT(fired, 4000000u);
	EXPECT_LT(fired, 4010000u);
	EXPECT_TRUE(_data.triggered_by_ready_delay);
	EXPECT_FALSE(_data.triggered_by_cycle_delay);
	EXPECT_EQ(g_tasks[kMain].priority, WATCHDOG_PRIORITY);
	EXPECT_EQ(g_tasks[kWriter].priority, WATCHDOG_PRIORITY);
	EXPECT_EQ(run(5000000, fired + 1500000 - 3500, false), 0u);
	EXPECT_EQ(g_tasks[kWriter].priority, WATCHDOG_PRIORITY);   // not yet
	run(fired + 1500000 - 3500, fired + 1510000, false);
	EXPECT_EQ(g_tasks[kMain].priority, 230);
	EXPECT_EQ(g_tasks[kWriter].priority, 60);
	EXPECT_EQ(run(fired + 1510000, fired + 10000000, true), 0u);   // never again in this run
}

TEST_F(WatchdogTest, ReadyButRunningNowAndThenDoesNotFire)
{
	g_tasks[kWriter].state = KAV_TASK_READY;

	for (hrt_abstime t = 1000000; t < 5000000; t += 3500) {
		if ((t / 3500) % 100 == 0) { g_tasks[kWriter].cpu_us += 50; }   // it runs every 350 ms

		EXPECT_FALSE(watchdog_update(_data, false, t, kSched));
	}
}

TEST_F(WatchdogTest, MainLoopBehindFor5sOrTheManualTriggerFires)
{
	EXPECT_EQ(run(1000000, 5000000, true), 0u);
	const hrt_abstime fired = run(5000000, 7000000, true);
	EXPECT_GT(fired, 6000000u);
	EXPECT_TRUE(_data.triggered_by_cycle_delay);

	SetUp();
	_data.manual_watchdog_trigger = true;
	EXPECT_TRUE(watchdog_update(_data, false, 8000000, kSched));
	EXPECT_FALSE(_data.triggered_by_cycle_delay || _data.triggered_by_ready_delay);
}

TEST_F(WatchdogTest, MissingTasksDisableIt)
{
	watchdog_data_t d;
	EXPECT_FALSE(watchdog_initialize(kMain, 99, d, kSched));
	EXPECT_FALSE(watchdog_update(d, true, 10000000, kSched));
	g_tasks.erase(kWriter);   // the writer ended
	EXPECT_FALSE(watchdog_update(_data, true, 1000000, kSched));
	EXPECT_EQ(_data.logger_main_task_index, -1);
}
