// The S.BUS decoder against frames written from the published layout: start byte 0x0F, sixteen
// 11-bit channels least-significant bit first in bytes 1..22, the flags byte (digital channels in
// bits 0 and 1, frame lost 0x04, failsafe 0x08) and the end byte; packed here bit by bit.

#include <gtest/gtest.h>

#include "sbus.hpp"

#include <cmath>
#include <vector>

namespace
{

std::vector<uint8_t> frame(const std::vector<uint16_t> &raw, uint8_t flags = 0, uint8_t end = 0x00)
{
	std::vector<uint8_t> f(25, 0);
	f[0] = 0x0F;

	for (size_t ch = 0; ch < 16; ch++) {
		const uint16_t v = ch < raw.size() ? raw[ch] : 1024;

		for (int b = 0; b < 11; b++) {
			if (v & (1u << b)) {
				const size_t bit = ch * 11 + size_t(b);
				f[1 + bit / 8] |= uint8_t(1u << (bit % 8));
			}
		}
	}

	f[23] = flags;
	f[24] = end;
	return f;
}

struct Result {
	bool ok{false};
	uint16_t values[18] {};
	uint16_t count{0};
	bool failsafe{false};
	bool frame_drop{false};
	uint32_t drops{0};
};

Result parse(const std::vector<uint8_t> &bytes, uint16_t max_channels = 18)
{
	Result r;
	r.ok = sbus_parse(0, bytes.data(), unsigned(bytes.size()), r.values, &r.count, &r.failsafe, &r.frame_drop, &r.drops,
			  max_channels);
	return r;
}

class SbusDecoder : public testing::Test
{
protected:
	void SetUp() override { sbus_decoder_reset(0); }
};

TEST_F(SbusDecoder, ChannelScaleAndPacking)
{
	const std::vector<uint16_t> raw{0, 2047, 1, 1024, 172, 1811, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1000};
	const Result r = parse(frame(raw, 0x01));
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.count, 18);
	EXPECT_EQ(r.values[0], 874);    // 0 x 0.625 + 874
	EXPECT_EQ(r.values[1], 2153);   // 2047 x 0.625 = 1279.375
	EXPECT_EQ(r.values[2], 875);    // 0.625 rounds up
	EXPECT_EQ(r.values[3], 1514);
	EXPECT_EQ(r.values[4], 982);    // 107.5 rounds away from zero
	EXPECT_EQ(r.values[5], 2006);

	for (size_t ch = 6; ch < 15; ch++) {
		EXPECT_EQ(r.values[ch], uint16_t(std::lround(raw[ch] * 0.625) + 874)) << ch;
	}

	EXPECT_EQ(r.values[15], 1499);
	EXPECT_EQ(r.values[16], 1998);   // digital channel 17 set
	EXPECT_EQ(r.values[17], 998);
	EXPECT_FALSE(r.failsafe);
	EXPECT_FALSE(r.frame_drop);

	const Result sixteen = parse(frame(raw, 0x03), 16);
	ASSERT_TRUE(sixteen.ok);
	EXPECT_EQ(sixteen.count, 16);
	EXPECT_EQ(sixteen.values[16], 0);   // not written
}

TEST_F(SbusDecoder, EndBytesAndFlags)
{
	const struct {
		uint8_t flags, end;
		bool ok, failsafe, frame_drop;
	} cases[] = {
		{0x00, 0x00, true, false, false},
		{0x00, 0x04, true, false, false},   // S.BUS2 frames decode alike
		{0x00, 0x14, true, false, false},
		{0x00, 0x24, true, false, false},
		{0x00, 0x34, true, false, false},
		{0x00, 0x01, false, false, false},
		{0x00, 0x0F, false, false, false},
		{0x04, 0x00, true, false, true},    // frame lost, no failsafe
		{0x08, 0x00, true, true, true},     // failsafe
		{0x0C, 0x00, true, true, true},
	};

	for (const auto &c : cases) {
		sbus_decoder_reset(0);
		const Result r = parse(frame({1024}, c.flags, c.end));
		EXPECT_EQ(r.ok, c.ok) << int(c.end);

		if (c.ok) {
			EXPECT_EQ(r.failsafe, c.failsafe) << int(c.flags);
			EXPECT_EQ(r.frame_drop, c.frame_drop) << int(c.flags);
			EXPECT_EQ(r.values[0], 1514);
			EXPECT_EQ(r.drops, 0u);

		} else {
			EXPECT_EQ(r.drops, 1u);   // a frame with a bad end byte is counted as dropped
		}
	}
}

TEST_F(SbusDecoder, SplitDoubledAndGarbage)
{
	// split: the first call completes nothing, the second the frame
	const std::vector<uint8_t> f = frame({100});
	Result r = parse(std::vector<uint8_t>(f.begin(), f.begin() + 10));
	EXPECT_FALSE(r.ok);
	r = parse(std::vector<uint8_t>(f.begin() + 10, f.end()));
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.values[0], 937);

	// two frames in one read: the second's values
	std::vector<uint8_t> two = frame({200});
	const std::vector<uint8_t> second = frame({300});
	two.insert(two.end(), second.begin(), second.end());
	r = parse(two);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.values[0], 1062);

	// a good frame then a bad one in the same read: the call reports no frame
	std::vector<uint8_t> good_bad = frame({400});
	const std::vector<uint8_t> bad = frame({500}, 0, 0x55);
	good_bad.insert(good_bad.end(), bad.begin(), bad.end());
	r = parse(good_bad);
	EXPECT_FALSE(r.ok);
	EXPECT_EQ(r.drops, 1u);

	// garbage without a start byte is skipped, and the frame behind it decodes
	std::vector<uint8_t> noisy{0x00, 0xFF, 0x12, 0x34};
	const std::vector<uint8_t> g = frame({600});
	noisy.insert(noisy.end(), g.begin(), g.end());
	r = parse(noisy);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.values[0], 1249);

	// a corrupt frame (a byte lost) swallows the start of the next; decoding resumes after it
	std::vector<uint8_t> lost = frame({700});
	lost.erase(lost.begin() + 5);
	const std::vector<uint8_t> f1 = frame({800}), f2 = frame({900});
	lost.insert(lost.end(), f1.begin(), f1.end());
	lost.insert(lost.end(), f2.begin(), f2.end());
	r = parse(lost);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.values[0], 1437);
	EXPECT_GE(r.drops, 1u);

	// the reset clears the drop counter
	sbus_decoder_reset(0);
	r = parse(frame({1}));
	EXPECT_EQ(r.drops, 0u);
}

} // namespace
