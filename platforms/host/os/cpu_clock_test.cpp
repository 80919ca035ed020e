// The accounting clock: it follows CLOCK_MONOTONIC's rate, never goes back from one fiber to the next,
// and a task is charged only while it runs.

#include <gtest/gtest.h>

#include "cpu_clock.h"

#include <kav_os/kav_os.h>

#include <vector>

namespace
{

kav_sem_t g_turn[2];
std::vector<uint64_t> g_readings;
uint64_t g_until_ns = 0;
bool g_done = false;

// Two fibers hand the turn to each other, each noting a reading per turn, until the wall time is up.
int turn_main(int, char **argv)
{
	const int me = argv[1][0] - '0';

	for (;;) {
		kav_sem_wait(&g_turn[me]);

		if (!g_done) {
			g_readings.push_back(kav::host::cpu_clock_ns());
			g_done = kav::host::mono_ns() >= g_until_ns;
		}

		kav_sem_post(&g_turn[1 - me]);

		if (g_done) {
			return 0;
		}
	}
}

TEST(CpuClock, FollowsTheMonotonicClockAndNeverGoesBackAcrossFibers)
{
	kav_sem_init(&g_turn[0], 0, 0);
	kav_sem_init(&g_turn[1], 0, 0);
	g_readings.clear();
	g_done = false;
	const uint64_t c0 = kav::host::cpu_clock_ns();
	const uint64_t m0 = kav::host::mono_ns();
	g_until_ns = m0 + 100000000;   // past several calibrations
	char a[] = "0", b[] = "1";
	char *argv_a[] = {a, nullptr}, *argv_b[] = {b, nullptr};
	const int pa = kav_task_create("turn0", 120, 2048, turn_main, argv_a);
	const int pb = kav_task_create("turn1", 120, 2048, turn_main, argv_b);
	ASSERT_GT(pa, 0);
	ASSERT_GT(pb, 0);
	kav_sem_post(&g_turn[0]);
	kav_task_join(pa);
	kav_task_join(pb);
	const uint64_t c1 = kav::host::cpu_clock_ns();
	const uint64_t m1 = kav::host::mono_ns();

	ASSERT_GT(g_readings.size(), 2u);

	for (size_t i = 1; i < g_readings.size(); ++i) {
		ASSERT_GE(g_readings[i], g_readings[i - 1]) << "turn " << i;
	}

	EXPECT_GE(g_readings.front(), c0);
	EXPECT_LE(g_readings.back(), c1);
	// Both are wall clocks: a loaded machine delays both alike. The bound is the calibration's.
	const double span = double(m1 - m0);
	EXPECT_NEAR(double(c1 - c0), span, span * 0.05 + 2e6);
	const kav::host::CpuClock &c = kav::host::g_cpu_clock;
	EXPECT_EQ(c.counter, c.trusted) << "calibrated once the first window passed";
	kav_sem_destroy(&g_turn[0]);
	kav_sem_destroy(&g_turn[1]);
}

kav_sem_t g_go;

int busy_main(int, char **)
{
	kav_sem_wait(&g_go);
	const uint64_t until = kav::host::mono_ns() + 20000000;

	while (kav::host::mono_ns() < until) {}

	return 0;
}

uint64_t cpu_us(int pid)
{
	kav_task_info_t info{};
	EXPECT_EQ(kav_task_info(pid, &info), 0);
	return info.cpu_time_us;
}

TEST(CpuClock, ATaskIsChargedOnlyWhileItRuns)
{
	kav_sem_init(&g_go, 0, 0);
	// both outrank the test: each runs at once until it waits
	const int first = kav_task_create("busy0", 120, 2048, busy_main, nullptr);
	const int second = kav_task_create("busy1", 120, 2048, busy_main, nullptr);
	ASSERT_GT(first, 0);
	ASSERT_GT(second, 0);
	const uint64_t first0 = cpu_us(first), second0 = cpu_us(second);
	const uint64_t m0 = kav::host::mono_ns();
	kav_sem_post(&g_go);   // the first waiter runs 20 ms inside the post
	const uint64_t m1 = kav::host::mono_ns();
	const uint64_t first1 = cpu_us(first), second1 = cpu_us(second);
	EXPECT_EQ(second1, second0) << "waited the whole time";
	EXPECT_GE(first1 - first0, 19000u);
	EXPECT_LE(first1 - first0, (m1 - m0) / 1000 + 1000);
	kav_sem_post(&g_go);
	kav_task_join(first);
	kav_task_join(second);
	kav_sem_destroy(&g_go);
}

} // namespace
