// ak8963: the fuse-ROM sensitivity adjustments (the factor of a byte, a byte that keeps the driver
// from configuring) and the field with the chip's own adjustments.

#include <gtest/gtest.h>

#include "AK8963.hpp"

#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

extern "C" int ak8963_main(int argc, char *argv[]);

using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

TEST(Ak8963Asa, FactorOfAnAdjustmentByte)
{
	const struct {
		uint8_t asa;
		bool valid;
		float factor;
	} cases[] = {
		{0x80, true, 1.f}, {0xC0, true, 1.25f}, {0x40, true, 0.75f}, {0x01, true, 0.50390625f},
		{0xFE, true, 1.4921875f}, {0x00, false, 0.f}, {0xFF, false, 0.f},
	};

	for (const auto &c : cases) {
		float factor = -1.f;
		EXPECT_EQ(AKM_AK8963::sensitivity_from_asa(c.asa, &factor), c.valid) << int(c.asa);
		EXPECT_EQ(factor, c.valid ? c.factor : -1.f) << int(c.asa);
	}
}

class Ak8963Test : public mag_test::MagDriverTest
{
protected:
	int run(const std::string &line, std::string *out = nullptr) { return command(ak8963_main, "ak8963", line, out); }
};

// One adjustment byte of 0xFF: the driver never configures, it resets and reads the fuse ROM again
// and again (about every 300 ms) and publishes nothing.
TEST_F(Ak8963Test, UnprogrammedAdjustmentByteCyclesThroughResetAndFuseRom)
{
	SimRegisterMag &chip = attach(parts::ak8963);
	with(chip, [](SimRegisterMag & c) { c.set_power_on(0x11, 0xFF); });
	ASSERT_EQ(run("-X -b 1 start"), 0);
	EXPECT_TRUE(mag_test::collect_for(3000000).empty());
	unsigned resets = 0;
	uint8_t mode = 0;
	with(chip, [&](SimRegisterMag & c) {
		resets = c.resets();
		mode = c.peek(0x0A);
	});
	EXPECT_GE(resets, 8u);
	EXPECT_NE(mode & 0x0F, 0x06);   // never in continuous measurement
}

// Adjustments of 0.5..1.5: the chip's counts are the field divided by them, the published field
// the world's.
TEST_F(Ak8963Test, AdjustedFieldEqualsTheWorlds)
{
	SimRegisterMag &chip = attach(parts::ak8963);
	with(chip, [](SimRegisterMag & c) {
		c.set_power_on(0x10, 0x01);
		c.set_power_on(0x11, 0xFE);
		c.set_power_on(0x12, 0x80);
	});
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(1000000);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(500000);
	ASSERT_GT(samples.size(), 40u);
	const Eigen::Vector3d b = mag_test::body_field_now();
	Eigen::Vector3d mean = Eigen::Vector3d::Zero();

	for (const sensor_mag_s &s : samples) {
		mean += Eigen::Vector3d(s.x, s.y, s.z) / double(samples.size());
	}

	// a count of the least sensitive axis
	EXPECT_LT((mean - b).cwiseAbs().maxCoeff(), 0.0015 * 1.5);
}

} // namespace
