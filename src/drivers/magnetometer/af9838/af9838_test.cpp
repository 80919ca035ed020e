// af9838 against the simulated unit: what the start logs, a sample every second cycle in gauss, the
// probe's tries, a failed soft reset or configuration, and two units at once.

#include "AF9838.hpp"

#include <gtest/gtest.h>

#include <kav_chip/i2c_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

#include <algorithm>

extern "C" int af9838_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

// A unit that does not acknowledge writes to one register.
class RefusesWrites : public kav::chip::I2cDevice
{
public:
	RefusesWrites(SimRegisterMag &chip, uint8_t reg) : _chip(chip), _reg(reg) {}

	bool write(const uint8_t *data, size_t len) override
	{
		return len >= 2 && data[0] == _reg ? false : _chip.write(data, len);
	}

	bool read(uint8_t *data, size_t len) override { return _chip.read(data, len); }
	void stop() override { _chip.stop(); }

private:
	SimRegisterMag &_chip;
	const uint8_t _reg;
};

class Af9838Test : public mag_test::MagDriverTest
{
protected:
	int run(const std::string &line, std::string *out = nullptr) { return command(af9838_main, "af9838", line, out); }
};

// The start's steps in order; then a measurement on one cycle and its read on the next: 50 samples a
// second, raw X = 500 is 0.5 gauss.
TEST_F(Af9838Test, StartLogsItsStepsAndSamplesEvery20ms)
{
	SimRegisterMag &chip = attach(parts::af9838);
	driver_test::LogLines log;
	ASSERT_EQ(run("-X start"), 0);
	const char *steps[] = {"AF9838: instantiate bus=1 addr=0x0C freq=100000", "AF9838: init() enter",
			       "AF9838: probe() on bus=1 addr=0x0C", "AF9838: REG_PCODE=0x38 (try 1)", "AF9838: device::I2C::init ret=0",
			       "AF9838: soft_reset...", "AF9838: configure BISC...", "AF9838: Triggering BISC in configure...",
			       "AF9838: scheduled every 10000 us (100.0 Hz)", "AF9838: init() done", "AF9838: I2C::init ret=0"
			      };
	const std::string text = log.text();
	size_t at = 0;

	for (const char *step : steps) {
		const size_t found = text.find(step, at);
		ASSERT_NE(found, std::string::npos) << step << "\n" << text;
		at = found;
	}

	with(chip, [](SimRegisterMag & c) {
		c.set_noise(0.0);
		c.set_offset(Eigen::Vector3d(0.5, -0.25, 0.125) - c.true_field(kav::host::now()));
	});
	kav_usleep(40000);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(500000);
	EXPECT_NEAR(double(samples.size()), 25.0, 1.0);
	ASSERT_FALSE(samples.empty());
	EXPECT_FLOAT_EQ(samples.back().x, 0.5f);
	EXPECT_FLOAT_EQ(samples.back().y, -0.25f);
	EXPECT_FLOAT_EQ(samples.back().z, 0.125f);
	EXPECT_EQ(samples.back().device_id, 1u | 1u << 3 | 0x0Cu << 8 | uint32_t(af9838::kDeviceType) << 16);
	// no made-up sample before the first measurement
	EXPECT_TRUE(std::none_of(samples.begin(), samples.end(), [](const sensor_mag_s & s) { return s.x == 0.f && s.y == 0.f && s.z == 0.f; }));

	std::string out;
	ASSERT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "AF9838 @ I2C addr 0x0c, running=1")) << out;
}

// Up to three reads of the product code, 1 ms apart.
TEST_F(Af9838Test, ProbeTriesThreeTimes)
{
	attach(parts::af9838);
	driver_test::LogLines log;
	kav::chip::i2c_inject(1, af9838::kI2cAddress, kav::chip::I2cFault::Nack, 2);
	ASSERT_EQ(run("-X start"), 0);
	EXPECT_TRUE(contains(log.text(), "AF9838: REG_PCODE=0x38 (try 3)")) << log.text();
	ASSERT_EQ(run("stop"), 0);

	kav::chip::i2c_inject(1, af9838::kI2cAddress, kav::chip::I2cFault::Nack, 3);
	EXPECT_NE(run("-X start"), 0);
	EXPECT_TRUE(contains(log.text(), "AF9838: probe() failed (no response) bus=1 addr=0x0C")) << log.text();
	EXPECT_TRUE(contains(log.text(), "AF9838: I2C::init ret=-5")) << log.text();
}

struct RefusedWriteCase {
	uint8_t reg;
	bool starts;
	const char *text;
};

// A refused soft reset is only logged; a refused configuration fails the start.
TEST_F(Af9838Test, RefusedSoftResetOrConfiguration)
{
	const RefusedWriteCase cases[] = {
		{af9838::ADDR_RESET, true, "soft reset write failed"},
		{af9838::ADDR_CONTROL, false, "AF9838: configure failed"},
	};

	for (const RefusedWriteCase &c : cases) {
		SCOPED_TRACE(int(c.reg));
		SimRegisterMag chip(parts::af9838);
		RefusesWrites unit(chip, c.reg);
		ASSERT_EQ(kav::chip::i2c_attach(1, af9838::kI2cAddress, &unit), 0);
		driver_test::LogLines log;
		EXPECT_EQ(run("-X start") == 0, c.starts);
		EXPECT_TRUE(contains(log.text(), c.text)) << log.text();

		if (c.starts) {
			EXPECT_FALSE(mag_test::collect_for(100000).empty());
		}

		run("stop");
		kav::chip::i2c_detach(&unit);
	}
}

// Two units, one on each external bus, each sampling every 20 ms.
TEST_F(Af9838Test, TwoUnitsBothSample)
{
	attach(parts::af9838, 1);
	attach(parts::af9838, 2);
	ASSERT_EQ(run("-X -b 1 start"), 0);
	ASSERT_EQ(run("-X -b 2 start"), 0);
	kav_usleep(40000);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(500000);
	const auto on_bus = [&](int bus) {
		return std::count_if(samples.begin(), samples.end(), [bus](const sensor_mag_s & s) { return int(s.device_id >> 3 & 0x1F) == bus; });
	};
	EXPECT_NEAR(double(on_bus(1)), 25.0, 1.0);
	EXPECT_NEAR(double(on_bus(2)), 25.0, 1.0);
}

} // namespace
