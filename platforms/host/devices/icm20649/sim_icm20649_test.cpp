// The ICM-20649 model's noise: the datasheet's densities at the chip's rate, its own per seed and the
// same in every run (a noise-free gyro reads as stale to the sensor voter); its FIFO burst.

#include <gtest/gtest.h>

#include <kav_devices/sim_icm20649.h>
#include <kav_os/time.h>

#include <cmath>
#include <vector>

using kav::devices::SimIcm20649;
using kav::world::World;

namespace
{

std::vector<uint8_t> exchange(SimIcm20649 &chip, std::vector<uint8_t> tx)
{
	std::vector<uint8_t> rx(tx.size());
	chip.select(true);
	chip.transfer({7000000, 3, 8}, tx.data(), rx.data(), tx.size());
	chip.select(false);
	return rx;
}

// The driver's set-up: awake, 4000 dps and 30 g, accelerometer and gyro into the FIFO.
void configure(SimIcm20649 &chip)
{
	exchange(chip, {0x06, 0x01});   // PWR_MGMT_1
	exchange(chip, {0x7f, 0x20});   // bank 2
	exchange(chip, {0x01, 0x06});   // GYRO_CONFIG_1
	exchange(chip, {0x14, 0x06});   // ACCEL_CONFIG
	exchange(chip, {0x7f, 0x00});
	exchange(chip, {0x67, 0x1e});   // FIFO_EN_2
	exchange(chip, {0x03, 0x40});   // USER_CTRL: FIFO on
}

// The FIFO's records as 6 values each (accelerometer x, y, z, gyro x, y, z).
std::vector<std::vector<int16_t>> drain(SimIcm20649 &chip, size_t records)
{
	std::vector<uint8_t> tx(3 + 12 * records, 0);
	tx[0] = 0x70 | 0x80;   // FIFO_COUNTH, on into FIFO_R_W
	const std::vector<uint8_t> rx = exchange(chip, tx);
	std::vector<std::vector<int16_t>> out(records, std::vector<int16_t>(6));

	for (size_t r = 0; r < records; r++) {
		for (size_t v = 0; v < 6; v++) {
			out[r][v] = int16_t(rx[3 + 12 * r + 2 * v] << 8 | rx[3 + 12 * r + 2 * v + 1]);
		}
	}

	return out;
}

double deviation(const std::vector<std::vector<int16_t>> &records, size_t value)
{
	double sum = 0, sum2 = 0;

	for (const auto &r : records) {
		sum += r[value];
		sum2 += double(r[value]) * r[value];
	}

	const double n = double(records.size());
	return std::sqrt(sum2 / n - (sum / n) * (sum / n));
}

TEST(SimIcm20649Noise, DatasheetDensitiesAtTheChipsRate)
{
	World::instance().set_at_rest();
	SimIcm20649 chip;
	configure(chip);
	kav_usleep(5000);   // 45 records in the 512-byte FIFO
	auto records = drain(chip, 40);
	records.erase(records.begin(), records.begin() + 2);   // taken before the ranges were set
	// sigma = density x sqrt(rate) in counts of the full scale
	const double gyro = 0.0175 * std::sqrt(9000.0) / (4000.0 / 32768.0);
	const double accel = 285e-6 * std::sqrt(9000.0) * 1024.0;

	for (size_t axis = 0; axis < 3; axis++) {
		EXPECT_NEAR(deviation(records, 3 + axis), gyro, 0.35 * gyro) << "gyro axis " << axis;
		EXPECT_NEAR(deviation(records, axis), accel, 0.5 * accel) << "accel axis " << axis;
	}
}

TEST(SimIcm20649Noise, SameSeedSameNoiseOtherSeedOther)
{
	World::instance().set_at_rest();
	SimIcm20649 a(SimIcm20649::datasheet_errors(7));
	SimIcm20649 b(SimIcm20649::datasheet_errors(7));
	SimIcm20649 c(SimIcm20649::datasheet_errors(8));
	configure(a);
	configure(b);
	configure(c);
	kav_usleep(2000);
	const auto ra = drain(a, 16);
	EXPECT_EQ(ra, drain(b, 16));
	EXPECT_NE(ra, drain(c, 16));
}

// The count and the records read in one transfer give what the same bytes taken one transfer at a time give,
// and the chip stays on FIFO_R_W after either.
TEST(SimIcm20649Fifo, BurstFromTheCountAsByteByByte)
{
	World::instance().set_at_rest();
	SimIcm20649 whole(SimIcm20649::datasheet_errors(3));
	SimIcm20649 pieces(SimIcm20649::datasheet_errors(3));
	configure(whole);
	configure(pieces);
	kav_usleep(1500);

	for (size_t records : {0, 2, 5}) {
		std::vector<uint8_t> tx(3 + 12 * records, 0);
		tx[0] = 0x70 | 0x80;
		std::vector<uint8_t> rx_whole(tx.size() + 12), rx_pieces(tx.size() + 12);
		const uint8_t more[12] {};
		whole.select(true);
		whole.transfer({7000000, 3, 8}, tx.data(), rx_whole.data(), tx.size());
		whole.transfer({7000000, 3, 8}, more, rx_whole.data() + tx.size(), 12);
		whole.select(false);
		pieces.select(true);

		for (size_t i = 0; i < tx.size(); i++) {
			pieces.transfer({7000000, 3, 8}, &tx[i], &rx_pieces[i], 1);
		}

		pieces.transfer({7000000, 3, 8}, more, rx_pieces.data() + tx.size(), 12);
		pieces.select(false);
		EXPECT_EQ(rx_whole, rx_pieces) << records << " records";
		EXPECT_EQ(whole.fifo_bytes(), pieces.fifo_bytes());
		EXPECT_GT(rx_whole[2], 0) << "the FIFO held records";
	}
}

} // namespace
