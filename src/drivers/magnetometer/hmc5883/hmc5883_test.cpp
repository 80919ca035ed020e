// hmc5883 against the simulated unit: the axis mapping on an external and an internal bus, an
// overflowing axis, the temperature with -T, the range and configuration registers repaired, and the
// command's options.

#include "HMC5883.hpp"

#include <gtest/gtest.h>

#include <kav_os/kav_os.h>
#include <mag_spi_slot.h>
#include <mag_test_helpers.h>
#include <world/world.h>

#include <cmath>

extern "C" int hmc5883_main(int argc, char *argv[]);

using driver_test::contains;
using driver_test::counter;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

constexpr double kCountsPerGauss = 820.0;   // the 1.9 Ga range it starts in

class Hmc5883Test : public mag_test::MagDriverTest
{
protected:
	static void SetUpTestSuite()
	{
		MagDriverTest::SetUpTestSuite();
		mag_spi_test::initialize();
	}

	void SetUp() override { kav::world::World::instance().set_at_rest(); }

	int run(const std::string &line, std::string *out = nullptr) { return command(hmc5883_main, "hmc5883", line, out); }

	// The chip reads these counts (X, Y, Z) from now on: the world's field cancelled by the offset.
	void set_raw(SimRegisterMag &chip, double x, double y, double z)
	{
		with(chip, [&](SimRegisterMag & c) {
			c.set_noise(0.0);
			const uint64_t now = kav::host::now();
			// data slots X, Z, Y
			c.set_offset(Eigen::Vector3d(x, z, y) / kCountsPerGauss - c.true_field(now));
		});
	}
};

struct MappingCase {
	bool internal;
	double expected[3];   // counts published from X = 100, Y = 200, Z = 300
};

// Published (-Y, X, Z); on an internal bus X and Y are negated first.
TEST_F(Hmc5883Test, AxisMappingOnAnExternalAndAnInternalBus)
{
	const MappingCase cases[] = {{false, {-200, 100, 300}}, {true, {200, -100, 300}}};

	for (const MappingCase &c : cases) {
		SCOPED_TRACE(c.internal);
		std::unique_ptr<mag_spi_test::Unit> spi;
		std::unique_ptr<I2CSPIDriverBase> driver;
		SimRegisterMag *chip = nullptr;

		if (c.internal) {
			spi = std::make_unique<mag_spi_test::Unit>(parts::hmc5883);
			chip = &spi->chip;
			set_raw(*chip, 100, 200, 300);
			driver = mag_spi_test::start(HMC5883::instantiate, "hmc5883", hmc5883::kDeviceType, 11000000);
			ASSERT_NE(driver, nullptr);

		} else {
			chip = &attach(parts::hmc5883);
			set_raw(*chip, 100, 200, 300);
			ASSERT_EQ(run("-X -b 1 start"), 0);
		}

		const std::vector<sensor_mag_s> samples = mag_test::collect_for(200000);
		ASSERT_GT(samples.size(), 20u);
		const sensor_mag_s &s = samples.back();
		EXPECT_NEAR(s.x * kCountsPerGauss, c.expected[0], 1e-3);
		EXPECT_NEAR(s.y * kCountsPerGauss, c.expected[1], 1e-3);
		EXPECT_NEAR(s.z * kCountsPerGauss, c.expected[2], 1e-3);
		EXPECT_EQ(s.device_id >> 16, hmc5883::kDeviceType);
		EXPECT_EQ(s.device_id & 7u, c.internal ? 2u : 1u);   // SPI, I2C
		driver.reset();
		run("stop");
		driver_test::release_topics({ORB_ID(sensor_mag)});
	}
}

// An axis beyond the range reads -4096: that sample is dropped and counted; the next in range goes out.
TEST_F(Hmc5883Test, OverflowingAxisDropsTheSample)
{
	SimRegisterMag &chip = attach(parts::hmc5883);
	set_raw(chip, 100, 200, 5000);
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(10000);
	EXPECT_TRUE(mag_test::collect_for(300000).empty());
	EXPECT_GE(counter("hmc5883: com_err"), 40u);

	set_raw(chip, 100, 200, 300);
	const std::vector<sensor_mag_s> after = mag_test::collect_for(100000);
	ASSERT_FALSE(after.empty());
	EXPECT_NEAR(after.back().z * kCountsPerGauss, 300, 1e-3);
	// the count of the dropped samples rides along
	EXPECT_GE(after.back().error_count, 40u);
}

