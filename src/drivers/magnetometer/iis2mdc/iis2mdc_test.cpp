// iis2mdc against the simulated unit: the temperature, a chip without new data, and a failed read
// counted once.

#include "IIS2MDC.hpp"

#include <gtest/gtest.h>

#include <kav_chip/i2c_model.h>
#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

extern "C" int iis2mdc_main(int argc, char *argv[]);

using driver_test::contains;
using driver_test::counter;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

class Iis2mdcTest : public mag_test::MagDriverTest
{
protected:
	int run(const std::string &line, std::string *out = nullptr) { return command(iis2mdc_main, "iis2mdc", line, out); }
};

struct TemperatureCase {
	int16_t raw;
	float celsius;
};

// 8 counts per degree about 25 degrees Celsius: raw 80 is 35.
TEST_F(Iis2mdcTest, Temperature)
{
	const TemperatureCase cases[] = {{80, 35.f}, {-40, 20.f}, {0, 25.f}};
	SimRegisterMag &chip = attach(parts::iis2mdc);
	ASSERT_EQ(run("-X start"), 0);

	for (const TemperatureCase &c : cases) {
		with(chip, [&](SimRegisterMag & s) {
			s.disturb(0x6E, uint8_t(c.raw));
			s.disturb(0x6F, uint8_t(uint16_t(c.raw) >> 8));
		});
		const std::vector<sensor_mag_s> samples = mag_test::collect_for(50000);
		ASSERT_FALSE(samples.empty());
		EXPECT_FLOAT_EQ(samples.back().temperature, c.celsius) << c.raw;
	}
}

// Configured for 100 Hz continuous with temperature compensation; a chip that stops measuring
// publishes nothing and each cycle without new data counts once.
TEST_F(Iis2mdcTest, NoNewDataPublishesNothing)
{
	SimRegisterMag &chip = attach(parts::iis2mdc);
	ASSERT_EQ(run("-X start"), 0);
	with(chip, [](SimRegisterMag & c) {
		EXPECT_EQ(c.peek(iis2mdc::ADDR_CFG_REG_A), 0x8C);
		EXPECT_EQ(c.peek(iis2mdc::ADDR_CFG_REG_B), 0x02);
		EXPECT_EQ(c.peek(iis2mdc::ADDR_CFG_REG_C), 0x10);
	});
	const std::vector<sensor_mag_s> running = mag_test::collect_for(500000);
	EXPECT_NEAR(double(running.size()), 50.0, 2.0);
	EXPECT_EQ(counter("iis2mdc_comms_errors"), 0u);

	with(chip, [](SimRegisterMag & c) { c.set_fault(SimRegisterMag::Fault::Stale); });
	kav_usleep(20000);
	const uint64_t before = counter("iis2mdc_comms_errors");
	EXPECT_TRUE(mag_test::collect_for(500000).empty());
	EXPECT_NEAR(double(counter("iis2mdc_comms_errors") - before), 50.0, 2.0);
}

// A read that fails counts one error a cycle (not one per place it is seen).
TEST_F(Iis2mdcTest, FailedReadCountsOnce)
{
	attach(parts::iis2mdc);
	ASSERT_EQ(run("-X start"), 0);
	kav_usleep(100000);
	kav::chip::i2c_inject(1, iis2mdc::kI2cAddress, kav::chip::I2cFault::Nack);
	kav_usleep(5000);
	const uint64_t before = counter("iis2mdc_comms_errors");
	EXPECT_TRUE(mag_test::collect_for(500000).empty());
	kav::chip::i2c_inject(1, iis2mdc::kI2cAddress, kav::chip::I2cFault::None);
	const uint64_t errors = counter("iis2mdc_comms_errors");
	EXPECT_NEAR(double(errors - before), 50.0, 2.0);
	const std::vector<sensor_mag_s> after = mag_test::collect_for(100000);
	ASSERT_FALSE(after.empty());
	EXPECT_EQ(after.back().error_count, errors);
	std::string out;
	ASSERT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "iis2mdc_read:")) << out;
}

} // namespace
