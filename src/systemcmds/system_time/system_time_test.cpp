// system_time: the real-time clock of the stand-in, never the host's.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>

#include <string>
#include <vector>

// Sets and reads the clock through system_time_main, then checks it directly with
// kav_clock_gettime. The host's clock is sampled before and after to check that it has not gone
// backwards.
extern "C" int system_time_main(int argc, char *argv[]);

namespace
{

int run(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "system_time";
	argv.push_back(name);

	// args is a copy owned by this call, so the pointers are writable and stay valid until the
	// command returns.
	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return system_time_main(int(argv.size() - 1), argv.data());
}

time_t rtc_seconds()
{
	struct timespec ts {};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &ts);
	return ts.tv_sec;
}

TEST(SystemTime, SetAndGet)
{
	hrt_init();
	kav_log_test::ConsoleCapture console;
	struct timespec host_before {};
	clock_gettime(CLOCK_REALTIME, &host_before);

	struct Case {
		const char *value;
		int status;
		time_t expected;
	};
	// The rows run in order, and expected is the clock after the row. "017" sets it to 15, and the
	// three refused values after it must leave 15 in place. "-5" parses as a whole number, so its
	// refusal comes from kav_clock_settime.
	const Case cases[] = {
		{"0x5F5E1000", 0, 1600000000},   // hexadecimal
		{"1700000000", 0, 1700000000},
		{"017", 0, 15},                  // octal
		{"12abc", 1, 15},                // refused, clock unchanged
		{"", 1, 15},
		{"-5", 1, 15},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(run({"set", c.value}), c.status) << c.value;
		EXPECT_EQ(rtc_seconds(), c.expected) << c.value;
	}

	EXPECT_NE(console.text().find("Failed to set system time (-22)"), std::string::npos);
	EXPECT_EQ(run({"set", "1600000000"}), 0);
	// Drops the text of the set commands, so the searches below match what `get` prints.
	console.clear();
	EXPECT_EQ(run({"get"}), 0);
	EXPECT_NE(console.text().find("Unix epoch time: 1600000000\n"), std::string::npos);
	EXPECT_NE(console.text().find("System time: Sun 2020-09-13 12:26:40 GMT\n"), std::string::npos);
	EXPECT_NE(console.text().find("Uptime (since boot): "), std::string::npos);

	// the host's clock is untouched
	struct timespec host_after {};
	clock_gettime(CLOCK_REALTIME, &host_after);
	EXPECT_GE(host_after.tv_sec, host_before.tv_sec);

	EXPECT_EQ(run({}), 1);
	EXPECT_EQ(run({"bogus"}), 1);
	EXPECT_EQ(run({"set"}), 1);
	EXPECT_NE(console.text().find("system_time: Unknown subcommand"), std::string::npos);
}

} // namespace
