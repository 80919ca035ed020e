// The mission store: its byte layout, the (type, index, length) -> status table, torn records and
// state slots after a cut write, foreign images, and the server task through the client.

#include "Dataman.hpp"
#include "dataman_store.h"

#include <lib/dataman_client/DatamanClient.hpp>

#include <kav_log_test/console_capture.h>
#include <kav_os/fs.h>
#include <kav_os/time.h>

#include <gtest/gtest.h>
#include <modules/dataman/dataman_test_support.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// Registered during static initialisation, before RUN_ALL_TESTS, so SetUp starts the timer and the
// bus ahead of the first test. Google Test takes ownership of the object, so it must not be
// deleted here.
const testing::Environment *const g_bus = testing::AddGlobalTestEnvironment(new dataman_test::BusEnvironment);

} // namespace

using namespace dataman;

namespace
{

// An image in host memory: a medium whose writes can be cut like a power cut (only the bytes before
// the next sector boundary reach it).
struct MemoryImage {
	std::vector<uint8_t> bytes;
	// Goes down by one per write while it is 0 or more. The cut write takes it from 0 to -1, so
	// another cut needs it set again.
	long cut_after_writes{-1};   // the write that is cut (0 = the next), -1 none
	// Set by the cut write: from then on writes and sync fail while reads still work. A test
	// clears it to play the restart after the power cut.
	bool dead{false};

	// The medium carries the address of this object, so the image must outlive the Store and stay
	// where it is.
	Medium medium() { return Medium{this, &MemoryImage::read, &MemoryImage::write, &MemoryImage::sync}; }

	static int read(void *ctx, uint32_t offset, uint8_t *buf, uint32_t len, bool)
	{
		auto &m = *static_cast<MemoryImage *>(ctx);

		if (offset >= m.bytes.size()) { return 0; }

		const uint32_t n = std::min<uint32_t>(len, uint32_t(m.bytes.size()) - offset);
		memcpy(buf, m.bytes.data() + offset, n);
		return int(n);
	}

	static int write(void *ctx, uint32_t offset, const uint8_t *buf, uint32_t len)
	{
		auto &m = *static_cast<MemoryImage *>(ctx);

		if (m.dead) { return -1; }

		uint32_t n = len;

		if (m.cut_after_writes == 0) {
			// Only the bytes up to the end of the sector holding offset get through: for offset
			// 8652 the boundary is 17 * 512 = 8704, so 52 bytes of a 60-byte write land. A write
			// that ends before the boundary lands whole, yet is still reported as failed.
			n = std::min(len, (offset / kSectorSize + 1) * kSectorSize - offset);
			m.dead = true;
		}

		if (m.cut_after_writes >= 0) { m.cut_after_writes--; }

		// A write past the end fills the gap with zeros, and a zero length byte means an empty
		// record.
		if (m.bytes.size() < offset + n) { m.bytes.resize(offset + n, 0); }

		memcpy(m.bytes.data() + offset, buf, n);
		return m.dead ? -1 : int(n);
	}

	static int sync(void *ctx) { return static_cast<MemoryImage *>(ctx)->dead ? -1 : 0; }
};

// Both count and mission_id change with the argument, so states built with different counts never
// compare equal. The members not set here, _padding0 included, are zero, which the memcmp against
// a record read back relies on.
mission_s missionRecord(uint16_t count, uint8_t set)
{
	mission_s m{};
	m.timestamp = 1234;
	m.count = count;
	m.mission_id = 0xABCD0000u + count;
	m.mission_dataman_id = set;
	m.land_start_index = -1;
	m.land_index = -1;
	return m;
}

} // namespace

