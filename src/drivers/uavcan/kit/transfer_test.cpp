// DroneCAN transport: ids, tail bytes, the signature-seeded CRC, and reassembly with bad input.
#include <gtest/gtest.h>

#include "transfer.h"

#include <vector>

using namespace uavcan;

namespace
{

// Frames built by encodeTransfer are checked against fixed numbers and then fed to
// TransferReassembler, so both directions of the transport are covered. Headers come from
// message(), payloads from bytes(), and the reassembler asks lookup() for the signature that seeds
// the CRC. Bad sequences must raise an error counter, complete no transfer and leave the
// reassembler able to take the next good one.
constexpr uint64_t kSig = 0x0123456789abcdefull;

// Id 999 is the one type refused here; the check of the unknown counter relies on it.
bool lookup(TransferKind, uint16_t id, uint64_t &sig, void *)
{
	sig = kSig;
	return id != 999;
}

std::vector<uint8_t> bytes(size_t n)
{
	std::vector<uint8_t> v(n);

	for (size_t i = 0; i < n; i++) {
		v[i] = uint8_t(i * 7 + 1);
	}

	return v;
}

TransferHeader message(uint16_t type, uint8_t source, uint8_t tid)
{
	TransferHeader h;
	h.kind = TransferKind::Message;
	h.priority = 16;
	h.data_type_id = type;
	h.source = source;
	h.transfer_id = tid;
	return h;
}

} // namespace

TEST(DronecanTransport, CrcIsCcittFalse)
{
	const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	EXPECT_EQ(crc16Add(0xffff, check, 9), 0x29b1);
	// The signature goes in first, least significant byte first.
	const uint8_t sig_le[] = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
	EXPECT_EQ(transferCrc(kSig, check, 9), crc16Add(crc16Add(0xffff, sig_le, 8), check, 9));
}

TEST(DronecanTransport, CanIds)
{
	// Priority 16 is the top byte 0x10, type 341 is 0x155 shifted left by 8, and source 10 is the
	// low byte 0x0a.
	EXPECT_EQ(makeCanId(message(341, 10, 0)), 0x1001550au | CanFrame::FlagEFF);

	TransferHeader req;
	req.kind = TransferKind::Request;
	req.priority = 30;
	req.data_type_id = 1;
	req.source = 10;
	req.destination = 42;
	const uint32_t id = makeCanId(req);
	// 0x1e is the priority, 0x01 the service type, 0xaa the destination 42 (0x2a) with the request
	// bit 0x80, and 0x8a the source 10 with the service bit 0x80.
	EXPECT_EQ(id, 0x1e01aa8au | CanFrame::FlagEFF);

	CanFrame f;
	f.id = id;
	f.dlc = 1;
	TransferHeader back;
	ASSERT_TRUE(parseCanId(f, back));
	EXPECT_EQ(back.kind, TransferKind::Request);
	EXPECT_EQ(back.data_type_id, 1);
	EXPECT_EQ(back.destination, 42);
	EXPECT_EQ(back.source, 10);
	EXPECT_EQ(back.priority, 30);

	f.id = 0x123;   // standard frames carry no transfer
	EXPECT_FALSE(parseCanId(f, back));
}

TEST(DronecanTransport, MultiFrameLayoutAndRoundTrip)
{
	const std::vector<uint8_t> p = bytes(20);
	CanFrame frames[8];
	// 20 payload bytes and 2 CRC bytes at 7 a frame fill three frames and leave 1 byte for a
	// fourth, whose dlc is 2 with the tail.
	ASSERT_EQ(encodeTransfer(message(1030, 5, 3), kSig, p.data(), p.size(), frames, 8), 4);
	const uint16_t crc = transferCrc(kSig, p.data(), p.size());
	EXPECT_EQ(frames[0].data[0], crc & 0xff);
	EXPECT_EQ(frames[0].data[1], crc >> 8);
	EXPECT_EQ(frames[0].data[2], p[0]);
	// 0x80 marks the start, 0x40 the end, 0x20 is the toggle, which begins at 0, and the low five
	// bits hold the transfer id 3. The last tail is 0x40 + 0x20 + 3.
	const uint8_t tails[4] = {0x83, 0x23, 0x03, 0x63};
	const uint8_t dlcs[4] = {8, 8, 8, 2};

	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(frames[i].dlc, dlcs[i]) << i;
		EXPECT_EQ(frames[i].data[frames[i].dlc - 1], tails[i]) << i;
	}

	TransferReassembler r(lookup, nullptr);
	ReassembledTransfer t;

	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(r.feed(frames[i], 100 + i, t), 0);
	}

	ASSERT_EQ(r.feed(frames[3], 200, t), 1);
	EXPECT_EQ(std::vector<uint8_t>(t.payload, t.payload + t.len), p);
	EXPECT_EQ(t.header.data_type_id, 1030);
	EXPECT_EQ(t.header.transfer_id, 3);
	// The time is that of the first frame, not the 200 at which the transfer was completed.
	EXPECT_EQ(t.ts_usec, 100u);
}

