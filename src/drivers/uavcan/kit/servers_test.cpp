// The bus servers of the kit: dynamic node-id allocation, the firmware-update trigger and the file
// server, against frames built by the transport and a store in memory.
#include "dynamic_node_id_server.h"
#include "file_server.h"
#include "firmware_update_trigger.h"
#include "node_info_retriever.h"
#include "test_can_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string.h>
#include <vector>

using namespace uavcan;
using uavcan_test::TestClock;
using uavcan_test::TestDriver;

namespace
{

// A missing key reads as an empty string. The map is public, so a test can check what a server
// wrote and start a second server on the same store.
struct MemoryStore : IStorageBackend {
	void get(const char *key, char *out, size_t size) override
	{
		// count() comes first because operator[] alone would add an empty entry for each key that
		// is merely looked up.
		snprintf(out, size, "%s", values.count(key) ? values[key].c_str() : "");
	}
	int set(const char *key, const char *value) override
	{
		values[key] = value;
		return 0;
	}
	std::map<std::string, std::string> values;
};

struct Events : IEventTracer {
	void onEvent(uint16_t code, int64_t argument) override { events.push_back({code, argument}); }
	std::vector<std::pair<uint16_t, int64_t>> events;
};

// Transfers of the frames the node sent on CAN1, by the transport's rules.
std::vector<ReassembledTransfer> sentTransfers(TestDriver &driver, std::vector<std::vector<uint8_t>> &payloads)
{
	// The bool, not the signature, decides whether a type is taken, so frames of a type
	// findDataType() does not know are dropped by the reassembler.
	TransferReassembler r([](TransferKind kind, uint16_t id, uint64_t & sig, void *) {
		const DataTypeInfo *t = findDataType(kind, id);
		sig = t != nullptr ? t->signature : 0;
		return t != nullptr;
	}, nullptr);
	std::vector<ReassembledTransfer> out;

	for (const CanFrame &f : driver.ifaces[0].sent) {
		ReassembledTransfer t;

		if (r.feed(f, 1, t) == 1) {
			// The bytes are copied because t.payload points into r, which the next feed() may
			// overwrite and which ends with this function. Read them from payloads, whose indexes
			// match those of the returned transfers, not through the returned payload pointers.
			payloads.emplace_back(t.payload, t.payload + t.len);
			out.push_back(t);
		}
	}

	// Each call thus covers just the frames sent since the one before. The reassembler is new each
	// time, so a transfer split over two calls would not be put together.
	driver.ifaces[0].sent.clear();
	return out;
}

class ServersTest : public ::testing::Test
{
protected:
	void SetUp() override { node.setNodeId(1); }

	void send(const TransferHeader &h, const std::vector<uint8_t> &payload)
	{
		// 40 frames hold 40 * 7 - 2 = 278 payload bytes. The longest request here, 5 + 201 bytes,
		// takes 30.
		CanFrame frames[40];
		const int n = encodeTransfer(h, findDataType(h.kind, h.data_type_id)->signature, payload.data(), payload.size(),
					     frames, 40);
		ASSERT_GT(n, 0);
		driver.ifaces[0].rx.insert(driver.ifaces[0].rx.end(), frames, frames + n);
		node.spinOnce();
	}

	// Sends the unique id in pieces of the given lengths: {6, 6, 4} carries bytes 0-5, 6-11 and
	// 12-15, with the first-part flag set on the first piece alone. Six is the longest piece,
	// since an anonymous transfer is one frame of 7 payload bytes and the first byte holds the
	// preferred id and the flag.
	void askForId(const uint8_t (&uid)[16], uint8_t preferred, std::initializer_list<int> parts)
	{
		unsigned at = 0;
		bool first = true;

		for (int len : parts) {
			Allocation m;
			m.node_id = preferred;
			m.first_part_of_unique_id = first;
			memcpy(m.unique_id, uid + at, size_t(len));
			m.unique_id_len = uint8_t(len);
			uint8_t buf[17];
			const int n = encode(m, buf, sizeof(buf));
			TransferHeader h;
			h.kind = TransferKind::Anonymous;
			h.data_type_id = dt::Allocation;
			send(h, std::vector<uint8_t>(buf, buf + n));
			at += unsigned(len);
			first = false;
			// Time moves 100 ms after each piece, the last included, which counts towards any
			// timeout a test checks next.
			clock.mono += 100000;
		}
	}

