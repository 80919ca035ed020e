// The file back end: records reach the card in order, a full buffer drops records and marks the loss
// with a dropout record, a stop writes what is left, an existing log is never overwritten.

#include "log_writer_file.h"

#include <kav_os/fs.h>
#include <kav_os/time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace kav::logger;

namespace
{

class LogWriterFileTest : public testing::Test
{
protected:
	void SetUp() override
	{
		char dir[] = "/tmp/kav_logwriter_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		mkdir((_dir + "/microsd").c_str(), 0755);
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs", 0), 0);
		hrt_init();
	}

	void TearDown() override
	{
		kav_umount("/fs");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	std::vector<uint8_t> host_read(const std::string &target) const
	{
		std::ifstream f(_dir + target.substr(3), std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	}

	void wait_closed(LogWriterFile &w, LogType type)
	{
		for (int i = 0; i < 1000 && !w.is_closed(type); i++) { kav_usleep(1000); }

		ASSERT_TRUE(w.is_closed(type));
	}

	std::string _dir;
};

} // namespace

TEST_F(LogWriterFileTest, RecordsReachTheFileInOrder)
{
	LogWriterFile w(8192);
	ASSERT_TRUE(w.init());
	ASSERT_TRUE(w.start_log(LogType::Full, "/fs/microsd/a.ulg", "/fs/bbr3"));
	EXPECT_TRUE(w.is_started(LogType::Full));

	std::vector<uint8_t> want;

	for (int i = 0; i < 3000; i++) {   // several times the ring, so it wraps
		uint8_t rec[7];

		for (int k = 0; k < 7; k++) { rec[k] = uint8_t(i * 7 + k); }

		w.lock();

		while (w.write_message(LogType::Full, rec, sizeof(rec)) != 0) {
			w.notify();
			w.unlock();
			kav_usleep(1000);
			w.lock();
		}

		w.notify();
		w.unlock();
		want.insert(want.end(), rec, rec + 7);
	}

	w.stop_log(LogType::Full);
	wait_closed(w, LogType::Full);
	EXPECT_FALSE(w.is_started(LogType::Full));
	EXPECT_EQ(host_read("/fs/microsd/a.ulg"), want);

	const std::vector<uint8_t> crash = host_read("/fs/bbr3");
	EXPECT_EQ(std::string(crash.begin(), crash.end()), std::string("/fs/microsd/a.ulg") + '\0');
	w.thread_stop();
}

// Reliable records (a log's definitions) may fill the buffer; leaving reliable mode lets the writer
// take them to the card, so the topic data that follows at once is not dropped for want of room.
TEST_F(LogWriterFileTest, LeavingReliableModeLeavesRoomForTheData)
{
	LogWriterFile w(8192);
	ASSERT_TRUE(w.init());
	ASSERT_TRUE(w.start_log(LogType::Full, "/fs/microsd/r.ulg", nullptr));
	std::vector<uint8_t> definitions(8000, 0xcc);
	std::vector<uint8_t> data(4000, 0xdd);
	w.lock();
	w.set_need_reliable_transfer(true);
	ASSERT_EQ(w.write_message(LogType::Full, definitions.data(), definitions.size()), 0);
	w.set_need_reliable_transfer(false);
	EXPECT_EQ(w.write_message(LogType::Full, data.data(), data.size()), 0);
	w.unlock();

	w.stop_log(LogType::Full);
	wait_closed(w, LogType::Full);
	EXPECT_EQ(host_read("/fs/microsd/r.ulg").size(), definitions.size() + data.size());
	w.thread_stop();
}

TEST_F(LogWriterFileTest, FullBufferDropsAndMarksTheLoss)
{
	LogWriterFile w(0);   // the minimum ring: 4396 bytes
	ASSERT_TRUE(w.init());
	ASSERT_TRUE(w.start_log(LogType::Full, "/fs/microsd/b.ulg", nullptr));

	std::vector<uint8_t> big(4000, 0xaa);
	std::vector<uint8_t> small(10, 0xbb);
	kav_usleep(10000);
	w.lock();
	ASSERT_EQ(w.write_message(LogType::Full, big.data(), big.size()), 0);
	EXPECT_EQ(w.write_message(LogType::Full, big.data(), big.size()), -1);   // no room
	const hrt_abstime dropout_start = hrt_absolute_time();
	w.unlock();
	kav_usleep(7000);
	w.lock();
	EXPECT_EQ(w.write_message(LogType::Full, small.data(), small.size(), dropout_start), 0);
	w.unlock();

	w.stop_log(LogType::Full);
	wait_closed(w, LogType::Full);
	const std::vector<uint8_t> got = host_read("/fs/microsd/b.ulg");
	ASSERT_EQ(got.size(), 4000u + 5 + 10);   // written although below the 4096-byte block
	EXPECT_EQ(got[4002], 'O');
	EXPECT_EQ(got[4003] | (got[4004] << 8), 7);   // milliseconds lost
	EXPECT_EQ(std::vector<uint8_t>(got.end() - 10, got.end()), small);
	w.thread_stop();
}

TEST_F(LogWriterFileTest, ExistingLogIsNotOverwrittenAndLongNamesAreRefused)
{
	std::ofstream(_dir + "/microsd/c.ulg") << "old";
	LogWriterFile w(8192);
	ASSERT_TRUE(w.init());
	EXPECT_FALSE(w.start_log(LogType::Full, "/fs/microsd/c.ulg", nullptr));
	EXPECT_EQ(host_read("/fs/microsd/c.ulg"), (std::vector<uint8_t>{'o', 'l', 'd'}));

	const std::string name63 = "/fs/microsd/" + std::string(63 - 12 - 4, 'n') + ".ulg";
	const std::string name64 = "/fs/microsd/" + std::string(64 - 12 - 4, 'n') + ".ulg";
	ASSERT_EQ(name63.size(), 63u);
	EXPECT_FALSE(w.start_log(LogType::Full, name64.c_str(), "/fs/bbr3"));
	ASSERT_TRUE(w.start_log(LogType::Full, name63.c_str(), "/fs/bbr3"));
	w.stop_log(LogType::Full);
	wait_closed(w, LogType::Full);
	w.thread_stop();
}
