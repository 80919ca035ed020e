// ina226 against the simulated INA226 on the external bus measuring the world's battery: the
// readings, the register checks, the reset after 20 failed readings, -k and the bad options.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_ina226.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_status.h>
#include <world/world.h>

#include <cmath>
#include <string>

extern "C" int ina226_main(int argc, char *argv[]);

using driver_test::contains;
using kav::chip::I2cFault;

namespace
{

constexpr int kBus = 1;
constexpr uint8_t kAddr = kav::devices::SimIna226::kAddress;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(ina226_main, "ina226", line, out);
}

class Ina226Test : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		kav::world::World::instance().set_at_rest();
		ASSERT_EQ(kav::chip::i2c_attach(kBus, kAddr, &_chip), 0);
	}

	// The driver is stopped first, so that it no longer uses _chip when the model is detached. The
	// fault, the topic and the parameters are then put back for the next test.
	void TearDown() override
	{
		command("stop");
		kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);
		kav::chip::i2c_detach(&_chip);
		driver_test::release_topics({ORB_ID(battery_status)});
		param_test::reset_store();
	}

	// Subscribes anew on each call and takes the last status, whether or not it was seen before;
	// tests that need a fresh one compare its timestamp.
	battery_status_s latest()
	{
		battery_status_s s{};
		vIDI::Subscription sub{ORB_ID(battery_status)};
		sub.copy(&s);
		return s;
	}

	// XORs flip into what the register reads back, as the cases below rely on; 0 ends the
	// disturbance.
	void disturb(uint8_t reg, uint16_t flip)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		_chip.set_disturbance(reg, flip);
	}

	unsigned chip_resets()
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.resets();
	}

	std::string status()
	{
		std::string out;
		// Has to exist before the command runs, since print_status() writes its state line to the
		// log.
		driver_test::LogLines lines;
		command("status", &out);
		return out + lines.text();
	}

	kav::devices::SimIna226 _chip;
};

TEST_F(Ina226Test, VoltageAndCurrentEqualTheWorldsToAnLsb)
{
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;
	// Reset and configuration take about 106 ms, which leaves time for several readings.
	kav_usleep(500000);
	const battery_status_s s = latest();
	const kav::world::Truth t = kav::world::World::instance().truth(hrt_absolute_time());
	EXPECT_TRUE(s.connected);
	EXPECT_EQ(s.id, 1);
	EXPECT_NEAR(s.voltage_v, t.battery_voltage_v, 0.00125);
	// One current LSB at a full scale of 164 A, about 0.005 A.
	EXPECT_NEAR(s.current_a, t.battery_current_a, 164.0 / 32768.0);

	const std::string text = status();
	EXPECT_TRUE(contains(text, "state: MEASURE")) << text;
	EXPECT_TRUE(contains(text, "sample interval: 100000 us")) << text;
	EXPECT_EQ(driver_test::counter("ina226_collection_err"), 0u);
	// the chip was programmed with the calibration of the default current and shunt
	kav::host::BigLockGuard lk(kav::host::big_lock());
	EXPECT_EQ(_chip.reg(0x05), 2046);
	// The driver writes 0x06DF; bit 14 is set by the chip itself, which is why the driver's mask
	// leaves it out.
	EXPECT_EQ(_chip.reg(0x00), 0x46DF);
}

TEST_F(Ina226Test, BatteryIndexFromTheOption)
{
	ASSERT_EQ(command("-X -b 1 -t 3 start"), 0);
	kav_usleep(500000);
	EXPECT_EQ(latest().id, 3);
}

TEST_F(Ina226Test, RegisterChecksCompareTheirBits)
{
	struct Case {
		uint8_t reg;
		uint16_t flip;
		bool fails;
	};

	// CONFIGURATION is compared in bits 0..11 (reads 0x46DF), CALIBRATION in all 16
	const Case cases[] = {
		{0x00, 0x0000, false}, {0x00, 0x4000, false}, {0x00, 0x0001, true}, {0x00, 0x0800, true},
		{0x05, 0x8000, true}, {0x05, 0x0001, true},
	};

	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(500000);

	for (const Case &c : cases) {
		const uint64_t bad_before = driver_test::counter("ina226_bad_register");
		// Ten failures in a row stay below the 20 that would reset the chip in the middle of a
		// case.
		disturb(c.reg, c.flip);
		kav_usleep(1000000);   // ten readings: five of each register
		disturb(c.reg, 0);
		const uint64_t bad = driver_test::counter("ina226_bad_register") - bad_before;

		if (c.fails) {
			// Nine and not ten, because the first reading may still be the turn of the other,
			// undisturbed register.
			EXPECT_GE(bad, 9u) << int(c.reg) << " " << c.flip;   // the failing entry is checked again

		} else {
			EXPECT_EQ(bad, 0u) << int(c.reg) << " " << c.flip;
		}

		// A few good readings set the count of consecutive failures back to 0 before the next
		// case.
		kav_usleep(300000);
	}
}

