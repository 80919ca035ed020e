// ist8308 against the simulated unit: the negated Z axis at the end of the range.

#include <gtest/gtest.h>

#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

extern "C" int ist8308_main(int argc, char *argv[]);

using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

class Ist8308Test : public mag_test::MagDriverTest {};

// A raw Z of -32768 (the chip's Z is the body's down negated) is published as +32767 counts.
TEST_F(Ist8308Test, RawZAtTheNegativeEndIsPublishedAsTheLargestCount)
{
	SimRegisterMag &chip = attach(parts::ist8308);
	ASSERT_EQ(command(ist8308_main, "ist8308", "-X -b 1 start"), 0);
	kav_usleep(500000);
	with(chip, [](SimRegisterMag & c) {
		c.set_noise(0.0);
		c.set_offset(Eigen::Vector3d(0.0, 0.0, -30.0));   // 30 gauss: beyond the range
	});
	kav_usleep(100000);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(200000);
	ASSERT_FALSE(samples.empty());
	EXPECT_FLOAT_EQ(samples.back().z, 32767.f / 1320.f);

	with(chip, [](SimRegisterMag & c) { c.set_offset(Eigen::Vector3d(0.0, 0.0, 30.0)); });
	kav_usleep(100000);
	EXPECT_FLOAT_EQ(mag_test::collect_for(200000).back().z, -32767.f / 1320.f);
}

} // namespace
