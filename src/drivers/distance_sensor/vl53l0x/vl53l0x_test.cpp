// vl53l0x against the simulated VL53L0X: the bring-up (SPADs, tuning table, calibration), the
// measurements and their limit, the bounded polls, NACKs.

#include <gtest/gtest.h>

#include <kav_devices/sim_vl53l0x.h>
#include <kav_os/kav_os.h>

#include "../test_support/range_test_helpers.h"

#include <string>

extern "C" int vl53l0x_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimVl53l0x;
using range_test::latest;
using range_test::locked;

namespace
{

class Vl53l0xTest : public range_test::DriverTest<SimVl53l0x>
{
protected:
	Vl53l0xTest() : DriverTest(vl53l0x_main, "vl53l0x") {}

	uint8_t reg(uint8_t r)
	{
		uint8_t v = 0;
		locked([&] { v = _chip->regs[r]; });
		return v;
	}
};

TEST_F(Vl53l0xTest, TheBringUpSetsTheSpadsTheTuningAndTheInterrupt)
{
	place(SimVl53l0x::kAddress, 1.0);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	// 6 SPADs of the aperture type from SPAD 12 on: 12..15 and 16..17
	const uint8_t map[6] = {0x00, 0xF0, 0x03, 0x00, 0x00, 0x00};

	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(reg(uint8_t(0xB0 + i)), map[i]) << i;
	}

	EXPECT_EQ(reg(0xB6), 0xB4);
	EXPECT_EQ(reg(0x89) & 0x01, 0x01);   // 2V8 mode
	EXPECT_EQ(reg(0x45), 0x20);          // the tuning's last word there (the model has one page)
	EXPECT_EQ(reg(0x4B), 0x09);
	EXPECT_EQ(reg(0x72), 0xFE);
	EXPECT_EQ(reg(0x0A), 0x04);          // interrupt on a new sample
	EXPECT_EQ(reg(0x84) & 0x10, 0x00);
	EXPECT_EQ(reg(0x01), 0xE8);          // after the calibrations
	EXPECT_EQ(reg(0x91), 0x3C);          // the stop variable written back at every start
}

TEST_F(Vl53l0xTest, DistancesUpToTwoMetresArePublished)
{
	const struct {
		double distance;
		bool published;
	} cases[] = {{2.000, true}, {2.001, false}, {0.123, true}, {1.5, true}};   // 0x07 0xD0, 0x07 0xD1, ...

	for (const auto &c : cases) {
		place(SimVl53l0x::kAddress, c.distance);
		ASSERT_EQ(command("-X -b 1 -R 0 start"), 0);
		kav_usleep(300000);
		const distance_sensor_s d = latest();
		EXPECT_EQ(d.timestamp != 0, c.published) << c.distance;

		if (c.published) {
			EXPECT_NEAR(d.current_distance, c.distance, 1e-6) << c.distance;
			EXPECT_EQ(d.signal_quality, -1);
			EXPECT_EQ(d.max_distance, 2.f);
			EXPECT_EQ(d.h_fov, 0.4363f);
			EXPECT_EQ(d.orientation, 0);
			EXPECT_EQ((d.device_id >> 16) & 0xFF, 0x76u);
			EXPECT_GT(d.timestamp, hrt_absolute_time() - 55000);   // every 50 ms
		}

		TearDown();
	}
}

TEST_F(Vl53l0xTest, AChipThatNeverFinishesItsHandshakeIsNotStarted)
{
	place(SimVl53l0x::kAddress, 1.0);
	locked([&] { _chip->set_stuck(true); });
	const hrt_abstime before = hrt_absolute_time();
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	EXPECT_LT(hrt_absolute_time() - before, 1000000u);   // the polls end
	EXPECT_NE(command("status"), 0);
}

TEST_F(Vl53l0xTest, NoAnswerNoInstanceAndNacksInFlightAreCounted)
{
	place(SimVl53l0x::kAddress, 1.0);
	nack();
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::None);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(200000);
	nack();
	const hrt_abstime since = hrt_absolute_time();
	kav_usleep(500000);
	EXPECT_LE(latest().timestamp, since);
	EXPECT_GT(driver_test::counter("vl53l0x: com_err"), 10u);
	kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::None);
	kav_usleep(200000);
	EXPECT_GT(latest().timestamp, since);
	EXPECT_NEAR(latest().current_distance, 1.0, 1e-6);
	const std::string text = run("status");
	EXPECT_TRUE(contains(text, "vl53l0x: read:")) << text;
}

} // namespace
