// Log directory and file names, the directory scan and the clean-up of old logs, on a card folder.

#include "log_files.h"

#include <kav_host/vfs_hooks.h>
#include <kav_os/fs.h>
#include <kav_os/time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace kav::logger;

namespace
{

uint64_t g_free = 100ull << 20;
uint64_t g_total = 1000ull << 20;
int g_deleted_per_free = 0;   // bytes of free space each query adds (a deleted file frees space)

// Reports first and adds afterwards, so the first query sees the start value and each later one
// the gain of the query before.
int fake_fs(const char *, uint64_t *free_bytes, uint64_t *total_bytes)
{
	*free_bytes = g_free;
	*total_bytes = g_total;
	g_free += uint64_t(g_deleted_per_free);
	return 0;
}

void set_clock(time_t t)
{
	struct timespec ts {t, 0};
	ASSERT_EQ(kav_clock_settime(KAV_CLOCK_REALTIME, &ts), 0);
}

// Mounts a fresh host folder as /fs for each test, so the code under test works on real files
// while the checks look at them from the host side.
class LogFilesTest : public testing::Test
{
protected:
	void SetUp() override
	{
		char dir[] = "/tmp/kav_logfiles_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		mkdir((_dir + "/microsd").c_str(), 0755);
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs", 0), 0);
		// A clock at 0 counts as not set, so names use sessions and the clean-up prefers dates
		// unless a test sets a later time.
		set_clock(0);
		g_free = 100ull << 20;
		g_deleted_per_free = 0;
	}

