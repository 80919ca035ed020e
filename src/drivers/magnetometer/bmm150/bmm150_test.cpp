// bmm150: the sample block's checks and overflow values, the compensation's guards, another set of
// trim registers, a magnet that overflows the chip, and a failing self test.

#include <gtest/gtest.h>

#include "bmm150_compensation.hpp"

#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

extern "C" int bmm150_main(int argc, char *argv[]);

using namespace Bosch_BMM150;
using driver_test::contains;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

TEST(Bmm150Sample, ChecksAndOverflowValues)
{
	// X, Y, Z, RHALL (bit 0: data ready), STATUS (bit 6: overflow)
	const struct {
		uint8_t block[9];
		SampleStatus status;
		int16_t x, y, z;
		uint16_t rhall;
	} cases[] = {
		{{0x08, 0x00, 0xF8, 0xFF, 0x02, 0x00, 0x01 | (6 << 2), 0x60, 0x00}, SampleStatus::OK, 1, -1, 1, 6 | (0x60 << 6)},
		{{0xF8, 0x7F, 0x00, 0x80 + 1, 0xFE, 0x7F, 0x05, 0x01, 0x00}, SampleStatus::OK, 4095, -4064, 16383, 1 | (1 << 6)},
		{{0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00}, SampleStatus::OVERFLOW, 0, 0, 0, 0},   // x -4096
		{{0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x05, 0x01, 0x00}, SampleStatus::OVERFLOW, 0, 0, 0, 0},   // y -4096
		{{0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x05, 0x01, 0x00}, SampleStatus::OVERFLOW, 0, 0, 0, 0},   // z -16384
		{{0x08, 0x00, 0x08, 0x00, 0x02, 0x00, 0x05, 0x01, 0x40}, SampleStatus::OVERFLOW, 0, 0, 0, 0},   // status
		{{0x08, 0x00, 0x08, 0x00, 0x02, 0x00, 0x04, 0x01, 0x00}, SampleStatus::NOT_READY, 0, 0, 0, 0},
		{{0x08, 0x00, 0x08, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00}, SampleStatus::RHALL_ZERO, 0, 0, 0, 0},
	};

	for (const auto &c : cases) {
		raw_sample raw{};
		const SampleStatus status = decode_sample(c.block, &raw);
		EXPECT_EQ(int(status), int(c.status)) << int(&c - cases);

		if (c.status == SampleStatus::OK) {
			EXPECT_EQ(raw.x, c.x);
			EXPECT_EQ(raw.y, c.y);
			EXPECT_EQ(raw.z, c.z);
			EXPECT_EQ(raw.rhall, c.rhall);
		}
	}
}

TEST(Bmm150Compensation, OverflowValuesAndZeroDivisorsGiveZero)
{
	trim_registers t{};
	t.dig_x1 = 3;
	t.dig_x2 = 26;
	t.dig_z1 = 24747;
	t.dig_z2 = 763;
	t.dig_xyz1 = 6615;
	t.dig_xy1 = 29;
	t.dig_xy2 = -3;
	// x, y: ((x2 + 160) (u + 256) x / 8192 + 8 x1) / 16 with u from the hall resistance
	EXPECT_NEAR(compensate_x(t, 1000, 6615), ((186.f * 256.f * 1000.f / 8192.f) + 24.f) / 16.f, 0.01f);
	EXPECT_EQ(compensate_x(t, kOverflowXY, 6615), 0.f);
	EXPECT_EQ(compensate_y(t, 100, 0), 0.f);
	// z: (z - z4) 131072 / 64 / (z2 + z1 rhall / 32768), z3 counting only away from dig_xyz1
	EXPECT_NEAR(compensate_z(t, 1000, 6615), 1000.f * 2048.f / (763.f + 24747.f * 6615.f / 32768.f), 0.01f);
	EXPECT_EQ(compensate_z(t, kOverflowZ, 6615), 0.f);
	EXPECT_EQ(compensate_z(t, 1000, 0), 0.f);
	t.dig_z2 = 0;
	EXPECT_EQ(compensate_z(t, 1000, 6615), 0.f);
	t.dig_z2 = 763;
	t.dig_xyz1 = 0;
	EXPECT_EQ(compensate_x(t, 1000, 6615), 0.f);
	EXPECT_EQ(compensate_z(t, 1000, 6615), 0.f);
}

