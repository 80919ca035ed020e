// CRSF parser against frames written by hand from the published layout: the CRC-8 of the fixed bind
// frame, 11-bit channel packing and its microsecond scale, split, doubled, corrupt, short and
// unknown frames, oversized lengths and a full ring buffer.

#include <gtest/gtest.h>

#include "crsf.hpp"

#include <algorithm>
#include <vector>

namespace
{

// Bitwise CRC-8, polynomial 0xD5, independent of the parser's table.
uint8_t crc8(const std::vector<uint8_t> &bytes, size_t from)
{
	// Starting at an offset lets one function check plain byte runs and whole frames, where sync
	// and length stay outside the CRC.
	uint8_t crc = 0;

	for (size_t i = from; i < bytes.size(); i++) {
		crc ^= bytes[i];

		// Each pass shifts out the top bit and, if it was set, folds the polynomial back in.
		for (int b = 0; b < 8; b++) { crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0xD5) : uint8_t(crc << 1); }
	}

	return crc;
}

std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t> &payload)
{
	// Three header bytes, the payload and one CRC byte: 22 channel bytes make a frame of 26 with a
	// length field of 24.
	std::vector<uint8_t> f(3 + payload.size() + 1);
	f[0] = 0xC8;
	f[1] = uint8_t(payload.size() + 2);
	f[2] = type;
	std::copy(payload.begin(), payload.end(), f.begin() + 3);
	// The last byte is still an empty CRC slot, so the copy stops before it, and offset 2 starts
	// the sum at the type.
	f.back() = crc8(std::vector<uint8_t>(f.begin(), f.end() - 1), 2);
	return f;
}

std::vector<uint8_t> channels_frame(const std::vector<uint16_t> &raw)
{
	// 16 channels of 11 bits are 176 bits, which fill 22 bytes exactly.
	std::vector<uint8_t> payload(22, 0);

	for (size_t ch = 0; ch < 16; ch++) {
		for (int b = 0; b < 11; b++) {
			if (raw[ch] & (1u << b)) {
				// Bits are numbered from the least significant bit of byte 0. Channel 1 starts at
				// bit 11, which is bit 3 of byte 1, and runs on into byte 2. The caller must pass
				// 16 values below 2048, as higher bits are not looked at.
				const size_t bit = ch * 11 + size_t(b);
				payload[bit / 8] |= uint8_t(1u << (bit % 8));
			}
		}
	}

	return frame(0x16, payload);
}

class CrsfParserTest : public testing::Test
{
protected:
	// The parser works on state outside this class, so each test starts it afresh, with the CRC
	// table filled before any frame is checked.
	void SetUp() override
	{
		Crc8Init(0xD5);
		CrsfParser_Init();
	}

	// Drains the parser until it has no further packet and returns how many came out. Counters add
	// up in _stats over all calls of one test, so later expectations include earlier frames.
	int parse_all(std::vector<CrsfPacket_t> *out = nullptr)
	{
		int n = 0;
		CrsfPacket_t packet{};

		while (CrsfParser_TryParseCrsfPacket(&packet, &_stats)) {
			n++;

			if (out) { out->push_back(packet); }
		}

		return n;
	}

	bool load(const std::vector<uint8_t> &bytes) { return CrsfParser_LoadBuffer(bytes.data(), uint32_t(bytes.size())); }

	CrsfParserStatistics_t _stats{};
};

TEST_F(CrsfParserTest, CrcOfTheBindFrame)
{
	const uint8_t bind[] {0x32, 0xEC, 0xC8, 0x10, 0x01, 0x9E};
	EXPECT_EQ(Crc8Calc(bind, sizeof(bind)), 0xE8);
}

TEST_F(CrsfParserTest, CrcOfEveryLengthAsTheBitwiseForm)
{
	std::vector<uint8_t> bytes;

	for (int n = 0; n < 70; n++) {
		EXPECT_EQ(Crc8Calc(bytes.data(), uint32_t(bytes.size())), crc8(bytes, 0)) << n;
		// The byte is appended after the comparison, so the first round checks an empty input and
		// the last one 69 bytes.
		bytes.push_back(uint8_t(n * 157 + 11));
	}
}

