// The MAVLink back end: the stream arrives in 249-byte chunks that mark where records begin; in
// reliable mode every chunk waits for its acknowledgement, and without a peer the stream stops.

#include "log_writer_mavlink.h"

#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace kav::logger;

namespace
{

std::atomic<bool> g_acker_run{false};
std::atomic<int> g_wrong_acks{0};

// Acknowledges every chunk that asks for it, each first with a wrong sequence that must be ignored.
int acker_main(int, char **)
{
	vIDI::Subscription sub{ORB_ID(ruzi_stream)};
	vIDI::Publication<ruzi_stream_ack_s> pub{ORB_ID(ruzi_stream_ack)};

	while (g_acker_run) {
		ruzi_stream_s chunk;

		while (sub.update(&chunk)) {
			if (chunk.flags & ruzi_stream_s::FLAGS_NEED_ACK) {
				ruzi_stream_ack_s ack{};
				ack.timestamp = hrt_absolute_time();
				ack.msg_sequence = uint16_t(chunk.msg_sequence + 100);
				pub.publish(ack);
				g_wrong_acks++;
				kav_usleep(2000);
				ack.msg_sequence = chunk.msg_sequence;
				pub.publish(ack);
			}
		}

		kav_usleep(1000);
	}

	return 0;
}

struct Stream {
	std::vector<ruzi_stream_s> chunks;
	void drain(vIDI::Subscription &sub)
	{
		ruzi_stream_s c;

		while (sub.update(&c)) { chunks.push_back(c); }
	}
};

class LogWriterMavlinkTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
};

} // namespace

TEST_F(LogWriterMavlinkTest, ChunksCarryTheStreamAndMarkRecordStarts)
{
	vIDI::Subscription sub{ORB_ID(ruzi_stream)};
	Stream s;
	s.drain(sub);   // what earlier tests left
	s.chunks.clear();
	LogWriterMavlink w;
	std::vector<uint8_t> want;
	std::vector<size_t> starts;
	EXPECT_EQ(w.write_message("x", 1), 0);   // not started: nothing
	w.start_log();

	for (size_t size : {100u, 600u, 50u, 46u}) {   // 796 bytes: three full chunks
		std::vector<uint8_t> rec(size);

		for (size_t i = 0; i < size; i++) { rec[i] = uint8_t(want.size() + i); }

		starts.push_back(want.size());
		want.insert(want.end(), rec.begin(), rec.end());
		ASSERT_EQ(w.write_message(rec.data(), rec.size()), 0);
	}

	s.drain(sub);
	ASSERT_EQ(s.chunks.size(), 3u);   // the partly filled fourth chunk waits

	for (size_t k = 0; k < s.chunks.size(); k++) {
		const ruzi_stream_s &c = s.chunks[k];
		EXPECT_EQ(c.msg_sequence, k);
		EXPECT_EQ(c.length, 249);
		EXPECT_EQ(c.flags, 0);
		EXPECT_EQ(std::vector<uint8_t>(c.data, c.data + 249), std::vector<uint8_t>(want.begin() + k * 249, want.begin() + (k + 1) * 249));
		size_t first = 255;

		for (size_t st : starts) {
			if (st >= k * 249 && st < (k + 1) * 249) { first = st - k * 249; break; }
		}

		EXPECT_EQ(c.first_message_offset, first) << "chunk " << k;
	}

	EXPECT_EQ(s.chunks[1].first_message_offset, 255);   // inside the 600-byte record
	w.stop_log();
	EXPECT_FALSE(w.is_started());
}

TEST_F(LogWriterMavlinkTest, ReliableChunksWaitForTheirAcknowledgement)
{
	vIDI::Subscription sub{ORB_ID(ruzi_stream)};
	Stream s;
	s.drain(sub);
	s.chunks.clear();
	g_acker_run = true;
	g_wrong_acks = 0;
	char name[] = "acker";
	const int pid = kav_task_create(name, 100, 4096, acker_main, nullptr);
	ASSERT_GT(pid, 0);

	LogWriterMavlink w;
	w.start_log();
	w.set_need_reliable_transfer(true);
	const std::vector<uint8_t> rec(600, 0x5a);
	ASSERT_EQ(w.write_message(rec.data(), rec.size()), 0);
	w.set_need_reliable_transfer(false);   // publishes the partial third chunk
	EXPECT_TRUE(w.is_started());

	s.drain(sub);
	ASSERT_EQ(s.chunks.size(), 3u);
	EXPECT_EQ(s.chunks[2].length, 600 - 2 * 249);

	for (const ruzi_stream_s &c : s.chunks) { EXPECT_EQ(c.flags, ruzi_stream_s::FLAGS_NEED_ACK); }

	EXPECT_EQ(g_wrong_acks.load(), 3);
	g_acker_run = false;
	kav_task_join(pid);
}

TEST_F(LogWriterMavlinkTest, NoAcknowledgingPeerStopsTheStreamAfter2500ms)
{
	LogWriterMavlink w;
	w.start_log();
	w.set_need_reliable_transfer(true);
	const std::vector<uint8_t> rec(300, 1);
	const hrt_abstime t0 = hrt_absolute_time();
	EXPECT_EQ(w.write_message(rec.data(), rec.size()), -2);
	const hrt_abstime waited = hrt_absolute_time() - t0;
	EXPECT_GE(waited, LogWriterMavlink::ACK_TIMEOUT_US);
	EXPECT_LT(waited, LogWriterMavlink::ACK_TIMEOUT_US + 100000);
	EXPECT_FALSE(w.is_started());
	EXPECT_EQ(w.write_message(rec.data(), rec.size()), 0);   // stopped: nothing more
}
