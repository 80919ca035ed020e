// qmc5883l: a sample that repeats the last one is stale; eleven in a row reset the chip.

#include <gtest/gtest.h>

#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

extern "C" int qmc5883l_main(int argc, char *argv[]);

using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

class Qmc5883lTest : public mag_test::MagDriverTest {};

// Without noise at rest the chip gives the same three values every time: the first is published,
// the repeats are failures, and the eleventh in a row resets the chip.
TEST_F(Qmc5883lTest, RepeatedSamplesAreStaleAndElevenResetTheChip)
{
	SimRegisterMag &chip = attach(parts::qmc5883l);
	ASSERT_EQ(command(qmc5883l_main, "qmc5883l", "-X -b 1 start"), 0);
	kav_usleep(500000);
	ASSERT_GT(mag_test::collect_for(200000).size(), 5u);
	const uint64_t resets = driver_test::counter("qmc5883l: reset");
	with(chip, [](SimRegisterMag & c) { c.set_noise(0.0); });
	// one more sample that differs, then ten repeats: still running
	const std::vector<sensor_mag_s> first = mag_test::collect_for(20000 * 11 + 5000);
	EXPECT_LE(first.size(), 1u);
	EXPECT_EQ(driver_test::counter("qmc5883l: reset"), resets);
	// the eleventh repeat
	kav_usleep(20000);
	EXPECT_EQ(driver_test::counter("qmc5883l: reset"), resets + 1);
	EXPECT_EQ(driver_test::counter("qmc5883l: bad transfer"), 0u);
}

} // namespace
