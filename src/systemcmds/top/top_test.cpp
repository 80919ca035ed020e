// top once: one list after about a second, on the console's escape sequences.

#include <gtest/gtest.h>

#include <cpuload/cpuload.h>
#include <drivers/drv_hrt.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>

#include <string>
#include <vector>

extern "C" int top_main(int argc, char *argv[]);

namespace
{

int run(std::vector<std::string> args)
{
	// The pointers refer to the strings in args, which is taken by value and so outlives the call.
	// The closing nullptr ends argv and is not counted in argc.
	std::vector<char *> argv;
	static char name[] = "top";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return top_main(int(argv.size() - 1), argv.data());
}

TEST(Top, OncePrintsOneListAfterASecond)
{
	hrt_init();
	cpuload_initialize_once();
	kav_log_test::ConsoleCapture console;
	const hrt_abstime t0 = hrt_absolute_time();
	EXPECT_EQ(run({"once"}), 0);
	const hrt_abstime took = hrt_absolute_time() - t0;
	// The lower bound is the sum of the two sleeps, 200000 + 1000000 us. The upper bound leaves
	// 100 ms for everything else.
	EXPECT_GE(took, 1200000u);
	EXPECT_LT(took, 1300000u);
	EXPECT_EQ(cpuload_monitor_count(), 0);

	const std::string out = console.text();
	// rfind() with position 0 can match only at the start, so a result of 0 means that the output
	// begins with this text.
	EXPECT_EQ(out.rfind("\033[2J\n\033[H\033[K PID COMMAND ", 0), 0u) << out;
	EXPECT_NE(out.find("\n\033[K   0 Idle Task "), std::string::npos);
	EXPECT_NE(out.find("\n\033[K\n\033[KProcesses: "), std::string::npos);
	EXPECT_NE(out.find("\n\033[KUptime: "), std::string::npos);
	EXPECT_EQ(out.back(), '\n');
	EXPECT_EQ(out.find("Processes: "), out.rfind("Processes: ")) << "one list";
}

TEST(Top, OtherArgumentPrintsUsage)
{
	hrt_init();
	kav_log_test::ConsoleCapture console;
	// An unknown word prints the usage but still returns 0.
	EXPECT_EQ(run({"twice"}), 0);
	EXPECT_NE(console.text().find("once"), std::string::npos);
	EXPECT_EQ(console.text().find("Processes: "), std::string::npos);
	EXPECT_EQ(cpuload_monitor_count(), 0);
}

} // namespace
