// The perf command: counters, reset, latency histogram and usage.

#include <gtest/gtest.h>

#include "perf_main.h"

#include <perf/perf_counter.h>

#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>

#include <string>

namespace
{

// Calls perf_main in the test process with the console captured, and checks the printed text and
// the return value. The tests prepare counters or histogram buckets through the library, run the
// command, then check its text or read the library state back.
int run(std::initializer_list<const char *> args, std::string &out)
{
	// Room for four arguments of up to 15 characters, longer ones being cut. The fifth argv entry
	// stays null, so the list is terminated even when full.
	char storage[4][16] {};
	char *argv[5] {};
	int argc = 0;

	for (const char *a : args) {
		snprintf(storage[argc], sizeof(storage[argc]), "%s", a);
		argv[argc] = storage[argc];
		++argc;
	}

	kav_log_test::ConsoleCapture cap;
	const int ret = perf_main(argc, argv);
	out = cap.text();
	return ret;
}

class PerfCommandTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		// The flag outlives the suite set-up, so hrt_init() runs once even if the suite is
		// repeated in one process.
		if (!started) {
			hrt_init();
			started = true;
		}
	}
};

TEST_F(PerfCommandTest, LatencyHistogramAndReset)
{
	// The ninth value is the overflow count, printed as ">1000 : 2"; the first eight belong to the
	// bucket limits.
	const uint32_t counts[HRT_LATENCY_BUCKET_COUNT + 1] = {7, 0, 3, 0, 0, 0, 0, 1, 2};
	// The critical section keeps the timer interrupt from counting while the array is overwritten.
	irqstate_t f = kav_enter_critical_section();
	memcpy(latency_counters, counts, sizeof(counts));
	kav_leave_critical_section(f);

	std::string out;
	EXPECT_EQ(run({"perf", "latency"}, out), 0);
	EXPECT_EQ(out,
		  "bucket [us] : events\n"
		  "          1 : 7\n"
		  "          2 : 0\n"
		  "          5 : 3\n"
		  "         10 : 0\n"
		  "         20 : 0\n"
		  "         50 : 0\n"
		  "        100 : 0\n"
		  "       1000 : 1\n"
		  " >1000 : 2\n");

	perf_counter_t c = perf_alloc(PC_COUNT, "cmd: events");
	perf_count(c);
	EXPECT_EQ(run({"perf", "reset"}, out), 0);
	EXPECT_EQ(out, "");
	EXPECT_EQ(perf_event_count(c), 0u);

	// The interrupt may count a few latencies between the reset and the check; it cannot restore 7.
	f = kav_enter_critical_section();
	uint32_t total = 0;

	for (uint32_t v : latency_counters) {
		total += v;
	}

	kav_leave_critical_section(f);
	// The buckets held 7 + 3 + 1 + 2 = 13 events before the reset, so a sum below 7 shows that
	// they were cleared.
	EXPECT_LT(total, 7u);
	perf_free(c);
}

TEST_F(PerfCommandTest, NoArgumentPrintsAllCounters)
{
	perf_counter_t c = perf_alloc(PC_COUNT, "cmd: listed");
	perf_count(c);
	std::string out;
	EXPECT_EQ(run({"perf"}, out), 0);
	EXPECT_NE(out.find("cmd: listed: 1 events\n"), std::string::npos);
	perf_free(c);
}

TEST_F(PerfCommandTest, UnknownArgumentPrintsUsage)
{
	std::string out;
	EXPECT_EQ(run({"perf", "bogus"}, out), -1);
	EXPECT_NE(out.find("Usage: perf"), std::string::npos);
	EXPECT_NE(out.find("reset"), std::string::npos);
	EXPECT_NE(out.find("Reset all counters"), std::string::npos);
	EXPECT_NE(out.find("Print HRT timer latency histogram"), std::string::npos);
	EXPECT_NE(out.find("Prints all performance counters if no arguments given"), std::string::npos);
}

} // namespace
