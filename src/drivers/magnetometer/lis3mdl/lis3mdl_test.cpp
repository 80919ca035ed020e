// lis3mdl against the simulated unit: the other address by -a, the reset verb while running, the
// temperature, and the SPI bus object.

#include "LIS3MDL.hpp"

#include <gtest/gtest.h>

#include <kav_os/kav_os.h>
#include <mag_spi_slot.h>
#include <mag_test_helpers.h>

extern "C" int lis3mdl_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

constexpr double kCount = 1.0 / 6842;   // gauss, 4 Ga range

class Lis3mdlTest : public mag_test::MagDriverTest
{
protected:
	static void SetUpTestSuite()
	{
		MagDriverTest::SetUpTestSuite();
		mag_spi_test::initialize();
	}

	int run(const std::string &line, std::string *out = nullptr) { return command(lis3mdl_main, "lis3mdl", line, out); }

	static void expect_field(const std::vector<sensor_mag_s> &samples)
	{
		ASSERT_FALSE(samples.empty());
		const Eigen::Vector3d b = mag_test::body_field_now();
		EXPECT_NEAR(samples.back().x, b(0), kCount + 0.015);
		EXPECT_NEAR(samples.back().y, b(1), kCount + 0.015);
		EXPECT_NEAR(samples.back().z, b(2), kCount + 0.015);
	}
};

// A unit at 0x1C (SA1 low) is not found at the default address, silently with -q, and is with -a.
TEST_F(Lis3mdlTest, OtherAddressAnswersOnlyThere)
{
	attach(parts::lis3mdl, 1, 0x1C);
	std::string out;
	EXPECT_NE(run("-X -b 1 -q start", &out), 0);
	EXPECT_EQ(out, "");
	ASSERT_EQ(run("-X -b 1 -q -a 0x1c start", &out), 0);
	EXPECT_TRUE(contains(out, "lis3mdl #0 on I2C bus 1 (external) address 0x1C")) << out;
	expect_field(mag_test::collect_for(200000));
	ASSERT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "Running on I2C Bus 1, Address 0x1C")) << out;
	EXPECT_TRUE(contains(out, "poll interval:  12500")) << out;
}

// "reset" while running writes the configuration again and keeps the 4 Ga range.
TEST_F(Lis3mdlTest, ResetVerbKeepsTheRange)
{
	SimRegisterMag &chip = attach(parts::lis3mdl);
	ASSERT_EQ(run("-X start"), 0);
	kav_usleep(100000);
	with(chip, [](SimRegisterMag & c) {
		c.disturb(lis3mdl::ADDR_CTRL_REG2, 0x60);   // 16 Ga
		c.disturb(lis3mdl::ADDR_CTRL_REG1, 0x10);
	});
	ASSERT_EQ(run("reset"), 0);
	with(chip, [](SimRegisterMag & c) {
		EXPECT_EQ(c.peek(lis3mdl::ADDR_CTRL_REG2), 0x00);
		EXPECT_EQ(c.peek(lis3mdl::ADDR_CTRL_REG1), 0xFC);
		EXPECT_EQ(c.peek(lis3mdl::ADDR_CTRL_REG4), 0x0C);
	});
	expect_field(mag_test::collect_for(100000));
	std::string out;
	run("", &out);
	EXPECT_TRUE(contains(out, "reset")) << out;
}

struct TemperatureCase {
	int16_t raw;
	float celsius;
};

// 8 counts per degree about 25 degrees Celsius, signed.
TEST_F(Lis3mdlTest, Temperature)
{
	const TemperatureCase cases[] = {{40, 30.f}, {0, 25.f}, {-200, 0.f}, {-4, 24.5f}};
	SimRegisterMag &chip = attach(parts::lis3mdl);
	ASSERT_EQ(run("-X start"), 0);

	for (const TemperatureCase &c : cases) {
		with(chip, [&](SimRegisterMag & s) {
			s.disturb(lis3mdl::ADDR_OUT_TEMP_L, uint8_t(c.raw));
			s.disturb(lis3mdl::ADDR_OUT_TEMP_L + 1, uint8_t(uint16_t(c.raw) >> 8));
		});
		const std::vector<sensor_mag_s> samples = mag_test::collect_for(50000);
		ASSERT_FALSE(samples.empty());
		EXPECT_FLOAT_EQ(samples.back().temperature, c.celsius) << c.raw;
	}
}

// On SPI: reads with the read and increment bits, the identity, the same samples.
TEST_F(Lis3mdlTest, OnSpi)
{
	{
		mag_spi_test::Unit unit(parts::lis3mdl);
		with(unit.chip, [](SimRegisterMag & c) { c.set_power_on(0x0F, 0x33); });
		EXPECT_EQ(mag_spi_test::start(LIS3MDL::instantiate, "lis3mdl", lis3mdl::kDeviceType, 11000000), nullptr);
	}

	mag_spi_test::Unit unit(parts::lis3mdl);
	std::unique_ptr<I2CSPIDriverBase> driver = mag_spi_test::start(LIS3MDL::instantiate, "lis3mdl",
			lis3mdl::kDeviceType, 11000000);
	ASSERT_NE(driver, nullptr);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(200000);
	expect_field(samples);
	EXPECT_EQ(samples.back().device_id & 7u, 2u);
	EXPECT_EQ(samples.back().device_id >> 16, lis3mdl::kDeviceType);
	EXPECT_NEAR(double(samples.size()), 16.0, 2.0);   // 80 Hz
}

} // namespace
