// Framing: MAVLink 1 and 2 frames out and in, truncation, checksums, sequence numbers, signing.

#include <gtest/gtest.h>

#include "crc16.h"
#include "mavlink_channel.h"

#include <cstring>
#include <vector>

namespace
{

using mav::Channel;
using mav::Framing;

// Runs the bytes through the parser one at a time and returns the accepted frames in order.
// Outcomes other than Incomplete, good ones included, are appended to results; the vector is not
// cleared, so it can gather over several calls.
std::vector<mav::message_s> feed(Channel &ch, const uint8_t *data, size_t len, std::vector<Framing> *results = nullptr)
{
	std::vector<mav::message_s> got;
	mav::message_s msg{};

	for (size_t i = 0; i < len; ++i) {
		const Framing r = ch.parse(data[i], msg);

		if (r != Framing::Incomplete && results) {
			results->push_back(r);
		}

		if (r == Framing::Ok) {
			got.push_back(msg);
		}
	}

	return got;
}

// confirmation stays zero and is the last byte on the wire, while target_component before it is 1.
// The 33-byte payload is therefore cut by exactly one byte in MAVLink 2.
mav::command_long_s a_command()
{
	mav::command_long_s c{};
	c.param1 = 1.f;
	c.param7 = 42.f;
	c.command = 400;
	c.target_system = 1;
	c.target_component = 1;
	return c;
}

TEST(MavlinkCrc, CheckValue)
{
	const uint8_t text[] = "123456789";
	// The length is 9 because the array also holds the terminating zero, which is not part of the
	// standard check string.
	EXPECT_EQ(mav::crc_accumulate(text, 9, mav::CRC_SEED), 0x6F91);
}

TEST(MavlinkCrc, TableStepEqualsTheBitParallelStep)
{
	// Covers all 65536 x 256 pairs of checksum and byte. The counters are wider than the values
	// they stand for, since a 16-bit counter would wrap and never leave the loop. The plain
	// comparison keeps the test framework out of the 16 million good cases.
	for (unsigned crc = 0; crc <= 0xFFFF; ++crc) {
		for (unsigned data = 0; data <= 0xFF; ++data) {
			const uint16_t want = mav::detail::crc_step(uint8_t(data), uint16_t(crc));

			if (mav::crc_accumulate(uint8_t(data), uint16_t(crc)) != want) {
				FAIL() << "byte " << data << " into " << crc;
			}
		}
	}
}

TEST(MavlinkCrc, FourBytesAtOnceEqualTheBytewiseChecksum)
{
	uint8_t data[300];
	uint32_t x = 12345;

	// A fixed generator gives the same bytes on each run, so a failure can be repeated.
	for (uint8_t &b : data) {
		x = x * 1103515245u + 12345u;
		b = uint8_t(x >> 16);
	}

	// Lengths from 0 to 300 cover the empty input and tails of 0 to 3 bytes after the four-byte
	// blocks. The bit-parallel step, which does not use the table, supplies the expected value.
	for (size_t len = 0; len <= sizeof(data); ++len) {
		for (const uint16_t seed : {uint16_t(0xFFFF), uint16_t(0), uint16_t(0x1D0F), uint16_t(0x8000), uint16_t(len * 257)}) {
			uint16_t want = seed;

			for (size_t i = 0; i < len; ++i) {
				want = mav::detail::crc_step(data[i], want);
			}

			ASSERT_EQ(mav::crc_accumulate(data, len, seed), want) << "length " << len << " seed " << seed;
			// One byte larger than the data, so that the guard byte at copy[len] exists even at
			// the full length of 300.
			uint8_t copy[sizeof(data) + 1];
			memset(copy, 0xA5, sizeof(copy));
			ASSERT_EQ(mav::crc_accumulate_copy(copy, data, len, seed), want) << "length " << len << " seed " << seed;
			ASSERT_EQ(memcmp(copy, data, len), 0) << "length " << len;
			ASSERT_EQ(copy[len], 0xA5) << "nothing written past length " << len;
		}
	}
}

TEST(MavlinkTable, LookupAndLengths)
{
	const mav::message_info_s *hb = mav::message_info(0);
	ASSERT_NE(hb, nullptr);
	EXPECT_EQ(hb->crc_extra, 50);
	EXPECT_EQ(hb->max_len, 9);
	const mav::message_info_s *sys = mav::message_info(1);
	ASSERT_NE(sys, nullptr);
	EXPECT_EQ(sys->min_len, 31);
	EXPECT_EQ(sys->max_len, 43);
	const mav::message_info_s *cmd = mav::message_info(76);
	ASSERT_NE(cmd, nullptr);
	EXPECT_EQ(cmd->target_system_ofs, 30);
	EXPECT_EQ(cmd->target_component_ofs, 31);
	// A heartbeat has no target field, and -1 marks that, as 0 would be a valid offset.
	EXPECT_EQ(mav::message_info(0)->target_system_ofs, -1);
	EXPECT_EQ(mav::message_info(9999999), nullptr);
	EXPECT_NE(mav::message_info(12920), nullptr);

	// message_info() searches by halving and depends on this order. The strict comparison also
	// catches an id listed twice.
	for (unsigned i = 1; i < mav::MESSAGE_COUNT; ++i) {
		EXPECT_LT(mav::MESSAGE_TABLE[i - 1].msgid, mav::MESSAGE_TABLE[i].msgid);
	}
}

TEST(MavlinkFraming, Version2RoundTripWithTruncation)
{
	Channel tx, rx;
	uint8_t frame[mav::MAX_FRAME_LEN];
	const mav::command_long_s cmd = a_command();
	const size_t n = tx.encode(7, 190, cmd, frame);
	// trailing zeros after target_component (confirmation) are cut
	EXPECT_EQ(frame[0], mav::MAGIC_V2);
	EXPECT_EQ(frame[1], 32);
	EXPECT_EQ(n, 10u + 32 + 2);
	const auto got = feed(rx, frame, n);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].sysid, 7);
	EXPECT_EQ(got[0].compid, 190);
	EXPECT_EQ(got[0].msgid, 76u);
	mav::command_long_s back;
	// Filled with a non-zero pattern so that a zero confirmation can only come from decode(), not
	// from memory that happened to be zero.
	memset(&back, 0xAA, sizeof(back));
	mav::decode(got[0], back);
	EXPECT_EQ(back.command, 400);
	EXPECT_EQ(back.param7, 42.f);
	EXPECT_EQ(back.confirmation, 0) << "zero-filled";
	EXPECT_EQ(rx.status().packet_rx_success_count, 1);
}

