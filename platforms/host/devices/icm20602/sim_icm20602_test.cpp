// The ICM-20602 model on its own: registers, the FIFO and its records, and the fault hooks.

#include <gtest/gtest.h>

#include <kav_devices/counts.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_host/lockstep.h>
#include <kav_os/time.h>

#include <cmath>
#include <vector>

using kav::devices::SimIcm20602;
using kav::world::World;

namespace
{

constexpr uint8_t kFifoCountH = 0x72;

class SimIcm20602Test : public testing::Test
{
protected:
	void SetUp() override { World::instance().set_at_rest(); }

	std::vector<uint8_t> exchange(std::vector<uint8_t> tx)
	{
		std::vector<uint8_t> rx(tx.size());
		chip.select(true);
		chip.transfer({8000000, 3, 8}, tx.data(), rx.data(), tx.size());
		chip.select(false);
		return rx;
	}

	uint8_t read(uint8_t reg) { return exchange({uint8_t(reg | 0x80), 0})[1]; }
	void write(uint8_t reg, uint8_t value) { exchange({reg, value}); }

	// The driver's configuration: 8 kHz gyro, 4 kHz accel, 2000 dps, 16 g, both into the FIFO.
	void configure(uint8_t config = 0x47)
	{
		write(0x6b, 0x01);
		write(0x1a, config);
		write(0x1b, 0x18);
		write(0x1c, 0x18);
		write(0x1d, 0x08);
		write(0x23, 0x18);
		write(0x6a, 0x40);
	}

	// Burst from FIFO_COUNTH: the count, then n records of 7 big-endian values.
	std::vector<std::vector<int16_t>> burst(size_t n, unsigned *count = nullptr)
	{
		std::vector<uint8_t> tx(3 + 14 * n, 0);
		tx[0] = kFifoCountH | 0x80;
		const std::vector<uint8_t> rx = exchange(tx);

		if (count) {
			*count = unsigned(rx[1]) << 8 | rx[2];
		}

		std::vector<std::vector<int16_t>> records(n, std::vector<int16_t>(7));

		for (size_t r = 0; r < n; r++) {
			for (size_t v = 0; v < 7; v++) {
				records[r][v] = int16_t(rx[3 + 14 * r + 2 * v] << 8 | rx[3 + 14 * r + 2 * v + 1]);
			}
		}

		return records;
	}

