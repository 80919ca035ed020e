// Performance counters: statistics, print formats, the global list and reset.

#include <gtest/gtest.h>

#include <chrono>

#include <perf/perf_counter.h>

#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>

#include <string>
#include <vector>

namespace
{

class PerfTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			started = true;
		}
	}

	static std::string line(perf_counter_t c)
	{
		char buf[256];
		perf_print_counter_buffer(buf, sizeof(buf), c);
		return buf;
	}

	static std::string console(perf_counter_t c)
	{
		kav_log_test::ConsoleCapture cap;
		perf_print_counter(c);
		return cap.text();
	}
};

TEST_F(PerfTest, ElapsedStatistics)
{
	perf_counter_t c = perf_alloc(PC_ELAPSED, "test: elapsed");
	ASSERT_NE(c, nullptr);

	for (int64_t e : {100, 200, 300}) {
		perf_set_elapsed(c, e);
	}

	perf_set_elapsed(c, -1);   // refused
	EXPECT_EQ(perf_event_count(c), 3u);
	const std::string expected =
		"test: elapsed: 3 events, 600us elapsed, 200.00us avg, min 100us max 300us 100.000us rms";
	EXPECT_EQ(line(c), expected);
	EXPECT_EQ(console(c), expected + "\n");
	perf_free(c);
}

// Busy for the given wall time without handing over.
void busy_for(std::chrono::microseconds d)
{
	const auto end = std::chrono::steady_clock::now() + d;

	while (std::chrono::steady_clock::now() < end) {}
}

TEST_F(PerfTest, BeginEndCountTheTasksOwnRunningTime)
{
	perf_counter_t c = perf_alloc(PC_ELAPSED, "test: section");
	perf_end(c);   // nothing open: no sample
	EXPECT_EQ(perf_event_count(c), 0u);

	perf_begin(c);
	busy_for(std::chrono::microseconds(3000));   // the work counts, though virtual time stands still
	perf_end(c);
	perf_end(c);   // already closed
	EXPECT_EQ(perf_event_count(c), 1u);

	perf_begin(c);
	perf_cancel(c);
	perf_end(c);
	EXPECT_EQ(perf_event_count(c), 1u);

	perf_begin(c);
	kav_usleep(500000);   // waiting, and what others run meanwhile, does not
	perf_end(c);
	EXPECT_EQ(perf_event_count(c), 2u);

	char buf[256];
	perf_print_counter_buffer(buf, sizeof(buf), c);
	unsigned long long count = 0, total = 0, least = 0, most = 0;
	ASSERT_EQ(sscanf(buf, "test: section: %llu events, %lluus elapsed, %*fus avg, min %lluus max %lluus", &count, &total,
			 &least, &most), 4) << buf;
	EXPECT_GE(most, 3000u);
	EXPECT_LT(least, 1000u);
	perf_free(c);
}

TEST_F(PerfTest, IntervalStatistics)
{
	perf_counter_t c = perf_alloc(PC_INTERVAL, "test: interval");
	perf_count_interval(c, 0);
	EXPECT_EQ(console(c), "test: interval: 1 events, 0.00us avg, min 0us max 0us 0.000us rms\n");

	perf_count_interval(c, 1000);
	perf_count_interval(c, 3000);
	// Mean of the intervals 1000 and 2000 us is 1.5 ms; M2 = 0.5 ms^2 over count - 1 = 2.
	EXPECT_EQ(console(c), "test: interval: 3 events, 1000.00us avg, min 1000us max 2000us 500.000us rms\n");
	EXPECT_EQ(line(c), "test: interval: 3 events, 1000.00 avg, min 1000us max 2000us 500.000us rms");

	// Intervals 1000, 2000, 500: M2 = 1.1667 ms^2 over count - 1 = 3.
	perf_count_interval(c, 3500);
	EXPECT_EQ(line(c), "test: interval: 4 events, 875.00 avg, min 500us max 2000us 623.610us rms");
	perf_free(c);
}

