// The kit's node: dispatch of subscribed transfers, bad input counted and dropped, its own and the
// other nodes' NodeStatus, and time synchronisation.
#include "data_types.h"
#include "node.h"
#include "test_can_driver.h"
#include "node_info_retriever.h"
#include "time_sync.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>

using namespace uavcan;
using uavcan_test::TestClock;
using uavcan_test::TestDriver;

namespace
{

struct Received {
	std::vector<std::vector<uint8_t>> payloads;
	std::vector<uint8_t> sources;
};

// Copies the payload, so a test can compare it after the callback has returned. ctx must point to
// a Received that outlives the subscription's use.
void keep(const ReceivedTransfer &t, void *ctx)
{
	Received *r = static_cast<Received *>(ctx);
	r->payloads.emplace_back(t.transfer.payload, t.transfer.payload + t.transfer.len);
	r->sources.push_back(t.transfer.header.source);
}

// Encodes one broadcast transfer as a remote node would send it. The type must be known to
// findDataType, whose signature goes into the encoding; an encoding error gives an empty vector.
std::vector<CanFrame> message_frames(uint16_t type, uint8_t source, uint8_t tid, const std::vector<uint8_t> &payload)
{
	TransferHeader h;
	h.data_type_id = type;
	h.source = source;
	h.transfer_id = tid;
	CanFrame frames[12];
	const int n = encodeTransfer(h, findDataType(TransferKind::Message, type)->signature, payload.data(), payload.size(), frames, 12);
	return std::vector<CanFrame>(frames, frames + (n > 0 ? n : 0));
}

std::vector<uint8_t> esc_status(uint8_t index)
{
	EscStatus s;
	s.rpm = 4321;
	s.esc_index = index;
	uint8_t buf[14];
	encode(s, buf, sizeof(buf));
	return std::vector<uint8_t>(buf, buf + 14);
}

// Gives each test a node with id 1 that is subscribed to EscStatus, on a driver and clock the test
// controls by hand.
class NodeTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		node.setNodeId(1);
		ASSERT_EQ(node.subscribe(TransferKind::Message, dt::EscStatus, keep, &received), 0);
	}

	// Queues all the frames on one interface and spins once, so the tests rely on a single spin
	// draining the whole queue.
	void feed(const std::vector<CanFrame> &frames, int iface = 0)
	{
		for (const CanFrame &f : frames) {
			driver.ifaces[iface].rx.push_back(f);
		}

		node.spinOnce();
	}

	// Members are built in declaration order: the clock must come before the driver, and both
	// before the node.
	TestClock clock;
	TestDriver driver{clock};
	Node node{driver, clock};
	Received received;
};

} // namespace

