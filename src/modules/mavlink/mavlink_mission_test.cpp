// The mission protocol on a link with a ground station on the far end and the mission store running:
// upload, download, clear, current item, refusals, retries and time-outs.

#include <gtest/gtest.h>

#include "mavlink_main.h"
#include "mavlink_mission_items.h"

#include <kav_chip/serial_model.h>
#include <kav_os/kav_os.h>
#include <lib/dataman_client/DatamanClient.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <modules/dataman/dataman_test_support.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/mission.h>
#include <vidi/topics/mission_result.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Runs the link and the mission store against a simulated ground station and checks both the
// replies and the stored records. Planner is bound to a serial port: on_tx decodes what the
// vehicle sends into a queue, and wait takes messages out in order, dropping those not asked for.
// The fixture's upload and download carry a transfer to its end, while stored_state and
// stored_stats read the store directly. The store lives for the whole suite and the link is
// started per test, so lists left by one test are still there in the next.
extern "C" int mavlink_main(int argc, char *argv[]);

using namespace mavlink_mission;

namespace
{

constexpr const char *kUsb = "/dev/ttyACM0";

// The pointers in argv refer into args, so the name is inserted before any of them is taken. The
// closing nullptr is not counted in argc.
int run_mavlink(std::vector<std::string> args)
{
	args.insert(args.begin(), "mavlink");
	std::vector<char *> argv;

	for (auto &a : args) { argv.push_back(&a[0]); }

	argv.push_back(nullptr);
	return mavlink_main(int(argv.size() - 1), argv.data());
}

// The planner on the far end of the port: queues what the vehicle sends, sends frames to it.
class Planner : public kav::chip::SerialPeer
{
public:
	explicit Planner(const char *port) : _port(port) { kav::chip::serial_bind_peer(port, this); }
	~Planner() override { kav::chip::serial_unbind(_port); }

	void on_tx(const uint8_t *data, size_t len) override
	{
		// The queue is filled here and emptied by the test's own calls, so both sides take the
		// lock.
		std::lock_guard<std::mutex> lock(_m);
		mav::message_s msg;

		for (size_t i = 0; i < len; ++i) {
			// _rx is a member, so a frame split over two calls is still put together.
			if (_rx.parse(data[i], msg) == mav::Framing::Ok) {
				_queue.push_back(msg);
			}
		}
	}

	// Sends as system 255, component 190 unless told otherwise; a test uses 191 to pose as a
	// second component. A failed ASSERT leaves just this function, not the test.
	template<typename T>
	void send(const T &msg, uint8_t compid = 190)
	{
		uint8_t frame[mav::MAX_FRAME_LEN];
		const size_t n = _tx.encode(255, compid, msg, frame);
		ASSERT_EQ(kav::chip::serial_inject(_port, frame, n), int(n));
	}

	// The next message of one of the ids (dropping others), or false after the time-out.
	bool wait(std::initializer_list<uint32_t> ids, mav::message_s &out, hrt_abstime timeout = 1000000)
	{
		const hrt_abstime end = hrt_absolute_time() + timeout;

		while (hrt_absolute_time() < end) {
			{
				// The inner block releases the lock before the sleep; otherwise on_tx could not
				// add messages while this waits.
				std::lock_guard<std::mutex> lock(_m);

				while (!_queue.empty()) {
					const mav::message_s m = _queue.front();
					// Messages ahead of the match are lost for good, so a test has to wait for
					// messages in the order in which they are sent.
					_queue.erase(_queue.begin());

					for (uint32_t id : ids) {
						if (m.msgid == id) {
							out = m;
							return true;
						}
					}
				}
			}

			kav_usleep(2000);
		}

		return false;
	}

	// On a time-out the output is left as it was; callers preset a type of 255 in it to tell this
	// from an answer.
	template<typename T>
	bool wait_for(T &out, hrt_abstime timeout = 1000000)
	{
		mav::message_s m;

		if (!wait({T::MSG_ID}, m, timeout)) {
			return false;
		}

		mav::decode(m, out);
		return true;
	}