TEST_F(CrsfParserTest, ChannelsUnpackAndScale)
{
	// Raw values outside 172 to 1811 are limited, so 0 and 172 both give 1000 us and 2047 gives
	// 2000 us. The middle value 992 gives 1000 + 820 * 0.6101281 = 1500.3, cut to 1500 by the
	// cast.
	std::vector<uint16_t> raw{0, 2047, 992, 172, 1811, 500, 1000, 1500, 0x555, 0x2AA, 1, 2, 3, 4, 5, 1811};
	ASSERT_TRUE(load(channels_frame(raw)));
	std::vector<CrsfPacket_t> packets;
	ASSERT_EQ(parse_all(&packets), 1);
	ASSERT_EQ(packets[0].message_type, CRSF_MESSAGE_TYPE_RC_CHANNELS);
	const float *us = packets[0].channel_data.channels;
	EXPECT_EQ(unsigned(us[0]), 1000u);
	EXPECT_EQ(unsigned(us[1]), 2000u);
	EXPECT_EQ(unsigned(us[2]), 1500u);
	EXPECT_EQ(unsigned(us[3]), 1000u);

	for (int ch = 0; ch < 16; ch++) {
		const uint16_t r = raw[ch] < 172 ? 172 : (raw[ch] > 1811 ? 1811 : raw[ch]);
		EXPECT_NEAR(us[ch], 1000.0 + (r - 172) * 0.6101281, 0.01) << ch;
	}

	EXPECT_EQ(_stats.crcs_valid_known_packets, 1u);
}

TEST_F(CrsfParserTest, SplitDoubledAndCorruptFrames)
{
	const std::vector<uint8_t> good = channels_frame(std::vector<uint16_t>(16, 992));
	// split in three pieces: no packet until the last byte
	ASSERT_TRUE(load({good.begin(), good.begin() + 2}));
	// Only sync and length have arrived, so the parser has to keep them for the next read.
	EXPECT_EQ(parse_all(), 0);
	ASSERT_TRUE(load({good.begin() + 2, good.end() - 1}));
	EXPECT_EQ(parse_all(), 0);
	ASSERT_TRUE(load({good.end() - 1, good.end()}));
	EXPECT_EQ(parse_all(), 1);

	// doubled: two packets from one read
	std::vector<uint8_t> twice = good;
	twice.insert(twice.end(), good.begin(), good.end());
	ASSERT_TRUE(load(twice));
	EXPECT_EQ(parse_all(), 2);

	// a corrupt CRC is counted and the good frame behind it still parses
	std::vector<uint8_t> bad = good;
	// One flipped payload bit leaves sync, length and type intact, so only the CRC can reveal the
	// damage.
	bad[10] ^= 0x40;
	bad.insert(bad.end(), good.begin(), good.end());
	ASSERT_TRUE(load(bad));
	EXPECT_EQ(parse_all(), 1);
	EXPECT_GE(_stats.crcs_invalid, 1u);
	// One packet from the split frame, two from the doubled read and one behind the corrupt frame.
	EXPECT_EQ(_stats.crcs_valid_known_packets, 4u);
}

TEST_F(CrsfParserTest, BadLengthsAndUnknownTypesAreCountedAndSkipped)
{
	const std::vector<uint8_t> good = channels_frame(std::vector<uint16_t>(16, 992));
	std::vector<uint8_t> bytes{0x00, 0xC8, 0x01};                                   // length 1
	std::vector<uint8_t> wrong = good;
	wrong[1] = 23;                                                                   // known type, wrong size
	// Only the first four bytes go in, so the parser must reject the frame from its header and not
	// wait for 23 more bytes.
	bytes.insert(bytes.end(), wrong.begin(), wrong.begin() + 4);
	const std::vector<uint8_t> unknown = frame(0x7A, {1, 2, 3});
	bytes.insert(bytes.end(), unknown.begin(), unknown.end());
	bytes.insert(bytes.end(), {0xC8, 0xF0, 0x7B});                                   // oversized unknown
	bytes.insert(bytes.end(), good.begin(), good.end());
	ASSERT_TRUE(load(bytes));
	EXPECT_EQ(parse_all(), 1);
	EXPECT_EQ(_stats.crcs_valid_unknown_packets, 1u);
	EXPECT_EQ(_stats.invalid_known_packet_sizes, 1u);
	// The two are the header with length 1, whose type is the sync byte after it, and the one with
	// length 0xF0.
	EXPECT_EQ(_stats.invalid_unknown_packet_sizes, 2u);
	EXPECT_GE(_stats.disposed_bytes, 1u);
}