// Damages a valid transfer in one way per case and checks that the matching counter rises by the
// expected amount while nothing is delivered. An intact transfer at the end shows that the node
// recovers.
TEST_F(NodeTest, BadTransfersAreCountedAndDropped)
{
	const std::vector<CanFrame> good = message_frames(dt::EscStatus, 20, 3, esc_status(2));
	// The 14 payload bytes and 2 CRC bytes fill frames of 7, 7 and 2 bytes, each followed by its
	// tail byte.
	ASSERT_EQ(good.size(), 3u);

	struct Case {
		const char *what;
		std::vector<CanFrame> frames;
		uint32_t ReassemblyErrors::*counter;
		uint32_t count;
	};
	std::vector<Case> cases;
	Case crc{"bad CRC", good, &ReassemblyErrors::bad_crc, 1};
	// Only payload in the middle frame changes, so the framing stays valid and the fault shows up
	// in the CRC.
	crc.frames[1].data[0] ^= 0x01;
	cases.push_back(crc);
	Case toggle{"bad toggle", good, &ReassemblyErrors::bad_toggle, 1};
	// The last data byte of a frame is its tail, which holds the toggle bit.
	toggle.frames[1].data[toggle.frames[1].dlc - 1] ^= TailToggle;
	cases.push_back(toggle);
	// each frame that continues nothing counts
	Case tail{"continuation without a start", {good[1], good[2]}, &ReassemblyErrors::bad_tail, 2};
	cases.push_back(tail);
	// a stream longer than any payload: a start with 5 payload bytes and 7 a frame after it
	Case oversized{"oversized", {good[0]}, &ReassemblyErrors::oversized, 1};

	// The 57 continuations bring the stream to 5 + 57 * 7 = 404 payload bytes.
	for (int i = 0; i < 57; i++) {
		CanFrame f = good[1];
		// The toggle starts set, since the start frame has it clear, then alternates. The transfer
		// id stays 3 and no end bit is set, so the length is the only thing wrong.
		f.data[f.dlc - 1] = uint8_t((i & 1 ? 0 : TailToggle) | 3);
		oversized.frames.push_back(f);
	}

	cases.push_back(oversized);
	// The fixture subscribes to EscStatus alone, so this well-formed transfer has no taker.
	Case unknown{"unknown type", message_frames(dt::EscRawCommand, 20, 1, {1, 2, 3}), &ReassemblyErrors::unknown, 1};
	cases.push_back(unknown);
	uint64_t frames = 0;

	for (const Case &c : cases) {
		// The counters run on from case to case, hence the snapshot and the comparison of
		// differences.
		const ReassemblyErrors before = node.reassemblyErrors();
		const uint64_t errors = node.transferStats().errors;
		feed(c.frames);
		frames += c.frames.size();
		EXPECT_EQ(node.reassemblyErrors().*c.counter, before.*c.counter + c.count) << c.what;
		EXPECT_TRUE(received.payloads.empty()) << c.what;
		// an unknown type is not an error of the bus
		EXPECT_EQ(node.transferStats().errors > errors, c.counter != &ReassemblyErrors::unknown) << c.what;
	}

	EXPECT_EQ(node.transferStats().rx, 0u);
	// Same source and transfer id as the damaged streams, which must not keep the intact one from
	// being accepted.
	feed(good);
	ASSERT_EQ(received.payloads.size(), 1u);
	EXPECT_EQ(received.payloads[0], esc_status(2));
	EXPECT_EQ(received.sources[0], 20);
	// Dropped frames count as received too: 3 + 3 + 2 + 58 + 1 = 67 from the cases, and 3 from the
	// good transfer.
	EXPECT_EQ(node.ifaceStats(0).frames_rx, frames + 3);
}

TEST_F(NodeTest, FloodingNodeIsBoundedAndOthersStillArrive)
{
	// a node opening more streams than there are slots: the excess is counted, nothing grows
	for (uint8_t src = 30; src < 30 + TransferReassembler::NumSlots + 4; src++) {
		// Only the first of three frames is sent, so each source opens a stream that stays
		// unfinished and holds its slot.
		feed({message_frames(dt::EscStatus, src, 0, esc_status(0))[0]});
	}

	EXPECT_EQ(node.reassemblyErrors().no_slot, 4u);
	// One microsecond past the timeout the unfinished streams may be displaced, which lets node 20
	// in.
	clock.mono += TransferReassembler::TransferTimeoutUsec + 1;
	feed(message_frames(dt::EscStatus, 20, 1, esc_status(1)));
	ASSERT_EQ(received.payloads.size(), 1u);
	EXPECT_EQ(received.sources[0], 20);
}