	void flush()
	{
		std::lock_guard<std::mutex> lock(_m);
		_queue.clear();
	}

private:
	const char *_port;
	std::mutex _m;
	mav::Channel _rx, _tx;
	std::vector<mav::message_s> _queue;
};

mav::mission_item_int_s waypoint(uint16_t seq, int32_t lat, int32_t lon, float alt, uint16_t command = 16)
{
	mav::mission_item_int_s w{};
	w.seq = seq;
	w.command = command;
	w.frame = 6;
	w.autocontinue = 1;
	// The converter sends param1 as 0 for takeoff (22) and land (21), so a 1 there would give the
	// downloaded list another checksum.
	w.param1 = command == 16 ? 1.f : 0.f;   // hold time of a waypoint
	w.param4 = NAN;
	w.x = lat;
	w.y = lon;
	w.z = alt;
	return w;
}

mav::mission_item_int_s fence_item(uint16_t seq, uint16_t command, float param1, int32_t lat, int32_t lon)
{
	// The fields set below match what a stored fence point turns back into: frame 5, autocontinue
	// 0 and unused parameters 0. This lets a downloaded fence give the same checksum as the one
	// sent.
	mav::mission_item_int_s w = waypoint(seq, lat, lon, 0.f, command);
	w.frame = 5;
	w.autocontinue = 0;
	w.param1 = param1;
	w.param4 = 0.f;
	w.mission_type = MAV_MISSION_TYPE_FENCE;
	return w;
}

// Store and client are set up once and shared, link and planner anew for each test. A test that
// needs a known list uploads or clears it first.
class MavlinkMissionTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav::chip::serial_register(kUsb, kav::chip::SerialKind::UsbCdc);
		run_mavlink({"boot_complete"});
		ASSERT_EQ(dataman_test::run_dataman({"start", "-r"}), 0);
		_client = new DatamanClient();   // the store answers on its bus topic from now on
	}

	static void TearDownTestSuite()
	{
		delete _client;
		dataman_test::run_dataman({"stop"});
	}

	void SetUp() override
	{
		// The planner is bound before the link starts, so the port has a receiver from the first
		// byte.
		_planner = new Planner(kUsb);
		ASSERT_EQ(run_mavlink({"start", "-d", kUsb}), 0);
		_link = Mavlink::get_instance_for_device(kUsb);
		ASSERT_NE(_link, nullptr);
		kav_usleep(100000);   // the manager finds the store
		// Drops start-up traffic, which could otherwise pass for an answer to the test's first
		// message.
		_planner->flush();
	}

	void TearDown() override
	{
		run_mavlink({"stop-all"});
		delete _planner;
	}

	// Uploads the items; returns the MISSION_ACK (type 255 when none came).
	mav::mission_ack_s upload(const std::vector<mav::mission_item_int_s> &items, uint8_t type = 0)
	{
		mav::mission_count_s count{};
		count.target_system = 1;
		count.target_component = 1;
		count.count = uint16_t(items.size());
		count.mission_type = type;
		_planner->send(count);
		mav::mission_ack_s ack{};
		// 255 is not a MissionResult, so a missing answer fails any comparison with an expected
		// result.
		ack.type = 255;

		// The vehicle leads: it asks for an item by number and the loop answers until an ACK or a
		// silence of one second. Plain MISSION_REQUEST is not answered.
		for (;;) {
			mav::message_s m;

			if (!_planner->wait({mav::mission_request_int_s::MSG_ID, mav::mission_ack_s::MSG_ID}, m)) {
				return ack;
			}

			if (m.msgid == mav::mission_ack_s::MSG_ID) {
				mav::decode(m, ack);
				return ack;
			}

			mav::mission_request_int_s req;
			mav::decode(m, req);
			EXPECT_LT(req.seq, items.size());
			EXPECT_EQ(req.mission_type, type);
			// Looked up by the requested number, so a repeated request gets the same item again.
			// Addressing the copy leaves the caller's list as it was.
			mav::mission_item_int_s item = items[req.seq];
			item.target_system = 1;
			item.target_component = 1;
			item.mission_type = type;
			_planner->send(item);
		}
	}

	// Downloads a list; the items in order, and the count's opaque id.
	std::vector<mav::mission_item_int_s> download(uint8_t type, uint32_t *opaque_id = nullptr)
	{
		mav::mission_request_list_s list{};
		list.target_system = 1;
		list.target_component = 1;
		list.mission_type = type;
		_planner->send(list);
		mav::mission_count_s count{};
		std::vector<mav::mission_item_int_s> items;

		if (!_planner->wait_for(count)) {
			// ASSERT macros need a void function; here the failure is recorded and the short list
			// returned.
			ADD_FAILURE() << "no MISSION_COUNT";
			return items;
		}

		if (opaque_id) { *opaque_id = count.opaque_id; }

		for (uint16_t seq = 0; seq < count.count; ++seq) {
			mav::mission_request_int_s req{};
			req.target_system = 1;
			req.target_component = 1;
			req.seq = seq;
			req.mission_type = type;
			_planner->send(req);
			mav::mission_item_int_s item{};

			if (!_planner->wait_for(item)) {
				ADD_FAILURE() << "no item " << seq;
				return items;
			}

			items.push_back(item);
		}

		// The zero type means MAV_MISSION_ACCEPTED and closes the download from the planner's
		// side.
		mav::mission_ack_s ack{};
		ack.target_system = 1;
		ack.target_component = 1;
		ack.mission_type = type;
		_planner->send(ack);
		return items;
	}

	// mission_type and target_component stay 0, which means the mission list and any component.
	static mav::mission_count_s count_of(uint16_t n)
	{
		mav::mission_count_s count{};
		count.target_system = 1;
		count.count = n;
		return count;
	}

	// Sends the count; true with the vehicle's first request.
	bool begin_upload(const mav::mission_count_s &count, mav::mission_request_int_s &req)
	{
		_planner->send(count);
		return _planner->wait_for(req);
	}

	mav::mission_ack_s clear(uint8_t type)
	{
		mav::mission_clear_all_s c{};
		c.target_system = 1;
		c.target_component = 1;
		c.mission_type = type;
		_planner->send(c);
		mav::mission_ack_s ack{};
		ack.type = 255;
		_planner->wait_for(ack);
		return ack;
	}

	static mission_s stored_state()
	{
		mission_s m{};
		EXPECT_TRUE(_client->readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&m), sizeof(m)));
		return m;
	}

	static mission_stats_entry_s stored_stats(dm_item_t key)
	{
		mission_stats_entry_s s{};
		EXPECT_TRUE(_client->readSync(key, 0, reinterpret_cast<uint8_t *>(&s), sizeof(s)));
		return s;
	}

	static uint32_t crc_of(const std::vector<mav::mission_item_int_s> &items)
	{
		uint32_t crc = 0;

		for (const auto &i : items) { crc = crc32_for_mission_item(i, crc); }

		return crc;
	}

	static DatamanClient *_client;
	Planner *_planner{nullptr};
	Mavlink *_link{nullptr};
};