TEST(DronecanTransport, BadInputIsCountedAndDropped)
{
	const std::vector<uint8_t> p = bytes(20);
	CanFrame good[8];
	ASSERT_EQ(encodeTransfer(message(1030, 5, 1), kSig, p.data(), p.size(), good, 8), 4);
	ReassembledTransfer t;

	struct Case {
		const char *name;
		std::vector<int> order;   // frames fed, by index
		int corrupt;              // frame whose first data byte is changed, -1 none
		uint32_t ReassemblyErrors::*counter;
	};
	// In the toggle case frame 2 brings toggle 0 right after the start frame, where 1 is due.
	const Case cases[] = {
		{"bad crc", {0, 1, 2, 3}, 1, &ReassemblyErrors::bad_crc},
		{"toggle", {0, 2, 1, 3}, -1, &ReassemblyErrors::bad_toggle},
		{"no start", {1, 2, 3}, -1, &ReassemblyErrors::bad_tail},
	};

	for (const Case &c : cases) {
		TransferReassembler r(lookup, nullptr);
		int done = 0;

		for (int i : c.order) {
			CanFrame f = good[i];

			if (i == c.corrupt) {
				f.data[0] ^= 0x40;
			}

			done += r.feed(f, 0, t);
		}

		EXPECT_EQ(done, 0) << c.name;
		EXPECT_GE(r.errors().*c.counter, 1u) << c.name;
		// The next good transfer goes through.
		int ok = 0;

		for (int i = 0; i < 4; i++) {
			// These frames carry the same transfer id 1 as the failed attempt, so a dropped
			// transfer must not be remembered as received.
			ok += r.feed(good[i], 0, t);
		}

		EXPECT_EQ(ok, 1) << c.name;
	}

	TransferReassembler r(lookup, nullptr);
	CanFrame unknown[8];
	ASSERT_EQ(encodeTransfer(message(999, 5, 0), kSig, p.data(), 3, unknown, 8), 1);
	EXPECT_EQ(r.feed(unknown[0], 0, t), 0);
	EXPECT_EQ(r.errors().unknown, 1u);

	const std::vector<uint8_t> big = bytes(500);
	std::vector<CanFrame> many(80);
	// 502 bytes with the CRC take 72 frames, yet the transfer may be counted as oversized only
	// once.
	const int n = encodeTransfer(message(1030, 6, 0), kSig, big.data(), big.size(), many.data(), 80);
	ASSERT_GT(n, 0);

	for (int i = 0; i < n; i++) {
		EXPECT_EQ(r.feed(many[i], 0, t), 0);
	}

	EXPECT_EQ(r.errors().oversized, 1u);
}

TEST(DronecanTransport, FloodOfStreamsIsBoundedAndTimesOut)
{
	const std::vector<uint8_t> p = bytes(20);
	TransferReassembler r(lookup, nullptr);
	ReassembledTransfer t;

	// Only the start frame of each source is fed, so the streams stay open and the last source
	// finds no free slot.
	for (uint8_t src = 1; src <= TransferReassembler::NumSlots + 1; src++) {
		CanFrame f[8];
		ASSERT_EQ(encodeTransfer(message(1030, src, 0), kSig, p.data(), p.size(), f, 8), 4);
		r.feed(f[0], 0, t);
	}

	EXPECT_EQ(r.errors().no_slot, 1u);

	// Two seconds later the stale streams are dropped and a new one has room.
	CanFrame f[8];
	ASSERT_EQ(encodeTransfer(message(1030, 100, 0), kSig, p.data(), p.size(), f, 8), 4);
	int ok = 0;

	for (int i = 0; i < 4; i++) {
		ok += r.feed(f[i], 2000001, t);
	}

	EXPECT_EQ(ok, 1);
	// The refused source never held a slot, so it adds no timeout.
	EXPECT_EQ(r.errors().timeouts, TransferReassembler::NumSlots);
}