TEST(MavlinkFraming, EmptyPayloadKeepsOneByte)
{
	Channel tx, rx;
	uint8_t frame[mav::MAX_FRAME_LEN];
	const mav::heartbeat_s hb{};
	// All 9 payload bytes are zero, and the truncation loop stops with one left.
	const size_t n = tx.encode(1, 1, hb, frame);
	EXPECT_EQ(frame[1], 1);
	EXPECT_EQ(feed(rx, frame, n).size(), 1u);
}

TEST(MavlinkFraming, Version1OutAndIn)
{
	Channel tx, rx;
	tx.status().flags |= mav::STATUS_FLAG_OUT_MAVLINK1;
	uint8_t frame[mav::MAX_FRAME_LEN];
	mav::sys_status_s s{};
	s.load = 500;
	s.onboard_control_sensors_present_extended = 7;   // an extension: not on a MAVLink 1 wire
	// The structure is 43 bytes long with its extensions; the MAVLink 1 path cuts it to the
	// table's min_len of 31 before framing.
	const size_t n = tx.encode(1, 1, s, frame);
	EXPECT_EQ(frame[0], mav::MAGIC_V1);
	EXPECT_EQ(frame[1], 31);
	EXPECT_EQ(n, 6u + 31 + 2);
	const auto got = feed(rx, frame, n);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_TRUE(rx.status().flags & mav::STATUS_FLAG_IN_MAVLINK1);
	mav::sys_status_s back;
	mav::decode(got[0], back);
	EXPECT_EQ(uint16_t(back.load), 500);
	EXPECT_EQ(uint32_t(back.onboard_control_sensors_present_extended), 0u);
	// ids above 255 do not exist in MAVLink 1
	mav::protocol_version_s pv{};
	EXPECT_EQ(tx.encode(1, 1, pv, frame), 0u);
}

TEST(MavlinkFraming, SequenceNumbersPerChannel)
{
	Channel a, b, rx;
	uint8_t frame[mav::MAX_FRAME_LEN];
	const mav::heartbeat_s hb{};

	for (int i = 0; i < 300; ++i) {
		a.encode(1, 1, hb, frame);
	}

	// The frames carry 0 to 299 in an 8-bit counter, so the last one shows 299 - 256 = 43.
	EXPECT_EQ(frame[4], uint8_t(299));
	b.encode(1, 1, hb, frame);
	EXPECT_EQ(frame[4], 0) << "each channel counts its own";
	a.encode(1, 1, hb, frame);
	const size_t n = a.encode(1, 1, hb, frame);   // 301 skipped on the wire: a gap of one
	// Only the second of the two frames is fed. The parser reports its number and accepts it,
	// since a gap in the sequence is no framing error.
	const auto got = feed(rx, frame, n);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].seq, uint8_t(301));
	EXPECT_EQ(rx.status().current_rx_seq, uint8_t(301));
}