DatamanClient *MavlinkMissionTest::_client = nullptr;

// Ids 22, 16, 16, 21: takeoff, two waypoints and a landing at index 3, the index the stored state
// is checked for.
const std::vector<mav::mission_item_int_s> kMission = {
	waypoint(0, 473977420, 85455940, 10.f, 22),
	waypoint(1, 473980000, 85460000, 20.f),
	waypoint(2, 473990000, 85470000, 30.f),
	waypoint(3, 473977420, 85455940, 0.f, 21),
};

} // namespace

TEST_F(MavlinkMissionTest, UploadDownloadAndSameMissionAgain)
{
	// the store lives through the program's cases: another mission first, whatever they uploaded
	ASSERT_EQ(upload({waypoint(0, 473977420, 85455940, 15.f, 22)}).type, MAV_MISSION_ACCEPTED);
	const mission_s before = stored_state();
	const mav::mission_ack_s ack = upload(kMission);
	ASSERT_EQ(ack.type, MAV_MISSION_ACCEPTED);
	EXPECT_EQ(ack.opaque_id, crc_of(kMission));

	const mission_s state = stored_state();
	EXPECT_EQ(state.count, 4);
	EXPECT_EQ(state.mission_id, ack.opaque_id);
	EXPECT_NE(state.mission_dataman_id, before.mission_dataman_id) << "the upload went to the other area";
	EXPECT_EQ(state.land_start_index, 3);
	EXPECT_EQ(state.land_index, 3);
	EXPECT_EQ(state.current_seq, -1);

	uint32_t id = 0;
	const auto items = download(MAV_MISSION_TYPE_MISSION, &id);
	EXPECT_EQ(id, ack.opaque_id);
	ASSERT_EQ(items.size(), kMission.size());

	for (size_t i = 0; i < items.size(); ++i) {
		EXPECT_EQ(items[i].seq, i);
		EXPECT_EQ(items[i].command, kMission[i].command);
		EXPECT_EQ(items[i].frame, kMission[i].frame);
		EXPECT_EQ(items[i].x, kMission[i].x);
		EXPECT_EQ(items[i].y, kMission[i].y);
		EXPECT_FLOAT_EQ(items[i].z, kMission[i].z);
	}

	EXPECT_EQ(crc_of(items), ack.opaque_id) << "the downloaded items give the same id";

	// the same list again: written to the other area, but the active one stays
	EXPECT_EQ(upload(kMission).type, MAV_MISSION_ACCEPTED);
	EXPECT_EQ(stored_state().mission_dataman_id, state.mission_dataman_id);

	// the last item repeated after the upload is answered again
	mav::mission_item_int_s last = kMission.back();
	// List items carry no target, so one sent outside upload must be addressed by hand.
	last.target_system = 1;
	_planner->send(last);
	mav::mission_ack_s again{};
	ASSERT_TRUE(_planner->wait_for(again));
	EXPECT_EQ(again.type, MAV_MISSION_ACCEPTED);
	EXPECT_EQ(again.opaque_id, ack.opaque_id);
}