// With -T the chip compensates (configuration A bit 7) and every eleventh sample reads the
// temperature: raw 640 is 30 degrees Celsius. Without -T there is none.
TEST_F(Hmc5883Test, TemperatureCompensationReadsTheTemperatureEveryEleventhSample)
{
	SimRegisterMag &chip = attach(parts::hmc5883);
	ASSERT_EQ(run("-T -X -b 1 start"), 0);
	with(chip, [](SimRegisterMag & c) { EXPECT_EQ(c.peek(hmc5883::ADDR_CONF_A) & 0x80, 0x80); });
	std::vector<sensor_mag_s> samples = mag_test::collect_for(200000);
	ASSERT_FALSE(samples.empty());
	EXPECT_FLOAT_EQ(samples.back().temperature, 30.f);

	// 35 degrees: seen within eleven samples
	with(chip, [](SimRegisterMag & c) { c.disturb(0x31, 0x05); c.disturb(0x32, 0x00); });
	samples = mag_test::collect_for(200000);
	size_t first = samples.size();

	for (size_t i = 0; i < samples.size(); i++) {
		if (samples[i].temperature == 35.f) {
			first = std::min(first, i);
		}
	}

	EXPECT_LE(first, 11u);
	EXPECT_FLOAT_EQ(samples.back().temperature, 35.f);
	run("stop");
	driver_test::release_topics({ORB_ID(sensor_mag)});

	// a chip at its power-on configuration
	with(chip, [](SimRegisterMag & c) { c.reset(); });
	ASSERT_EQ(run("-X -b 1 start"), 0);
	samples = mag_test::collect_for(200000);
	ASSERT_FALSE(samples.empty());
	EXPECT_TRUE(std::isnan(samples.back().temperature));
}

struct RepairCase {
	uint8_t reg;
	uint8_t wrong;
	const char *counter;
};

// A range or configuration register changed behind the driver's back is found within 256 reads,
// counted and written back; the published field keeps its scale.
TEST_F(Hmc5883Test, ChangedRangeOrConfigurationIsRepaired)
{
	const RepairCase cases[] = {{hmc5883::ADDR_CONF_B, 0xE0, "hmc5883: rng_err"}, {hmc5883::ADDR_CONF_A, 0x70, "hmc5883: conf_err"}};
	SimRegisterMag &chip = attach(parts::hmc5883);
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(100000);

	for (const RepairCase &c : cases) {
		SCOPED_TRACE(c.counter);
		uint8_t good = 0;
		with(chip, [&](SimRegisterMag & s) { good = s.peek(c.reg); s.disturb(c.reg, c.wrong); });
		kav_usleep(1800000);
		EXPECT_EQ(counter(c.counter), 1u);
		with(chip, [&](SimRegisterMag & s) { EXPECT_EQ(s.peek(c.reg), good); });
	}

	const std::vector<sensor_mag_s> after = mag_test::collect_for(100000);
	ASSERT_FALSE(after.empty());
	EXPECT_NEAR(after.back().x, mag_test::body_field_now()(0), 1.0 / kCountsPerGauss + 0.01);
	std::string out;
	ASSERT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "interval:  6666 us")) << out;
	EXPECT_TRUE(contains(out, "hmc5883: com_err: 0 events")) << out;
}

// The address is fixed (no -a); -T is a flag; the usage says so.
TEST_F(Hmc5883Test, CommandOptions)
{
	attach(parts::hmc5883);
	std::string out;
	EXPECT_NE(run("-X -a 0x1e start", &out), 0);
	EXPECT_TRUE(contains(out, "Usage")) << out;
	EXPECT_TRUE(contains(out, "Enable temperature compensation")) << out;
	EXPECT_TRUE(contains(out, "print status info")) << out;
	ASSERT_EQ(run("-T -X start", &out), 0) << out;
	EXPECT_TRUE(contains(out, "hmc5883 #0 on I2C bus 1 (external) address 0x1E")) << out;
}

} // namespace
