// Shutdown lock, hook and reboot requests on the virtual clock, with the board reset replaced.

#include <gtest/gtest.h>

#include <kav_platform_common/shutdown.h>

#include <drivers/drv_hrt.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/boardctl.h>
#include <kav_os/kav_os.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace
{

constexpr hrt_abstime kTick = KAV_USEC_PER_TICK;
constexpr hrt_abstime kHold = 5000000;

std::atomic<int> g_resets{0};
std::atomic<int> g_mode{-1};
std::atomic<hrt_abstime> g_reset_time{0};
std::atomic<bool> g_hook_ready{true};
std::atomic<int> g_hook_calls{0};
std::atomic<int> g_capture_fd{-1};   // standard output for the worker thread, set by the hook

int record_reset(int status)
{
	g_reset_time = hrt_absolute_time();
	g_mode = status;
	g_resets++;
	kav_task_set_stdout(-1);
	return 0;
}

bool hook()
{
	g_hook_calls++;

	if (g_capture_fd >= 0) {
		kav_task_set_stdout(g_capture_fd);
	}

	return g_hook_ready;
}

class ShutdownTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			kav_usleep(1000);
			started = true;
		}

		kav_board_set_reset(record_reset);
	}

	static void TearDownTestSuite() { kav_board_set_reset(nullptr); }

	void SetUp() override
	{
		g_resets = 0;
		g_mode = -1;
		g_hook_ready = true;
		g_hook_calls = 0;
		g_capture_fd = -1;
	}

	void TearDown() override { kav_unregister_shutdown_hook(hook); }

	// Sleeps in steps of 1 ms until the board was reset or the time is up.
	static bool wait_reset(hrt_abstime timeout)
	{
		const hrt_abstime end = hrt_absolute_time() + timeout;

		while (g_resets == 0 && hrt_absolute_time() < end) {
			kav_usleep(1000);
		}

		return g_resets > 0;
	}
};

TEST_F(ShutdownTest, ImmediateRequestResetsWithinATick)
{
	const hrt_abstime t0 = hrt_absolute_time();
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 0), 0);
	ASSERT_TRUE(wait_reset(1000000));
	EXPECT_EQ(g_resets, 1);
	EXPECT_EQ(g_mode, 0);
	EXPECT_GT(g_reset_time.load(), t0);
	EXPECT_LE(g_reset_time.load(), t0 + 2 * kTick);
}

TEST_F(ShutdownTest, DelayIsKept)
{
	const hrt_abstime t0 = hrt_absolute_time();
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 300000), 0);
	ASSERT_TRUE(wait_reset(2000000));
	EXPECT_GT(g_reset_time.load(), t0 + 300000);
	EXPECT_LE(g_reset_time.load(), t0 + 300000 + 10 * kTick);
}

TEST_F(ShutdownTest, HeldLockDelaysUntilUnlock)
{
	ASSERT_EQ(kav_shutdown_lock(), 0);
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 0), 0);
	kav_usleep(2000000);
	EXPECT_EQ(g_resets, 0);
	const hrt_abstime unlocked = hrt_absolute_time();
	ASSERT_EQ(kav_shutdown_unlock(), 0);
	ASSERT_TRUE(wait_reset(1000000));
	EXPECT_GT(g_reset_time.load(), unlocked);
	EXPECT_LE(g_reset_time.load(), unlocked + 10 * kTick);
}

TEST_F(ShutdownTest, LockNeverReleasedResetsFiveSecondsAfterTheDeadline)
{
	ASSERT_EQ(kav_shutdown_lock(), 0);
	const hrt_abstime t0 = hrt_absolute_time();
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 100000), 0);
	ASSERT_TRUE(wait_reset(kHold + 1000000));
	EXPECT_GT(g_reset_time.load(), t0 + 100000 + kHold);
	EXPECT_LE(g_reset_time.load(), t0 + 100000 + kHold + 10 * kTick);
	EXPECT_EQ(kav_shutdown_unlock(), 0);
}

TEST_F(ShutdownTest, HookHoldsTheResetUntilReady)
{
	ASSERT_EQ(kav_register_shutdown_hook(hook), 0);
	g_hook_ready = false;
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 0), 0);
	kav_usleep(1000000);
	EXPECT_EQ(g_resets, 0);
	EXPECT_GT(g_hook_calls, 50);   // polled every 10 ticks

	kav_log_test::ConsoleCapture cap;
	g_capture_fd = kav_task_get_stdout();
	const hrt_abstime ready = hrt_absolute_time();
	g_hook_ready = true;
	ASSERT_TRUE(wait_reset(1000000));
	EXPECT_LE(g_reset_time.load(), ready + 10 * kTick);
	EXPECT_EQ(cap.text(), "Reboot NOW.\n");
}

