// DShot frames and the decoding of bidirectional answers from captured counter values.

#include <gtest/gtest.h>

#include <kav_arch/dshot_frame.h>

#include "dshot_test_answer.h"

#include <cmath>

namespace
{

// Capture slots of an answer: slot 0 the software capture at set-up, then the edges from base on.
std::vector<uint16_t> slots_of(const std::vector<double> &edges, uint16_t base, const std::vector<int> &jitter = {})
{
	// Slots without an edge stay 0, which is what ends the interval loop in decode_capture. Edges
	// beyond the 31 slots after slot 0 are dropped.
	std::vector<uint16_t> slots(dshot::kCaptureSlots, 0);
	slots[0] = uint16_t(base - 300);

	for (size_t i = 0; i < edges.size() && i + 1 < slots.size(); i++) {
		const int j = i < jitter.size() ? jitter[i] : 0;
		// Unsigned sums cut to 16 bits behave like the hardware counter, also for negative jitter:
		// base 0xfff0 plus an edge at 20.5, rounded to 21, gives 0x0005.
		slots[i + 1] = uint16_t(base + uint32_t(std::lround(edges[i])) + uint32_t(j));
	}

	return slots;
}

} // namespace

TEST(DShotFrame, Checksums)
{
	struct Case {
		uint16_t value;
		bool telemetry;
		bool bidirectional;
		uint16_t frame;
	};
	const Case cases[] = {
		{1046, false, false, 0x82c6},   // 12-bit 0x82C: 8 ^ 2 ^ 12 = 6
		{1046, false, true, 0x82c9},    // inverted: 9
		{1046, true, false, 0x82d7},
		{0, false, false, 0x0000},
		{0, false, true, 0x000f},
		{2047, false, false, 0xffee},   // 0xFFE: 15 ^ 15 ^ 14
		{48, false, false, 0x0606},     // 0x060
	};

	for (const Case &c : cases) {
		EXPECT_EQ(dshot::frame(c.value, c.telemetry, c.bidirectional), c.frame) << c.value;
	}
}

// The buffer is filled with 99 first, so a write to a neighbouring slot would show. With stride 4
// and slot 2 the frame may touch only words 2, 6, 10 and so on up to 66, the last being the
// closing zero.
TEST(DShotFrame, EncodesOneChannelOfABurst)
{
	uint32_t buffer[17 * 4];

	for (uint32_t &w : buffer) {
		w = 99;
	}

	dshot::encode(buffer, 4, 2, 0x82c6);
	const char *bits = "1000001011000110";

	for (int bit = 0; bit < 16; bit++) {
		EXPECT_EQ(buffer[bit * 4 + 2], bits[bit] == '1' ? 14u : 7u) << bit;
		EXPECT_EQ(buffer[bit * 4 + 1], 99u);
	}

	EXPECT_EQ(buffer[16 * 4 + 2], 0u);
	EXPECT_EQ(buffer[16 * 4 + 3], 99u);
}

TEST(DShotFrame, GcrTable)
{
	// The standard table: nibble n's code.
	const uint8_t codes[16] = {0x19, 0x1b, 0x12, 0x13, 0x1d, 0x15, 0x16, 0x17, 0x1a, 0x09, 0x0a, 0x0b, 0x1e, 0x0d, 0x0e, 0x0f};

	// The codes are the inverse of the decoder's table, so each nibble must come back from its own
	// code.
	for (uint32_t n = 0; n < 16; n++) {
		EXPECT_EQ(dshot::gcr_decode(codes[n]), n);
	}

	EXPECT_EQ(dshot::gcr_decode(0x00), 0);
	EXPECT_EQ(dshot::gcr_decode(0x1f), 0);
}