TEST_F(Ina226Test, TwentiethFailedReadingResetsTheChip)
{
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(500000);
	const unsigned resets = chip_resets();
	const uint64_t failures = driver_test::counter("ina226_collection_err");
	// Both registers are disturbed so that the very first reading fails, whichever one is due.
	disturb(0x00, 0x0001);
	disturb(0x05, 0x0001);
	// 19 failed readings: still measuring, nothing reset
	kav_usleep(1900000 - 50000);
	EXPECT_EQ(driver_test::counter("ina226_collection_err") - failures, 19u);
	EXPECT_EQ(driver_test::counter("ina226_reinit"), 0u);
	EXPECT_EQ(chip_resets(), resets);
	// Failed readings publish nothing, so the last good status still stands.
	EXPECT_TRUE(latest().connected);
	// Covers the 20th failure and the reset that follows at once, but ends before the first new
	// reading, which comes about 106 ms after the reset.
	kav_usleep(100000);
	EXPECT_EQ(driver_test::counter("ina226_reinit"), 1u);
	EXPECT_EQ(chip_resets(), resets + 1);
	EXPECT_FALSE(latest().connected);   // reported disconnected while it is reconfigured
	disturb(0x00, 0);
	disturb(0x05, 0);
	kav_usleep(500000);
	EXPECT_TRUE(latest().connected);
	EXPECT_NEAR(latest().voltage_v, kav::world::World::instance().truth(hrt_absolute_time()).battery_voltage_v, 0.00125);
}

TEST_F(Ina226Test, NacksAreCountedAndNothingStaleIsPublished)
{
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(500000);
	kav::chip::i2c_inject(kBus, kAddr, I2cFault::Nack);
	// Lets a reading that was already under way finish before the time is taken.
	kav_usleep(50000);
	const hrt_abstime since = hrt_absolute_time();
	kav_usleep(1000000);
	// About eleven readings fail here, too few for a reset, which would publish a new disconnected
	// status.
	EXPECT_LT(latest().timestamp, since);
	EXPECT_GT(driver_test::counter("ina226_com_err"), 0u);
	kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);
	kav_usleep(3000000);
	EXPECT_GE(latest().timestamp, since);
	EXPECT_TRUE(latest().connected);
}

TEST_F(Ina226Test, KeepRunningRetriesUntilTheChipAnswers)
{
	kav::chip::i2c_detach(&_chip);
	// Without -k a failed init() deletes the instance and the start fails.
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	std::string out;
	driver_test::LogLines lines;
	ASSERT_EQ(command("-X -b 1 -k start", &out), 0) << out;
	EXPECT_TRUE(contains(lines.text(), "ina226 init failed on bus 1, will retry every 500 ms.")) << lines.text();
	kav_usleep(1000000);
	EXPECT_FALSE(latest().connected);
	EXPECT_TRUE(contains(status(), "state: UNINITIALIZED"));
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kAddr, &_chip), 0);
	// Enough for the next retry, at most 500 ms away, plus the 106 ms of reset and configuration
	// and a first reading.
	kav_usleep(1000000);
	EXPECT_TRUE(latest().connected);
}

// 4 and 0 lie just outside the range and x is no number; the command returns before it looks at
// the verb.
TEST_F(Ina226Test, BadOptionsStartNothing)
{
	const char *const lines[] = {"-X -b 1 -t 4 start", "-X -b 1 -t 0 start", "-X -b 1 -t x start"};

	for (const char *line : lines) {
		driver_test::LogLines log;
		EXPECT_NE(command(line), 0) << line;
		EXPECT_TRUE(contains(log.text(), "index must be 1-3")) << line << ": " << log.text();
	}

	EXPECT_NE(command("status"), 0);
}

TEST_F(Ina226Test, WrongIdentityNoInstance)
{
	// The die ID then reads 0x2261 instead of 0x2260, so probe() refuses the chip although it
	// answers on the bus.
	disturb(0xFF, 0x0001);
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	EXPECT_NE(command("status"), 0);
}

} // namespace