TEST(MavlinkFraming, BadInputTable)
{
	Channel tx;
	uint8_t good[mav::MAX_FRAME_LEN];
	const size_t n = tx.encode(1, 1, a_command(), good);

	struct Case {
		const char *name;
		std::vector<uint8_t> bytes;
		Framing expect;
	};
	std::vector<uint8_t> frame(good, good + n);
	std::vector<Case> cases;
	auto bad_crc = frame;
	// The last byte of an unsigned frame is the high byte of the checksum, so header and payload
	// stay intact in this case.
	bad_crc[n - 1] ^= 0x40;
	cases.push_back({"bad checksum", bad_crc, Framing::BadCrc});
	auto bad_payload = frame;
	// The header takes bytes 0 to 9, so index 12 is the third payload byte, inside param1.
	bad_payload[12] ^= 1;
	cases.push_back({"flipped payload bit", bad_payload, Framing::BadCrc});
	auto wrong_len = frame;
	// With a length of 20 the payload ends at byte 29, and bytes 30 and 31 are taken as the
	// checksum. The rest of the frame then meets an idle parser, which skips bytes until a magic
	// byte comes.
	wrong_len[1] = 20;   // a shorter length makes the checksum land in the payload
	cases.push_back({"length changed", wrong_len, Framing::BadCrc});
	auto unknown_flag = frame;
	// The parser gives up at this byte without reporting a result, so the outcome Incomplete
	// stands for a frame dropped silently.
	unknown_flag[2] = 0x02;
	cases.push_back({"unknown incompatible flag", unknown_flag, Framing::Incomplete});

	for (const Case &c : cases) {
		// A fresh channel for each case, so the counters checked below belong to that case alone.
		Channel rx;
		std::vector<Framing> results;
		auto bytes = c.bytes;
		// a good frame after the bad one is still found
		bytes.insert(bytes.end(), frame.begin(), frame.end());
		const auto got = feed(rx, bytes.data(), bytes.size(), &results);
		ASSERT_FALSE(results.empty()) << c.name;

		// For the unknown flag the first result recorded is that of the good frame that follows,
		// and no drop is counted, so only the parse error can be checked.
		if (c.expect != Framing::Incomplete) {
			EXPECT_EQ(results.front(), c.expect) << c.name;
			EXPECT_EQ(rx.status().packet_rx_drop_count, 1) << c.name;
		}

		EXPECT_GE(rx.status().parse_error, 1) << c.name;
		EXPECT_EQ(got.size(), 1u) << c.name;
	}
}

TEST(MavlinkFraming, TruncatedPayloadReadsAsZeros)
{
	// a peer that sends only the first 4 bytes of SYS_STATUS (sensors present)
	Channel tx, rx;
	uint8_t frame[mav::MAX_FRAME_LEN];
	mav::sys_status_s s{};
	// No byte of this value is zero and it comes first on the wire, so truncation stops right
	// behind it, at 4 bytes.
	s.onboard_control_sensors_present = 0x01020304;
	const size_t n = tx.encode(1, 1, s, frame);
	EXPECT_EQ(frame[1], 4);
	const auto got = feed(rx, frame, n);
	ASSERT_EQ(got.size(), 1u);
	mav::sys_status_s back;
	memset(&back, 0xFF, sizeof(back));
	mav::decode(got[0], back);
	EXPECT_EQ(back.onboard_control_sensors_present, 0x01020304u);
	EXPECT_EQ(back.load, 0);
	EXPECT_EQ(back.battery_remaining, 0);
}

// Two channels that share a key: tx signs, rx verifies. The channels hold pointers to the signing
// members of this object, so a copy would still point into the original; the tests create it in
// place.
struct SignedPair {
	mav::signing_s tx_signing{};
	mav::signing_s rx_signing{};
	mav::signing_streams_s streams{};
	Channel tx, rx;
	static bool accept_heartbeat(const mav::channel_status_s *, uint32_t msgid) { return msgid == 0; }