TEST(DatamanLayout, OffsetsOfTheItemTypesAndTheStateSlotsBehindTheImage)
{
	const Layout layout;
	// The steps are record count times record size: 1920 = 32 * (56 + 4), 2304 = 64 * (32 + 4),
	// 60000 = 1000 * (56 + 4). Changing an item's size or count moves the types behind it, so an
	// image already stored would be read at the wrong places.
	const uint32_t expected[DM_KEY_NUM_KEYS] = {0, 1920, 3840, 3852, 6156, 8460, 8472, 68472, 128472, 128516};

	for (int i = 0; i < DM_KEY_NUM_KEYS; ++i) {
		EXPECT_EQ(layout.offset[i], expected[i]) << i;
	}

	// The second slots begin where the compatibility record ends, 128516 + 12 = 128528, and take
	// 12, 12 and 44 bytes, which gives the total of 128596.
	EXPECT_EQ(layout.second_slot[DM_KEY_SAFE_POINTS_STATE], 128528u);
	EXPECT_EQ(layout.second_slot[DM_KEY_FENCE_POINTS_STATE], 128540u);
	EXPECT_EQ(layout.second_slot[DM_KEY_MISSION_STATE], 128552u);
	EXPECT_EQ(layout.total, 128596u);
}

TEST(DatamanStore, TypeIndexAndLengthGiveTheResultAndNoByteOutsideTheRecord)
{
	MemoryImage image;
	image.bytes.assign(Layout().total, 0xEE);
	Store store(image.medium());
	ASSERT_EQ(store.format(1), 0);
	const std::vector<uint8_t> before = image.bytes;

	struct Case {
		uint8_t item;
		uint32_t index;
		uint32_t length;
		int write_result;
	};

	// The accepted cases use the last index of their type (999, 31, 63), where an overrun would
	// hit the next type. The refused ones sit one past the last index, exceed the payload by one
	// byte or name a type that does not exist. A bad type or index gives -1, too large a count -7.
	const Case cases[] = {
		{DM_KEY_WAYPOINTS_OFFBOARD_0, 999, 56, 56},
		{DM_KEY_WAYPOINTS_OFFBOARD_1, 1000, 56, -1},
		{DM_KEY_SAFE_POINTS_1, 31, 56, 56},
		{DM_KEY_SAFE_POINTS_0, 32, 56, -1},
		{DM_KEY_FENCE_POINTS_0, 63, 32, 32},
		{DM_KEY_FENCE_POINTS_1, 0, 33, -7},
		{DM_KEY_WAYPOINTS_OFFBOARD_0, 0, 57, -7},
		{DM_KEY_MISSION_STATE, 1, 40, -1},
		{DM_KEY_NUM_KEYS, 0, 8, -1},
		{200, 0, 8, -1},
	};

	for (const Case &c : cases) {
		uint8_t data[64];
		memset(data, 0x5A, sizeof(data));
		EXPECT_EQ(store.write(dm_item_t(c.item), c.index, data, c.length), c.write_result)
				<< int(c.item) << "/" << c.index << "/" << c.length;
	}

	// Only the accepted records changed, each within its own bytes.
	const Layout layout;
	std::vector<bool> allowed(image.bytes.size(), false);

	for (const Case &c : cases) {
		if (c.write_result > 0) {
			// For the first case 8472 + 999 * 60 = 68412, and the 60 bytes marked end at 68472,
			// where the next type begins.
			const uint32_t start = layout.offset[c.item] + c.index * Layout::recordSize(dm_item_t(c.item));

			for (uint32_t b = 0; b < Layout::recordSize(dm_item_t(c.item)); ++b) { allowed[start + b] = true; }
		}
	}

	for (size_t b = 0; b < image.bytes.size(); ++b) {
		if (!allowed[b]) {
			ASSERT_EQ(image.bytes[b], before[b]) << "byte " << b;
		}
	}

	uint8_t out[64];
	EXPECT_EQ(store.read(DM_KEY_WAYPOINTS_OFFBOARD_0, 999, out, 56), 56);
	EXPECT_EQ(out[0], 0x5A);
	EXPECT_EQ(store.read(DM_KEY_WAYPOINTS_OFFBOARD_0, 999, out, 8), -1);    // stored 56 > 8
	EXPECT_EQ(store.read(DM_KEY_WAYPOINTS_OFFBOARD_0, 0, out, 57), -7);
	EXPECT_EQ(store.read(DM_KEY_MISSION_STATE, 0, out, 41), -7);
	EXPECT_EQ(store.read(DM_KEY_FENCE_POINTS_STATE, 0, out, 9), -7);
	EXPECT_EQ(store.read(DM_KEY_WAYPOINTS_OFFBOARD_1, 1000, out, 56), -1);

	// A nonzero pattern, so the zeros below show that read cleared the buffer for an empty record.
	memset(out, 0x77, sizeof(out));
	EXPECT_EQ(store.read(DM_KEY_WAYPOINTS_OFFBOARD_1, 5, out, 56), 0);       // never written: empty, zeroed
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[55], 0);
}