// Checks the node's own broadcast by the clock, then how it records another node's status and
// declares that node offline.
TEST_F(NodeTest, OwnStatusOnceASecondAndOthersTracked)
{
	node.setMode(NodeStatus::ModeOperational);
	ASSERT_EQ(node.start(), 0);
	// Spins at 0, 0.5 and 1.1 s after the start: the first and the last publish, the middle one is
	// too early.
	node.spinOnce();
	clock.mono += 500000;
	node.spinOnce();
	clock.mono += 600000;
	node.spinOnce();

	for (auto &iface : driver.ifaces) {
		ASSERT_EQ(iface.sent.size(), 2u);
		EXPECT_EQ(iface.sent[0].id, makeCanId([] { TransferHeader h; h.data_type_id = 341; h.source = 1; return h; }()));
		NodeStatus s;
		// The tail byte is not payload, so it is left out of the length.
		ASSERT_EQ(decodeNodeStatus(iface.sent[1].data, iface.sent[1].dlc - 1u, s), 0);
		// 1.1 s of running time is reported as 1 whole second.
		EXPECT_EQ(s.uptime_sec, 1u);
		EXPECT_EQ(s.mode, NodeStatus::ModeOperational);
		// Seven payload bytes put the tail at data[7]. The second status carries transfer id 1,
		// the first having used 0.
		EXPECT_EQ(iface.sent[1].data[7] & TailTransferIdMask, 1);
	}

	NodeStatus remote;
	remote.health = NodeStatus::HealthWarning;
	remote.mode = NodeStatus::ModeMaintenance;
	uint8_t buf[7];
	encodeNodeStatus(remote, buf, 7);
	feed(message_frames(dt::NodeStatus, 42, 0, std::vector<uint8_t>(buf, buf + 7)), 1);
	NodeStatus got;
	EXPECT_FALSE(node.remoteStatus(41, got));
	ASSERT_TRUE(node.remoteStatus(42, got));
	EXPECT_EQ(got.health, NodeStatus::HealthWarning);
	EXPECT_EQ(got.mode, NodeStatus::ModeMaintenance);
	// No spin follows the clock change: remoteStatus itself must notice the silence. It still
	// returns true, with the mode replaced by ModeOffline.
	clock.mono += Node::OfflineTimeoutUsec + 1;
	ASSERT_TRUE(node.remoteStatus(42, got));
	EXPECT_EQ(got.mode, NodeStatus::ModeOffline);
}

TEST_F(NodeTest, BroadcastGoesToTheMaskedInterfacesAndCountsNoRoom)
{
	const uint8_t payload[7] {};
	// Mask 0x02 has bit 1 set, which selects interface 1 only. The return value is the number of
	// interfaces that took the transfer.
	EXPECT_EQ(node.broadcast(dt::EscRawCommand, 0, payload, 7, 0x02), 1);
	EXPECT_TRUE(driver.ifaces[0].sent.empty());
	ASSERT_EQ(driver.ifaces[1].sent.size(), 1u);
	// Bits 24 to 28 of the CAN id hold the priority, here 0.
	EXPECT_EQ((driver.ifaces[1].sent[0].id >> 24) & 0x1f, 0u);
	driver.ifaces[1].full = true;
	// A full interface makes the count 0 instead of a negative errno, and the loss appears in both
	// the interface and the transfer statistics.
	EXPECT_EQ(node.broadcast(dt::EscRawCommand, 0, payload, 7, 0x02), 0);
	EXPECT_EQ(node.ifaceStats(1).errors, 1u);
	EXPECT_EQ(node.transferStats().errors, 1u);
	// A refused call gives -EINVAL and is counted as an internal failure.
	EXPECT_EQ(node.broadcast(1031, 0, payload, 7), -EINVAL);
	EXPECT_EQ(node.internalFailures(), 1u);
}

