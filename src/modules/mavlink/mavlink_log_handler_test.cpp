// Log listing, download and erase on a card folder, with a recording port in place of the link.

#include <gtest/gtest.h>

#include "mavlink_log_handler.h"
#include "mavlink_port_recorder_test.h"

#include <lib/parameters/test_support/param_test_helpers.h>
#include <kav_os/fs.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/logger_status.h>
#include <vidi/topics/vehicle_status.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using State = MavlinkLogHandler::LogHandlerState;

constexpr uint8_t kGcsSys = 255;
constexpr uint8_t kGcsComp = 190;

class MavlinkLogHandlerTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		char dir[] = "/tmp/kav_loghandler_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs/microsd", 0), 0);
		mkdir((_dir + "/log").c_str(), 0755);
		publish_state(false, false);
	}

	void TearDown() override
	{
		_handler.reset();
		kav_umount("/fs/microsd");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	void publish_state(bool armed, bool logging)
	{
		vehicle_status_s vs{};
		vs.arming_state = armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		_status_pub.publish(vs);
		logger_status_s ls{};
		ls.is_logging = logging;
		_logger_pub.publish(ls);
	}

	void put(const std::string &card_path, const std::string &content)
	{
		const std::string path = _dir + card_path;
		std::filesystem::create_directories(path.substr(0, path.rfind('/')));
		std::ofstream(path, std::ios::binary) << content;
	}

	bool exists(const std::string &card_path) const
	{
		struct stat st;
		return stat((_dir + card_path).c_str(), &st) == 0;
	}

	template<typename T>
	void deliver(const T &m, uint8_t sysid = kGcsSys, uint8_t compid = kGcsComp)
	{
		mav::message_s msg{};
		msg.msgid = T::MSG_ID;
		msg.sysid = sysid;
		msg.compid = compid;
		msg.len = sizeof(T);
		memcpy(msg.payload, &m, sizeof(T));
		_handler->handle_message(msg, kGcsSys, kGcsComp);
	}

	void request_list(uint16_t start = 0, uint16_t end = 0xFFFF, uint8_t target = 1)
	{
		mav::log_request_list_s r{};
		r.start = start;
		r.end = end;
		r.target_system = target;
		r.target_component = 1;
		deliver(r);
	}

	void request_data(uint16_t id, uint32_t ofs, uint32_t count)
	{
		mav::log_request_data_s r{};
		r.id = id;
		r.ofs = ofs;
		r.count = count;
		r.target_system = 1;
		r.target_component = 1;
		deliver(r);
	}

	// Runs the handler until it is idle (or a bound of calls).
	void run_to_idle()
	{
		for (int i = 0; i < 1000 && _handler->state() != State::Idle; ++i) {
			_rec.free_tx = 100000;
			_handler->send();
		}

		_handler->send();
	}

	std::string _dir;
	PortRecorder _rec;
	std::unique_ptr<MavlinkLogHandler> _handler{new MavlinkLogHandler(_rec.port())};
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<logger_status_s> _logger_pub{ORB_ID(logger_status)};
};