TEST(DatamanStore, NewOrForeignImageStartsEmptyWithMissionInTheFirstSet)
{
	// The current key is 0x000000063828A388. One of these is zero, one has 5 instead of 6 in the
	// upper word and one differs in the last digit, so the whole value has to match.
	for (const uint64_t key : {0ull, 0x000000053828A388ull, 0x000000063828A389ull}) {
		MemoryImage image;
		image.bytes.assign(Layout().total, 0x11);   // records that look stored
		Store store(image.medium());

		// a foreign key written as a record of the old format (header bytes 1-3 zero)
		image.bytes[Layout().offset[DM_KEY_COMPAT]] = 8;
		image.bytes[Layout().offset[DM_KEY_COMPAT] + 1] = 0;
		memcpy(&image.bytes[Layout().offset[DM_KEY_COMPAT] + 4], &key, 8);
		EXPECT_FALSE(store.hasValidKey());
		ASSERT_EQ(store.format(99), 0);
		EXPECT_TRUE(store.hasValidKey());

		mission_s mission{};
		ASSERT_EQ(store.read(DM_KEY_MISSION_STATE, 0, &mission, sizeof(mission)), 40);
		EXPECT_EQ(mission.count, 0);
		EXPECT_EQ(mission.mission_dataman_id, DM_KEY_WAYPOINTS_OFFBOARD_0);
		EXPECT_EQ(mission.timestamp, 99u);
		EXPECT_EQ(mission._padding0[2], 0);   // the generation byte never reaches a reader

		mission_stats_entry_s stats{};
		ASSERT_EQ(store.read(DM_KEY_FENCE_POINTS_STATE, 0, &stats, sizeof(stats)), 8);
		EXPECT_EQ(stats.num_items, 0);
		uint8_t item[56];

		// The 0x11 fill gave these headers a length of 17, which fits payloads of 56 and 32 bytes,
		// so a result of 0 shows that format emptied them.
		for (uint8_t type : {DM_KEY_SAFE_POINTS_0, DM_KEY_FENCE_POINTS_1, DM_KEY_WAYPOINTS_OFFBOARD_0}) {
			EXPECT_EQ(store.read(dm_item_t(type), 0, item, g_per_item_size[type]), 0) << int(type);
		}
	}
}

TEST(DatamanStore, KeyIsWrittenLastSoAnInterruptedFormatIsRepeated)
{
	// Count the writes of a whole format of a foreign image, then cut each one before the key's.
	std::vector<uint8_t> foreign(Layout().total, 0x11);
	MemoryImage counting;
	counting.bytes = foreign;
	// Too high for the cut to be reached, so the countdown serves as a counter: 1000000 minus what
	// is left is the number of writes.
	counting.cut_after_writes = 1000000;
	ASSERT_EQ(Store(counting.medium()).format(1), 0);
	const long writes = 1000000 - counting.cut_after_writes;
	ASSERT_GT(writes, 4);

	// The last write, the key's own, is left out: if it landed whole before the cut, the key would
	// be valid although format reports a failure.
	for (long cut = 0; cut < writes - 1; ++cut) {
		MemoryImage image;
		image.bytes = foreign;
		Store store(image.medium());
		image.cut_after_writes = cut;
		EXPECT_NE(store.format(1), 0);
		image.dead = false;
		image.cut_after_writes = -1;
		EXPECT_FALSE(store.hasValidKey()) << "cut at write " << cut;
	}
}