	// The Allocation messages the server broadcast: (node id, unique id bytes).
	std::vector<std::pair<int, size_t>> answers()
	{
		std::vector<std::vector<uint8_t>> payloads;
		std::vector<std::pair<int, size_t>> out;
		// Empties the list of sent frames too, so a test can also call this just to discard
		// earlier traffic.
		const auto transfers = sentTransfers(driver, payloads);

		for (size_t i = 0; i < transfers.size(); i++) {
			Allocation m;

			if (transfers[i].header.data_type_id == dt::Allocation && decode(payloads[i].data(), payloads[i].size(), m) == 0) {
				EXPECT_EQ(transfers[i].header.priority, 30);
				out.push_back({m.node_id, m.unique_id_len});
			}
		}

		return out;
	}

	// The order of these members matters: the driver keeps a reference to the clock and the node
	// is built from both, so each must be constructed before its user.
	TestClock clock;
	TestDriver driver{clock};
	Node node{driver, clock};
	MemoryStore store;
	Events tracer;
};

const uint8_t kOwnUid[16] = {1, 2, 3};
const uint8_t kUid[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// Wants an update for hardware major 4 alone. The file name is major * 256 + minor, so 4.1 gives 4
// * 256 + 1 = "1025.bin".
struct Checker : IFirmwareVersionChecker {
	bool shouldRequestFirmwareUpdate(uint8_t, const GetNodeInfoResponse &info, char *path, size_t size) override
	{
		snprintf(path, size, "%u.bin", unsigned(info.hw_major) * 256u + info.hw_minor);
		return info.hw_major == 4;
	}
	bool shouldRetryFirmwareUpdate(uint8_t, uint8_t) override { return true; }
};

// Serves a 300-byte file under any path. The byte at offset o is the low byte of o, so a test can
// tell from the data alone that the right block came back.
struct Files : IFileServerBackend {
	int16_t getInfo(const char *path, uint64_t &size, uint8_t &type) override
	{
		size = strlen(path) * 100;
		type = 9;
		return 0;
	}
	int16_t read(const char *path, uint64_t offset, uint8_t *buf, uint16_t &size) override
	{
		last_path = path;
		const uint64_t file = 300;
		// On entry size is the room in buf, on return the bytes given: 256 at offset 0 and 44 at
		// 256. The end is tested first because file - offset is unsigned and would wrap beyond it.
		size = uint16_t(offset >= file ? 0 : (file - offset < size ? file - offset : size));

		for (uint16_t i = 0; i < size; i++) {
			buf[i] = uint8_t(offset + i);
		}

		return 0;
	}
	std::string last_path;
};

} // namespace

TEST_F(ServersTest, AnAskingNodeGetsAnIdKeptForItsUniqueId)
{
	CentralizedServer server(node, store, tracer);
	ASSERT_EQ(server.init(kOwnUid, 30), 0);
	// The key is the 16-byte unique id as 32 hex digits: three bytes set and thirteen zero bytes,
	// hence 26 zeros. The server stores its own id like any other.
	EXPECT_EQ(store.values["010203" + std::string(26, '0')], "1");

	// 6 + 6 + 4 bytes: the first two echoed, the last answered with the highest free id
	askForId(kUid, 0, {6, 6, 4});
	EXPECT_EQ(answers(), (std::vector<std::pair<int, size_t>> {{0, 6}, {0, 12}, {125, 16}}));
	EXPECT_EQ(store.values["a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"], "125");
	// Byte k, bit b stands for id 8 * k + b. The leading 02 is id 1, the server's own, and the
	// closing 20 is byte 15, bit 5: 15 * 8 + 5 = 125.
	EXPECT_EQ(store.values["occupation_mask"], "02000000000000000000000000000020");

	// asked again: the same id, whatever it prefers
	tracer.events.clear();
	askForId(kUid, 40, {6, 6, 4});
	EXPECT_EQ(answers().back(), (std::pair<int, size_t> {125, 16}));
	EXPECT_EQ(tracer.events.back(), (std::pair<uint16_t, int64_t> {uint16_t(AllocationEvent::FoundInStorage), 125}));

	// another node asking for 40 gets 40; one asking for an id in use the next free one above it
	uint8_t uid2[16] = {7};
	askForId(uid2, 40, {6, 6, 4});
	EXPECT_EQ(answers().back().first, 40);
	uint8_t uid3[16] = {8};
	askForId(uid3, 40, {6, 6, 4});
	EXPECT_EQ(answers().back().first, 41);
	// The server's own id is in the store but not in this count.
	EXPECT_EQ(server.allocations(), 3u);

	// a server started on that store knows the ids given: 125 is not given again
	Node restarted(driver, clock);
	restarted.setNodeId(1);
	CentralizedServer again(restarted, store, tracer);
	ASSERT_EQ(again.init(kOwnUid, 30), 0);
	// Byte 5 is now 03, bits 0 and 1, which are ids 40 and 41.
	EXPECT_EQ(store.values["occupation_mask"], "02000000000300000000000000000020");
}

TEST_F(ServersTest, BadAllocationRequestsAreCountedAndDropped)
{
	CentralizedServer server(node, store, tracer);
	ASSERT_EQ(server.init(kOwnUid, 30), 0);
	answers();
	TransferHeader h;
	h.kind = TransferKind::Anonymous;
	h.data_type_id = dt::Allocation;
	// Bit 0 of the first byte is the first-part flag: 0x01 opens a request but brings no unique id
	// bytes, 0x00 claims to continue one although none is in progress.
	const struct {
		const char *what;
		std::vector<uint8_t> payload;
	} cases[] = {
		{"no unique id", {0x01}},
		{"a follow-up that continues nothing", {0x00, 1, 2, 3, 4, 5, 6}},
	};

	for (const auto &c : cases) {
		const uint32_t before = server.badRequests();
		send(h, c.payload);
		EXPECT_EQ(server.badRequests(), before + 1) << c.what;
	}

	// parts too slow to follow each other
	clock.mono += 1000000;
	askForId(kUid, 0, {6});
	clock.mono += CentralizedServer::FollowupTimeoutUsec;
	askForId(kUid, 0, {6, 6});   // starts again: this one's first part counts, not the old one's
	EXPECT_EQ(answers(), (std::vector<std::pair<int, size_t>> {{0, 6}, {0, 6}, {0, 12}}));

	// a flood of first parts keeps one unique id in progress and allocates nothing
	for (int i = 0; i < 200; i++) {
		askForId(kUid, 0, {6});
	}

	EXPECT_EQ(answers().size(), 200u);
	EXPECT_EQ(server.allocations(), 0u);
}

TEST_F(ServersTest, TheTriggerOffersTheImageUntilTheNodeAcceptsAtMostTenTimes)
{
	Checker checker;
	NodeInfoRetriever retriever(node);
	ASSERT_EQ(retriever.start(30), 0);
	FirmwareUpdateTrigger trigger(node, checker);
	ASSERT_EQ(trigger.start(retriever, "", 30), 0);
	GetNodeInfoResponse info;
	info.hw_major = 4;
	info.hw_minor = 1;
	// Called directly, so no node info has to travel over the bus. Node 42 matches the checker and
	// node 43 below does not, which the destination check in the loop relies on.
	trigger.handleNodeInfoRetrieved(42, info);
	info.hw_major = 3;
	trigger.handleNodeInfoRetrieved(43, info);
	unsigned requests = 0;

	// 30 rounds of 0.5 s make 15 s, long enough for an eleventh request at one a second to show
	// up.
	for (int s = 0; s < 30; s++) {
		trigger.update();
		clock.mono += 500000;
		std::vector<std::vector<uint8_t>> payloads;
		const auto sent = sentTransfers(driver, payloads);

		for (size_t i = 0; i < sent.size(); i++) {
			ASSERT_EQ(sent[i].header.kind, TransferKind::Request);
			ASSERT_EQ(sent[i].header.data_type_id, dt::BeginFirmwareUpdate);
			ASSERT_EQ(sent[i].header.destination, 42);
			// The leading byte is this node's id, 1. It stays a literal of its own because a hex
			// escape takes in all hex digits that follow, and "1025" begins with some.
			EXPECT_EQ(std::string(payloads[i].begin(), payloads[i].end()), std::string("\x01") + "1025.bin");
			requests++;
		}
	}

	// once a second while unanswered, and no more than ten times
	EXPECT_EQ(requests, unsigned(FirmwareUpdateTrigger::MaxAttempts));
	EXPECT_FALSE(trigger.pending(42));

	// an accepting node is asked no more
	info.hw_major = 4;
	// Fresh node info makes the node pending again even after its ten attempts were used up.
	trigger.handleNodeInfoRetrieved(42, info);
	trigger.update();
	TransferHeader h;
	h.kind = TransferKind::Response;
	h.data_type_id = dt::BeginFirmwareUpdate;
	h.source = 42;
	h.destination = 1;
	// A zero error byte is the acceptance.
	send(h, {0});
	EXPECT_FALSE(trigger.pending(42));
}

TEST_F(ServersTest, FileReadsAreAnsweredWithWholeBlocksUntilTheEnd)
{
	Files files;
	BasicFileServer server(node, files);
	ASSERT_EQ(server.start(), 0);
	TransferHeader h;
	h.kind = TransferKind::Request;
	h.data_type_id = dt::FileRead;
	h.source = 42;
	h.destination = 1;
	const std::string path = "1025.bin";
	// Reads a 300-byte file as a client would: a full block, the remaining 44 bytes, then an empty
	// block that marks the end.
	const struct {
		uint64_t offset;
		size_t bytes;
	} cases[] = {{0, 256}, {256, 44}, {300, 0}};

	for (const auto &c : cases) {
		// The offset is five bytes, least significant first. Two of them are enough for the
		// offsets used here.
		std::vector<uint8_t> req = {uint8_t(c.offset), uint8_t(c.offset >> 8), 0, 0, 0};
		req.insert(req.end(), path.begin(), path.end());
		// 256 bytes take 38 frames, more than the driver takes at once: the rest follows
		driver.ifaces[0].full = c.bytes == 256;
		send(h, req);
		// While full was set the interface took no frame, so the whole reply has to come from what
		// the node kept and sends on this spin.
		driver.ifaces[0].full = false;
		node.spinOnce();
		std::vector<std::vector<uint8_t>> payloads;
		const auto sent = sentTransfers(driver, payloads);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0].header.kind, TransferKind::Response);
		EXPECT_EQ(sent[0].header.destination, 42);
		// Two bytes of error code precede the data.
		ASSERT_EQ(payloads[0].size(), c.bytes + 2);
		EXPECT_EQ(payloads[0][0], 0);

		for (size_t i = 0; i < c.bytes; i++) {
			ASSERT_EQ(payloads[0][2 + i], uint8_t(c.offset + i));
		}
	}

	EXPECT_EQ(files.last_path, path);
	// a path over 200 bytes, an empty offset: dropped and counted
	std::vector<uint8_t> bad = {0, 0, 0, 0, 0};
	bad.insert(bad.end(), 201, 'a');
	send(h, bad);
	send(h, {0, 0});
	EXPECT_EQ(server.badRequests(), 2u);
	std::vector<std::vector<uint8_t>> payloads;
	EXPECT_TRUE(sentTransfers(driver, payloads).empty());
}
