// DroneCAN field serialisation and the NodeStatus layout, against bytes worked out by hand.
#include <gtest/gtest.h>

#include "bit_codec.h"
#include "node_status.h"

#include <vector>

using namespace uavcan;

TEST(DronecanBitCodec, FieldsPackMostSignificantBitFirst)
{
	uint8_t buf[8] = {};
	BitWriter w(buf, sizeof(buf));
	ASSERT_TRUE(w.write(0x5, 3));      // 101.....
	ASSERT_TRUE(w.write(0x1234, 16));  // low byte 0x34 first, then 0x12
	ASSERT_TRUE(w.write(0x3, 2));
	ASSERT_TRUE(w.write(0x1ff, 9));    // 9 bits: 0xff, then the high bit in the top of the next byte
	EXPECT_EQ(w.bitPosition(), 30u);
	// 101 00110100 00010010 11 11111111 1
	const std::vector<uint8_t> expected = {0xa6, 0x82, 0x5f, 0xfc};
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + w.bytes()), expected);

	BitReader r(buf, w.bytes());
	uint64_t v;
	ASSERT_TRUE(r.read(v, 3));
	EXPECT_EQ(v, 0x5u);
	ASSERT_TRUE(r.read(v, 16));
	EXPECT_EQ(v, 0x1234u);
	ASSERT_TRUE(r.read(v, 2));
	EXPECT_EQ(v, 0x3u);
	ASSERT_TRUE(r.read(v, 9));
	EXPECT_EQ(v, 0x1ffu);
	EXPECT_FALSE(r.read(v, 3));   // 2 bits left
	EXPECT_FALSE(BitWriter(buf, 1).write(0, 9));
}

TEST(DronecanBitCodec, NodeStatusLayout)
{
	NodeStatus m;
	m.uptime_sec = 0x01020304;
	m.health = NodeStatus::HealthWarning;
	m.mode = NodeStatus::ModeMaintenance;
	m.sub_mode = 5;
	m.vendor_specific_status_code = 0xbeef;
	uint8_t buf[7];
	ASSERT_EQ(encodeNodeStatus(m, buf, sizeof(buf)), 7);
	// health 01, mode 010, sub-mode 101 in one byte
	const std::vector<uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 0x55, 0xef, 0xbe};
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), expected);

	NodeStatus back;
	ASSERT_EQ(decodeNodeStatus(buf, 7, back), 0);
	EXPECT_EQ(back.uptime_sec, m.uptime_sec);
	EXPECT_EQ(back.health, m.health);
	EXPECT_EQ(back.mode, m.mode);
	EXPECT_EQ(back.sub_mode, m.sub_mode);
	EXPECT_EQ(back.vendor_specific_status_code, m.vendor_specific_status_code);
	EXPECT_EQ(decodeNodeStatus(buf, 6, back), -EBADMSG);
	EXPECT_LT(encodeNodeStatus(m, buf, 6), 0);
}

TEST(BitCodec, ThePaddingOfALastByteIsZeroWhateverTheBufferHeld)
{
	// 7 + 1 + 8 bits, then 3: the last byte's five low bits are padding
	uint8_t buf[3] = {0xff, 0xff, 0xff};
	BitWriter w(buf, sizeof(buf));
	ASSERT_TRUE(w.write(0x2a, 7) && w.write(1, 1) && w.write(0x0f, 8) && w.write(5, 3));
	EXPECT_EQ(w.bytes(), 3u);
	EXPECT_EQ(buf[0], 0x55);
	EXPECT_EQ(buf[1], 0x0f);
	EXPECT_EQ(buf[2], 0xa0);
}
