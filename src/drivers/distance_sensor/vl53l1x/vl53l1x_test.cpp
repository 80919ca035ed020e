// vl53l1x against the simulated VL53L1X: identity, the default configuration, long mode with its
// budget, the inter-measurement period, range status and quality, ROI alternation, bounded polls.

#include <gtest/gtest.h>

#include <VL53L1X.hpp>
#include <kav_devices/sim_vl53l1x.h>
#include <kav_os/kav_os.h>
#include <matrix/math.hpp>

#include "../test_support/range_test_helpers.h"

#include <string>

// Declared by hand because the driver's header does not offer its entry point.
extern "C" int vl53l1x_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimVl53l1x;
using range_test::latest;
using range_test::locked;

namespace
{

// Runs the real command against the simulated chip; word() and byte() read its registers under the
// lock, as the driver may be using the chip at the same time.
class Vl53l1xTest : public range_test::DriverTest<SimVl53l1x>
{
protected:
	Vl53l1xTest() : DriverTest(vl53l1x_main, "vl53l1x") {}

	uint16_t word(uint16_t addr)
	{
		uint16_t v = 0;
		locked([&] { v = _chip->word(addr); });
		return v;
	}

	uint8_t byte(uint16_t addr)
	{
		uint8_t v = 0;
		locked([&] { v = _chip->byte(addr); });
		return v;
	}
};

TEST_F(Vl53l1xTest, TheStartConfiguresLongModeAndTimedRanging)
{
	place(SimVl53l1x::kAddress, 1.0);
	// the oscillator value is the low 10 bits of its register
	locked([&] { _chip->set_word(0x00DE, 0xFC00 | 0x01A0); });
	// The register now holds 0xFDA0. Its upper six bits are set on purpose, so the period checked
	// below comes out right only if they are masked off.
	ASSERT_EQ(command("-X -b 1 start"), 0);
	// the default configuration's first and last bytes, then what the start changed after it
	EXPECT_EQ(byte(0x0030), 0x01);
	EXPECT_EQ(byte(0x002E), 0x00);
	EXPECT_EQ(byte(0x0031), 0x02);
	EXPECT_EQ(byte(0x0085), 0x01);
	// These two lie outside the default table and are written at the end of VL53L1X_SensorInit().
	EXPECT_EQ(byte(0x0008), 0x09);
	EXPECT_EQ(byte(0x000B), 0x00);
	// long mode, 200 ms budget
	EXPECT_EQ(byte(0x004B), 0x0A);
	EXPECT_EQ(byte(0x0060), 0x0F);
	EXPECT_EQ(byte(0x0063), 0x0D);
	EXPECT_EQ(byte(0x0069), 0xB8);
	EXPECT_EQ(word(0x0078), 0x0F0D);
	EXPECT_EQ(word(0x007A), 0x0E0E);
	EXPECT_EQ(word(0x005E), 0x02D9);
	EXPECT_EQ(word(0x0061), 0x02F8);
	EXPECT_EQ(byte(0x0080), 0xF7);
	// 250 ms x 416 x 1.075
	EXPECT_EQ(uint32_t(word(0x006C)) << 16 | word(0x006E), 111800u);
	// Still the first centre: it changes to 0xA7 only when a measurement has been collected.
	EXPECT_EQ(byte(0x013E), 0xE7);
	locked([&] { EXPECT_TRUE(_chip->ranging()); });
}

TEST_F(Vl53l1xTest, RangeStatusGivesTheQuality)
{
	// Through the status table, 9 and 0x29 both give status 0 and so quality 100. 4 gives 2, 7
	// gives 7, and 0x1F lies past the table and gives 255, all with quality 0.
	const struct {
		int reg;
		int8_t quality;
		bool published;
	} cases[] = {{9, 100, true}, {4, 0, true}, {0x29, 100, true}, {7, 0, true}, {0x1F, 0, true}};

	for (const auto &c : cases) {
		place(SimVl53l1x::kAddress, 2.345);
		locked([&] { _chip->set_range_status(c.reg); });
		ASSERT_EQ(command("-X -b 1 start"), 0);
		// Covers two measurement periods of 250 ms plus the 50 ms polling.
		kav_usleep(600000);
		const distance_sensor_s d = latest();
		EXPECT_EQ(d.timestamp != 0, c.published) << c.reg;
		EXPECT_EQ(d.signal_quality, c.quality) << c.reg;
		EXPECT_NEAR(d.current_distance, 2.345, 1e-6);
		EXPECT_EQ(d.max_distance, 4.f);
		EXPECT_EQ(d.h_fov, 0.4712f);
		EXPECT_EQ((d.device_id >> 16) & 0xFF, 0x91u);
		// Ends this instance, so the next case starts with a fresh chip and driver.
		TearDown();
	}
}

TEST_F(Vl53l1xTest, TheStatusTable)
{
	// The 24 table entries, followed by 255 for the eight indexes beyond them.
	const uint8_t expected[32] = {255, 255, 255, 5, 2, 4, 1, 7, 3, 0, 255, 255, 9, 13, 255, 255, 255, 255, 10, 6,
				      255, 255, 11, 12, 255, 255, 255, 255, 255, 255, 255, 255
				     };

	// Going through all 256 values also shows that the upper three bits make no difference.
	for (int reg = 0; reg < 256; reg++) {
		EXPECT_EQ(VL53L1X::range_status(uint8_t(reg)), expected[reg & 0x1F]) << reg;
	}
}

TEST_F(Vl53l1xTest, TheRegionsOfInterestAlternateAndTheOrientationFollows)
{
	place(SimVl53l1x::kAddress, 1.5);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	float yaws[4] {};

	for (float &yaw : yaws) {
		const hrt_abstime last = latest().timestamp;

		// Waits up to a second for a new timestamp. Checking every 10 ms against a period of 250
		// ms catches each measurement, which the strict alternation below relies on.
		for (int i = 0; i < 100 && latest().timestamp == last; i++) {
			kav_usleep(10000);
		}

		const distance_sensor_s d = latest();
		const matrix::Eulerf e(matrix::Quatf(d.q[0], d.q[1], d.q[2], d.q[3]));
		// No -R is given, so the default downward rotation applies.
		EXPECT_NEAR(e.theta(), -1.57f, 1e-4f);   // downward
		yaw = e.psi();
	}

	// the published orientation is the measurement's own centre: 0xE7 first, then 0xA7, ...
	EXPECT_NEAR(yaws[0], 0.1178f, 1e-3f);
	EXPECT_NEAR(yaws[1], -0.1178f, 1e-3f);
	EXPECT_NEAR(yaws[2], 0.1178f, 1e-3f);
	EXPECT_NEAR(yaws[3], -0.1178f, 1e-3f);
	// One write from init() and one after each of the four measurements make at least five.
	locked([&] { EXPECT_GE(_chip->roi_writes(), 5u); });
}

TEST_F(Vl53l1xTest, FacingForwardThePitchIsZero)
{
	place(SimVl53l1x::kAddress, 1.5);
	ASSERT_EQ(command("-X -b 1 -R 0 start"), 0);
	kav_usleep(600000);
	const distance_sensor_s d = latest();
	ASSERT_NE(d.timestamp, 0u);
	const matrix::Eulerf e(matrix::Quatf(d.q[0], d.q[1], d.q[2], d.q[3]));
	// Only the downward rotation tilts the published orientation; the region's yaw is still there
	// but not checked here.
	EXPECT_NEAR(e.theta(), 0.f, 1e-6f);
	EXPECT_EQ(d.orientation, 0);
}

TEST_F(Vl53l1xTest, AChipWithoutDataOrOfAnotherAddressIsNotStarted)
{
	place(SimVl53l1x::kAddress, 1.5);
	locked([&] { _chip->set_stuck(true); });
	const hrt_abstime before = hrt_absolute_time();
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	// The driver's 1000 polls sleep for at least one second, so the limit leaves room for the
	// transfers as well.
	EXPECT_LT(hrt_absolute_time() - before, 2000000u);   // the data-ready poll ends
	// With no instance left behind, the status command has nothing to report on and fails.
	EXPECT_NE(command("status"), 0);
	TearDown();

	place(SimVl53l1x::kAddress, 1.5);
	// The word is stored high byte first, so register 0x0001 reads 0x30 instead of 0x29 and
	// probe() refuses the chip.
	locked([&] { _chip->set_word(0x0000, 0x0030); });   // its address register reads another address
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	EXPECT_NE(command("status"), 0);
}

TEST_F(Vl53l1xTest, NacksInFlightAreCountedAndNothingStaleIsPublished)
{
	place(SimVl53l1x::kAddress, 1.5);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(600000);
	nack();
	const hrt_abstime since = hrt_absolute_time();
	kav_usleep(1000000);
	// A sample published during the fault would carry a later timestamp than this.
	EXPECT_LE(latest().timestamp, since);
	// In one second the driver runs about 20 times, and each run counts one error at its first
	// read, so 10 leaves a wide margin.
	EXPECT_GE(driver_test::counter("vl53l1x: com_err"), 10u);
	kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::None);
	// No restart is needed: RunImpl() kept rescheduling itself through the fault, so new samples
	// appear once the chip answers again.
	kav_usleep(800000);
	EXPECT_GT(latest().timestamp, since);
	const std::string text = run("status");
	EXPECT_TRUE(contains(text, "vl53l1x: com_err")) << text;
}

} // namespace