TEST_F(MavlinkMissionTest, FenceAndRallyListsAndPolygonRuns)
{
	// Each vertex of a polygon carries the polygon's full count, 4, and a circle carries its
	// radius, 25, in the same param1.
	const std::vector<mav::mission_item_int_s> fence = {
		fence_item(0, 5001, 4.f, 473970000, 85450000), fence_item(1, 5001, 4.f, 473990000, 85450000),
		fence_item(2, 5001, 4.f, 473990000, 85470000), fence_item(3, 5001, 4.f, 473970000, 85470000),
		fence_item(4, 5004, 25.f, 473980000, 85460000),
	};
	const mav::mission_ack_s ack = upload(fence, MAV_MISSION_TYPE_FENCE);
	ASSERT_EQ(ack.type, MAV_MISSION_ACCEPTED);
	EXPECT_EQ(ack.opaque_id, crc_of(fence));
	const mission_stats_entry_s stats = stored_stats(DM_KEY_FENCE_POINTS_STATE);
	EXPECT_EQ(stats.num_items, 5);
	EXPECT_EQ(stats.opaque_id, ack.opaque_id);

	uint32_t id = 0;
	const auto back = download(MAV_MISSION_TYPE_FENCE, &id);
	EXPECT_EQ(id, ack.opaque_id);
	ASSERT_EQ(back.size(), fence.size());
	EXPECT_EQ(crc_of(back), ack.opaque_id) << "the fence comes back as it was sent";

	// runs unlike their vertex count, too few vertices, a waypoint in a fence: refused, fence kept
	struct Case {
		const char *what;
		std::vector<mav::mission_item_int_s> items;
	};
	// The items convert without error taken one by one, so the refusal has to come from comparing
	// neighbours or from the kind of list. In the first row three vertices announce 4 and a circle
	// follows.
	const Case refused[] = {
		{"run shorter than its count", {fence[0], fence[1], fence[2], fence_item(3, 5004, 25.f, 1, 1)}},
		{"list ends inside a polygon", {fence[0], fence[1], fence[2]}},
		{"run changes its count", {fence[0], fence[1], fence_item(2, 5001, 3.f, 1, 1), fence[3]}},
		{"two vertices", {fence_item(0, 5002, 2.f, 1, 1), fence_item(1, 5002, 2.f, 2, 2)}},
		{"waypoint in a fence", {[] { auto w = waypoint(0, 1, 1, 0.f); w.mission_type = 1; return w; }()}},
	};

	for (const Case &c : refused) {
		EXPECT_EQ(upload(c.items, MAV_MISSION_TYPE_FENCE).type, MAV_MISSION_ERROR) << c.what;
		// The id of the accepted fence staying in place shows that a refused list did not replace
		// it.
		EXPECT_EQ(stored_stats(DM_KEY_FENCE_POINTS_STATE).opaque_id, ack.opaque_id) << c.what;
	}

	mav::mission_item_int_s rally = waypoint(0, 473975000, 85452000, 15.f, 5100);
	rally.mission_type = MAV_MISSION_TYPE_RALLY;
	const mav::mission_ack_s rack = upload({rally}, MAV_MISSION_TYPE_RALLY);
	ASSERT_EQ(rack.type, MAV_MISSION_ACCEPTED);
	EXPECT_EQ(stored_stats(DM_KEY_SAFE_POINTS_STATE).num_items, 1);
	const auto rback = download(MAV_MISSION_TYPE_RALLY);
	ASSERT_EQ(rback.size(), 1u);
	EXPECT_EQ(rback[0].x, rally.x);

	// clearing: each list, all lists, and an unknown type that clears nothing
	EXPECT_EQ(clear(MAV_MISSION_TYPE_FENCE).type, MAV_MISSION_ACCEPTED);
	EXPECT_EQ(stored_stats(DM_KEY_FENCE_POINTS_STATE).num_items, 0);
	EXPECT_EQ(clear(7).type, MAV_MISSION_INVALID);
	EXPECT_EQ(stored_stats(DM_KEY_SAFE_POINTS_STATE).num_items, 1);
	EXPECT_EQ(clear(MAV_MISSION_TYPE_ALL).type, MAV_MISSION_ACCEPTED);
	EXPECT_EQ(stored_stats(DM_KEY_SAFE_POINTS_STATE).num_items, 0);
	EXPECT_EQ(stored_state().count, 0);
}

