// mmc5983ma against the simulated unit: the SET/RESET records and their conversion, the measurement
// pairs, a chip that does not finish, a failed transfer counted once, and the SPI bus object.

#include "MMC5983MA.hpp"

#include <gtest/gtest.h>

#include <kav_chip/i2c_model.h>
#include <kav_os/kav_os.h>
#include <mag_spi_slot.h>
#include <mag_test_helpers.h>
#include <world/world.h>

extern "C" int mmc5983ma_main(int argc, char *argv[]);

using driver_test::counter;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

constexpr double kCount = 0.0625e-3;   // gauss

// A record whose axes read these 18-bit values.
mmc5983ma::Record record(uint32_t x, uint32_t y, uint32_t z)
{
	mmc5983ma::Record r{};
	const uint32_t v[3] = {x, y, z};

	for (int i = 0; i < 3; i++) {
		r.bytes[2 * i] = uint8_t(v[i] >> 10);
		r.bytes[2 * i + 1] = uint8_t(v[i] >> 2);
		r.bytes[6] = uint8_t(r.bytes[6] | ((v[i] & 3) << (6 - 2 * i)));
	}

	return r;
}

struct RecordCase {
	uint32_t set[3];
	uint32_t reset[3];
	float expected[3];   // gauss
};

// Half the difference: x and z SET minus RESET, y the other way; the null of the conversion cancels,
// and each of the 18 bits counts.
TEST(Mmc5983maRecords, HalfTheDifferenceOfSetAndReset)
{
	const RecordCase cases[] = {
		// SET's X 1.0 gauss (16000 counts) above RESET's
		{{144000, 128000, 128000}, {128000, 128000, 128000}, {0.5f, 0.f, 0.f}},
		{{128000, 120000, 128001}, {128000, 136000, 128000}, {0.f, 0.5f, float(kCount / 2)}},
		{{262143, 0, 3}, {0, 262143, 0}, {float(262143 * kCount / 2), float(262143 * kCount / 2), float(3 * kCount / 2)}},
	};

	for (const RecordCase &c : cases) {
		float x, y, z;
		mmc5983ma::field_from_records(record(c.set[0], c.set[1], c.set[2]), record(c.reset[0], c.reset[1], c.reset[2]), x, y, z);
		EXPECT_NEAR(x, c.expected[0], 1e-6);
		EXPECT_NEAR(y, c.expected[1], 1e-6);
		EXPECT_NEAR(z, c.expected[2], 1e-6);
	}
}

class Mmc5983maTest : public mag_test::MagDriverTest
{
protected:
	static void SetUpTestSuite()
	{
		MagDriverTest::SetUpTestSuite();
		mag_spi_test::initialize();
	}

	int run(const std::string &line, std::string *out = nullptr) { return command(mmc5983ma_main, "mmc5983ma", line, out); }

	static unsigned measurements(SimRegisterMag &chip)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return chip.measurements();
	}
};

// A SET and a RESET measurement for each sample, about 100 a second; the field of 0.5 gauss on X
// comes out without the bridge offset.
TEST_F(Mmc5983maTest, PairsOfMeasurements)
{
	SimRegisterMag &chip = attach(parts::mmc5983ma);
	ASSERT_EQ(run("-X start"), 0);
	with(chip, [](SimRegisterMag & c) {
		EXPECT_EQ(c.peek(mmc5983ma::ADDR_CONTROL1), 0x01);
		c.set_noise(0.0);
		const Eigen::Vector3d field = c.true_field(kav::host::now());
		c.set_offset(Eigen::Vector3d(0.5, 0.0, 0.0) - field);
	});
	kav_usleep(50000);
	const unsigned before = measurements(chip);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(500000);
	EXPECT_NEAR(double(samples.size()), 50.0, 2.0);
	EXPECT_NEAR(double(measurements(chip) - before), 100.0, 3.0);
	ASSERT_FALSE(samples.empty());
	EXPECT_NEAR(samples.back().x, 0.5, kCount);
	EXPECT_NEAR(samples.back().y, 0.0, kCount);
	EXPECT_NEAR(samples.back().z, 0.0, kCount);
	EXPECT_EQ(counter("mmc5983ma_comms_errors"), 0u);
}

// A chip that never finishes: nothing published, each look at the status counted; the pair starts
// again after the retries.
TEST_F(Mmc5983maTest, UnfinishedMeasurementPublishesNothing)
{
	SimRegisterMag &chip = attach(parts::mmc5983ma);
	ASSERT_EQ(run("-X start"), 0);
	kav_usleep(50000);
	with(chip, [](SimRegisterMag & c) { c.set_fault(SimRegisterMag::Fault::Stale); });
	kav_usleep(20000);
	const uint64_t before = counter("mmc5983ma_comms_errors");
	EXPECT_TRUE(mag_test::collect_for(250000).empty());
	// four looks each 5 ms, then a new start: 4 in 25 ms
	EXPECT_NEAR(double(counter("mmc5983ma_comms_errors") - before), 40.0, 4.0);
	with(chip, [](SimRegisterMag & c) { c.set_fault(SimRegisterMag::Fault::None); });
	EXPECT_FALSE(mag_test::collect_for(100000).empty());
}

// A unit that does not answer: one error for each failed transfer, a try every 100 ms.
TEST_F(Mmc5983maTest, FailedTransferCountsOnce)
{
	attach(parts::mmc5983ma);
	ASSERT_EQ(run("-X start"), 0);
	kav_usleep(50000);
	kav::chip::i2c_inject(1, mmc5983ma::kI2cAddress, kav::chip::I2cFault::Nack);
	kav_usleep(5000);
	const uint64_t before = counter("mmc5983ma_comms_errors");
	EXPECT_TRUE(mag_test::collect_for(1000000).empty());
	EXPECT_NEAR(double(counter("mmc5983ma_comms_errors") - before), 10.0, 1.0);
	kav::chip::i2c_inject(1, mmc5983ma::kI2cAddress, kav::chip::I2cFault::None);
	EXPECT_FALSE(mag_test::collect_for(200000).empty());
}

// On SPI: the identity, then the same pairs.
TEST_F(Mmc5983maTest, OnSpi)
{
	mag_spi_test::Unit unit(parts::mmc5983ma);
	std::unique_ptr<I2CSPIDriverBase> driver = mag_spi_test::start(MMC5983MA::instantiate, "mmc5983ma",
			mmc5983ma::kDeviceType, 10000000);
	ASSERT_NE(driver, nullptr);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(300000);
	ASSERT_GT(samples.size(), 20u);
	const Eigen::Vector3d b = mag_test::body_field_now();
	EXPECT_NEAR(samples.back().x, b(0), 0.003);
	EXPECT_NEAR(samples.back().y, b(1), 0.003);
	EXPECT_NEAR(samples.back().z, b(2), 0.003);
	EXPECT_EQ(samples.back().device_id & 7u, 2u);
}

} // namespace
