// Autosave on the virtual clock: 300 ms after a change, at least 2 s after the previous attempt,
// three retries when the file is busy.

#include <gtest/gtest.h>

#include "test_support/param_test_helpers.h"

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

using namespace param_test;

namespace
{

std::mutex log_lock;
std::vector<std::string> log_lines;

void mirror(uint8_t, const char *text)
{
	std::lock_guard<std::mutex> g(log_lock);
	log_lines.push_back(text);
}

size_t log_count(const std::string &line)
{
	std::lock_guard<std::mutex> g(log_lock);
	size_t n = 0;

	for (const auto &l : log_lines) {
		n += l == line ? 1 : 0;
	}

	return n;
}

class ParamAutosaveTest : public testing::Test
{
protected:
	void SetUp() override
	{
		start();
		reset_store();
		kav_log_set_mirror(mirror);
		param_set_default_file(Storage::kFram);
		kav_usleep(3000000);   // well past the previous save attempt
	}

	void TearDown() override { kav_log_set_mirror(nullptr); }

	// Virtual time of the next change of the FRAM contents, or 0 when none within limit_us.
	hrt_abstime next_save(hrt_abstime limit_us)
	{
		const std::vector<uint8_t> before = read_host_file(_storage.host_fram());
		const int fd = open(_storage.host_fram().c_str(), O_RDONLY);
		const hrt_abstime start_time = hrt_absolute_time();
		hrt_abstime saved = 0;

		// Every save rewrites the length field first; comparing the first 64 bytes is enough.
		while (saved == 0 && hrt_absolute_time() - start_time < limit_us) {
			kav_usleep(1000);
			uint8_t head[64];

			if (pread(fd, head, sizeof(head), 0) == ssize_t(sizeof(head)) && memcmp(head, before.data(), sizeof(head)) != 0) {
				saved = hrt_absolute_time();
			}
		}

		close(fd);
		return saved;
	}

	Storage _storage;
};

TEST_F(ParamAutosaveTest, DelayAndRateLimit)
{
	hrt_abstime t = hrt_absolute_time();
	set_int("SYS_AUTOSTART", 4001);
	hrt_abstime saved = next_save(5000000);
	ASSERT_NE(saved, 0u);
	EXPECT_NEAR(double(saved - t), 300000.0, 1500.0);

	// A burst of changes gives one save, 300 ms after the first.
	kav_usleep(5000000);
	t = hrt_absolute_time();

	for (int i = 0; i < 10; i++) {
		set_int("MAV_0_CONFIG", 110 + i);
		kav_usleep(20000);
	}

	saved = next_save(5000000);
	EXPECT_NEAR(double(saved - t), 300000.0, 1500.0);
	EXPECT_EQ(next_save(3000000), 0u);
	reset_store();
	EXPECT_EQ(import_file(Storage::kFram), 0);
	EXPECT_EQ(get_int("MAV_0_CONFIG"), 119);
	param_set_default_file(Storage::kFram);

	// A change 0.5 s after a save is saved 1.5 s later.
	set_int("SYS_AUTOSTART", 4002);
	const hrt_abstime first = next_save(5000000);
	kav_usleep(500000 - (hrt_absolute_time() - first));
	t = hrt_absolute_time();
	set_int("SYS_AUTOSTART", 4003);
	saved = next_save(5000000);
	EXPECT_NEAR(double(saved - t), 1500000.0, 1500.0);
}

TEST_F(ParamAutosaveTest, DisabledDropsPendingSaves)
{
	set_int("SYS_AUTOSTART", 4001);
	param_control_autosave(false);
	EXPECT_EQ(next_save(3000000), 0u);
	param_control_autosave(true);
	EXPECT_EQ(next_save(3000000), 0u);   // re-enabling schedules nothing
	set_int("SYS_AUTOSTART", 4002);
	EXPECT_NE(next_save(3000000), 0u);
}

// At shutdown a pending save is written at once, and the cancelled schedule does not save again.
TEST_F(ParamAutosaveTest, FlushWritesAPendingSaveNow)
{
	EXPECT_EQ(param_flush_autosave(), 0);   // nothing pending
	set_int("SYS_AUTOSTART", 4001);
	const hrt_abstime t = hrt_absolute_time();
	EXPECT_EQ(param_flush_autosave(), 0);
	EXPECT_EQ(hrt_absolute_time(), t);   // no wait for the delay
	EXPECT_FALSE(param_value_unsaved(handle("SYS_AUTOSTART")));
	EXPECT_EQ(next_save(3000000), 0u);
	reset_store();
	EXPECT_EQ(import_file(Storage::kFram), 0);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);
	param_set_default_file(Storage::kFram);

	// A disabled autosave stays off at shutdown too.
	param_control_autosave(false);
	set_int("SYS_AUTOSTART", 4002);
	EXPECT_EQ(param_flush_autosave(), 0);
	EXPECT_TRUE(param_value_unsaved(handle("SYS_AUTOSTART")));
	param_control_autosave(true);
}

// A character device whose writes take 10 s of virtual time, so that a blocking save holds the file lock.
kav_ssize_t slow_write(file *, const char *, size_t len)
{
	kav_usleep(10000000);
	return kav_ssize_t(len);
}

kav_ssize_t empty_read(file *, char *, size_t)
{
	return 0;
}

kav_off_t any_seek(file *, kav_off_t offset, int)
{
	return offset;
}

const kav_file_operations slow_ops = {nullptr, nullptr, empty_read, slow_write, any_seek, nullptr, nullptr};

int blocking_saver(int, char *[])
{
	param_save_default(true);
	return 0;
}

TEST_F(ParamAutosaveTest, BusyFileIsRetriedThreeTimes)
{
	ASSERT_EQ(kav_register_driver("/dev/slow_params", &slow_ops, 0666, nullptr), 0);
	param_set_default_file("/dev/slow_params");
	const int saver = kav_task_create("saver", 100, 4096, blocking_saver, nullptr);
	ASSERT_GT(saver, 0);
	kav_usleep(1000);   // the saver now holds the file lock for 10 s

	set_int("SYS_AUTOSTART", 4001);
	const std::string busy = "[parameters] param auto save unavailable (-11), retrying..";
	const std::string failed = "[parameters] param auto save failed (-11)";
	kav_usleep(300000 + 1000);
	EXPECT_EQ(log_count(busy), 1u);
	kav_usleep(2000000);
	EXPECT_EQ(log_count(busy), 2u);
	kav_usleep(2000000);
	EXPECT_EQ(log_count(busy), 3u);
	EXPECT_EQ(log_count(failed), 0u);
	kav_usleep(2000000);
	EXPECT_EQ(log_count(busy), 3u);
	EXPECT_EQ(log_count(failed), 1u);
	kav_usleep(3000000);
	EXPECT_EQ(log_count(failed), 1u);   // stopped until the next change

	kav_task_join(saver);
	param_set_default_file(nullptr);
	kav_unregister_driver("/dev/slow_params");
}

} // namespace