TEST_F(MavlinkMissionTest, RefusedCountsAndItems)
{
	ASSERT_EQ(upload(kMission).type, MAV_MISSION_ACCEPTED);
	const uint32_t id = stored_state().mission_id;

	struct Case {
		const char *what;
		uint8_t type;
		uint16_t count;
		uint8_t result;
	};
	// A refused count is answered with an ACK. The last row shows that an unknown list is refused
	// even with nothing in it.
	const Case counts[] = {
		{"1001 mission items", MAV_MISSION_TYPE_MISSION, 1001, MAV_MISSION_NO_SPACE},
		{"65 fence items", MAV_MISSION_TYPE_FENCE, 65, MAV_MISSION_NO_SPACE},
		{"33 rally points", MAV_MISSION_TYPE_RALLY, 33, MAV_MISSION_NO_SPACE},
		{"unknown list", 9, 3, MAV_MISSION_INVALID},
		{"unknown list, none", 9, 0, MAV_MISSION_INVALID},
	};

	for (const Case &c : counts) {
		mav::mission_count_s count{};
		count.target_system = 1;
		count.count = c.count;
		count.mission_type = c.type;
		_planner->send(count);
		mav::mission_ack_s ack{};
		ASSERT_TRUE(_planner->wait_for(ack)) << c.what;
		EXPECT_EQ(ack.type, c.result) << c.what;
	}

	mav::mission_item_int_s jump{};
	jump.command = 177;
	jump.frame = 2;
	jump.param1 = NAN;
	mav::mission_item_int_s roi = waypoint(1, 1, 1, 0.f, 201);
	// In a global frame 0 and 3 are the accepted ROI modes, so 2 is refused; in the mission frame
	// it would pass.
	roi.param1 = 2.f;
	mav::mission_item_int_s float_frame = kMission[1];
	float_frame.frame = 1;
	mav::mission_item_int_s vertex = fence_item(1, 5001, 4.f, 1, 1);
	// This one converts without error; it is refused because a fence vertex does not belong in a
	// mission list.
	vertex.mission_type = 0;

	const std::pair<std::vector<mav::mission_item_int_s>, uint8_t> items[] = {
		{{kMission[0], jump}, MAV_MISSION_INVALID_PARAM1},
		{{kMission[0], roi}, MAV_MISSION_INVALID_PARAM1},
		{{kMission[0], float_frame}, MAV_MISSION_UNSUPPORTED_FRAME},
		{{kMission[0], vertex}, MAV_MISSION_ERROR},
	};

	for (const auto &c : items) {
		auto list = c.first;
		// jump was built with seq 0 and has to match its place in the list.
		list[1].seq = 1;
		EXPECT_EQ(upload(list).type, c.second);
		EXPECT_EQ(stored_state().mission_id, id) << "nothing half-written becomes active";

		// the first item again: the failed upload is not reported as done
		mav::mission_item_int_s first = list[0];
		first.target_system = 1;
		_planner->send(first);
		mav::mission_ack_s ack{};
		ASSERT_TRUE(_planner->wait_for(ack));
		EXPECT_EQ(ack.type, MAV_MISSION_ERROR);
	}

	// every refusal ended the transfer
	EXPECT_FALSE(MavlinkMissionManager::transfer_in_progress());
}

