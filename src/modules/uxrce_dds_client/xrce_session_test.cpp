/*
 * Checks serial framing, XRCE sessions and timestamp payloads against byte sequences written out
 * by hand, so layout and byte order are pinned down without a running agent. frame() and feed()
 * act as the two ends of a serial link held in memory. collect() is the callback handed to
 * read_message(), and it stores each delivered submessage in a Collected for later comparison.
 * Failing input is checked by its return code and, in several tests, by the counters or outputs it
 * leaves behind.
 */
#include <gtest/gtest.h>

#include "SerialFraming.h"
#include "XrceSession.h"
#include "xrce_time.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

using namespace uxrce_dds;

namespace
{

using Bytes = std::vector<uint8_t>;

// An encoding error gives an empty vector, so a test that depends on the frame has to check for
// that first.
Bytes frame(const SerialFraming &f, const Bytes &payload)
{
	uint8_t out[4200];
	const int n = f.encode(payload.data(), payload.size(), out, sizeof(out));
	return n < 0 ? Bytes{} : Bytes(out, out + n);
}

// The payloads the receiver completes from a byte stream.
std::vector<Bytes> feed(SerialFraming &rx, const Bytes &stream)
{
	std::vector<Bytes> got;

	for (uint8_t b : stream) {
		// push() takes one byte at a time and reports true on the byte that completes a payload.
		// The payload is copied at once, before the next byte goes into the same receiver.
		if (rx.push(b)) {
			got.emplace_back(rx.payload(), rx.payload() + rx.payload_length());
		}
	}

	return got;
}

struct Collected {
	std::vector<Submessage> ids;
	std::vector<Bytes> payloads;
};

// Copies the payload bytes rather than keeping the view, so the tests can compare them after
// read_message() has returned.
void collect(void *ctx, uint8_t, const SubmessageView &sub)
{
	Collected *c = static_cast<Collected *>(ctx);
	c->ids.push_back(sub.id);
	c->payloads.emplace_back(sub.payload, sub.payload + sub.length);
}

} // namespace

TEST(XrceSerial, Crc16)
{
	const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	// 0xBB3D is the published check value of CRC-16/ARC for the digits 1 to 9.
	EXPECT_EQ(SerialFraming::crc16(check, sizeof(check)), 0xBB3D);
}

TEST(XrceSerial, FrameBytesWithEscapes)
{
	SerialFraming client(1, 0);
	// flag, source 1, destination 0, length 3, payload with both special bytes escaped, CRC 0x41B0
	const Bytes expected{0x7E, 0x01, 0x00, 0x03, 0x00, 0x01, 0x7D, 0x5E, 0x7D, 0x5D, 0xB0, 0x41};
	EXPECT_EQ(frame(client, {0x01, 0x7E, 0x7D}), expected);

	// The escaped frame takes 12 bytes, so 11 is the largest size that must still fail. The two
	// escapes count towards the space needed.
	uint8_t small[11];
	const uint8_t payload[3] = {0x01, 0x7E, 0x7D};
	EXPECT_EQ(client.encode(payload, sizeof(payload), small, sizeof(small)), -ENOSPC);
}

TEST(XrceSerial, ReceiverTakesOnlyGoodFramesForItself)
{
	// The first argument is the end's own address and the second its peer's, so the agent's frames
	// carry source 0 and destination 1.
	SerialFraming agent(0, 1);
	SerialFraming client(1, 0);
	const Bytes good = frame(agent, {0x7E, 0x10, 0x7D, 0x20});
	ASSERT_FALSE(good.empty());

	Bytes bad_crc = good;
	// Index 6 is the second half of the first escape pair, 0x7D 0x5E. It becomes 0x5F, which
	// decodes to 0x7F instead of 0x7E, so framing stays intact and just the CRC disagrees.
	bad_crc[6] ^= 0x01;
	const Bytes foreign = frame(SerialFraming(0, 2), {0x55});
	// Five bytes are the flag, both addresses and the length. The flag of the next good frame then
	// arrives where payload was expected and has to start a new frame.
	const Bytes cut(good.begin(), good.begin() + 5);
	const Bytes too_long{0x7E, 0x00, 0x01, 0xFF, 0x7D, 0x5E}; // length 0x7EFF

	Bytes stream{0x00, 0x13, 0x37}; // noise before any frame
	// A good frame follows the bad CRC, the cut frame and the excessive length, which shows that
	// the receiver recovers from each without losing its successor.
	for (const Bytes *part : std::initializer_list<const Bytes *> {&bad_crc, &good, &foreign, &cut, &good, &too_long, &good}) {
		stream.insert(stream.end(), part->begin(), part->end());
	}

	const std::vector<Bytes> got = feed(client, stream);
	ASSERT_EQ(got.size(), 3u);

	for (const Bytes &p : got) {
		EXPECT_EQ(p, (Bytes{0x7E, 0x10, 0x7D, 0x20}));
	}

	// The three noise bytes at the start are not counted, as they belong to no frame.
	EXPECT_EQ(client.dropped(), 4u); // bad CRC, other address, cut short, too long
}