TEST_F(CrsfParserTest, LinkStatisticsAndShortVariablePackets)
{
	ASSERT_TRUE(load(frame(0x14, {90, 70, 100, 0xF6, 1, 4, 2, 80, 99, 5})));
	ASSERT_TRUE(load(frame(0x2E, {0, 0, 3})));                                       // too short: refused
	// The good count is big-endian, 0x01 0x02 being 258. The text is sent without a NUL, so the
	// comparison below also needs the parsed message to be terminated.
	ASSERT_TRUE(load(frame(0x2E, {0, 0, 7, 0x01, 0x02, 9, 'o', 'k'})));
	std::vector<CrsfPacket_t> packets;
	ASSERT_EQ(parse_all(&packets), 2);
	EXPECT_EQ(packets[0].link_statistics.uplink_rssi_2, 70);
	// 0xF6 is read as a signed byte, 246 - 256 = -10.
	EXPECT_EQ(packets[0].link_statistics.uplink_snr, -10);
	EXPECT_EQ(packets[1].elrs_status.packets_bad, 7);
	EXPECT_EQ(packets[1].elrs_status.packets_good, 0x0102);
	EXPECT_STREQ(packets[1].elrs_status.message, "ok");
}

TEST_F(CrsfParserTest, FramesAcrossEveryWrapOfTheRing)
{
	// frames of 26 bytes after 0..6 junk bytes put the frame's start and the read's split at every place
	// of the 200-byte ring, so that appends and the frame's peek wrap at every offset
	std::vector<uint16_t> raw(16);
	std::vector<CrsfPacket_t> packets;

	for (int i = 0; i < 400; i++) {
		// The remainder is at most 1639, so values stay within 172 to 1811 and no limiting hides a
		// wrongly unpacked bit.
		for (int ch = 0; ch < 16; ch++) { raw[ch] = uint16_t(172 + (i * 37 + ch * 101) % 1640); }

		std::vector<uint8_t> bytes(size_t(i % 7), 0x00);
		const std::vector<uint8_t> f = channels_frame(raw);
		bytes.insert(bytes.end(), f.begin(), f.end());
		// The split can be 0, as in the first round, so an empty read has to be accepted too.
		const size_t split = size_t(i * 13) % bytes.size();
		ASSERT_TRUE(load({bytes.begin(), bytes.begin() + long(split)}));
		ASSERT_TRUE(load({bytes.begin() + long(split), bytes.end()}));
		packets.clear();
		ASSERT_EQ(parse_all(&packets), 1) << i;

		for (int ch = 0; ch < 16; ch++) {
			EXPECT_NEAR(packets[0].channel_data.channels[ch], 1000.0 + (raw[ch] - 172) * 0.6101281, 0.01) << i;
		}
	}

	EXPECT_EQ(_stats.crcs_invalid, 0u);
}

TEST_F(CrsfParserTest, FullRingRefusesTheWholeRead)
{
	// Nothing is parsed in this test, so 190 of the 200 bytes stay occupied. Eleven more must be
	// refused without storing a part of them, or the ten that fit exactly would fail afterwards.
	std::vector<uint8_t> junk(190, 0x55);
	ASSERT_TRUE(load(junk));
	EXPECT_FALSE(load(std::vector<uint8_t>(11, 0x55)));
	EXPECT_TRUE(load(std::vector<uint8_t>(10, 0x55)));
}

} // namespace
