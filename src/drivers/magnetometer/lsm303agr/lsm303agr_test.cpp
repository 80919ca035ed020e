// lsm303agr against the simulated unit on an SPI slot: single measurements at 100 Hz in the world's
// field, the register transfers, the self test (only reported when it fails), a unit that does not
// answer and another identity.

#include "LSM303AGR.hpp"

#include <gtest/gtest.h>

#include <kav_chip/spi_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <mag_spi_slot.h>
#include <mag_test_helpers.h>

#include <algorithm>

using driver_test::contains;
using driver_test::counter;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

constexpr int kFrequency = 8000000;
constexpr double kTolerance = 0.0015 + 5 * 0.003;   // a count and the part's noise, gauss

class Lsm303agrTest : public mag_test::MagDriverTest
{
protected:
	static void SetUpTestSuite()
	{
		MagDriverTest::SetUpTestSuite();
		mag_spi_test::initialize();
	}

	void SetUp() override
	{
		kav::chip::spi_log_clear();   // takes the big lock itself
	}

	static std::unique_ptr<I2CSPIDriverBase> start()
	{
		return mag_spi_test::start(LSM303AGR::instantiate, "lsm303agr", lsm303agr::kDeviceType, kFrequency);
	}

	static void expect_field_now(const std::vector<sensor_mag_s> &samples)
	{
		ASSERT_FALSE(samples.empty());
		const Eigen::Vector3d b = mag_test::body_field_now();
		EXPECT_NEAR(samples.back().x, b(0), kTolerance);
		EXPECT_NEAR(samples.back().y, b(1), kTolerance);
		EXPECT_NEAR(samples.back().z, b(2), kTolerance);
	}
};

// Configured, then a single measurement every 10 ms: (X, Y, -Z) at 1.5 mgauss per count; each
// register read is the register with the read bit and one dummy byte.
TEST_F(Lsm303agrTest, SingleMeasurementsAt100Hz)
{
	mag_spi_test::Unit unit(parts::lsm303agr);
	driver_test::LogLines log;
	std::unique_ptr<I2CSPIDriverBase> driver = start();
	ASSERT_NE(driver, nullptr);
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		EXPECT_EQ(unit.chip.peek(lsm303agr::ADDR_CFG_REG_B_M), 0x03);
		EXPECT_EQ(unit.chip.peek(lsm303agr::ADDR_CFG_REG_C_M), 0x20);
	}
	const unsigned before = [&]() {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return unit.chip.measurements();
	}();
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(500000);
	EXPECT_NEAR(double(samples.size()), 50.0, 2.0);
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		EXPECT_NEAR(double(unit.chip.measurements() - before), 50.0, 2.0);
	}
	expect_field_now(samples);
	EXPECT_EQ(samples.back().device_id & 7u, 2u);
	EXPECT_EQ(samples.back().device_id >> 16 & 0xFFu, lsm303agr::kDeviceType);
	EXPECT_EQ(samples.back().error_count, 0u);
	EXPECT_FALSE(contains(log.text(), "self-test failed")) << log.text();

	const std::vector<kav::chip::SpiLogEntry> entries = kav::chip::spi_log();
	const bool who_am_i = std::any_of(entries.begin(), entries.end(), [](const kav::chip::SpiLogEntry & e) {
		return e.kind == kav::chip::SpiLogEntry::Exchange && e.tx == std::vector<uint8_t> {0xCF, 0x00} &&
		       e.settings.frequency == kFrequency;
	});
	EXPECT_TRUE(who_am_i);
}

// A failing self test is reported with the differences and the driver runs on.
TEST_F(Lsm303agrTest, FailingSelfTestIsOnlyReported)
{
	mag_spi_test::Unit unit(parts::lsm303agr);
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		unit.chip.set_fault(SimRegisterMag::Fault::SelfTestFail);
		unit.chip.set_noise(0.0);
	}
	driver_test::LogLines log;
	std::unique_ptr<I2CSPIDriverBase> driver = start();
	ASSERT_NE(driver, nullptr);
	EXPECT_TRUE(contains(log.text(), "self-test failed")) << log.text();
	EXPECT_TRUE(contains(log.text(), "ABS(OUTX_ST - OUTX_NOST) = 0")) << log.text();
	EXPECT_TRUE(contains(log.text(), "ABS(OUTZ_ST - OUTZ_NOST) = 0")) << log.text();
	expect_field_now(mag_test::collect_for(200000));
}

// A unit that stops driving its data line reads 0xFF: nothing published, each cycle counted as a
// bad value; the field comes back with it.
TEST_F(Lsm303agrTest, SilentUnitPublishesNothing)
{
	mag_spi_test::Unit unit(parts::lsm303agr);
	std::unique_ptr<I2CSPIDriverBase> driver = start();
	ASSERT_NE(driver, nullptr);
	ASSERT_FALSE(mag_test::collect_for(100000).empty());
	kav::chip::spi_inject(&unit.chip, kav::chip::SpiFault::Silent);
	kav_usleep(5000);
	const uint64_t before = counter("lsm303agr: bad_val");
	EXPECT_TRUE(mag_test::collect_for(500000).empty());
	EXPECT_NEAR(double(counter("lsm303agr: bad_val") - before), 50.0, 2.0);
	kav::chip::spi_inject(&unit.chip, kav::chip::SpiFault::None);
	const std::vector<sensor_mag_s> after = mag_test::collect_for(100000);
	expect_field_now(after);
	EXPECT_EQ(after.back().error_count, counter("lsm303agr: bad_val"));
}

// No unit, or one with another identity: no instance.
TEST_F(Lsm303agrTest, NoInstanceWithoutTheChipOrWithAnotherIdentity)
{
	EXPECT_EQ(start(), nullptr);
	mag_spi_test::Unit unit(parts::lsm303agr);
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		unit.chip.set_power_on(lsm303agr::ADDR_WHO_AM_I_M, 0x41);
	}
	EXPECT_EQ(start(), nullptr);
}

} // namespace