// Runs a master and a slave on one node: first the master's own publications, then the slave's
// choice between the remote masters 20 and 5.
TEST_F(NodeTest, TimeSyncFollowsOnlyALowerMaster)
{
	GlobalTimeSyncMaster master(node);
	GlobalTimeSyncSlave slave(node);
	node.setNodeId(10);
	ASSERT_EQ(slave.start(), 0);
	ASSERT_EQ(master.init(1), 0);

	// the master's second publication carries the loopback time of its first
	ASSERT_EQ(master.publish(), 0);
	// The spin lets the node take in the loopback of the first publication, whose time the second
	// one has to carry.
	node.spinOnce();
	clock.mono += 20000;
	EXPECT_EQ(master.publish(), 1);   // within 40 ms
	// 20 ms + 980 ms puts this publication 1 s after the first.
	clock.mono += 980000;
	ASSERT_EQ(master.publish(), 0);
	ASSERT_EQ(driver.ifaces[0].sent.size(), 2u);
	GlobalTimeSync first, second;
	ASSERT_EQ(decode(driver.ifaces[0].sent[0].data, 7, first), 0);
	ASSERT_EQ(decode(driver.ifaces[0].sent[1].data, 7, second), 0);
	EXPECT_EQ(first.previous_transmission_timestamp_usec, 0u);
	EXPECT_EQ(second.previous_transmission_timestamp_usec, 1000000u);

	// Feeds one sync message from src. prev is the time at which that master says it sent its
	// previous message, so an adjustment takes two messages from the same master.
	const auto sync = [&](uint8_t src, uint8_t tid, uint64_t prev) {
		GlobalTimeSync m;
		m.previous_transmission_timestamp_usec = prev;
		uint8_t buf[7];
		encode(m, buf, 7);
		feed(message_frames(dt::GlobalTimeSync, src, tid, std::vector<uint8_t>(buf, buf + 7)));
	};

	// a higher-id master: followed by the slave but suppressed by the node
	slave.suppress(true);
	sync(20, 0, 0);
	clock.mono += 1000000;
	// This pair would give an adjustment if the slave were not suppressed; the master is tracked
	// all the same.
	sync(20, 1, 5000000);
	EXPECT_TRUE(clock.adjustments.empty());
	EXPECT_EQ(slave.getMasterNodeId(), 20);

	// a lower one takes over; its second message steers UTC by its time less our receive time
	slave.suppress(false);
	clock.mono += 1000000;
	// Taken just before the first message from 5, with the test clock standing still, so it equals
	// that message's receive time.
	const uint64_t rx_utc = clock.getUtc().usec;
	sync(5, 7, 0);
	clock.mono += 1000000;
	sync(20, 2, 9999999);   // the higher master is ignored now
	// The master claims it sent its previous message at rx_utc + 2500, while it was received at
	// rx_utc, so the clock is 2500 us behind.
	sync(5, 8, rx_utc + 2500);
	EXPECT_EQ(slave.getMasterNodeId(), 5);
	// A single adjustment also proves that the message from 20 in between had no effect.
	ASSERT_EQ(clock.adjustments.size(), 1u);
	EXPECT_EQ(clock.adjustments[0], 2500);
}

namespace
{

// Records each call; ids and names grow together, so the same index in both belongs to one answer.
struct InfoListener : public INodeInfoListener {
	void handleNodeInfoRetrieved(uint8_t node_id, const GetNodeInfoResponse &info) override
	{
		ids.push_back(node_id);
		names.push_back(info.name);
	}

	std::vector<uint8_t> ids;
	std::vector<std::string> names;
};

} // namespace

