#pragma once
// Test helpers of the topic bus: start-up once per process and capture of a task's console output.

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <vidi/vidi_command.h>

#include <gtest/gtest.h>
#include <kav_log_test/console_capture.h>

#include <string>

namespace vidi_test
{

// The timer, the work queues and the bus, once per process.
inline void start_platform()
{
	static bool started = false;

	if (!started) {
		hrt_init();
		ASSERT_EQ(kav::WorkQueueManagerStart(), 0);
		ASSERT_EQ(vidi_start(), 0);
		started = true;
	}
}

// Runs fn with the calling task's output captured into a string.
template<typename F>
std::string capture(F fn)
{
	kav_log_test::ConsoleCapture console;
	fn();
	return console.text();
}

} // namespace vidi_test