	void TearDown() override
	{
		kav_umount("/fs");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	// Swaps the leading "/fs" for the host folder: "/fs/microsd/log" becomes _dir +
	// "/microsd/log".
	std::string host(const std::string &target) const { return _dir + target.substr(3); }
	bool exists(const std::string &target) const { struct stat st; return stat(host(target).c_str(), &st) == 0; }
	void touch(const std::string &target) { std::ofstream(host(target)) << "x"; }
	void make_dir(const std::string &target) { mkdir(host(target).c_str(), 0755); }

	std::string _dir;
};

} // namespace

TEST_F(LogFilesTest, SessionNamesOnAnEmptyCard)
{
	make_dir("/fs/microsd/log");
	LogFileNaming naming;
	naming.init_session_index();
	char path[128];

	ASSERT_GT(naming.get_log_file_name(LogType::Full, true, 0, path, sizeof(path)), 0);   // no valid clock
	EXPECT_STREQ(path, "/fs/microsd/log/sess000/log100.ulg");
	// Naming creates no file, so the test must; without it the next call would return log100.ulg
	// again.
	touch(path);
	ASSERT_GT(naming.get_log_file_name(LogType::Full, false, 0, path, sizeof(path)), 0);
	EXPECT_STREQ(path, "/fs/microsd/log/sess000/log101.ulg");

	make_dir("/fs/microsd/mission_log");
	// init_session_index left the mission counter at its start value of 1, hence sess001 on an
	// empty root.
	ASSERT_GT(naming.get_log_file_name(LogType::Mission, false, 0, path, sizeof(path)), 0);
	EXPECT_STREQ(path, "/fs/microsd/mission_log/sess001/log100.ulg");
}

TEST_F(LogFilesTest, NextSessionAfterTheHighestAndFullSession)
{
	make_dir("/fs/microsd/log");
	make_dir("/fs/microsd/log/sess007");
	make_dir("/fs/microsd/log/sess003");
	make_dir("/fs/microsd/log/sess9x");   // not a session
	LogFileNaming naming;
	naming.init_session_index();
	EXPECT_EQ(naming.name(LogType::Full).sess_dir_index, 8);

	char path[128];
	ASSERT_GT(naming.get_log_file_name(LogType::Full, false, 0, path, sizeof(path)), 0);
	EXPECT_STREQ(path, "/fs/microsd/log/sess008/log100.ulg");

	// The next number would be 1000, past the three-digit limit. The call fails and does not move
	// on to a new session.
	touch("/fs/microsd/log/sess008/log999.ulg");
	EXPECT_EQ(naming.get_log_file_name(LogType::Full, false, 0, path, sizeof(path)), -1);
}

TEST_F(LogFilesTest, DateNamesWithOffsetAndClash)
{
	make_dir("/fs/microsd/log");
	set_clock(1714609800);   // 2024-05-02 00:30:00 UTC
	LogFileNaming naming;
	char path[128];

	// One hour back turns 00:30 into 23:30 of the day before, so the directory changes as well as
	// the file name.
	ASSERT_GT(naming.get_log_file_name(LogType::Full, true, -3600, path, sizeof(path)), 0);
	EXPECT_STREQ(path, "/fs/microsd/log/2024-05-01/23_30_00.ulg");
	touch(path);
	ASSERT_GT(naming.get_log_file_name(LogType::Full, true, -3600, path, sizeof(path)), 0);
	EXPECT_STREQ(path, "/fs/microsd/log/2024-05-01/23_30_00_1.ulg");
}

TEST_F(LogFilesTest, ScanCountsSessionsAndDates)
{
	util::LogDirInfo info{};
	EXPECT_FALSE(util::scan_log_directories("/fs/microsd/none", info));

	make_dir("/fs/microsd/log");

	// The oldest date has the largest month and day, which fails a comparison that does not start
	// with the year. "notes" matches neither pattern and is not counted.
	for (const char *d : {"sess002", "sess010", "2024-05-01", "2023-12-31", "2024-01-15", "notes"}) {
		make_dir(std::string("/fs/microsd/log/") + d);
	}

	ASSERT_TRUE(util::scan_log_directories("/fs/microsd/log", info));
	EXPECT_EQ(info.num_sess, 2);
	EXPECT_EQ(info.sess_idx_min, 2);
	EXPECT_EQ(info.sess_idx_max, 10);
	EXPECT_EQ(info.num_dates, 3);
	EXPECT_EQ(info.oldest_year, 2023);
	EXPECT_EQ(info.oldest_month, 12);
	EXPECT_EQ(info.oldest_day, 31);
}

TEST_F(LogFilesTest, CleanupEmptiesTheOldestDirectoryFileByFile)
{
	make_dir("/fs/microsd/log");

	for (const char *d : {"sess000", "sess001", "sess002"}) { make_dir(std::string("/fs/microsd/log/") + d); }

	touch("/fs/microsd/log/sess000/log100.ulg");
	touch("/fs/microsd/log/sess000/log101.ulg");
	touch("/fs/microsd/log/sess001/log100.ulg");

	// Only the count rule is on, with three directories against two. Two rounds delete the logs of
	// sess000, the third removes it, and 3 - 1 = 2 stops the loop before sess001 is touched.
	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 0, 1024, 2, fake_fs), 0);
	EXPECT_FALSE(exists("/fs/microsd/log/sess000"));
	EXPECT_TRUE(exists("/fs/microsd/log/sess001/log100.ulg"));
	EXPECT_TRUE(exists("/fs/microsd/log/sess002"));
}

TEST_F(LogFilesTest, CleanupKeepsWhatIsNotALog)
{
	make_dir("/fs/microsd/log");
	make_dir("/fs/microsd/log/sess000");
	make_dir("/fs/microsd/log/sess001");
	make_dir("/fs/microsd/log/mine");
	touch("/fs/microsd/log/sess000/notes.txt");
	touch("/fs/microsd/log/mine/log100.ulg");

	// Two sessions stand against a limit of 1, since "mine" does not count. sess000 has no log to
	// delete and cannot be removed while notes.txt is in it; after three such tries the clean-up
	// ends with 0.
	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 0, 1024, 1, fake_fs), 0);
	EXPECT_TRUE(exists("/fs/microsd/log/sess000/notes.txt"));
	EXPECT_TRUE(exists("/fs/microsd/log/mine/log100.ulg"));
}