TEST_F(PerfTest, CountAndKindsIgnoreForeignOperations)
{
	perf_counter_t c = perf_alloc(PC_COUNT, "test: count");
	perf_count(c);
	perf_count(c);
	perf_begin(c);
	perf_end(c);
	perf_set_elapsed(c, 10);
	perf_count_interval(c, 5);
	EXPECT_EQ(perf_event_count(c), 2u);
	EXPECT_EQ(console(c), "test: count: 2 events\n");

	perf_counter_t e = perf_alloc(PC_ELAPSED, "test: e");
	perf_count(e);
	perf_count_interval(e, 5);
	EXPECT_EQ(perf_event_count(e), 0u);

	perf_counter_t i = perf_alloc(PC_INTERVAL, "test: i");
	perf_set_elapsed(i, 10);
	perf_count(i);
	EXPECT_EQ(perf_event_count(i), 1u);

	EXPECT_EQ(perf_alloc(perf_counter_type(7), "test: bad"), nullptr);

	// Null counters are accepted everywhere.
	perf_count(nullptr);
	perf_begin(nullptr);
	perf_end(nullptr);
	perf_cancel(nullptr);
	perf_reset(nullptr);
	perf_print_counter(nullptr);
	perf_free(nullptr);
	EXPECT_EQ(perf_event_count(nullptr), 0u);
	char buf[8] = "x";
	EXPECT_EQ(perf_print_counter_buffer(buf, sizeof(buf), nullptr), 0);

	perf_free(c);
	perf_free(e);
	perf_free(i);
}

TEST_F(PerfTest, BufferIsAlwaysTerminated)
{
	perf_counter_t c = perf_alloc(PC_COUNT, "test: cut");
	char buf[8];
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(perf_print_counter_buffer(buf, sizeof(buf), c), int(strlen("test: cut: 0 events")));
	EXPECT_STREQ(buf, "test: c");
	perf_free(c);
}

TEST_F(PerfTest, ResetClearsEveryStatistic)
{
	perf_counter_t e = perf_alloc(PC_ELAPSED, "test: reset elapsed");
	perf_counter_t i = perf_alloc(PC_INTERVAL, "test: reset interval");
	perf_set_elapsed(e, 40);
	perf_set_elapsed(e, 80);
	perf_begin(e);

	for (hrt_abstime t : {10, 20, 50}) {
		perf_count_interval(i, t);
	}

	perf_reset(e);
	perf_end(e);   // the open section went with the reset
	EXPECT_EQ(line(e), "test: reset elapsed: 0 events, 0us elapsed, 0.00us avg, min 0us max 0us 0.000us rms");

	perf_reset(i);
	perf_count_interval(i, 1000);
	perf_count_interval(i, 1100);
	EXPECT_EQ(line(i), "test: reset interval: 2 events, 50.00 avg, min 100us max 100us 0.000us rms");
	perf_free(e);
	perf_free(i);
}

TEST_F(PerfTest, GlobalListNewestFirstAndFree)
{
	perf_counter_t a = perf_alloc(PC_COUNT, "list: a");
	perf_counter_t b = perf_alloc(PC_COUNT, "list: b");
	perf_counter_t c = perf_alloc(PC_COUNT, "list: c");
	perf_count(b);

	auto ours = [] {
		std::vector<std::string> names;
		perf_iterate_all([](perf_counter_t h, void *user) {
			char buf[64];
			perf_print_counter_buffer(buf, sizeof(buf), h);

			if (strncmp(buf, "list: ", 6) == 0) {
				static_cast<std::vector<std::string> *>(user)->push_back(buf);
			}
		}, &names);
		return names;
	};

	EXPECT_EQ(ours(), (std::vector<std::string> {"list: c: 0 events", "list: b: 1 events", "list: a: 0 events"}));

	perf_free(b);
	EXPECT_EQ(ours(), (std::vector<std::string> {"list: c: 0 events", "list: a: 0 events"}));

	{
		kav_log_test::ConsoleCapture cap;
		perf_print_all();
		const std::string out = cap.text();
		const size_t pc = out.find("list: c: 0 events\n");
		const size_t pa = out.find("list: a: 0 events\n");
		ASSERT_NE(pc, std::string::npos);
		ASSERT_NE(pa, std::string::npos);
		EXPECT_LT(pc, pa);
	}

	perf_count(a);
	perf_reset_all();
	EXPECT_EQ(perf_event_count(a), 0u);
	perf_free(a);
	perf_free(c);
	EXPECT_TRUE(ours().empty());
}

} // namespace