TEST_F(MavlinkMissionTest, RetriesVanishedPartnerAndEndedLink)
{
	ASSERT_EQ(upload(kMission).type, MAV_MISSION_ACCEPTED);
	const mission_s active = stored_state();

	const mav::mission_count_s count = count_of(3);
	mav::mission_request_int_s req{};
	ASSERT_TRUE(begin_upload(count, req));
	EXPECT_EQ(req.seq, 0);
	mav::mission_item_int_s item = kMission[0];
	item.target_system = 1;
	_planner->send(item);
	ASSERT_TRUE(_planner->wait_for(req));
	EXPECT_EQ(req.seq, 1);

	// an item out of order is ignored: item 1 is asked for again
	item = kMission[2];
	item.target_system = 1;
	_planner->send(item);
	// Request 1 was already taken from the queue above, so this one is a repeat.
	ASSERT_TRUE(_planner->wait_for(req, 400000));
	EXPECT_EQ(req.seq, 1);

	// a partner that does not know the _INT variant gets MISSION_REQUEST
	mav::mission_ack_s unsupported{};
	unsupported.target_system = 1;
	// In reply to a request, UNSUPPORTED doesn't end the transfer; the vehicle asks for the same
	// item 1 with the plain message.
	unsupported.type = MAV_MISSION_UNSUPPORTED;
	_planner->send(unsupported);
	mav::mission_request_s plain{};
	ASSERT_TRUE(_planner->wait_for(plain));
	EXPECT_EQ(plain.seq, 1);
	EXPECT_TRUE(MavlinkMissionManager::transfer_in_progress());

	// then silence: the protocol is free again within 5 s and the old list stays
	const hrt_abstime t0 = hrt_absolute_time();

	// The 7 s limit ends the loop if the transfer never does; the check below then allows 5 s plus
	// 0.3 s for polling and scheduling.
	while (MavlinkMissionManager::transfer_in_progress() && hrt_absolute_time() - t0 < 7000000) {
		kav_usleep(50000);
	}

	EXPECT_FALSE(MavlinkMissionManager::transfer_in_progress());
	EXPECT_LE(hrt_absolute_time() - t0, 5300000u);
	EXPECT_EQ(stored_state().mission_id, active.mission_id);
	EXPECT_EQ(stored_state().mission_dataman_id, active.mission_dataman_id);

	// a link that stops in the middle of an upload frees the protocol too
	_planner->send(count);
	mav::message_s first;
	// The link still uses the plain request after the fall-back above, even for a new upload.
	ASSERT_TRUE(_planner->wait({mav::mission_request_s::MSG_ID}, first));
	EXPECT_TRUE(MavlinkMissionManager::transfer_in_progress());
	run_mavlink({"stop-all"});
	EXPECT_FALSE(MavlinkMissionManager::transfer_in_progress());
	ASSERT_EQ(run_mavlink({"start", "-d", kUsb}), 0);
	kav_usleep(100000);
	_planner->flush();
	// upload answers integer requests alone, so success here also shows that a restarted link
	// begins with MISSION_REQUEST_INT again.
	EXPECT_EQ(upload(kMission).type, MAV_MISSION_ACCEPTED);
}

