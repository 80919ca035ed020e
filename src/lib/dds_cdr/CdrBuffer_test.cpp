/*
 * Checks the CDR buffer byte by byte in both directions, then its lasting error state, then the
 * time conversion as a table of cases. The first two tests write through one buffer object and
 * read the same bytes through a second one, which starts again at position 0.
 */
#include <gtest/gtest.h>

#include "CdrBuffer.h"

using dds_cdr::CdrBuffer;

TEST(CdrBuffer, LittleEndianAlignedFromTheStart)
{
	uint8_t buf[16];
	// The 0xEE fill makes padding visible: the uint16 goes to bytes 2..3, the bool to 4 and the
	// uint32 to 8..11, so bytes 1 and 5..7 must keep 0xEE.
	memset(buf, 0xEE, sizeof(buf));
	CdrBuffer b(buf, sizeof(buf));
	b.put(uint8_t(0x11));
	b.put(uint16_t(0x2233));
	b.put(true);
	b.put(uint32_t(0x44556677));
	b.put(int16_t(-2));
	ASSERT_TRUE(b.ok());
	EXPECT_EQ(b.position(), 14u);
	const uint8_t expected[14] = {0x11, 0xEE, 0x33, 0x22, 0x01, 0xEE, 0xEE, 0xEE, 0x77, 0x66, 0x55, 0x44, 0xFE, 0xFF};
	EXPECT_EQ(0, memcmp(buf, expected, sizeof(expected)));

	CdrBuffer r(buf, 14);
	EXPECT_EQ(r.get<uint8_t>(), 0x11);
	EXPECT_EQ(r.get<uint16_t>(), 0x2233);
	EXPECT_TRUE(r.get<bool>());
	EXPECT_EQ(r.get<uint32_t>(), 0x44556677u);
	EXPECT_EQ(r.get<int16_t>(), -2);
	EXPECT_TRUE(r.ok());
}

TEST(CdrBuffer, PastTheEndIsAnErrorAndWritesNothing)
{
	uint8_t buf[6] = {};
	CdrBuffer b(buf, sizeof(buf));
	b.put(uint8_t(1));
	b.put(uint32_t(0xFFFFFFFF)); // would need bytes 4..7
	EXPECT_FALSE(b.ok());
	EXPECT_EQ(buf[4], 0);
	b.put(uint8_t(2)); // stays failed
	EXPECT_EQ(buf[1], 0);

	// With a size of 3, the uint16 would take bytes 2..3, so the read fails and gives 0.
	CdrBuffer r(buf, 3);
	r.get<uint8_t>();
	EXPECT_EQ(r.get<uint16_t>(), 0);
	EXPECT_EQ(r.get<uint16_t>(), 0);
	EXPECT_FALSE(r.ok());
}

TEST(CdrBuffer, IncomingTime)
{
	const uint64_t now = 50'000'000;
	struct Case {
		uint64_t received;
		int64_t offset_us;
		uint64_t expected;
	} cases[] = {
		{0, 1000, now},                              // unset: now
		{40'001'000, 1000, 40'000'000},              // agent time back to local time
		{40'000'000, -2'000'000, 42'000'000},        // agent behind the local clock
		{52'000'000, 0, now},                        // 2 s in the future: now
		{now + 1000, 1000, now},                     // exactly now
		{500, 1000, now},                            // before the local start: wraps, counts as future
	};

	for (const Case &c : cases) {
		EXPECT_EQ(dds_cdr::incoming_time(c.received, c.offset_us, now), c.expected) << c.received << " " << c.offset_us;
	}
}
