// reboot: the reset request and its mode reach the board reset.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/boardctl.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/shutdown.h>

#include <atomic>

// Runs reboot_main against a board reset function that records the mode instead of resetting. The
// reboot cases need a task of their own, because the command does not return once its request is
// accepted; the lock and usage cases return and are called directly.
extern "C" int reboot_main(int argc, char *argv[]);

namespace
{

// -1 means that no reset has arrived. It is atomic because the test polls it while the reset may
// be reported from another thread.
std::atomic<int> g_mode{-1};

int record_reset(int status)
{
	g_mode = status;
	return 0;
}

int wait_for_reset()
{
	// Waits up to 100 x 100 ms = 10 s; on a timeout the result is still -1, which matches neither
	// expected mode.
	for (int i = 0; i < 100 && g_mode < 0; ++i) {
		kav_usleep(100000);
	}

	return g_mode;
}

TEST(Reboot, ModesReachTheBoardReset)
{
	hrt_init();
	kav_board_set_reset(record_reset);

	struct Case {
		const char *arg;
		int mode;
	};
	const Case cases[] = {{"-b", 1}, {nullptr, 0}};

	for (const Case &c : cases) {
		g_mode = -1;
		char name[] = "reboot";
		char arg[8] = "";
		char *argv[] = {name, c.arg ? arg : nullptr, nullptr};

		if (c.arg) { snprintf(arg, sizeof(arg), "%s", c.arg); }

		const int pid = kav_task_create("reboot", 100, 2048, reboot_main, c.arg ? argv + 1 : nullptr);
		ASSERT_GT(pid, 0);
		EXPECT_EQ(wait_for_reset(), c.mode) << (c.arg ? c.arg : "(none)");
		// The task is still in its sleep loop, so it must be deleted before the join can finish.
		kav_task_delete(pid);
		kav_task_join(pid);
	}

	kav_board_set_reset(nullptr);
}

TEST(Reboot, LockAndUsage)
{
	kav_log_test::ConsoleCapture console;
	char name[] = "reboot", lock[] = "lock", unlock[] = "unlock", bad[] = "-x";
	char *lock_argv[] = {name, lock, nullptr};
	char *unlock_argv[] = {name, unlock, nullptr};
	char *bad_argv[] = {name, bad, nullptr};
	EXPECT_EQ(reboot_main(2, lock_argv), 0);
	EXPECT_EQ(reboot_main(2, unlock_argv), 0);
	EXPECT_EQ(reboot_main(2, bad_argv), 1);
	EXPECT_NE(console.text().find("Reboot into bootloader"), std::string::npos);
}

} // namespace