TEST_F(MavlinkMissionTest, CurrentItemAndReports)
{
	ASSERT_EQ(clear(MAV_MISSION_TYPE_MISSION).type, MAV_MISSION_ACCEPTED);
	mav::mission_current_s current{};
	// Reports come at 1 Hz, so 1.5 s is enough to see one; 65535 is the largest uint16_t.
	ASSERT_TRUE(_planner->wait_for(current, 1500000));
	EXPECT_EQ(current.total, 65535) << "no mission";

	ASSERT_EQ(upload(kMission).type, MAV_MISSION_ACCEPTED);
	vIDI::Subscription mission_sub{ORB_ID(mission)};
	mission_s m{};
	// Takes the state published by the upload, so that update() below reports just what the
	// set-current message caused.
	mission_sub.copy(&m);

	mav::mission_set_current_s sc{};
	sc.target_system = 1;
	sc.seq = 2;
	_planner->send(sc);
	kav_usleep(50000);
	ASSERT_TRUE(mission_sub.update(&m));
	EXPECT_EQ(m.current_seq, 2);
	EXPECT_EQ(stored_state().current_seq, 2);

	sc.seq = 4;   // equal to the count: not in the list
	_planner->send(sc);
	kav_usleep(50000);
	// Sequence numbers run from 0 to 3; 4 must neither be published nor stored.
	EXPECT_FALSE(mission_sub.updated());
	EXPECT_EQ(stored_state().current_seq, 2);

	// the navigator's result becomes MISSION_CURRENT and MISSION_ITEM_REACHED
	mission_result_s result{};
	result.timestamp = hrt_absolute_time();
	result.valid = true;
	result.seq_current = 3;
	result.seq_reached = 2;
	result.seq_total = 4;
	result.mission_id = m.mission_id;
	_planner->flush();
	vIDI::Publication<mission_result_s> result_pub{ORB_ID(mission_result)};
	ASSERT_TRUE(result_pub.publish(result));
	mav::message_s msg;
	current = {};

	while (current.seq != 3 && _planner->wait({mav::mission_current_s::MSG_ID}, msg)) {
		mav::decode(msg, current);   // one sent at 1 Hz before the result was seen may come first
	}

	EXPECT_EQ(current.seq, 3);
	EXPECT_EQ(current.total, 4);
	EXPECT_EQ(current.mission_id, m.mission_id);
	mav::mission_item_reached_s reached{};
	// The loop above drops other messages, so this counts on MISSION_ITEM_REACHED being sent after
	// the MISSION_CURRENT for item 3.
	ASSERT_TRUE(_planner->wait_for(reached));
	EXPECT_EQ(reached.seq, 2);
}