// Follows node 42 through a timeout, an answer, an invalidation and finally silence, counting the
// requests sent at each stage.
TEST_F(NodeTest, NodeInfoIsAskedOfEveryNodeHeardAndRetried)
{
	NodeInfoRetriever retriever(node);
	InfoListener listener;
	ASSERT_EQ(retriever.start(30), 0);
	ASSERT_EQ(retriever.addListener(&listener), 0);
	NodeStatus s;
	uint8_t buf[7];
	encodeNodeStatus(s, buf, 7);
	// The retriever looks only at nodes whose status has been heard, so without this there would
	// be nobody to ask.
	feed(message_frames(dt::NodeStatus, 42, 0, std::vector<uint8_t>(buf, buf + 7)));
	const auto requests = [&] {
		unsigned n = 0;

		// The sent list is not cleared in this test, so the count is cumulative. A request has no
		// payload and takes one frame, which makes frames equal requests.
		for (const CanFrame &f : driver.ifaces[0].sent) {
			TransferHeader h;
			n += parseCanId(f, h) && h.kind == TransferKind::Request && h.data_type_id == dt::GetNodeInfo
			     && h.destination == 42 && h.priority == 30;
		}

		return n;
	};

	retriever.update();
	retriever.update();   // one at a time
	EXPECT_EQ(requests(), 1u);
	// Exactly the timeout is enough, as update waits only while the time is below it.
	clock.mono += NodeInfoRetriever::RequestTimeoutUsec;
	retriever.update();
	EXPECT_EQ(requests(), 2u);

	// the answer (to this node, from 42) goes to the listener; nothing more is asked
	GetNodeInfoResponse r;
	snprintf(r.name, sizeof(r.name), "org.example.gnss");
	uint8_t payload[400];
	const int n = encode(r, payload, sizeof(payload));
	TransferHeader h;
	h.kind = TransferKind::Response;
	h.data_type_id = dt::GetNodeInfo;
	h.source = 42;
	h.destination = 1;
	h.transfer_id = 1;
	CanFrame frames[12];
	const int count = encodeTransfer(h, findDataType(TransferKind::Response, dt::GetNodeInfo)->signature, payload, size_t(n), frames, 12);
	ASSERT_GT(count, 1);
	// a response to another node is not ours
	std::vector<CanFrame> other(frames, frames + count);

	for (CanFrame &f : other) {
		// Bits 8 to 14 of the id hold the destination. They change from 1 to 5 while the data
		// stays the same, so only the addressing can cause the rejection.
		f.id = (f.id & ~(0x7fu << 8)) | (5u << 8);
	}

	feed(other);
	EXPECT_TRUE(listener.ids.empty());
	feed(std::vector<CanFrame>(frames, frames + count));
	ASSERT_EQ(listener.ids, std::vector<uint8_t> {42});
	EXPECT_EQ(listener.names[0], "org.example.gnss");
	// Well past the timeout, so it is the done flag, not a running wait, that holds back another
	// request.
	clock.mono += 2 * NodeInfoRetriever::RequestTimeoutUsec;
	retriever.update();
	EXPECT_EQ(requests(), 2u);
	EXPECT_TRUE(retriever.hasInfo(42));
	retriever.invalidateAll();
	retriever.update();
	EXPECT_EQ(requests(), 3u);

	// a silent node is asked at most five times
	for (int i = 0; i < 10; i++) {
		clock.mono += NodeInfoRetriever::RequestTimeoutUsec;
		// Fresh statuses keep node 42 from going offline. Their uptime stays 0, so they do not
		// look like restarts, and a new transfer id each time sets them apart.
		feed(message_frames(dt::NodeStatus, 42, uint8_t(i + 1), std::vector<uint8_t>(buf, buf + 7)));
		retriever.update();
	}

	// The two requests before invalidateAll are followed by five: one right after it and four in
	// the loop. The other six rounds send nothing.
	EXPECT_EQ(requests(), 2u + NodeInfoRetriever::MaxAttempts);
}

