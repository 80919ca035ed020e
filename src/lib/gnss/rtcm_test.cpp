/*
 * Tests the CRC function, the buffering parser and the byte-wise detector on frames from
 * rtcmFrame. That helper uses the CRC function under test, so CheckValues pins the function to
 * fixed results. The parser is filled in bulk and drained by getNextMessage followed by
 * consumeMessage, while the detector takes single bytes and is reset after each frame it finds.
 */
#include "rtcm.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A frame of message type `type` with `payload` bytes in all (the type in the first 12 bits).
std::vector<uint8_t> rtcmFrame(uint16_t type, size_t payload)
{
	// The 6 extra bytes are a 3-byte header and a 3-byte CRC. payload must be at least 2 to hold
	// the type and at most 1023 to fit the 10-bit length.
	std::vector<uint8_t> f(payload + 6, 0);
	f[0] = 0xD3;
	f[1] = uint8_t((payload >> 8) & 0x03);
	f[2] = uint8_t(payload & 0xFF);

	for (size_t i = 0; i < payload; ++i) { f[3 + i] = uint8_t(i * 7 + 1); }

	// Type 1005 is 0x3ED: f[3] becomes 0x3E and the high half of f[4] becomes 0xD, while its low
	// half keeps the filler.
	f[3] = uint8_t(type >> 4);
	f[4] = uint8_t((type & 0x0F) << 4 | (f[4] & 0x0F));
	// The CRC covers header and payload, so it must be computed after the last change to either.
	const uint32_t crc = gnss::rtcm3_crc24q(f.data(), payload + 3);
	f[payload + 3] = uint8_t(crc >> 16);
	f[payload + 4] = uint8_t(crc >> 8);
	f[payload + 5] = uint8_t(crc);
	return f;
}

uint16_t messageType(const uint8_t *frame) { return uint16_t(frame[3] << 4 | frame[4] >> 4); }
} // namespace

TEST(Rtcm3Crc, CheckValues)
{
	const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	EXPECT_EQ(gnss::rtcm3_crc24q(digits, sizeof(digits)), 0xCDE703u);
	EXPECT_EQ(gnss::rtcm3_crc24q(nullptr, 0), 0u);
}

TEST(Rtcm3Parser, GarbageBeforeAndBadCrcBetween)
{
	gnss::Rtcm3Parser parser;
	const std::vector<uint8_t> garbage{0x01, 0x02, 0x55, 0xAA};
	auto good1 = rtcmFrame(1005, 19);
	auto bad = rtcmFrame(1077, 40);
	// Byte 10 lies in the payload, so the length stays right and only the CRC can reject the
	// frame.
	bad[10] ^= 0x40;
	auto good2 = rtcmFrame(1230, 1023);

	std::vector<uint8_t> stream = garbage;
	stream.insert(stream.end(), good1.begin(), good1.end());
	stream.insert(stream.end(), bad.begin(), bad.end());
	stream.insert(stream.end(), good2.begin(), good2.end());
	ASSERT_EQ(parser.addData(stream.data(), stream.size()), stream.size());

	size_t len = 0;
	const uint8_t *m = parser.getNextMessage(&len);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(len, good1.size());
	EXPECT_EQ(messageType(m), 1005);
	parser.consumeMessage(len);

	m = parser.getNextMessage(&len);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(len, good2.size());
	EXPECT_EQ(messageType(m), 1230);
	parser.consumeMessage(len);
	EXPECT_EQ(parser.getNextMessage(&len), nullptr);

	EXPECT_EQ(parser.stats().messages_parsed, 2u);
	// The filler contains 0xD3 at i = 30 (30 * 7 + 1 = 211), so a search inside the bad frame can
	// meet a false start and count further errors.
	EXPECT_GE(parser.stats().crc_errors, 1u);
	EXPECT_EQ(parser.stats().bytes_discarded, garbage.size() + bad.size());
}

TEST(Rtcm3Parser, PartialFrameWaitsAndFullBufferRefuses)
{
	gnss::Rtcm3Parser parser;
	auto f = rtcmFrame(1087, 100);
	// 50 of 106 bytes: the header is complete, the frame is not.
	parser.addData(f.data(), 50);
	size_t len = 0;
	EXPECT_EQ(parser.getNextMessage(&len), nullptr);
	parser.addData(f.data() + 50, f.size() - 50);
	EXPECT_NE(parser.getNextMessage(&len), nullptr);

	std::vector<uint8_t> lots(5000, 0xD3);
	EXPECT_LT(parser.addData(lots.data(), lots.size()), lots.size());
}

TEST(RtcmParsing, FindsFramesInAStreamIncludingLongOnes)
{
	RTCMParsing parsing;
	parsing.reset();
	std::vector<uint8_t> stream{0xB5, 0x62, 0x00};
	auto a = rtcmFrame(1074, 30);
	auto bad = rtcmFrame(1084, 30);
	bad[20] ^= 1;
	auto b = rtcmFrame(1094, 700);   // longer than the first buffer
	for (auto *f : {&a, &bad, &b}) { stream.insert(stream.end(), f->begin(), f->end()); }

	std::vector<uint16_t> types;

	for (uint8_t byte : stream) {
		if (parsing.addByte(byte)) {
			types.push_back(messageType(parsing.message()));
			parsing.reset();
		}
	}

	EXPECT_EQ(types, (std::vector<uint16_t>{1074, 1094}));
}