TEST_F(MavlinkMissionTest, ResultsPublishedBackToBackAreEachReported)
{
	ASSERT_EQ(upload(kMission).type, MAV_MISSION_ACCEPTED);
	mission_s m{};
	vIDI::Subscription mission_sub{ORB_ID(mission)};
	mission_sub.copy(&m);

	// items 1 and 2 reached, then the mission mode ends, all before the link's next pass
	mission_result_s result{};
	result.valid = true;
	result.seq_total = 4;
	result.mission_id = m.mission_id;
	vIDI::Publication<mission_result_s> result_pub{ORB_ID(mission_result)};
	_planner->flush();

	// The pairs are current and reached: 1 reached with 2 next, 2 reached with 3 next, then -1 for
	// nothing reached. Reading just the newest of them would lose both reached items.
	for (const auto &[current, reached] : {std::pair<uint16_t, int32_t>{2, 1}, {3, 2}, {3, -1}}) {
		result.timestamp = hrt_absolute_time();
		result.seq_current = current;
		result.seq_reached = reached;
		ASSERT_TRUE(result_pub.publish(result));
	}

	// each reached item once, in order; none repeated after the mode ended
	std::vector<uint16_t> reached;
	std::vector<uint16_t> currents;
	// One fixed end for the whole collection; a new time-out per message would be renewed by the 1
	// Hz reports without end.
	const hrt_abstime end = hrt_absolute_time() + 1500000;
	mav::message_s msg;

	// min keeps the remaining time from going below zero once the end has passed; a wait of 0
	// returns false and ends the loop.
	while (_planner->wait({mav::mission_item_reached_s::MSG_ID, mav::mission_current_s::MSG_ID}, msg,
			      end - std::min(end, hrt_absolute_time()))) {
		if (msg.msgid == mav::mission_item_reached_s::MSG_ID) {
			mav::mission_item_reached_s r{};
			mav::decode(msg, r);
			reached.push_back(r.seq);

		} else {
			mav::mission_current_s c{};
			mav::decode(msg, c);
			currents.push_back(c.seq);
		}
	}

	// Comparing the whole list catches a lost, a doubled and a swapped report together.
	EXPECT_EQ(reached, (std::vector<uint16_t>{1, 2}));
	// Periodic reports may add entries, so just the first and last are fixed.
	ASSERT_GE(currents.size(), 2u);
	EXPECT_EQ(currents[0], 2);
	EXPECT_EQ(currents.back(), 3);
}

TEST_F(MavlinkMissionTest, OneUploadAtATimeAndCountRepeatedForADownload)
{
	ASSERT_EQ(upload(kMission).type, MAV_MISSION_ACCEPTED);
	constexpr const char *kUart = "/dev/ttyS6";
	kav::chip::serial_register(kUart, kav::chip::SerialKind::Uart);
	Planner other(kUart);
	ASSERT_EQ(run_mavlink({"start", "-d", kUart}), 0);
	kav_usleep(100000);
	other.flush();

	// an upload runs on the USB link
	const mav::mission_count_s count = count_of(2);
	mav::mission_request_int_s req{};
	// Left open on purpose, so that the next two counts meet a running upload.
	ASSERT_TRUE(begin_upload(count, req));

	// another link, and another component on the same link, are refused meanwhile
	other.send(count);
	mav::mission_ack_s ack{};
	ASSERT_TRUE(other.wait_for(ack));
	EXPECT_EQ(ack.type, MAV_MISSION_ERROR);
	// The same link and system with component 191 in place of 190: a partner is told apart by
	// component too, and the refusal goes back to the asker.
	_planner->send(count, 191);
	ASSERT_TRUE(_planner->wait_for(ack));
	EXPECT_EQ(ack.type, MAV_MISSION_ERROR);
	EXPECT_EQ(ack.target_component, 191);

	// the partner cancels: the other link may upload now
	mav::mission_ack_s cancel{};
	cancel.target_system = 1;
	cancel.type = MAV_MISSION_OPERATION_CANCELLED;
	_planner->send(cancel);
	kav_usleep(50000);
	EXPECT_FALSE(MavlinkMissionManager::transfer_in_progress());
	other.send(count);
	ASSERT_TRUE(other.wait_for(req));
	EXPECT_EQ(req.seq, 0);
	cancel.target_system = 1;
	other.send(cancel);
	kav_usleep(50000);

	// a download whose MISSION_COUNT is lost: it comes again after 250 ms
	mav::mission_request_list_s list{};
	list.target_system = 1;
	_planner->flush();
	_planner->send(list);
	mav::mission_count_s first{}, again{};
	ASSERT_TRUE(_planner->wait_for(first));
	const hrt_abstime t = hrt_absolute_time();
	ASSERT_TRUE(_planner->wait_for(again, 500000));
	// The 50 ms below the nominal 250 allow for the time between the sending of the first count
	// and this clock reading.
	EXPECT_GE(hrt_absolute_time() - t, 200000u);
	// Both uploads were cancelled, so the list is still the four items accepted at the start.
	EXPECT_EQ(again.count, kMission.size());
	EXPECT_EQ(again.opaque_id, first.opaque_id);
}