TEST(XrceSession, CreateClientBytes)
{
	XrceSession session(0x81, 1);
	uint8_t out[64];
	// The 24 bytes are a 4-byte message header, a 4-byte submessage header and the 16-byte
	// payload.
	ASSERT_EQ(session.build_create_client(out, sizeof(out)), 24);
	const uint8_t expected[24] = {
		0x80, 0x00, 0x00, 0x00,                  // no session yet, stream none, sequence 0
		0x00, 0x01, 0x10, 0x00,                  // CREATE_CLIENT, little-endian, 16 bytes
		'X', 'R', 'C', 'E', 0x01, 0x00, 0x00, 0x00,
		0x00, 0x00, 0x00, 0x01,                  // client key 1
		0x81, 0x00, 0x00, 0x02,                  // session id, no properties, MTU 512
	};
	EXPECT_EQ(0, memcmp(out, expected, sizeof(expected)));

	// a session id below 0x80 carries the key in the header as well
	XrceSession keyed(0x01, 0xAABBCCDD);
	ASSERT_EQ(keyed.build_create_client(out, sizeof(out)), 28);
	// The key goes out high byte first, unlike the little-endian MTU above.
	const uint8_t head[8] = {0x00, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
	EXPECT_EQ(0, memcmp(out, head, sizeof(head)));
	EXPECT_EQ(keyed.build_create_client(out, 27), -ENOSPC);
}

TEST(XrceSession, AgentStatusCreatesTheSession)
{
	struct Case {
		uint8_t status;
		int expected;
		// Both 0x00 and 0x01 must open the session; 0x83 is a refusal and leaves it closed.
		bool created;
	} cases[] = {{0x00, 0, true}, {0x01, 0, true}, {0x83, -EPERM, false}};

	for (const Case &c : cases) {
		XrceSession session(0x81, 1);
		const Bytes msg{0x80, 0x00, 0x00, 0x00, 0x04, 0x01, 0x0A, 0x00,
				c.status, 0x00, 'X', 'R', 'C', 'E', 0x01, 0x00, 0x0F, 0x0F};
		Collected got;
		ASSERT_EQ(session.read_message(msg.data(), msg.size(), collect, &got), 1);
		ASSERT_EQ(got.ids.size(), 1u);
		// The view is rebuilt over the collected copy, with the flags byte 0x01 that the message
		// carried.
		const SubmessageView sub{got.ids[0], 0x01, got.payloads[0].data(), uint16_t(got.payloads[0].size())};
		EXPECT_EQ(session.handle_status_agent(sub), c.expected);
		EXPECT_EQ(session.created(), c.created);
	}

	XrceSession session(0x81, 1);
	// The status byte reads as success, but the cookie ends in X instead of E, so the session must
	// not open.
	const uint8_t bad[6] = {0x00, 0x00, 'X', 'R', 'C', 'X'};
	EXPECT_EQ(session.handle_status_agent(SubmessageView{Submessage::StatusAgent, 1, bad, sizeof(bad)}), -EINVAL);
	EXPECT_FALSE(session.created());
}

TEST(XrceSession, SequenceNumbers)
{
	EXPECT_TRUE(seq_newer(1, 0));
	EXPECT_TRUE(seq_newer(0, 0xFFFF));   // wraps
	// Distance is taken modulo 65536: 0x7FFF steps ahead is the furthest that still counts as
	// newer.
	EXPECT_TRUE(seq_newer(0x7FFF, 0));
	EXPECT_FALSE(seq_newer(0x8000, 0));  // half the range away: older
	EXPECT_FALSE(seq_newer(5, 5));
	EXPECT_EQ(seq_add(0xFFFF, 2), 1);

	XrceSession session(0x81, 1);
	uint8_t out[8];
	const uint8_t first[4] = {0x81, 0x01, 0x00, 0x00};
	// The second header differs by its sequence number, 1 with the low byte first, although the
	// same buffer is reused.
	const uint8_t second[4] = {0x81, 0x01, 0x01, 0x00};
	ASSERT_EQ(session.begin_message(STREAM_BEST_EFFORT, out, sizeof(out)), 4);
	EXPECT_EQ(0, memcmp(out, first, 4));
	ASSERT_EQ(session.begin_message(STREAM_BEST_EFFORT, out, sizeof(out)), 4);
	EXPECT_EQ(0, memcmp(out, second, 4));
	ASSERT_EQ(session.begin_message(STREAM_RELIABLE, out, sizeof(out)), 4);
	EXPECT_EQ(out[2], 0); // each stream counts on its own
}

TEST(XrceSession, BestEffortInputTakesOnlyNewerMessages)
{
	XrceSession session(0x81, 1);
	Collected got;
	struct Case {
		uint16_t seq;
		// The steps run on one session, so their order matters. 0x8006 lies exactly 0x8000 from 6
		// and counts as older, while 9 is taken although 7 and 8 are missing.
		int expected;
	} cases[] = {{5, 1}, {5, -EALREADY}, {4, -EALREADY}, {6, 1}, {0x8006, -EALREADY}, {9, 1}};

	for (const Case &c : cases) {
		const Bytes msg{0x81, 0x01, uint8_t(c.seq), uint8_t(c.seq >> 8), 0x09, 0x01, 0x01, 0x00, 0xAB};
		EXPECT_EQ(session.read_message(msg.data(), msg.size(), collect, &got), c.expected) << c.seq;
	}

	EXPECT_EQ(got.ids.size(), 3u);
	EXPECT_EQ(session.last_received(STREAM_BEST_EFFORT), 9);
}

TEST(XrceSession, SubmessagesAlignedAndMalformedDropped)
{
	uint8_t out[64];
	// Writing starts behind the 4-byte message header, and add_submessage() moves pos on to the
	// end of what it wrote.
	size_t pos = 4;
	memcpy(out, "\x81\x01\x00\x00", 4);
	const uint8_t one[1] = {0xAA};
	const uint8_t two[2] = {0xBB, 0xCC};
	ASSERT_EQ(XrceSession::add_submessage(out, sizeof(out), &pos, Submessage::Data, 0x01, one, 1), 0);
	ASSERT_EQ(XrceSession::add_submessage(out, sizeof(out), &pos, Submessage::Status, 0x01, two, 2), 0);
	// The first submessage ends at 9, so three zero bytes bring the second to offset 12. Nothing
	// is padded after the last one, which ends at 18.
	const uint8_t expected[18] = {0x81, 0x01, 0x00, 0x00, 0x09, 0x01, 0x01, 0x00, 0xAA, 0x00, 0x00, 0x00,
				      0x05, 0x01, 0x02, 0x00, 0xBB, 0xCC};
	ASSERT_EQ(pos, sizeof(expected));
	EXPECT_EQ(0, memcmp(out, expected, sizeof(expected)));

	XrceSession session(0x81, 1);
	Collected got;
	ASSERT_EQ(session.read_message(out, pos, collect, &got), 2);
	EXPECT_EQ(got.ids, (std::vector<Submessage> {Submessage::Data, Submessage::Status}));
	EXPECT_EQ(got.payloads[1], (Bytes{0xBB, 0xCC}));

	// The sequence numbers 0x10 to 0x12 are newer than the 0 already received, so these messages
	// cannot be turned away as old ones instead.
	const Bytes bad[] = {
		{0x81, 0x01},                                     // short header
		{0x81, 0x01, 0x10, 0x00, 0x09, 0x01, 0x05, 0x00, 0xAA}, // submessage longer than the message
		{0x81, 0x01, 0x11, 0x00, 0x09, 0x01},             // submessage header cut
		{0x82, 0x01, 0x12, 0x00, 0x09, 0x01, 0x00, 0x00}, // another session
	};

	for (const Bytes &b : bad) {
		EXPECT_EQ(session.read_message(b.data(), b.size(), collect, &got), -EINVAL);
	}

	EXPECT_EQ(session.malformed(), 4u);
	// Still the two from the valid message: none of the malformed ones reached the callback.
	EXPECT_EQ(got.ids.size(), 2u);
}

TEST(XrceTime, TimestampAndReplyBytes)
{
	uint8_t out[8];
	ASSERT_EQ(build_timestamp(12'345'000'000'678, out, sizeof(out)), 8);
	// 12345 is 0x3039 and 678 is 0x2A6, each stored as four bytes, low byte first.
	const uint8_t expected[8] = {0x39, 0x30, 0x00, 0x00, 0xA6, 0x02, 0x00, 0x00}; // 12345 s, 678 ns
	EXPECT_EQ(0, memcmp(out, expected, sizeof(expected)));
	EXPECT_EQ(build_timestamp(1, out, 7), -ENOSPC);

	// transmit 100 s + 5 ns, receive 99 s + 999999999 ns, originate 12345 s + 678 ns
	const uint8_t reply[24] = {0x64, 0, 0, 0, 0x05, 0, 0, 0,
				   0x63, 0, 0, 0, 0xFF, 0xC9, 0x9A, 0x3B,
				   0x39, 0x30, 0, 0, 0xA6, 0x02, 0, 0
				  };
	TimestampReply r{};
	ASSERT_EQ(parse_timestamp_reply(SubmessageView{Submessage::TimestampReply, 0x01, reply, sizeof(reply)}, r), 0);
	EXPECT_EQ(r.transmit_ns, 100'000'000'005);
	EXPECT_EQ(r.receive_ns, 99'999'999'999);
	EXPECT_EQ(r.originate_ns, 12'345'000'000'678);

	// The three failures are one byte missing, the wrong submessage id and a clear little-endian
	// flag. The preset values show that a failed parse does not write to its output.
	TimestampReply untouched{1, 2, 3};
	EXPECT_EQ(parse_timestamp_reply(SubmessageView{Submessage::TimestampReply, 0x01, reply, 23}, untouched), -EINVAL);
	EXPECT_EQ(parse_timestamp_reply(SubmessageView{Submessage::Timestamp, 0x01, reply, 24}, untouched), -EINVAL);
	EXPECT_EQ(parse_timestamp_reply(SubmessageView{Submessage::TimestampReply, 0x00, reply, 24}, untouched), -EINVAL);
	EXPECT_EQ(untouched.transmit_ns, 1);
}