	SimIcm20602 chip{kav::world::ImuErrorModel{}};   // no noise, no bias, 25 degC
};

TEST_F(SimIcm20602Test, IdentityResetValuesAndDeviceReset)
{
	EXPECT_EQ(read(SimIcm20602::WHO_AM_I), 0x12);
	EXPECT_EQ(read(SimIcm20602::PWR_MGMT_1), 0x41);
	EXPECT_EQ(read(SimIcm20602::CONFIG), 0x80);
	const uint8_t trim = read(SimIcm20602::XG_OFFS_TC_H);
	EXPECT_NE(trim, 0);

	configure();
	write(SimIcm20602::XG_OFFS_TC_H, uint8_t(~trim));
	write(0x75, 0x00);   // read-only
	EXPECT_EQ(read(SimIcm20602::WHO_AM_I), 0x12);
	EXPECT_EQ(read(SimIcm20602::GYRO_CONFIG), 0x18);

	write(SimIcm20602::PWR_MGMT_1, 0x80);
	EXPECT_EQ(chip.device_resets(), 1u);
	EXPECT_EQ(read(SimIcm20602::PWR_MGMT_1), 0x41);
	EXPECT_EQ(read(SimIcm20602::CONFIG), 0x80);
	EXPECT_EQ(read(SimIcm20602::GYRO_CONFIG), 0x00);
	EXPECT_EQ(read(SimIcm20602::XG_OFFS_TC_H), trim);   // the factory value again
}

TEST_F(SimIcm20602Test, FifoRecordsAtTheSampleRateInTheChipAxes)
{
	// a yaw to the right in the body is a turn about the chip's -z
	World::instance().set_motion(Eigen::Quaterniond::Identity(), {{10000000, {0, 0, 1.0}}}, false, kav::host::now());
	configure();
	kav_usleep(1250);

	unsigned count = 0;
	auto records = burst(10, &count);
	EXPECT_EQ(count, 140u);   // 10 records of 14 bytes: the first one 67 us after the wake-up

	const int16_t yaw = int16_t(std::lround(-1.0 / (2000.0 / 32768 * M_PI / 180)));

	for (const auto &r : records) {
		EXPECT_NEAR(r[0], 0, 1);
		EXPECT_NEAR(r[1], 0, 1);
		EXPECT_EQ(r[2], 2048);   // 1 g up along the chip's z at 16 g full scale
		EXPECT_EQ(r[3], 0);      // 25 degC
		EXPECT_EQ(r[6], yaw);
	}

	EXPECT_EQ(burst(0, &count).size(), 0u);
	EXPECT_EQ(count, 0u);   // read out
}

TEST_F(SimIcm20602Test, AccelerometerValuesComeInPairs)
{
	// rolling: the accelerometer's y changes from sample to sample
	World::instance().set_motion(Eigen::Quaterniond::Identity(), {{10000000, {3.0, 0, 0}}}, false, kav::host::now());
	configure();
	kav_usleep(2500);
	auto records = burst(20);

	// the first record is sample 0 (accelerometer sample 0): pairs (0, 1), (2, 3), ...
	for (size_t i = 0; i + 1 < records.size(); i += 2) {
		EXPECT_EQ(records[i][1], records[i + 1][1]) << i;

		if (i + 2 < records.size()) {
			EXPECT_NE(records[i + 1][1], records[i + 2][1]) << i;
		}
	}

	// the gyroscope changes with every record only when the rate does: here it is constant
	EXPECT_EQ(records[0][4], records[19][4]);
}

// Each record's gyro has the noise of the gyro's rate and its accelerometer that of its own rate: on the same
// instant (4 kHz under 8 kHz), and apart once a new gyro rate moved the gyro's samples off the grid.
TEST(SimIcm20602Fifo, GyroAndAccelerometerCarryTheNoiseOfTheirOwnRates)
{
	World::instance().set_motion(Eigen::Quaterniond::Identity(), {{10000000, {0.5, -0.2, 1.0}}}, false, kav::host::now());
	kav::world::ImuErrorModel errors;
	errors.gyro_noise_density = 1e-3;
	errors.accel_noise_density = 1e-2;
	errors.seed = 11;
	SimIcm20602 chip{errors};
	const kav::world::ImuSensorModel model{errors, SimIcm20602::board_mounting()};
	const kav::chip::SpiSettings spi{8000000, 3, 8};
	auto exchange = [&](std::vector<uint8_t> tx) {
		std::vector<uint8_t> rx(tx.size());
		chip.select(true);
		chip.transfer(spi, tx.data(), rx.data(), tx.size());
		chip.select(false);
		return rx;
	};

	for (const auto &w : std::vector<std::vector<uint8_t>> {{0x6b, 0x01}, {0x1a, 0x47}, {0x1b, 0x18}, {0x1c, 0x18},
		{0x1d, 0x08}, {0x23, 0x18}, {0x6a, 0x40}}) {
		exchange(w);
	}

	const double accel_origin = chip.sample_time(0);
	// the records from the FIFO against the model at the records' instants
	// (every second record's accelerometer sample is the one of its gyro sample, or none is)
	auto check = [&](size_t n, double gyro_rate, bool shared) {
		std::vector<uint8_t> tx(3 + 14 * n, 0);
		tx[0] = kFifoCountH | 0x80;
		const std::vector<uint8_t> rx = exchange(tx);
		ASSERT_EQ(size_t(rx[1] << 8 | rx[2]), 14 * n);

		for (size_t k = 0; k < n; k++) {
			const double t = chip.sample_time(k);
			const double ta = accel_origin + std::floor((t - accel_origin) / 250.0 + 1e-9) * 250.0;
			const uint64_t gyro_time = uint64_t(std::llround(t));
			const uint64_t accel_time = uint64_t(std::llround(ta));
			EXPECT_EQ(gyro_time == accel_time, shared && k % 2 == 0) << k;
			const auto gyro = model.motion(gyro_time, gyro_rate).gyro;
			const auto accel = model.motion(accel_time, 4000.0).accel;
			const uint8_t *r = &rx[3 + 14 * k];

			for (int i = 0; i < 3; i++) {
				EXPECT_EQ(int16_t(r[2 * i] << 8 | r[2 * i + 1]),
					  kav::devices::saturated_counts(accel(i) / chip.accel_range() * 32768.0)) << k;
				EXPECT_EQ(int16_t(r[8 + 2 * i] << 8 | r[9 + 2 * i]),
					  kav::devices::saturated_counts(gyro(i) / chip.gyro_range() * 32768.0)) << k;
			}
		}
	};

	kav_usleep(1375);
	check(11, 8000.0, true);   // samples 0..10
	exchange({0x1a, 0x41});   // 1 kHz from sample 11 on, 125 us off the accelerometer's grid
	kav_usleep(5000);
	check(5, 1000.0, false);
}

TEST_F(SimIcm20602Test, FullFifoStopsOrOverwritesByFifoMode)
{
	// a slow roll for 5 ms, then a fast one: the oldest records show the slow rate
	World::instance().set_motion(Eigen::Quaterniond::Identity(), {{5000, {0.1, 0, 0}}, {10000000, {1.0, 0, 0}}}, false,
				     kav::host::now());
	const int16_t slow = int16_t(std::lround(0.1 / (2000.0 / 32768 * M_PI / 180)));
	const int16_t fast = int16_t(std::lround(1.0 / (2000.0 / 32768 * M_PI / 180)));

	for (uint8_t config : {uint8_t(0x47), uint8_t(0x07)}) {
		write(SimIcm20602::PWR_MGMT_1, 0x80);
		configure(config);
		kav_usleep(100000);
		unsigned count = 0;
		auto first = burst(1, &count);
		EXPECT_EQ(count, 1008u);
		EXPECT_EQ(read(0x3a) & 0x10, 0x10) << "overflow flag";
		EXPECT_EQ(first[0][4], (config & 0x40) ? slow : fast) << int(config);
	}
}

TEST_F(SimIcm20602Test, ABurstPastTheLastRecordReadsOnesAndTheNextGoesOn)
{
	configure();

	for (int round = 0; round < 80; round++) {   // the ring wraps several times
		kav_usleep(1000);   // 8 records
		unsigned count = 0;
		const auto records = burst(10, &count);
		ASSERT_EQ(count, 8u * 14u) << round;

		for (size_t r = 0; r < 10; r++) {
			for (size_t v = 0; v < 7; v++) {
				if (r < 8) {
					// at rest, level: gravity on the z axis only (2048 counts in the 16 g range), no rates
					const int16_t magnitude[7] = {0, 0, 2048, records[r][3], 0, 0, 0};
					ASSERT_EQ(std::abs(records[r][v]), std::abs(magnitude[v])) << round << " " << r << " " << v;

				} else {
					ASSERT_EQ(records[r][v], -1) << round << " " << r << " " << v;
				}
			}
		}
	}
}

// The count and the records read in one transfer give what the same bytes taken one transfer at a time give,
// and the chip stays on FIFO_R_W after either.
TEST(SimIcm20602Fifo, BurstFromTheCountAsByteByByte)
{
	World::instance().set_at_rest();
	SimIcm20602 whole;
	SimIcm20602 pieces;
	const kav::chip::SpiSettings spi{8000000, 3, 8};
	const uint8_t setup[][2] {{0x6b, 0x01}, {0x1a, 0x47}, {0x1b, 0x18}, {0x1c, 0x18}, {0x1d, 0x08}, {0x23, 0x18}, {0x6a, 0x40}};

	for (SimIcm20602 *chip : {&whole, &pieces}) {
		for (const auto &w : setup) {
			uint8_t rx[2];
			chip->select(true);
			chip->transfer(spi, w, rx, 2);
			chip->select(false);
		}
	}

	kav_usleep(2000);

	for (size_t records : {0, 3, 7}) {
		std::vector<uint8_t> tx(3 + 14 * records, 0);
		tx[0] = kFifoCountH | 0x80;
		std::vector<uint8_t> rx_whole(tx.size() + 14), rx_pieces(tx.size() + 14);
		const uint8_t more[14] {};
		whole.select(true);
		whole.transfer(spi, tx.data(), rx_whole.data(), tx.size());
		whole.transfer(spi, more, rx_whole.data() + tx.size(), 14);
		whole.select(false);
		pieces.select(true);

		for (size_t i = 0; i < tx.size(); i++) {
			pieces.transfer(spi, &tx[i], &rx_pieces[i], 1);
		}

		pieces.transfer(spi, more, rx_pieces.data() + tx.size(), 14);
		pieces.select(false);
		EXPECT_EQ(rx_whole, rx_pieces) << records << " records";
		EXPECT_EQ(whole.fifo_bytes(), pieces.fifo_bytes());
		EXPECT_GT(rx_whole[2], 0) << "the FIFO held records";
	}
}

// Records made many at a time (in batches, across their edges) are those made one sample at a time,
// with a temperature that stays on one count for a batch, changes within one, or changes every record.
TEST(SimIcm20602Fifo, RecordsOfALongGapAsOneByOne)
{
	World::instance().set_at_rest();
	const kav::chip::SpiSettings spi{8000000, 3, 8};
	const uint8_t setup[][2] {{0x6b, 0x01}, {0x1a, 0x47}, {0x1b, 0x18}, {0x1c, 0x18}, {0x1d, 0x08}, {0x23, 0x18}, {0x6a, 0x40}};

	auto transfer = [&spi](SimIcm20602 &chip, const uint8_t *tx, uint8_t *rx, size_t n) {
		chip.select(true);
		chip.transfer(spi, tx, rx, n);
		chip.select(false);
	};

	for (double heating : {0.0, 0.5, 50.0}) {
		kav::world::ImuErrorModel errors;
		errors.gyro_noise_density = 1e-3;
		errors.accel_noise_density = 1e-2;
		errors.self_heating = heating;
		errors.heating_time_constant_s = 1.0;
		errors.seed = 7;
		SimIcm20602 late{errors};
		SimIcm20602 often{errors};

		for (SimIcm20602 *chip : {&late, &often}) {
			for (const auto &w : setup) {
				uint8_t rx[2];
				transfer(*chip, w, rx, 2);
			}
		}

		const uint8_t count[3] {kFifoCountH | 0x80, 0, 0};
		uint8_t rx[3];

		for (int i = 0; i < 56; i++) {   // 7 ms: more than two batches of records, the FIFO not yet full
			kav_usleep(125);
			transfer(often, count, rx, 3);
		}

		std::vector<uint8_t> tx(3 + 14 * 56, 0);
		tx[0] = kFifoCountH | 0x80;
		std::vector<uint8_t> rx_late(tx.size()), rx_often(tx.size());
		transfer(late, tx.data(), rx_late.data(), tx.size());
		transfer(often, tx.data(), rx_often.data(), tx.size());
		EXPECT_EQ(rx_late, rx_often) << heating;
		EXPECT_GE(unsigned(rx_late[1]) << 8 | rx_late[2], 14u * 50) << "the FIFO held the records";
		EXPECT_NE(heating > 0, rx_late[3 + 6] == rx_late[3 + 14 * 55 + 6] && rx_late[3 + 7] == rx_late[3 + 14 * 55 + 7])
			<< "the temperature moved over the records";
	}
}

TEST_F(SimIcm20602Test, FifoResetEmptiesIt)
{
	configure();
	kav_usleep(1000);
	write(0x6a, 0x44);
	EXPECT_EQ(chip.fifo_resets(), 1u);
	EXPECT_EQ(read(0x6a), 0x40);   // the reset bit clears itself
	unsigned count = 1;
	burst(0, &count);
	EXPECT_EQ(count, 0u);
}

TEST_F(SimIcm20602Test, Faults)
{
	configure();
	kav_usleep(1250);

	chip.set_fault(SimIcm20602::Fault::WrongIdentity);
	EXPECT_EQ(read(SimIcm20602::WHO_AM_I), SimIcm20602::kWrongIdentity);

	chip.set_fault(SimIcm20602::Fault::NotResponding);
	EXPECT_EQ(read(SimIcm20602::WHO_AM_I), 0xff);
	write(SimIcm20602::GYRO_CONFIG, 0x00);   // lost

	chip.set_fault(SimIcm20602::Fault::FifoGarbage);
	EXPECT_EQ(read(SimIcm20602::GYRO_CONFIG), 0x18);
	unsigned count = 0;
	auto garbage = burst(10, &count);
	EXPECT_EQ(count, 140u);
	int matching = 0;

	for (const auto &r : garbage) {
		matching += r[2] == 2048;
	}

	EXPECT_LT(matching, 2);

	chip.set_fault(SimIcm20602::Fault::FifoOverflow);
	burst(0, &count);
	EXPECT_EQ(count, 1008u);

	chip.set_fault(SimIcm20602::Fault::None);
	write(0x6a, 0x44);
	kav_usleep(1250);
	burst(0, &count);
	EXPECT_EQ(count, 140u);
}

} // namespace