TEST(DatamanStore, TornRecordNeverReadsAsValid)
{
	MemoryImage image;
	Store store(image.medium());
	ASSERT_EQ(store.format(1), 0);

	// Record 4 of the first mission set spans the sector boundary at 8704.
	const uint32_t index = (8704 - 8472) / 60;
	// 232 / 60 rounds down to 3, so the record covers bytes 8652 to 8711, with 52 bytes before the
	// boundary and 8 behind it.
	const uint32_t start = 8472 + index * 60;
	ASSERT_LT(start, 8704u);
	ASSERT_GT(start + 60, 8704u);

	mission_item_s a{};
	a.lat = 47.0;
	a.nav_cmd = NAV_CMD_WAYPOINT;
	a.altitude = 10.f;
	ASSERT_EQ(store.write(DM_KEY_WAYPOINTS_OFFBOARD_0, index, &a, sizeof(a)), 56);

	mission_item_s b = a;
	b.altitude = 99.f;
	b.do_jump_repeat_count = 3;   // in the part of the record behind the boundary
	image.cut_after_writes = 0;
	EXPECT_LT(store.write(DM_KEY_WAYPOINTS_OFFBOARD_0, index, &b, sizeof(b)), 0);

	// With the medium working again, the record holds the start of b and the end of a, so its
	// checksum cannot match.
	image.dead = false;
	mission_item_s out{};
	EXPECT_EQ(store.read(DM_KEY_WAYPOINTS_OFFBOARD_0, index, &out, sizeof(out)), -1);
}

TEST(DatamanStore, TornStateRecordKeepsThePreviousState)
{
	MemoryImage image;
	Store store(image.medium());
	ASSERT_EQ(store.format(1), 0);

	// Cut every second write: the slot at 128472 crosses 128512 and tears, the other one lands whole.
	// Either way a read gives exactly the old or the new state.
	mission_s current{};
	ASSERT_EQ(store.read(DM_KEY_MISSION_STATE, 0, &current, sizeof(current)), 40);
	int kept_old = 0;

	// A 44-byte write at 128472 is cut after 40 bytes; one at 128552 ends at 128596, ahead of the
	// next boundary at 129024.
	for (int round = 0; round < 8; ++round) {
		const mission_s next = missionRecord(uint16_t(round + 1), uint8_t(DM_KEY_WAYPOINTS_OFFBOARD_0 + round % 2));
		const bool cut = round % 2 == 1;
		image.cut_after_writes = cut ? 0 : -1;
		const int written = store.write(DM_KEY_MISSION_STATE, 0, &next, sizeof(next));
		EXPECT_EQ(written > 0, !cut);
		image.dead = false;
		image.cut_after_writes = -1;

		mission_s out{};
		ASSERT_EQ(store.read(DM_KEY_MISSION_STATE, 0, &out, sizeof(out)), 40);
		const bool is_new = memcmp(&out, &next, sizeof(out)) == 0;
		const bool is_old = memcmp(&out, &current, sizeof(out)) == 0;
		EXPECT_TRUE(is_new || is_old) << "round " << round;
		EXPECT_TRUE(cut || is_new) << "round " << round;
		kept_old += is_old ? 1 : 0;
		// Takes over what was read and not next, since after a cut either state may be the one
		// that survived.
		current = out;
	}

	// At least one cut must have torn a slot, or the fallback to the older copy was never
	// exercised.
	EXPECT_GT(kept_old, 0);
}

