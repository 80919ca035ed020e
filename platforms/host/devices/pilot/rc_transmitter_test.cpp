// The transmitters' channel packing: 16 channels of 11 bits, least significant bit first.

#include <gtest/gtest.h>

#include <kav_devices/rc_transmitter.h>

#include <random>

namespace
{

TEST(PackChannels11Bit, EachChannelsBitsInTurnLeastSignificantFirst)
{
	std::mt19937 rng(5);
	std::uniform_int_distribution<int> raw(0, 0xffff);   // bits above the 11th are not sent

	for (int round = 0; round < 2000; round++) {
		uint16_t values[16];

		for (uint16_t &v : values) { v = uint16_t(round < 2 ? (round == 0 ? 0 : 0xffff) : raw(rng)); }

		uint8_t out[22];
		kav::devices::pack_channels_11bit(values, out);

		for (int bit = 0; bit < 176; bit++) {
			const bool sent = (out[bit / 8] >> (bit % 8)) & 1;
			const bool value = (values[bit / 11] >> (bit % 11)) & 1;
			ASSERT_EQ(sent, value) << "round " << round << " bit " << bit;
		}
	}
}

} // namespace
