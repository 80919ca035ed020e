// tf02pro against the simulated TF02 Pro: the distance in millimetres, dropped weak and far
// samples, NACKs.

#include <gtest/gtest.h>

#include <kav_devices/sim_tf02pro.h>
#include <kav_os/kav_os.h>

#include "../test_support/range_test_helpers.h"

#include <string>

extern "C" int tf02pro_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimTf02Pro;
using range_test::latest;
using range_test::locked;

namespace
{

// The base TearDown() stops the driver before it detaches the model, so the cases need no cleanup
// at their end.
class Tf02ProTest : public range_test::DriverTest<SimTf02Pro>
{
protected:
	Tf02ProTest() : DriverTest(tf02pro_main, "tf02pro") {}
};

TEST_F(Tf02ProTest, ReadsTheDistanceInMillimetres)
{
	place(SimTf02Pro::kAddress, 12.345);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(350000);
	const distance_sensor_s d = latest();
	EXPECT_NEAR(d.current_distance, 12.345, 0.0015);
	// collect() hands no quality to update(), so the record is expected to carry -1.
	EXPECT_EQ(d.signal_quality, -1);
	EXPECT_EQ(d.min_distance, 0.1f);
	EXPECT_EQ(d.max_distance, 35.f);
	EXPECT_EQ(d.h_fov, 0.05236f);
	EXPECT_EQ(d.type, distance_sensor_s::MAV_DISTANCE_SENSOR_LASER);
	// The device type set in the driver's constructor sits in bits 16 to 23 of the id.
	EXPECT_EQ((d.device_id >> 16) & 0xFF, 0xE0u);
	EXPECT_GT(d.timestamp, hrt_absolute_time() - 100000);
	locked([&] { EXPECT_TRUE(_chip->millimetres()); });
	const std::string text = run("status");
	EXPECT_TRUE(contains(text, "Running on I2C Bus 1, Address 0x10")) << text;
	EXPECT_TRUE(contains(text, "tf02pro: com_err: 0 events")) << text;
}

TEST_F(Tf02ProTest, WeakAndFarSamplesAreDropped)
{
	// Each pair straddles a limit: strength 60 passes and 59 does not; 44.998 m arrives as 44998
	// mm, within 44999, while 45.0 m is 45000 mm and is dropped.
	const struct {
		int strength;
		double distance;
		bool published;
	} cases[] = {
		{60, 20.0, true}, {59, 20.0, false}, {2000, 44.998, true}, {2000, 45.0, false},
	};

	for (const auto &c : cases) {
		place(SimTf02Pro::kAddress, c.distance);
		locked([&] { _chip->set_strength(c.strength); });
		ASSERT_EQ(command("-X -b 1 start"), 0);
		kav_usleep(500000);
		// latest() starts from a zeroed record, so a timestamp of 0 means nothing was published.
		EXPECT_EQ(latest().timestamp != 0, c.published) << c.strength << " " << c.distance;
		EXPECT_EQ(driver_test::counter("tf02pro: com_err"), 0u);
		// Called by hand so that the next case starts with a new chip and no old record. The
		// framework calls it again after the loop, when _chip is empty and the detach is skipped.
		TearDown();
	}
}

TEST_F(Tf02ProTest, NacksAreCountedAndNothingStaleIsPublished)
{
	place(SimTf02Pro::kAddress, 3.0);
	EXPECT_NE(command("-X -b 1 -a 0x11 -q start"), 0);   // nothing there
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(300000);
	nack();
	const hrt_abstime since = hrt_absolute_time();
	kav_usleep(1000000);
	EXPECT_LE(latest().timestamp, since);
	// With every transfer refused, a cycle of about 100 ms counts two errors, one for the read and
	// one for the command that follows: about 20 in the second, so 10 leaves room.
	EXPECT_GE(driver_test::counter("tf02pro: com_err"), 10u);
	kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::None);
	kav_usleep(300000);
	EXPECT_GT(latest().timestamp, since);
	EXPECT_NEAR(latest().current_distance, 3.0, 0.0015);
}

TEST_F(Tf02ProTest, GarbledFramesAreCountedAndNotPublished)
{
	place(SimTf02Pro::kAddress, 3.0);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(300000);
	kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::Garbage);
	const hrt_abstime since = hrt_absolute_time();
	kav_usleep(1000000);
	EXPECT_LE(latest().timestamp, since);
	// Here the frame check fails once in each cycle of about 100 ms, so roughly ten errors are due
	// and nine allows for timing.
	EXPECT_GE(driver_test::counter("tf02pro: com_err"), 9u);
	kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::None);
	kav_usleep(300000);
	EXPECT_NEAR(latest().current_distance, 3.0, 0.0015);
}

} // namespace
