// load_mon: cpuload every 500 ms, and one task's stack per run with a warning below 300 free bytes.

#include <gtest/gtest.h>

#include "load_mon.h"
#include <lib/parameters/test_support/param_test_helpers.h>

#include <cpuload/cpuload.h>
#include <kav_os/kav_os.h>
#include <kav_os/task_stack.h>
#include <kav_platform_common/log.h>
#include <vidi/Subscription.hpp>

#include <mutex>
#include <string>
#include <vector>

extern "C" int load_mon_main(int argc, char *argv[]);

namespace
{

// Calls the module's entry point with the module name first, then the words given, then a null
// pointer that argc does not count.
int run(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "load_mon";
	argv.push_back(name);

	// The pointers refer into args, which is this call's own copy and outlives load_mon_main().
	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return load_mon_main(int(argv.size() - 1), argv.data());
}

// Guards the kept warnings, since the module logs from the work queue while the test thread clears
// and reads them.
std::mutex g_log_mutex;
std::vector<std::string> g_warnings;

void mirror(uint8_t severity, const char *text)
{
	if (severity == kav_log_severity(_KAV_LOG_LEVEL_WARN)) {
		std::lock_guard<std::mutex> lock(g_log_mutex);
		g_warnings.push_back(text);
	}
}

kav_sem_t g_release;

// Marks its stack as used down to about 250 bytes above its end, then waits.
int deep_main(int, char **)
{
	size_t size = 0, used = 0;
	volatile char here = 0;

	// words ever further below the calls made from here, until the measurement sees 250 bytes left
	for (uintptr_t below = 1024;; below += 64) {
		*reinterpret_cast<volatile uint64_t *>((uintptr_t(&here) - below) & ~uintptr_t(7)) = 1;

		// A failed measurement ends the loop as well, since nothing would then show how near the
		// stack's end is.
		if (kav_task_stack_usage(kav_getpid(), &size, &used) != 0 || size - used <= 250) {
			break;
		}
	}

	kav_sem_wait(&g_release);
	return here;
}

class LoadMonTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_sem_init(&g_release, 0, 0);
		kav_log_set_mirror(mirror);
	}

	void TearDown() override
	{
		run({"stop"});
		// The stack test leaves SYS_STCK_EN at 0 after its second case, so it is set to 1 again
		// for whichever test comes next.
		int32_t on = 1;
		param_set_no_notification(param_find("SYS_STCK_EN"), &on);
	}
};

TEST_F(LoadMonTest, PublishesTheLoadEvery500ms)
{
	vIDI::Subscription sub{ORB_ID(cpuload)};
	ASSERT_EQ(run({"start"}), 0);
	EXPECT_TRUE(ModuleBase::is_running(load_mon::LoadMon::desc));
	EXPECT_EQ(load_mon::LoadMon::desc.task_id.load(), ModuleBase::task_id_is_work_queue);
	std::vector<cpuload_s> records;
	kav_usleep(250000);   // read between two runs

	for (int i = 0; i < 6; i++) {
		kav_usleep(500000);
		cpuload_s rec{};

		if (sub.update(&rec)) {
			records.push_back(rec);
		}
	}

	ASSERT_GE(records.size(), 5u);   // the first run only takes the idle time

	for (size_t i = 0; i < records.size(); i++) {
		EXPECT_GE(records[i].load, 0.f);
		EXPECT_LT(records[i].load, 0.5f) << "nothing else runs";
		EXPECT_EQ(records[i].ram_usage, 0.f);

		if (i > 0) {
			EXPECT_EQ(records[i].timestamp - records[i - 1].timestamp, 500000u);
		}
	}

	EXPECT_EQ(run({"stop"}), 0);
	EXPECT_FALSE(ModuleBase::is_running(load_mon::LoadMon::desc));
}

TEST_F(LoadMonTest, LowStackIsReportedOncePerRoundOnlyWhenEnabled)
{
	struct Case {
		int32_t enabled;
		size_t warnings;
	};
	// With the check on, 128 runs of 500 ms last 64 s, two rounds of 32 s, so the deep task is met
	// twice; with it off there is no warning and no record.
	const Case cases[] = {{1, 2}, {0, 0}};

	for (const Case &c : cases) {
		param_set_no_notification(param_find("SYS_STCK_EN"), &c.enabled);
		char name[] = "deep";
		const int pid = kav_task_create(name, 100, 2048, deep_main, nullptr);
		ASSERT_GT(pid, 0);
		// Gives the new task time to mark its stack before it is measured.
		kav_usleep(1000);
		size_t size = 0, used = 0;
		ASSERT_EQ(kav_task_stack_usage(pid, &size, &used), 0);
		ASSERT_GT(size - used, 200u);
		// The free space must lie below the module's 300-byte limit, or no warning could be
		// expected.
		ASSERT_LT(size - used, 300u);

		vIDI::Subscription stack_sub{ORB_ID(task_stack_info)};
		task_stack_info_s old{};

		while (stack_sub.update(&old)) {}   // records of the previous round

		{
			std::lock_guard<std::mutex> lock(g_log_mutex);
			g_warnings.clear();
		}
		ASSERT_EQ(run({"start"}), 0);
		task_stack_info_s deep{};
		size_t records = 0;

		// every slot is checked once per 32 s
		for (int i = 0; i < 128; i++) {
			kav_usleep(500000);
			task_stack_info_s rec{};

			while (stack_sub.update(&rec)) {
				records++;

				// Records of other tasks arrive here too, so the deep one is picked by its name.
				if (std::string(rec.task_name) == "deep") {
					deep = rec;
				}
			}
		}

		run({"stop"});
		std::vector<std::string> low;
		{
			std::lock_guard<std::mutex> lock(g_log_mutex);

			for (const std::string &w : g_warnings) {
				if (w.find("deep low on stack! (") != std::string::npos) { low.push_back(w); }
			}
		}

		EXPECT_EQ(low.size(), c.warnings) << c.enabled;

		if (c.enabled) {
			// The task does nothing but wait on the semaphore by now, so the free space measured
			// above still holds for the record and the warning text.
			EXPECT_EQ(deep.stack_free, size - used);
			EXPECT_EQ(low[0], "[load_mon] deep low on stack! (" + std::to_string(size - used) + " bytes left)");
			EXPECT_GT(records, 2u);

		} else {
			EXPECT_EQ(records, 0u);
		}

		// deep_main() waits on this semaphore, which starts at 0; without the post the join would
		// not return.
		kav_sem_post(&g_release);
		kav_task_join(pid);
	}
}

TEST_F(LoadMonTest, CommandsAndUsage)
{
	param_test::capture([] {
		EXPECT_EQ(run({"start"}), 0);
		EXPECT_EQ(run({"start"}), -1);   // already running
		EXPECT_EQ(run({"status"}), 0);
		EXPECT_EQ(run({"stop"}), 0);
		EXPECT_EQ(run({"status"}), -1);
	});
	// An unknown command returns 0 because print_usage() does, although it warns and prints the
	// usage text.
	const std::string out = param_test::capture([] { EXPECT_EQ(run({"bogus"}), 0); });
	EXPECT_NE(out.find("WARN  [load_mon] unknown command"), std::string::npos) << out;
	EXPECT_NE(out.find("Start the background task"), std::string::npos);
}

} // namespace