TEST_F(LogFilesTest, CleanupBySpaceAndStorageFull)
{
	make_dir("/fs/microsd/log");
	make_dir("/fs/microsd/log/sess000");
	touch("/fs/microsd/log/sess000/log100.ulg");
	touch("/fs/microsd/log/sess000/log101.ulg");

	// Threshold 10 % of 1000 MiB + 50 MiB = 150 MiB; the deletion frees 60 MiB.
	g_deleted_per_free = 60 << 20;
	// The first query gives 100 MiB, below 150, so log100.ulg goes; the second gives 160 and the
	// loop stops with log101.ulg left.
	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 90, 50, 0, fake_fs), 0);
	EXPECT_FALSE(exists("/fs/microsd/log/sess000/log100.ulg"));
	EXPECT_TRUE(exists("/fs/microsd/log/sess000/log101.ulg"));

	// Rules off: no scan, nothing deleted.
	g_free = 0;
	g_deleted_per_free = 0;
	// Even with no free space the result is 0, as the function returns before its full-storage
	// check.
	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 0, 50, 0, fake_fs), 0);
	EXPECT_TRUE(exists("/fs/microsd/log/sess000/log101.ulg"));

	// A card that stays full after every log is gone: storage full.
	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 90, 50, 0, fake_fs), 1);
	// log101.ulg goes first, then the empty directory; the next scan finds nothing and the loop
	// ends with 0 bytes free.
	EXPECT_FALSE(exists("/fs/microsd/log/sess000"));

	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 90, 50, 0, nullptr), -1);
}

TEST_F(LogFilesTest, CleanupOnAFullCardKeepsThisRunsLogs)
{
	auto write_file = [&](const std::string &target, size_t bytes) {
		std::ofstream(host(target), std::ios::binary) << std::string(bytes, 'x');
	};
	make_dir("/fs/microsd/log");
	make_dir("/fs/microsd/log/sess000");
	make_dir("/fs/microsd/log/sess001");
	write_file("/fs/microsd/log/sess000/log100.ulg", 4 << 20);
	write_file("/fs/microsd/log/sess001/log100.ulg", 3 << 20);   // this run's first log
	write_file("/fs/microsd/log/sess001/log101.ulg", 2 << 20);
	ASSERT_EQ(kav_card_set("/fs", 10 << 20, 0, false), 0);
	const char *keep = "/fs/microsd/log/sess001/log100.ulg";

	// 1 MiB free, threshold 10 % of 10 MiB + 1 MiB: the older session's log goes.
	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 90, 1, 0, util::card_space, keep), 0);
	// Deleting 4 MiB raises the free space from 1 to 5 MiB, above the threshold of 2, so sess001
	// is not reached.
	EXPECT_FALSE(exists("/fs/microsd/log/sess000/log100.ulg"));
	EXPECT_TRUE(exists("/fs/microsd/log/sess001/log100.ulg"));

	// Filled up by this run alone: nothing of it is deleted, the card is reported full.
	write_file("/fs/microsd/log/sess001/log102.ulg", (4 << 20) + (512 << 10));
	// The new file leaves 0.5 MiB. The emptied sess000 is removed, then sess001 offers nothing to
	// delete, since its three names sort from log100.ulg on, and kav_rmdir fails until the loop
	// gives up.
	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 90, 1, 0, util::card_space, keep), 1);
	EXPECT_TRUE(exists("/fs/microsd/log/sess001/log100.ulg"));
	EXPECT_TRUE(exists("/fs/microsd/log/sess001/log101.ulg"));
	EXPECT_TRUE(exists("/fs/microsd/log/sess001/log102.ulg"));

	ASSERT_EQ(kav_card_set("/fs", 0, 0, true), 0);   // a removed card cannot be queried
	EXPECT_EQ(util::cleanup_old_logs("/fs/microsd/log", nullptr, 90, 1, 0, util::card_space, keep), -1);
	ASSERT_EQ(kav_card_set("/fs", 0, 0, false), 0);
}