class Bmm150Test : public mag_test::MagDriverTest
{
protected:
	int run(const std::string &line, std::string *out = nullptr) { return command(bmm150_main, "bmm150", line, out); }
};

// Another chip's trim (every term away from zero and of the other sign): the driver reads it and the
// field is the world's.
TEST_F(Bmm150Test, FieldWithAnotherSetOfTrimRegisters)
{
	SimRegisterMag &chip = attach(parts::bmm150);
	with(chip, [](SimRegisterMag & c) {
		const kav::devices::MagRegisterValue trim[] = {{0x5D, 0xFB}, {0x5E, 0x04}, {0x62, 40}, {0x63, 0}, {0x64, 0xEC},
			{0x65, 15}, {0x68, 0x20}, {0x69, 0x03}, {0x6A, 0x10}, {0x6B, 0x5E}, {0x6C, 0x40}, {0x6D, 0x1A}, {0x6E, 90},
			{0x6F, 0}, {0x70, 4}, {0x71, 20}};

		for (const auto &v : trim) {
			c.set_power_on(v.reg, v.value);
		}
	});
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(500000);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(1000000);
	ASSERT_GT(samples.size(), 15u);
	Eigen::Vector3d mean = Eigen::Vector3d::Zero();

	for (const sensor_mag_s &s : samples) {
		mean += Eigen::Vector3d(s.x, s.y, s.z) / double(samples.size());
	}

	EXPECT_LT((mean - mag_test::body_field_now()).cwiseAbs().maxCoeff(), 0.004 + 4 * 0.003 / std::sqrt(15.0));
}

// A magnet beyond the chip's range: overflows counted, nothing published; the field back after.
TEST_F(Bmm150Test, OverflowIsCountedAndNothingPublished)
{
	SimRegisterMag &chip = attach(parts::bmm150);
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(500000);
	with(chip, [](SimRegisterMag & c) { c.set_offset(Eigen::Vector3d(-20.0, 0.0, 0.0)); });
	kav_usleep(100000);
	EXPECT_TRUE(mag_test::collect_for(300000).empty());
	EXPECT_GE(driver_test::counter("bmm150: overflow"), 5u);
	with(chip, [](SimRegisterMag & c) { c.set_offset(Eigen::Vector3d::Zero()); });
	kav_usleep(1500000);
	EXPECT_FALSE(mag_test::collect_for(300000).empty());
}

// A failing self test: retried after 1 s, five times, then the driver goes on without it and
// counts the failures as errors.
TEST_F(Bmm150Test, FailingSelfTestIsRetriedFiveTimesThenSkipped)
{
	SimRegisterMag &chip = attach(parts::bmm150);
	with(chip, [](SimRegisterMag & c) { c.set_fault(SimRegisterMag::Fault::SelfTestFail); });
	driver_test::LogLines log;
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(4000000);
	EXPECT_TRUE(mag_test::collect_for(100000).empty());
	EXPECT_EQ(driver_test::counter("bmm150: self test failed"), 4u);
	kav_usleep(1500000);
	EXPECT_EQ(driver_test::counter("bmm150: self test failed"), 5u);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(500000);
	ASSERT_FALSE(samples.empty());
	EXPECT_EQ(samples.back().error_count, 5u);
	EXPECT_TRUE(contains(log.text(), "self test failed, resetting")) << log.text();
	EXPECT_TRUE(contains(log.text(), "self test still failing after 5 attempts")) << log.text();
	std::string out;
	ASSERT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "bmm150: self test failed: 5 events")) << out;
}

} // namespace