	SignedPair()
	{
		for (int i = 0; i < 32; ++i) {
			tx_signing.secret_key[i] = uint8_t(i * 7 + 1);
		}

		tx_signing.flags = mav::SIGNING_FLAG_SIGN_OUTGOING;
		tx_signing.link_id = 3;
		tx_signing.timestamp = 1000000000;
		// The copy has to come after the key and time stamp are set and before the receiver's own
		// fields. Clearing the flags only stops rx from signing; parse() verifies as soon as the
		// signing pointer is set.
		rx_signing = tx_signing;
		rx_signing.flags = 0;
		rx_signing.accept_unsigned_callback = accept_heartbeat;
		tx.status().signing = &tx_signing;
		rx.status().signing = &rx_signing;
		rx.status().signing_streams = &streams;
	}
};

TEST(MavlinkSigning, FullSizeSignedFrameIs280Bytes)
{
	SignedPair p;
	uint8_t frame[mav::MAX_FRAME_LEN];
	mav::logging_data_s data{};
	// The data ends in a non-zero byte, so nothing is cut: 10 header, 255 payload, 2 checksum and
	// 13 signature bytes make 280, the size of the buffer.
	memset(data.data, 0x5A, sizeof(data.data));
	data.length = 249;
	const size_t n = p.tx.encode(1, 1, data, frame);
	EXPECT_EQ(n, 280u);
	EXPECT_EQ(frame[2], mav::INCOMPAT_FLAG_SIGNED);
	const auto got = feed(p.rx, frame, n);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].len, 255);
	EXPECT_TRUE(p.rx.status().flags & mav::STATUS_FLAG_IN_SIGNED);
}

TEST(MavlinkSigning, ReplayWrongKeyAndUnsignedFrames)
{
	SignedPair p;
	uint8_t frame[mav::MAX_FRAME_LEN];
	const size_t n = p.tx.encode(1, 1, a_command(), frame);
	std::vector<Framing> r;
	EXPECT_EQ(feed(p.rx, frame, n, &r).size(), 1u);
	EXPECT_EQ(feed(p.rx, frame, n, &r).size(), 0u) << "the same time stamp again is a replay";
	EXPECT_EQ(r.back(), Framing::BadSignature);

	// Only the sender's copy of the key changes. The sender's time stamp has moved on by one since
	// the first frame, so this refusal is due to the key and not to the replay check.
	p.tx_signing.secret_key[0] ^= 1;
	const size_t n2 = p.tx.encode(1, 1, a_command(), frame);
	EXPECT_EQ(feed(p.rx, frame, n2, &r).size(), 0u) << "wrong key";
	EXPECT_EQ(r.back(), Framing::BadSignature);

	// This channel has no signing state, so its frames go out unsigned. The callback lets only id
	// 0 through, which separates the command from the heartbeat.
	Channel plain;
	const size_t n3 = plain.encode(1, 1, a_command(), frame);
	EXPECT_EQ(feed(p.rx, frame, n3).size(), 0u) << "unsigned command while signing is on";
	const size_t n4 = plain.encode(1, 1, mav::heartbeat_s{}, frame);
	EXPECT_EQ(feed(p.rx, frame, n4).size(), 1u) << "unsigned heartbeat is accepted";

	// a new stream far behind the link's time is refused
	SignedPair old;
	// The frame is stamped 1000000000 and the receiver stands at 1007000000. The allowed age of
	// 6000000 reaches only to 1006000000, so the stream is not opened even though the key is
	// right.
	old.rx_signing.timestamp = old.tx_signing.timestamp + 7000000;
	const size_t n5 = old.tx.encode(2, 1, a_command(), frame);
	EXPECT_EQ(feed(old.rx, frame, n5).size(), 0u);
}

TEST(MavlinkFraming, RandomBytesNeverYieldBadFrames)
{
	Channel rx;
	uint32_t x = 12345;
	mav::message_s msg{};
	unsigned ok = 0;

	for (int i = 0; i < 200000; ++i) {
		x = x * 1103515245u + 12345u;
		const uint8_t c = uint8_t(x >> 16);
		// Forcing a magic byte at each 97th position starts many more frames than random bytes
		// would, and also drops magic bytes into the middle of frames already being read.
		ok += rx.parse(i % 97 == 0 ? mav::MAGIC_V2 : c, msg) == Framing::Ok;
	}

	// A 16-bit checksum matches by chance about once in 65536 tries, so a few accepted frames are
	// tolerated instead of none.
	EXPECT_LT(ok, 10u);
	EXPECT_GT(rx.status().parse_error, 0);
}

} // namespace