TEST(DatamanStore, ClearEmptiesOnlyTheLengthBytesOfTheType)
{
	MemoryImage image;
	Store store(image.medium());
	ASSERT_EQ(store.format(1), 0);
	mission_fence_point_s p{};
	p.lat = 1.0;
	p.nav_cmd = NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION;

	for (uint32_t i = 0; i < 5; ++i) {
		ASSERT_EQ(store.write(DM_KEY_FENCE_POINTS_0, i, &p, sizeof(p)), 32);
		ASSERT_EQ(store.write(DM_KEY_FENCE_POINTS_1, i, &p, sizeof(p)), 32);
	}

	ASSERT_EQ(store.clear(DM_KEY_FENCE_POINTS_0), 0);
	mission_fence_point_s out{};
	EXPECT_EQ(store.read(DM_KEY_FENCE_POINTS_0, 3, &out, sizeof(out)), 0);
	EXPECT_EQ(store.read(DM_KEY_FENCE_POINTS_1, 3, &out, sizeof(out)), 32);
	EXPECT_EQ(out.lat, 1.0);
}

class DatamanServerTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp replaces the XXXXXX in place, so this has to be a writable array and not a
		// pointer to a literal.
		char dir[] = "/tmp/kav_dataman_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		mkdir((_dir + "/microsd").c_str(), 0755);
		// /fs now stands for the temporary folder, so /fs/microsd/dataman is microsd/dataman below
		// _dir on the host.
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs", 0), 0);
	}

	void TearDown() override
	{
		// A failed ASSERT leaves the test body early with the task still running. The task has to
		// stop before its file system is unmounted and deleted.
		if (ModuleBase::is_running(Dataman::desc)) { dataman_test::run_dataman({"stop"}); }

		kav_umount("/fs");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	std::string _dir;
};

TEST_F(DatamanServerTest, ListsSurviveARestartOfTheFileStoreButNotOfTheRamStore)
{
	ASSERT_EQ(dataman_test::run_dataman({"start"}), 0);

	{
		DatamanClient client;
		ASSERT_NE(client.clientId(), 0);
		mission_item_s item{};
		item.lat = 47.397742;
		item.lon = 8.545594;
		item.altitude = 20.f;
		item.nav_cmd = NAV_CMD_WAYPOINT;
		ASSERT_TRUE(client.writeSync(DM_KEY_WAYPOINTS_OFFBOARD_1, 17, reinterpret_cast<uint8_t *>(&item), sizeof(item)));
		mission_s mission = missionRecord(18, DM_KEY_WAYPOINTS_OFFBOARD_1);
		ASSERT_TRUE(client.writeSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&mission), sizeof(mission)));

		uint8_t buf[56];
		EXPECT_FALSE(client.readSync(DM_KEY_WAYPOINTS_OFFBOARD_1, 17, buf, 8));      // stored 56
		EXPECT_FALSE(client.readSync(DM_KEY_WAYPOINTS_OFFBOARD_1, 1000, buf, 56));
		EXPECT_FALSE(client.writeSync(DM_KEY_FENCE_POINTS_0, 0, buf, 33));         // refused by the client
	}

	ASSERT_EQ(dataman_test::run_dataman({"stop"}), 0);
	EXPECT_FALSE(ModuleBase::is_running(Dataman::desc));   // stop waited for the task
	struct stat st {};
	ASSERT_EQ(stat((_dir + "/microsd/dataman").c_str(), &st), 0);

	ASSERT_EQ(dataman_test::run_dataman({"start", "-f", "/fs/microsd/dataman"}), 0);

	{
		DatamanClient client;
		mission_item_s item{};
		ASSERT_TRUE(client.readSync(DM_KEY_WAYPOINTS_OFFBOARD_1, 17, reinterpret_cast<uint8_t *>(&item), sizeof(item)));
		EXPECT_EQ(item.lat, 47.397742);
		EXPECT_EQ(item.altitude, 20.f);
		mission_s mission{};
		ASSERT_TRUE(client.readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&mission), sizeof(mission)));
		EXPECT_EQ(mission.count, 18);
		EXPECT_EQ(mission.mission_dataman_id, DM_KEY_WAYPOINTS_OFFBOARD_1);
	}

	ASSERT_EQ(dataman_test::run_dataman({"stop"}), 0);
	ASSERT_EQ(dataman_test::run_dataman({"start", "-r"}), 0);

	{
		DatamanClient client;
		mission_s mission{};
		// The file still holds a count of 18, but the RAM store begins with a freshly formatted
		// image and its initial mission state.
		ASSERT_TRUE(client.readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&mission), sizeof(mission)));
		EXPECT_EQ(mission.count, 0);
		EXPECT_EQ(mission.mission_dataman_id, DM_KEY_WAYPOINTS_OFFBOARD_0);
	}
}