TEST_F(MavlinkLogHandlerTest, ListsEveryFileOfTheDateFoldersFromTheStartId)
{
	put("/log/2026-01-01/a.ulg", std::string(10, 'a'));
	put("/log/2026-01-01/b.ulg", std::string(20, 'b'));
	put("/log/2026-01-02/c.ulg", std::string(30, 'c'));
	put("/log/2026-01-02/d.ulg", std::string(40, 'd'));
	put("/log/2026-01-02/e.ulg", std::string(50, 'e'));
	put("/log/stray.txt", "not in a date folder");

	request_list();
	EXPECT_EQ(_handler->num_logs(), 5);
	EXPECT_EQ(_handler->state(), State::Listing);
	run_to_idle();
	auto entries = _rec.of<mav::log_entry_s>();
	ASSERT_EQ(entries.size(), 5u);
	std::vector<unsigned> sizes;

	for (size_t i = 0; i < entries.size(); ++i) {
		EXPECT_EQ(entries[i].id, i);
		EXPECT_EQ(entries[i].num_logs, 5);
		EXPECT_EQ(entries[i].last_log_num, 5);
		EXPECT_GT(entries[i].time_utc, 1600000000u);
		sizes.push_back(entries[i].size);
	}

	std::sort(sizes.begin(), sizes.end());
	EXPECT_EQ(sizes, (std::vector<unsigned> {10, 20, 30, 40, 50}));

	_rec.sent.clear();
	request_list(2, 0xFFFF);
	run_to_idle();
	entries = _rec.of<mav::log_entry_s>();
	ASSERT_EQ(entries.size(), 3u);
	EXPECT_EQ(entries[0].id, 2);
	EXPECT_EQ(entries[2].id, 4);
	EXPECT_EQ(entries[0].last_log_num, 5);

	// a garbled line of the list file is skipped without taking an id
	std::ofstream(_dir + "/logdata0.txt", std::ios::app) << "garbage\n";
	_rec.sent.clear();
	request_list();
	EXPECT_EQ(_rec.of<mav::log_entry_s>().size(), 0u);   // the list is built again: no garbage
	run_to_idle();
	EXPECT_EQ(_rec.of<mav::log_entry_s>().size(), 5u);
}

TEST_F(MavlinkLogHandlerTest, ListingWaitsForTransmitSpace)
{
	for (int i = 0; i < 4; ++i) {
		put("/log/d/" + std::to_string(i) + ".ulg", "x");
	}

	request_list();
	_rec.free_tx = 26;
	_handler->send();
	EXPECT_TRUE(_rec.sent.empty());
	_rec.free_tx = 60;
	_rec.bytes_per_message = 26;
	_handler->send();
	EXPECT_EQ(_rec.of<mav::log_entry_s>().size(), 2u);   // 60, 34 free; then 8
	EXPECT_EQ(_handler->state(), State::Listing);
	_rec.bytes_per_message = 0;
	run_to_idle();
	const auto entries = _rec.of<mav::log_entry_s>();
	ASSERT_EQ(entries.size(), 4u);
	EXPECT_EQ(entries[3].id, 3);
}

TEST_F(MavlinkLogHandlerTest, DataInPiecesOf90AndTheRequestsThatAreIgnored)
{
	std::string content(250, '\0');

	for (size_t i = 0; i < content.size(); ++i) { content[i] = char(i); }

	put("/log/d/only.ulg", content);

	// without a list first
	request_data(0, 0, 1000);
	EXPECT_EQ(_handler->state(), State::Idle);
	run_to_idle();
	EXPECT_TRUE(_rec.of<mav::log_data_s>().empty());

	request_list();
	run_to_idle();

	struct Ignored { uint16_t id; uint32_t ofs; } ignored[] = {{1, 0}, {0, 250}, {0, 5000}};

	for (const Ignored &c : ignored) {
		_rec.sent.clear();
		request_data(c.id, c.ofs, 1000);
		EXPECT_EQ(_handler->state(), State::Idle) << c.id << " " << c.ofs;
		run_to_idle();
		EXPECT_TRUE(_rec.of<mav::log_data_s>().empty()) << c.id << " " << c.ofs;
	}

	struct Range { uint32_t ofs, count; std::vector<unsigned> counts; } ranges[] = {
		{0, 1000, {90, 90, 70}},
		{0, 0xFFFFFFFF, {90, 90, 70}},
		{200, 0xFFFFFFFF, {50}},   // offset + count would wrap
		{10, 90, {90}},
		{10, 91, {90, 90}},
	};

	for (const Range &r : ranges) {
		_rec.sent.clear();
		request_data(0, r.ofs, r.count);
		EXPECT_EQ(_handler->state(), State::SendingData);
		run_to_idle();
		const auto data = _rec.of<mav::log_data_s>();
		ASSERT_EQ(data.size(), r.counts.size()) << r.ofs << " " << r.count;
		uint32_t ofs = r.ofs;

		for (size_t i = 0; i < data.size(); ++i) {
			EXPECT_EQ(data[i].id, 0);
			EXPECT_EQ(data[i].ofs, ofs);
			EXPECT_EQ(data[i].count, r.counts[i]);
			EXPECT_EQ(std::string(reinterpret_cast<const char *>(data[i].data), data[i].count),
				  content.substr(ofs, data[i].count));
			ofs += data[i].count;
		}
	}

	// paced: nothing below 110 free bytes
	_rec.sent.clear();
	request_data(0, 0, 1000);
	_rec.free_tx = 109;
	_handler->send();
	EXPECT_TRUE(_rec.sent.empty());
	mav::log_request_end_s end{};
	end.target_system = 1;
	deliver(end);
	EXPECT_EQ(_handler->state(), State::Idle);
}

