// ist8310 against the simulated unit: the probe's soft reset of other addresses touches only an
// IST8310, another address by -a, and one single measurement per read.

#include <gtest/gtest.h>

#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

extern "C" int ist8310_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

class Ist8310Test : public mag_test::MagDriverTest
{
protected:
	int run(const std::string &line, std::string *out = nullptr) { return command(ist8310_main, "ist8310", line, out); }

	unsigned resets(SimRegisterMag &chip)
	{
		unsigned n = 0;
		with(chip, [&n](SimRegisterMag & c) { n = c.resets(); });
		return n;
	}
};

// With no IST8310 at 0x0E the probe resets the IST8310 it finds at another of its addresses, but
// not the AK8963 at 0x0C, whose reset register is the same.
TEST_F(Ist8310Test, ProbeResetsOnlyAnIst8310ElsewhereNeverAnotherChip)
{
	SimRegisterMag &ak8963 = attach(parts::ak8963, 1, 0x0C);
	std::string out;
	EXPECT_NE(run("-X -b 1 -q start", &out), 0);
	EXPECT_EQ(resets(ak8963), 0u);

	SimRegisterMag &other = attach(parts::ist8310, 1, 0x0F);
	EXPECT_NE(run("-X -b 1 -q start", &out), 0);
	EXPECT_EQ(resets(ak8963), 0u);
	EXPECT_GE(resets(other), 1u);
	EXPECT_TRUE(mag_test::collect_for(200000).empty());

	// found where -a says
	ASSERT_EQ(run("-X -b 1 -a 0x0F start", &out), 0) << out;
	EXPECT_TRUE(contains(out, "ist8310 #0 on I2C bus 1 (external) address 0xF")) << out;
	EXPECT_FALSE(mag_test::collect_for(300000).empty());
	EXPECT_EQ(resets(ak8963), 0u);
}

// A single measurement started after each read, read 20 ms later: 50 samples a second, each from a
// measurement of its own.
TEST_F(Ist8310Test, OneSingleMeasurementPerRead)
{
	SimRegisterMag &chip = attach(parts::ist8310);
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(500000);
	unsigned before = 0;
	with(chip, [&before](SimRegisterMag & c) { before = c.measurements(); });
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(1000000);
	unsigned after = 0;
	with(chip, [&after](SimRegisterMag & c) { after = c.measurements(); });
	EXPECT_NEAR(double(samples.size()), 50.0, 2.0);
	EXPECT_NEAR(double(after - before), 50.0, 2.0);

	std::string out;
	ASSERT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "ist8310: reset: 1 events")) << out;
	EXPECT_TRUE(contains(out, "ist8310: bad register: 0 events")) << out;
	EXPECT_TRUE(contains(out, "ist8310: bad transfer: 0 events")) << out;
}

} // namespace
