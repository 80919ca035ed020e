#include "crc8.h"

#include <gtest/gtest.h>

#include <cstring>

// Published check values of "123456789": CRC-8/DVB-S2 (0xD5) 0xBC, CRC-8/SMBUS (0x07) 0xF4.
TEST(Crc8Test, CheckValues)
{
	const uint8_t *text = reinterpret_cast<const uint8_t *>("123456789");
	EXPECT_EQ(crc8part(text, 9, 0, 0xD5), 0xBC);
	EXPECT_EQ(crc8part(text, 9, 0, 0x07), 0xF4);
	EXPECT_EQ(crc8part(text + 4, 5, crc8part(text, 4, 0, 0xD5), 0xD5), 0xBC);
	EXPECT_EQ(crc8part(text, 0, 0x5A, 0xD5), 0x5A);
}
