// The store client and cache against the store task: asynchronous requests, re-sends, late answers,
// background loading and the cache's ring.

#include "DatamanClient.hpp"

#include <modules/dataman/Dataman.hpp>

#include <kav_log_test/console_capture.h>
#include <kav_os/time.h>
#include <kav_platform_common/tasks.h>
#include <vidi/Subscription.hpp>

#include <gtest/gtest.h>
#include <modules/dataman/dataman_test_support.h>

#include <string>
#include <vector>

namespace
{

const testing::Environment *const g_bus = testing::AddGlobalTestEnvironment(new dataman_test::BusEnvironment);


mission_item_s waypoint(int i)
{
	mission_item_s item{};
	item.lat = 47.0 + i * 1e-4;
	item.lon = 8.0;
	item.altitude = float(i);
	item.nav_cmd = NAV_CMD_WAYPOINT;
	return item;
}

uint8_t *bytes(mission_item_s &item) { return reinterpret_cast<uint8_t *>(&item); }

} // namespace

class DatamanClientTest : public testing::Test
{
protected:
	void SetUp() override { ASSERT_EQ(dataman_test::run_dataman({"start", "-r"}), 0); }
	void TearDown() override
	{
		if (ModuleBase::is_running(Dataman::desc)) { dataman_test::run_dataman({"stop"}); }
	}

	// Runs update() every 10 ms until the request completes or the time is over.
	static bool complete(DatamanClient &client, bool &success, hrt_abstime timeout = 2000000)
	{
		const hrt_abstime start = hrt_absolute_time();

		while (hrt_elapsed_time(&start) < timeout) {
			client.update();

			if (client.lastOperationCompleted(success)) { return true; }

			kav_usleep(10000);
		}

		return false;
	}
};

TEST_F(DatamanClientTest, AsynchronousWriteReadAndClear)
{
	DatamanClient client;
	ASSERT_NE(client.clientId(), 0);
	mission_item_s item = waypoint(3);
	bool success = false;

	ASSERT_TRUE(client.writeAsync(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(item), sizeof(item)));
	EXPECT_FALSE(client.readAsync(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(item), sizeof(item)));   // one at a time
	ASSERT_TRUE(complete(client, success));
	EXPECT_TRUE(success);

	mission_item_s out{};
	ASSERT_TRUE(client.readAsync(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(out), sizeof(out)));
	ASSERT_TRUE(complete(client, success));
	EXPECT_TRUE(success);
	EXPECT_EQ(out.lat, item.lat);

	ASSERT_TRUE(client.readAsync(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(out), 8));   // stored 56 > 8
	ASSERT_TRUE(complete(client, success));
	EXPECT_FALSE(success);

	ASSERT_TRUE(client.clearAsync(DM_KEY_WAYPOINTS_OFFBOARD_0));
	ASSERT_TRUE(complete(client, success));
	EXPECT_TRUE(success);
	ASSERT_TRUE(client.readSync(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(out), sizeof(out), 500000));
	EXPECT_EQ(out.lat, 0.0);
}

TEST_F(DatamanClientTest, LateAnswerNeverCompletesALaterRequestAndResendsFollowTheirPeriods)
{
	DatamanClient client;
	ASSERT_NE(client.clientId(), 0);
	ASSERT_EQ(dataman_test::run_dataman({"stop"}), 0);   // the test answers from now on

	vIDI::Subscription requests{ORB_ID(dataman_request)};
	dataman_request_s first{};
	mission_item_s out{};
	ASSERT_TRUE(client.readAsync(DM_KEY_WAYPOINTS_OFFBOARD_0, 5, bytes(out), sizeof(out)));
	ASSERT_TRUE(requests.update(&first));
	client.abortCurrentOperation();

	dataman_request_s second{};
	ASSERT_TRUE(client.readAsync(DM_KEY_WAYPOINTS_OFFBOARD_0, 5, bytes(out), sizeof(out)));
	ASSERT_TRUE(requests.update(&second));
	EXPECT_NE(first.request_number, second.request_number);

	// The answer to the first request comes now: same client, type, item and index.
	vIDI::Publication<dataman_response_s> answers{ORB_ID(dataman_response)};
	dataman_response_s late{};
	late.timestamp = hrt_absolute_time();
	late.request_number = first.request_number;
	late.client_id = first.client_id;
	late.request_type = first.request_type;
	late.item = first.item;
	late.index = first.index;
	late.data[0] = 0xAA;
	late.status = dataman_response_s::STATUS_SUCCESS;
	answers.publish(late);

	bool success = false;
	client.update();
	EXPECT_FALSE(client.lastOperationCompleted(success));
	EXPECT_EQ(reinterpret_cast<uint8_t *>(&out)[0], 0);

	// A read is re-sent after 100 ms, with the same number.
	kav_usleep(60000);
	client.update();
	EXPECT_FALSE(requests.updated());
	kav_usleep(60000);
	client.update();
	dataman_request_s resent{};
	ASSERT_TRUE(requests.update(&resent));
	EXPECT_EQ(resent.request_number, second.request_number);

	dataman_response_s answer = late;
	answer.request_number = second.request_number;
	answer.data[0] = 0xBB;
	answers.publish(answer);
	client.update();
	ASSERT_TRUE(client.lastOperationCompleted(success));
	EXPECT_TRUE(success);
	EXPECT_EQ(reinterpret_cast<uint8_t *>(&out)[0], 0xBB);

	// A clear is re-sent only after 1 s.
	ASSERT_TRUE(client.clearAsync(DM_KEY_FENCE_POINTS_0));
	ASSERT_TRUE(requests.update(&first));

	for (int i = 0; i < 9; ++i) {
		kav_usleep(100000);
		client.update();
	}

	EXPECT_FALSE(requests.updated());
	kav_usleep(150000);
	client.update();
	EXPECT_TRUE(requests.updated());
	client.abortCurrentOperation();
}