TEST_F(DatamanServerTest, CommandLineErrors)
{
	kav_log_test::ConsoleCapture console;
	EXPECT_NE(dataman_test::run_dataman({"start", "-f", "/fs/microsd/x", "-r"}), 0);
	EXPECT_NE(console.text().find("-f and -r are mutually exclusive"), std::string::npos);
	EXPECT_NE(dataman_test::run_dataman({"status"}), 0);
	EXPECT_NE(console.text().find("dataman worker thread not running"), std::string::npos);
	EXPECT_NE(dataman_test::run_dataman({"stop"}), 0);

	ASSERT_EQ(dataman_test::run_dataman({"start", "-r"}), 0);
	EXPECT_NE(dataman_test::run_dataman({"start"}), 0);
	EXPECT_NE(console.text().find("dataman already running"), std::string::npos);
	console.clear();
	EXPECT_EQ(dataman_test::run_dataman({"status"}), 0);
	EXPECT_NE(console.text().find("Writes   "), std::string::npos);
	EXPECT_NE(console.text().find("Clears   0"), std::string::npos);
	ASSERT_EQ(dataman_test::run_dataman({"stop"}), 0);

	// a card folder that cannot hold the file
	console.clear();
	// SetUp creates only microsd, so the folder nocard does not exist. The failed start must not
	// leave a task behind.
	EXPECT_NE(dataman_test::run_dataman({"start", "-f", "/fs/nocard/dataman"}), 0);
	EXPECT_NE(console.text().find("dataman start failed"), std::string::npos);
	EXPECT_FALSE(ModuleBase::is_running(Dataman::desc));
}

TEST_F(DatamanServerTest, WithoutStoreTheClientHasNoIdAndEveryCallFails)
{
	// Has to exist before the client, whose constructor prints the messages checked below.
	kav_log_test::ConsoleCapture console;
	DatamanClient client;
	EXPECT_EQ(client.clientId(), 0);
	EXPECT_NE(console.text().find("timeout after 1000 ms!"), std::string::npos);
	EXPECT_NE(console.text().find("Failed to get client ID!"), std::string::npos);
	uint8_t buf[8] {};
	EXPECT_FALSE(client.readSync(DM_KEY_MISSION_STATE, 0, buf, 8, 100000));
	EXPECT_FALSE(client.readAsync(DM_KEY_MISSION_STATE, 0, buf, 8));
}

TEST_F(DatamanServerTest, ClientIdsRunFrom1To254)
{
	// No task is started: the requests go straight to handleRequest, so the replies can be checked
	// one by one.
	Dataman server(DatamanBackend::BACKEND_RAM, nullptr);
	ASSERT_TRUE(server.initialize());
	dataman_request_s request{};
	request.request_type = DM_GET_ID;
	dataman_response_s response{};

	for (int i = 1; i <= 254; ++i) {
		request.timestamp = uint64_t(i) * 7;
		server.handleRequest(request, response);
		ASSERT_EQ(response.client_id, i);
		uint64_t echoed = 0;
		memcpy(&echoed, response.data, 8);
		EXPECT_EQ(echoed, request.timestamp);
	}

	kav_log_test::ConsoleCapture console;
	// The request still has the last timestamp, 254 * 7 = 1778 = 0x6F2, whose low byte is not 0,
	// so a zero in data[0] shows that a refusal does not echo it.
	server.handleRequest(request, response);
	EXPECT_EQ(response.client_id, 0);
	EXPECT_EQ(response.data[0], 0);
	EXPECT_NE(console.text().find("Max Dataman clients reached!"), std::string::npos);
}
