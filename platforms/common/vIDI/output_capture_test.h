#pragma once
// Test helpers of the topic bus: start-up once per process and capture of a task's console output.

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <vidi/vidi_command.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
	static int counter = 0;
	char dir[] = "/tmp/kav_vidi_XXXXXX";
	EXPECT_NE(mkdtemp(dir), nullptr);
	const std::string target = "/vidi_cap" + std::to_string(counter++);
	kav_mount(dir, target.c_str(), 0);
	const std::string path = target + "/out.txt";
	int fd = kav_open(path.c_str(), KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);
	const int old = kav_task_get_stdout();
	kav_task_set_stdout(fd);
	fn();
	kav_task_set_stdout(old);
	kav_close(fd);
	std::string out;
	fd = kav_open(path.c_str(), KAV_O_RDONLY);
	char buf[512];
	kav_ssize_t n;

	while ((n = kav_read(fd, buf, sizeof(buf))) > 0) {
		out.append(buf, size_t(n));
	}

	kav_close(fd);
	kav_unlink(path.c_str());
	kav_umount(target.c_str());
	rmdir(dir);
	return out;
}

} // namespace vidi_test