TEST_F(ShutdownTest, HookNeverReadyIsOverriddenAfterFiveSeconds)
{
	ASSERT_EQ(kav_register_shutdown_hook(hook), 0);
	g_hook_ready = false;
	const hrt_abstime t0 = hrt_absolute_time();
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 0), 0);
	ASSERT_TRUE(wait_reset(kHold + 1000000));
	EXPECT_GT(g_reset_time.load(), t0 + kHold);
	EXPECT_LE(g_reset_time.load(), t0 + kHold + 10 * kTick);
}

TEST_F(ShutdownTest, ResetModes)
{
	struct Case {
		std::vector<reboot_request_t> requests;
		int mode;
	};

	const std::vector<Case> cases = {
		{{REBOOT_TO_BOOTLOADER}, 1},
		{{REBOOT_TO_ISP}, 2},
		{{reboot_request_t(7)}, 0},
		{{REBOOT_TO_BOOTLOADER, REBOOT_REQUEST}, 1},
		{{REBOOT_REQUEST, REBOOT_TO_ISP}, 2},
	};

	for (const Case &c : cases) {
		g_resets = 0;
		ASSERT_EQ(kav_shutdown_lock(), 0);   // keeps the requests pending until all are made

		for (reboot_request_t r : c.requests) {
			ASSERT_EQ(kav_reboot_request(r, 0), 0);
		}

		ASSERT_EQ(kav_shutdown_unlock(), 0);
		ASSERT_TRUE(wait_reset(1000000));
		EXPECT_EQ(g_resets, 1);
		EXPECT_EQ(g_mode, c.mode) << "case " << (&c - cases.data());
	}
}

TEST_F(ShutdownTest, LaterRequestMovesTheDeadline)
{
	const hrt_abstime t0 = hrt_absolute_time();
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 2000000), 0);
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 500000), 0);
	ASSERT_TRUE(wait_reset(3000000));
	EXPECT_LE(g_reset_time.load(), t0 + 500000 + 10 * kTick);
}

TEST_F(ShutdownTest, SingleHook)
{
	auto other = []() { return true; };
	EXPECT_EQ(kav_unregister_shutdown_hook(hook), -EINVAL);
	EXPECT_EQ(kav_register_shutdown_hook(hook), 0);
	EXPECT_EQ(kav_register_shutdown_hook(other), -ENOMEM);
	EXPECT_EQ(kav_unregister_shutdown_hook(other), -EINVAL);
	EXPECT_EQ(kav_unregister_shutdown_hook(hook), 0);
	EXPECT_EQ(kav_unregister_shutdown_hook(hook), -EINVAL);
	EXPECT_EQ(kav_register_shutdown_hook(other), 0);
	EXPECT_EQ(kav_unregister_shutdown_hook(other), 0);
}

TEST_F(ShutdownTest, LockCountsAndSetsTheExternalResetLockout)
{
	constexpr uint32_t kShutdownBit = 1u << 1;
	EXPECT_EQ(kav_board_reset_lockout_mask() & kShutdownBit, 0u);
	ASSERT_EQ(kav_shutdown_lock(), 0);
	ASSERT_EQ(kav_shutdown_lock(), 0);
	EXPECT_NE(kav_board_reset_lockout_mask() & kShutdownBit, 0u);
	ASSERT_EQ(kav_shutdown_unlock(), 0);
	EXPECT_NE(kav_board_reset_lockout_mask() & kShutdownBit, 0u);
	ASSERT_EQ(kav_shutdown_unlock(), 0);
	EXPECT_EQ(kav_board_reset_lockout_mask() & kShutdownBit, 0u);

	kav_log_test::ConsoleCapture cap;
	EXPECT_EQ(kav_shutdown_unlock(), 0);
	EXPECT_EQ(cap.text(), "ERROR [shutdown] unmatched number of kav_shutdown_unlock() calls\n");

	// The unmatched unlock left the count at 0: one lock still holds a reboot off.
	ASSERT_EQ(kav_shutdown_lock(), 0);
	ASSERT_EQ(kav_reboot_request(REBOOT_REQUEST, 0), 0);
	kav_usleep(100000);
	EXPECT_EQ(g_resets, 0);
	ASSERT_EQ(kav_shutdown_unlock(), 0);
	EXPECT_TRUE(wait_reset(1000000));
}

} // namespace
