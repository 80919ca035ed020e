// The packet's CRC-8 against the simulated co-processor's bitwise one and the standard check value, and what it covers.

#include <gtest/gtest.h>

#include <kav_arch/kavio_packet.h>
#include <kav_devices/sim_kavio.h>

#include <cstring>

namespace
{

// the simulated co-processor's bitwise CRC-8
const auto crc8_bitwise = kav::devices::SimKavio::crc8;

TEST(KavioPacket, Crc8MatchesBitwiseForEveryByteAndTheCheckValue)
{
	for (int v = 0; v < 256; v++) {
		const uint8_t b[2] = {uint8_t(v), uint8_t(255 - v)};
		ASSERT_EQ(crc8_kavio(b, 2), crc8_bitwise(b, 2)) << v;
	}

	const char *check = "123456789";
	EXPECT_EQ(crc8_kavio(reinterpret_cast<const uint8_t *>(check), 9), 0xf4);
}

TEST(KavioPacket, CrcCoversHeaderAndCountedRegistersOnly)
{
	const struct {
		uint8_t count_code;
		size_t size;
	} cases[] = {{0x00, 4}, {0x01, 6}, {0x41, 6}, {0x20, 68}, {0x82, 8}, {0x3f, 68}};

	for (const auto &c : cases) {
		IOPacket pkt{};
		pkt.count_code = c.count_code;
		pkt.page = 50;
		pkt.offset = 17;

		for (unsigned i = 0; i < PKT_MAX_REGS; i++) {
			pkt.regs[i] = uint16_t(0x1111 * (i + 1));
		}

		EXPECT_EQ(PKT_SIZE(pkt), c.size) << int(c.count_code);
		uint8_t bytes[68];
		memcpy(bytes, &pkt, sizeof(bytes));
		bytes[1] = 0;
		const uint8_t crc = crc_packet(&pkt);
		EXPECT_EQ(crc, crc8_bitwise(bytes, c.size)) << int(c.count_code);

		// the CRC byte itself and the registers beyond the count do not count
		pkt.crc = 0x5a;

		if (c.size < 68) {
			pkt.regs[PKT_MAX_REGS - 1] ^= 0xffff;
		}

		EXPECT_EQ(crc_packet(&pkt), crc) << int(c.count_code);
	}
}

} // namespace