// Leaves four nodes unanswered and reads the destinations of the requests to check the round-robin
// order.
TEST_F(NodeTest, NodeInfoIsAskedInIdOrderAroundTheNodesHeard)
{
	NodeInfoRetriever retriever(node);
	ASSERT_EQ(retriever.start(30), 0);
	NodeStatus s;
	uint8_t buf[7];
	encodeNodeStatus(s, buf, 7);
	uint8_t tid = 0;
	// Each round uses one transfer id for all sources and then moves to the next, so repeated
	// statuses are new transfers.
	const auto hear = [&](std::initializer_list<uint8_t> ids) {
		for (uint8_t id : ids) {
			feed(message_frames(dt::NodeStatus, id, tid, std::vector<uint8_t>(buf, buf + 7)));
		}

		tid++;
	};
	hear({90, 7, 127, 50});
	ASSERT_EQ(node.knownCount(), 4u);
	// The nodes were heard as 90, 7, 127, 50, yet the list is sorted by id, which the retriever's
	// search from _next depends on.
	EXPECT_EQ(std::vector<uint8_t>({node.knownId(0), node.knownId(1), node.knownId(2), node.knownId(3)}),
		  std::vector<uint8_t>({7, 50, 90, 127}));
	std::vector<uint8_t> asked;

	// no answers: one request a timeout, in id order from the last asked on, around
	for (int i = 0; i < 6; i++) {
		// Emptied each round, so a request is collected only once.
		driver.ifaces[0].sent.clear();
		retriever.update();
		hear({90, 7, 127, 50});

		for (const CanFrame &f : driver.ifaces[0].sent) {
			TransferHeader h;

			if (parseCanId(f, h) && h.kind == TransferKind::Request && h.data_type_id == dt::GetNodeInfo) {
				asked.push_back(h.destination);
			}
		}

		// Lets the outstanding request expire, so the next round may ask another node.
		clock.mono += NodeInfoRetriever::RequestTimeoutUsec;
	}

	// After 127 the search starts again at 1 and finds 7. Six rounds give no node more than two
	// requests, well under the limit of five.
	EXPECT_EQ(asked, std::vector<uint8_t>({7, 50, 90, 127, 7, 50}));
}

// Sends a request before and after the node starts, then lets a second node decode the answer.
TEST_F(NodeTest, GetNodeInfoIsAnsweredOnceStarted)
{
	GetNodeInfoResponse info;
	snprintf(info.name, sizeof(info.name), "com.example.autopilot");
	info.vcs_commit = 0x1234abcd;
	info.unique_id[0] = 0x42;
	node.setNodeInfo(info);
	TransferHeader h;
	h.kind = TransferKind::Request;
	h.priority = 30;
	h.data_type_id = dt::GetNodeInfo;
	h.source = 42;
	h.destination = 1;
	h.transfer_id = 9;
	CanFrame request[1];
	ASSERT_EQ(encodeTransfer(h, findDataType(TransferKind::Request, dt::GetNodeInfo)->signature, nullptr, 0, request, 1), 1);
	feed({request[0]}, 1);
	EXPECT_TRUE(driver.ifaces[1].sent.empty());   // not before the node starts

	node.setMode(NodeStatus::ModeOperational);
	ASSERT_EQ(node.start(), 0);
	node.spinOnce();   // its first NodeStatus
	// Drops the node's own NodeStatus, so what is sent from here on can only be the response.
	driver.ifaces[1].sent.clear();
	driver.ifaces[0].sent.clear();
	// Half a second is less than the status period, so no NodeStatus gets in among the response
	// frames.
	clock.mono += 500000;
	feed({request[0]}, 1);
	// the response on the request's interface, to its sender, with its transfer id
	EXPECT_TRUE(driver.ifaces[0].sent.empty());
	ASSERT_GT(driver.ifaces[1].sent.size(), 1u);
	Received got;
	// The peer shares the driver and clock and takes the id of the requester, so the answer passes
	// through real reassembly and addressing.
	Node peer(driver, clock);
	peer.setNodeId(42);
	ASSERT_EQ(peer.subscribe(TransferKind::Response, dt::GetNodeInfo, keep, &got), 0);
	// What the node sent on interface 1 becomes the peer's input on interface 0.
	driver.ifaces[0].rx.assign(driver.ifaces[1].sent.begin(), driver.ifaces[1].sent.end());
	driver.ifaces[1].sent.clear();
	peer.spinOnce();
	ASSERT_EQ(got.payloads.size(), 1u);
	GetNodeInfoResponse out;
	ASSERT_EQ(decode(got.payloads[0].data(), got.payloads[0].size(), out), 0);
	EXPECT_STREQ(out.name, "com.example.autopilot");
	EXPECT_EQ(out.vcs_commit, 0x1234abcdu);
	EXPECT_EQ(out.unique_id[0], 0x42);
	EXPECT_EQ(out.status.mode, NodeStatus::ModeOperational);
	EXPECT_EQ(got.sources[0], 1);
}