// Runs whole answers through the decoder with a wrapped counter, uneven edges and bit periods of
// 19 to 22 ticks around the initial estimate of 21, then with a wrong checksum and with single
// edges removed.
TEST(DShotFrame, DecodesCapturedAnswers)
{
	struct Case {
		const char *name;
		uint16_t payload;
		double ticks_per_bit;
		uint16_t base;
		std::vector<int> jitter;
		int lost_edge;   // index of an edge the capture missed, -1 none
		bool good_checksum;
		int result;
	};
	const Case cases[] = {
		{"plain", 0x123, 20.5, 1000, {}, -1, true, 0},
		{"counter wraps", 0xabc, 20.5, 0xfff0, {}, -1, true, 0},
		{"jitter", 0x5a5, 20.5, 4000, {2, -2, 1, -3, 3, 0, -1, 2, -2, 1, 2, -3, 0, 1}, -1, true, 0},
		{"slow ESC clock", 0x3c7, 22.0, 200, {}, -1, true, 0},
		{"fast ESC clock", 0x0f0, 19.0, 200, {}, -1, true, 0},
		{"stopped", 0xfff, 20.5, 100, {}, -1, true, 0},
		{"bad checksum", 0x123, 20.5, 1000, {}, -1, false, -1},
		{"lost middle edge", 0x123, 20.5, 1000, {}, 5, true, -1},
		{"lost first edge", 0x5a5, 20.5, 1000, {}, 0, true, -1},
	};

	for (const Case &c : cases) {
		std::vector<double> edges = dshot_test::answer_edges(dshot_test::answer_levels(c.payload, c.good_checksum),
					    c.ticks_per_bit);

		// Removing an edge in the middle merges two runs into one, and removing the first shifts
		// the levels of all later runs. Either way the decode has to fail instead of giving a
		// wrong payload.
		if (c.lost_edge >= 0) {
			edges.erase(edges.begin() + c.lost_edge);
		}

		const std::vector<uint16_t> slots = slots_of(edges, c.base, c.jitter);
		// A fresh estimate for each case keeps one case's clock speed from affecting the next.
		uint32_t base_interval = dshot::kInitialBaseIntervalX8;
		uint16_t payload = 0;
		EXPECT_EQ(dshot::decode_capture(slots.data(), base_interval, payload), c.result) << c.name;

		// decode_capture leaves the payload alone when it fails, so there is nothing to compare
		// then.
		if (c.result == 0) {
			EXPECT_EQ(payload, c.payload) << c.name;
		}
	}
}

TEST(DShotFrame, BitCountOutsideEighteenToTwentyFourFails)
{
	// A whole answer (its last run closed at 21 bits) followed by n one-bit runs of noise: the
	// alignment drops the extra bits, so up to 24 bits decode and 25 are refused.
	for (int extra : {0, 3, 4}) {
		std::vector<double> edges = dshot_test::answer_edges(dshot_test::answer_levels(0x2d1), 21.0);

		// When the answer ends at idle, answer_edges adds no closing edge. This one fixes the
		// count at 21 bits, so the extra edges give exactly 21, 24 and 25.
		if (edges.back() < 21 * 21.0) {
			edges.push_back(21 * 21.0);
		}

		for (int i = 1; i <= extra; i++) {
			edges.push_back((21 + i) * 21.0);
		}

		const std::vector<uint16_t> slots = slots_of(edges, 700);
		uint32_t base_interval = dshot::kInitialBaseIntervalX8;
		uint16_t payload = 0;
		EXPECT_EQ(dshot::decode_capture(slots.data(), base_interval, payload), extra == 4 ? -1 : 0) << extra;
	}

	// 17 one-bit runs.
	std::vector<uint16_t> slots(dshot::kCaptureSlots, 0);

	// Eighteen edges 21 ticks apart make 17 intervals of one bit each, one short of the lower
	// limit.
	for (int i = 0; i <= 17; i++) {
		slots[1 + i] = uint16_t(100 + 21 * i);
	}

	uint32_t base_interval = dshot::kInitialBaseIntervalX8;
	uint16_t payload = 0;
	EXPECT_EQ(dshot::decode_capture(slots.data(), base_interval, payload), -1);
}

TEST(DShotFrame, BitPeriodFollowsTheShortestInterval)
{
	const std::vector<double> edges = dshot_test::answer_edges(dshot_test::answer_levels(0x123), 20.0);
	const std::vector<uint16_t> slots = slots_of(edges, 500);
	uint32_t base_interval = dshot::kInitialBaseIntervalX8;
	uint16_t payload = 0;
	ASSERT_EQ(dshot::decode_capture(slots.data(), base_interval, payload), 0);
	// The shortest run is 20 ticks, so an eighth of 168 is taken off and 20 added.
	EXPECT_EQ(base_interval, 168u + 20u - 21u);

	// Intervals outside 10..100 ticks are dropped; none left is a failure that keeps the estimate.
	std::vector<uint16_t> noise(dshot::kCaptureSlots, 0);
	// The differences are 5 and 285 ticks, one below and one above the accepted range, so the
	// decoder returns before it touches the estimate.
	noise[1] = 10;
	noise[2] = 15;
	noise[3] = 300;
	EXPECT_EQ(dshot::decode_capture(noise.data(), base_interval, payload), -1);
	EXPECT_EQ(base_interval, 167u);
}

// Covers both ways to read as stopped, the exponent shift and the rounding of the division.
TEST(DShotFrame, ErpmOfPayload)
{
	struct Case {
		uint16_t payload;
		int32_t erpm;
	};
	const Case cases[] = {
		{0xfff, 0},               // 511 << 7 = 65408 us: stopped
		{0x000, 0},               // period 0
		{0x001, 600000},          // 1 us
		{(2u << 9) | 250u, 600},  // 250 << 2 = 1000 us: 60000 eRPM
		{(0u << 9) | 7u, 85714},  // 600000 / 7 rounded
	};

	for (const Case &c : cases) {
		EXPECT_EQ(dshot::erpm_of_payload(c.payload), c.erpm) << c.payload;
	}
}