TEST_F(DatamanClientTest, TwoClientsStartingAtTheSameInstantGetDifferentIds)
{
	// Two tasks ask for an id at the same virtual time: each must get its own.
	static uint8_t ids[2];
	auto task = [](int, char *argv[]) -> int {
		DatamanClient client;
		ids[argv[1][0] - '0'] = client.clientId();
		return 0;
	};
	char zero[] = "0";
	char one[] = "1";
	char *a0[] = {zero, nullptr};
	char *a1[] = {one, nullptr};
	ids[0] = ids[1] = 0;
	ASSERT_GE(kav_task_spawn_cmd("client0", SCHED_DEFAULT, 100, 4000, task, a0), 0);
	ASSERT_GE(kav_task_spawn_cmd("client1", SCHED_DEFAULT, 100, 4000, task, a1), 0);
	kav_usleep(3000000);
	EXPECT_NE(ids[0], 0);
	EXPECT_NE(ids[1], 0);
	EXPECT_NE(ids[0], ids[1]);
}

TEST_F(DatamanClientTest, CacheLoadsInTheBackgroundAndServesWithoutBlocking)
{
	DatamanClient writer;

	for (int i = 0; i < 6; ++i) {
		mission_item_s item = waypoint(i);
		ASSERT_TRUE(writer.writeSync(DM_KEY_WAYPOINTS_OFFBOARD_0, i, bytes(item), sizeof(item)));
	}

	DatamanCache cache("test: cache miss", 4);
	mission_item_s out{};

	for (int i = 0; i < 4; ++i) {
		EXPECT_TRUE(cache.load(DM_KEY_WAYPOINTS_OFFBOARD_0, i));
	}

	EXPECT_FALSE(cache.load(DM_KEY_WAYPOINTS_OFFBOARD_0, 4));   // full
	EXPECT_FALSE(cache.load(DM_KEY_WAYPOINTS_OFFBOARD_0, 0));   // already queued
	EXPECT_FALSE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 0, bytes(out), sizeof(out), 0));

	for (int i = 0; i < 50; ++i) {
		cache.update();
		kav_usleep(10000);
	}

	for (int i = 0; i < 4; ++i) {
		ASSERT_TRUE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, i, bytes(out), sizeof(out), 0)) << i;
		EXPECT_EQ(out.altitude, float(i));
	}

	EXPECT_FALSE(cache.load(DM_KEY_WAYPOINTS_OFFBOARD_0, 1));   // held already
	EXPECT_TRUE(cache.load(DM_KEY_WAYPOINTS_OFFBOARD_0, 4));    // takes the oldest slot

	// A cache miss reads synchronously.
	ASSERT_TRUE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 5, bytes(out), sizeof(out), 500000));
	EXPECT_EQ(out.altitude, 5.f);

	// The stored miss took the next slot of the ring (that of record 1).
	EXPECT_FALSE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 1, bytes(out), sizeof(out), 0));

	// writeWait updates a held copy and leaves the cache alone for one it does not hold.
	mission_item_s changed = waypoint(3);
	changed.altitude = 42.f;
	ASSERT_TRUE(cache.writeWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(changed), sizeof(changed)));
	ASSERT_TRUE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(out), sizeof(out), 0));
	EXPECT_EQ(out.altitude, 42.f);
	ASSERT_TRUE(cache.writeWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 1, bytes(changed), sizeof(changed)));
	EXPECT_FALSE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 1, bytes(out), sizeof(out), 0));

	kav_log_test::ConsoleCapture console;
	EXPECT_FALSE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(out), 57, 0));
	EXPECT_NE(console.text().find("Length 57 can't fit in data size for item 6"), std::string::npos);

	// After invalidate nothing is held and a late answer is not stored.
	EXPECT_TRUE(cache.load(DM_KEY_WAYPOINTS_OFFBOARD_0, 0));
	cache.update();   // sends the request of the first queued record (4)
	cache.invalidate();
	EXPECT_FALSE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 3, bytes(out), sizeof(out), 0));
	kav_usleep(50000);
	cache.update();
	EXPECT_FALSE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 4, bytes(out), sizeof(out), 0));
	EXPECT_FALSE(cache.loadWait(DM_KEY_WAYPOINTS_OFFBOARD_0, 0, bytes(out), sizeof(out), 0));
}
