#include "crc32.h"

#include <gtest/gtest.h>

#include <cstring>

// The standard CRC-32 check value of "123456789" is 0xCBF43926 with initial and final inversion.
TEST(Crc32Test, CheckValueWithInversionAroundIt)
{
	const char *text = "123456789";
	const uint32_t crc = ~crc32part(reinterpret_cast<const uint8_t *>(text), strlen(text), 0xFFFFFFFFu);
	EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(Crc32Test, ContinuesAcrossPieces)
{
	const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	const uint32_t whole = crc32part(data, sizeof(data), 0x1234u);
	EXPECT_EQ(crc32part(data + 4, 6, crc32part(data, 4, 0x1234u)), whole);
	EXPECT_EQ(crc32part(data, 0, 0x1234u), 0x1234u);
	EXPECT_EQ(crc32part(data, 0, 0u), 0u);
}