TEST_F(MavlinkLogHandlerTest, RequestsForAnotherSystemAreIgnored)
{
	put("/log/d/a.ulg", "abc");
	request_list(0, 0xFFFF, 42);
	EXPECT_EQ(_handler->state(), State::Idle);
	EXPECT_FALSE(exists("/logdata0.txt"));
	request_list(0, 0xFFFF, 0);
	EXPECT_EQ(_handler->state(), State::Listing);
}

TEST_F(MavlinkLogHandlerTest, EraseOnlyFromTheStationDisarmedAndNotLogging)
{
	put("/log/2026-01-01/a.ulg", "a");
	put("/log/2026-01-01/deep/x.ulg", "x");
	put("/log/2026-01-01/deep/deeper/y.ulg", "y");
	put("/keep.txt", "k");
	request_list();
	run_to_idle();
	ASSERT_TRUE(exists("/logdata0.txt"));

	struct Case { uint8_t sysid; bool armed; bool logging; bool erases; } cases[] = {
		{42, false, false, false},
		{kGcsSys, true, false, false},
		{kGcsSys, false, true, false},
		{kGcsSys, false, false, true},
	};

	for (const Case &c : cases) {
		publish_state(c.armed, c.logging);
		mav::log_erase_s erase{};
		erase.target_system = 1;
		erase.target_component = 1;
		deliver(erase, c.sysid, kGcsComp);
		EXPECT_EQ(!exists("/log/2026-01-01/a.ulg"), c.erases) << int(c.sysid) << c.armed << c.logging;
	}

	EXPECT_FALSE(exists("/logdata0.txt"));
	// three folder levels from the log folder are emptied, a fourth stays
	EXPECT_FALSE(exists("/log/2026-01-01/deep/x.ulg"));
	EXPECT_TRUE(exists("/log/2026-01-01/deep/deeper/y.ulg"));
	EXPECT_TRUE(exists("/log"));
	EXPECT_TRUE(exists("/keep.txt"));
}

TEST_F(MavlinkLogHandlerTest, EachLinkHasItsOwnListFiles)
{
	put("/log/d/a.ulg", "abc");
	PortRecorder rec2;
	MavlinkLogHandler second(rec2.port());
	second.set_instance(1);
	request_list();
	mav::log_request_list_s r{};
	r.end = 0xFFFF;
	r.target_system = 1;
	mav::message_s msg{};
	msg.msgid = r.MSG_ID;
	msg.len = sizeof(r);
	memcpy(msg.payload, &r, sizeof(r));
	second.handle_message(msg, 0, 0);
	EXPECT_TRUE(exists("/logdata0.txt"));
	EXPECT_TRUE(exists("/logdata1.txt"));
	_handler.reset();   // its files go with it
	EXPECT_FALSE(exists("/logdata0.txt"));
	EXPECT_TRUE(exists("/logdata1.txt"));
}

} // namespace
