// bmm350: the calibration words, the sample block, the compensation against values worked out by
// hand, the rate and averaging codes, the self-test limits; on the simulated unit the power-mode
// sequence as the bus sees it, the parameters, and the start-up faults that send it back to RESET.

#include <gtest/gtest.h>

#include "BMM350.hpp"

#include <kav_chip/i2c_model.h>
#include <kav_devices/bmm350_part.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <mag_test_helpers.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

extern "C" int bmm350_main(int argc, char *argv[]);

using namespace Bosch_BMM350;
using driver_test::contains;
using driver_test::counter;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;
namespace knobs = kav::devices::bmm350_part;

namespace
{

TEST(Bmm350Otp, CoefficientsOfTheWords)
{
	const mag_compensate_vals c = decode_otp(knobs::kOtpWords);
	EXPECT_FLOAT_EQ(c.dut_offset_coef.t_offs, 2.f);
	EXPECT_FLOAT_EQ(c.dut_sensit_coef.t_sens, -5.f / 512.f);
	EXPECT_FLOAT_EQ(c.dut_offset_coef.offset_x, -37.f);
	EXPECT_FLOAT_EQ(c.dut_offset_coef.offset_y, 52.f);
	EXPECT_FLOAT_EQ(c.dut_offset_coef.offset_z, -18.f);
	EXPECT_FLOAT_EQ(c.dut_sensit_coef.sens_x, 7.f / 256.f);
	EXPECT_FLOAT_EQ(c.dut_sensit_coef.sens_y, -6.f / 256.f + 0.01f);
	EXPECT_FLOAT_EQ(c.dut_sensit_coef.sens_z, 12.f / 256.f);
	EXPECT_FLOAT_EQ(c.dut_tco.tco_x, 5.f / 32.f);
	EXPECT_FLOAT_EQ(c.dut_tco.tco_y, -3.f / 32.f);
	EXPECT_FLOAT_EQ(c.dut_tco.tco_z, 9.f / 32.f);
	EXPECT_FLOAT_EQ(c.dut_tcs.tcs_x, -10.f / 16384.f);
	EXPECT_FLOAT_EQ(c.dut_tcs.tcs_y, 8.f / 16384.f);
	EXPECT_FLOAT_EQ(c.dut_tcs.tcs_z, -4.f / 16384.f - 0.0001f);
	EXPECT_FLOAT_EQ(c.dut_t0, 24.75f);
	EXPECT_FLOAT_EQ(c.cross_axis.cross_x_y, 0.015f);
	EXPECT_FLOAT_EQ(c.cross_axis.cross_y_x, -0.01375f);
	EXPECT_FLOAT_EQ(c.cross_axis.cross_z_x, 0.01f);
	EXPECT_FLOAT_EQ(c.cross_axis.cross_z_y, -0.0075f);
}

TEST(Bmm350Otp, SignsAndTheEndsOfTheFields)
{
	uint16_t w[kOtpWords] {};
	w[13] = 0xFF05;   // t_offs 5 x 0.2, t_sens -1 / 512
	w[14] = 0x7800;   // offset_x -2048 (0x800); offset_y's high nibble 7
	w[15] = 0x07FF;   // offset_y 0x7FF = 2047; offset_z's high nibble 7
	w[16] = 0x80FF;   // offset_z 0x7FF = 2047; sens_x -128 / 256
	w[24] = 0x8000;   // t0 -32768 / 512 + 23
	const mag_compensate_vals c = decode_otp(w);
	EXPECT_FLOAT_EQ(c.dut_offset_coef.t_offs, 1.f);
	EXPECT_FLOAT_EQ(c.dut_sensit_coef.t_sens, -1.f / 512.f);
	EXPECT_FLOAT_EQ(c.dut_offset_coef.offset_x, -2048.f);
	EXPECT_FLOAT_EQ(c.dut_offset_coef.offset_y, 2047.f);
	EXPECT_FLOAT_EQ(c.dut_offset_coef.offset_z, 2047.f);
	EXPECT_FLOAT_EQ(c.dut_sensit_coef.sens_x, -0.5f);
	EXPECT_FLOAT_EQ(c.dut_t0, -41.f);
}

TEST(Bmm350Sample, TwentyFourBitValuesAfterTheDummyBytes)
{
	// the dummy bytes are never data
	const uint8_t block[kSampleBlockSize] = {0x55, 0xAA, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
						 0x00, 0x00, 0x00
						};
	const mag_sample s = convert_raw(block);
	EXPECT_FLOAT_EQ(s.x, 0.0070699784f);
	EXPECT_FLOAT_EQ(s.y, -0.0070699784f);
	EXPECT_FLOAT_EQ(s.z, 8388607.f * 0.0071749641f);
	EXPECT_FLOAT_EQ(s.temperature, -25.49f);

	const uint8_t ends[kSampleBlockSize] = {0, 0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x10, 0xC9,
						0x00
					       };
	const mag_sample e = convert_raw(ends);
	EXPECT_FLOAT_EQ(e.x, -8388608.f * 0.0070699784f);
	EXPECT_FLOAT_EQ(e.y, 0.f);
	EXPECT_FLOAT_EQ(e.z, -8388608.f * 0.0071749641f);
	EXPECT_FLOAT_EQ(e.temperature, 51472.f * 0.00098128186f - 25.49f);
}

TEST(Bmm350Compensation, ValuesWorkedOutByHand)
{
	// t' = (1 - 5/512) 20 + 2 = 21.8046875, so t' - t0 = -2.9453125; then per axis
	// (raw (1 + sens) + offset + tco dt) / (1 + tcs dt): -6.62798, 40.49561, 28.25237; then the
	// cross-axis terms with d = 1 - 0.015 x -0.01375
	const mag_sample out = compensate(decode_otp(knobs::kOtpWords), {30.f, -12.f, 45.f, 20.f});
	EXPECT_NEAR(out.temperature, 21.8046875f, 1e-5f);
	EXPECT_NEAR(out.x, -7.2339198f, 1e-4f);
	EXPECT_NEAR(out.y, 40.3961450f, 1e-4f);
	EXPECT_NEAR(out.z, 28.6276795f, 1e-4f);

	// unprogrammed words: only the fixed terms of y's sensitivity and z's temperature coefficient
	const uint16_t blank[kOtpWords] {};
	const mag_sample b = compensate(decode_otp(blank), {30.f, -12.f, 45.f, 33.f});
	EXPECT_FLOAT_EQ(b.temperature, 33.f);
	EXPECT_FLOAT_EQ(b.x, 30.f);
	EXPECT_FLOAT_EQ(b.y, -12.f * 1.01f);
	EXPECT_FLOAT_EQ(b.z, 45.f / (1.f - 0.0001f * 10.f));
}

TEST(Bmm350Codes, RateAndAveragingFromTheParameters)
{
	const struct {
		int32_t odr, avg;
		uint8_t aggr_set;
		uint32_t period_us;
	} cases[] = {
		{3, 1, 0x15, 20000},    // the defaults: 50 Hz, two samples
		{9, 3, 0x13, 5000},     // out of range: 200 Hz, which allows two samples at most
		{-1, 7, 0x13, 5000},
		{0, 3, 0x02, 2500},     // 400 Hz: no averaging
		{2, 3, 0x24, 10000},    // 100 Hz: four at most
		{3, 3, 0x35, 20000},
		{8, 0, 0x0A, 640000},
	};

	for (const auto &c : cases) {
		const uint8_t odr = odr_code(c.odr);
		EXPECT_EQ(aggr_set(odr, limit_avg(odr, avg_code(c.avg))), c.aggr_set) << c.odr << " " << c.avg;
		EXPECT_EQ(odr_period_us(odr), c.period_us) << c.odr;
	}

	EXPECT_EQ(odr_period_us(1), 5000u);
	EXPECT_EQ(odr_period_us(11), 5000u);
}

TEST(Bmm350SelfTest, EachStepNeedsItsAxisMovedByAtLeast130Microtesla)
{
	using STEP = BMM350::SELF_TEST_STATE;
	const mag_sample initial{20.f, -5.f, 40.f, 25.f};
	const struct {
		STEP step;
		float dx, dy;
		bool passed;
	} cases[] = {
		{STEP::INIT, 0.f, 0.f, true},
		{STEP::POS_X, 130.f, 0.f, true}, {STEP::POS_X, 129.9f, 0.f, false}, {STEP::POS_X, 0.f, 200.f, false},
		{STEP::NEG_X, -130.f, 0.f, true}, {STEP::NEG_X, -129.9f, 0.f, false}, {STEP::NEG_X, 200.f, 0.f, false},
		{STEP::POS_Y, 0.f, 130.f, true}, {STEP::POS_Y, 0.f, 129.9f, false}, {STEP::POS_Y, 200.f, 0.f, false},
		{STEP::NEG_Y, 0.f, -130.f, true}, {STEP::NEG_Y, 0.f, -129.9f, false}, {STEP::NEG_Y, 0.f, 130.f, false},
	};

	for (const auto &c : cases) {
		const mag_sample s{initial.x + c.dx, initial.y + c.dy, initial.z, initial.temperature};
		EXPECT_EQ(BMM350::SelfTestStepPassed(c.step, s, initial), c.passed) << int(&c - cases);
	}
}

// The two-byte writes to the unit, in order: (register, value).
std::vector<std::pair<uint8_t, uint8_t>> writes_to(uint16_t address)
{
	std::vector<std::pair<uint8_t, uint8_t>> out;

	for (const kav::chip::I2cLogEntry &e : kav::chip::i2c_log()) {
		if (e.kind == kav::chip::I2cLogEntry::Transfer && e.addr == address && e.read.empty() && e.written.size() == 2) {
			out.emplace_back(e.written[0], e.written[1]);
		}
	}

	return out;
}

class Bmm350Test : public mag_test::MagDriverTest
{
protected:
	void TearDown() override
	{
		MagDriverTest::TearDown();
		param_test::set_int("BMM350_ODR", 3);
		param_test::set_int("BMM350_AVG", 1);
	}

	int run(const std::string &line, std::string *out = nullptr) { return command(bmm350_main, "bmm350", line, out); }
};

// Soft reset, the calibration words, flux-guide and bit reset, the four self-test steps each after
// a forced measurement, then the configuration and normal mode; samples every 20 ms with the die
// temperature.
TEST_F(Bmm350Test, PowerModeSequenceThenCompensatedSamples)
{
	attach(parts::bmm350);
	kav::chip::i2c_log_clear();
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(500000);

	std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x7E, 0xB6}, {0x7E, 0xB6}};

	for (uint8_t word = 0; word < 32; word++) {
		expected.emplace_back(0x50, uint8_t(0x20 | word));
	}

	const std::vector<std::pair<uint8_t, uint8_t>> rest = {{0x50, 0x80}, {0x04, 0x14}, {0x05, 0x07}, {0x06, 0x05},
		{0x06, 0x08}, {0x06, 0x04}, {0x60, 0x0D}, {0x06, 0x04}, {0x60, 0x0B}, {0x06, 0x04}, {0x60, 0x15},
		{0x06, 0x04}, {0x60, 0x13}, {0x06, 0x04}, {0x60, 0x00}, {0x03, 0x07}, {0x04, 0x15}, {0x06, 0x02},
		{0x05, 0x07}, {0x06, 0x01}};
	expected.insert(expected.end(), rest.begin(), rest.end());
	EXPECT_EQ(writes_to(0x14), expected);

	const std::vector<sensor_mag_s> samples = mag_test::collect_for(1000000);
	ASSERT_GE(samples.size(), 49u);
	ASSERT_LE(samples.size(), 51u);

	for (size_t i = 1; i < samples.size(); i++) {
		if (samples[i].device_id == samples[i - 1].device_id) {
			EXPECT_EQ(samples[i].timestamp_sample - samples[i - 1].timestamp_sample, 20000u);
		}
	}

	const double air = kav::world::World::instance().truth(kav::host::now()).air_temperature_c;
	EXPECT_NEAR(samples.back().temperature, air + knobs::kSelfHeatingC, 0.01);
	EXPECT_EQ(samples.back().error_count, 0u);

	std::string out;
	ASSERT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "bmm350: reset: 1 events")) << out;
	EXPECT_TRUE(contains(out, "bmm350: bad read: 0 events")) << out;
	EXPECT_TRUE(contains(out, "bmm350: self test failed: 0 events")) << out;
}

// Rate 9 (out of range) with eight samples: the 200 Hz code with two. A change while running reaches
// the chip only with the next start.
TEST_F(Bmm350Test, RateAndAveragingFromTheParametersAtStart)
{
	attach(parts::bmm350);
	ASSERT_EQ(param_test::set_int("BMM350_ODR", 9), 0);
	ASSERT_EQ(param_test::set_int("BMM350_AVG", 3), 0);
	kav::chip::i2c_log_clear();
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(500000);
	const auto writes = writes_to(0x14);
	EXPECT_NE(std::find(writes.begin(), writes.end(), std::make_pair(uint8_t(0x04), uint8_t(0x13))), writes.end());

	ASSERT_EQ(param_test::set_int("BMM350_ODR", 3), 0);
	kav_usleep(1500000);
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(500000);
	EXPECT_GE(samples.size(), 99u);
	EXPECT_LE(samples.size(), 101u);
}

// Start-up faults: the step fails, the driver starts again with a soft reset and publishes nothing;
// once the fault is gone the unit comes up.
TEST_F(Bmm350Test, StartUpFaultsGoBackToResetUntilTheyClear)
{
	enum class Sign { OtpPolls, SelfTestFailures, ConfigureRetries, None };
	const struct {
		const char *name;
		void (*apply)(SimRegisterMag &chip, bool on);
		uint64_t min_resets;   // in 1.5 s
		Sign sign;
	} cases[] = {
		{"calibration memory never done", [](SimRegisterMag & c, bool on) { c.set_power_on(knobs::kOtpStuckKnob, on); }, 3, Sign::OtpPolls},
		{"no flux-guide reset", [](SimRegisterMag & c, bool on) { c.set_power_on(knobs::kNoFluxGuideResetKnob, on); }, 3, Sign::None},
		{"self test below its limit", [](SimRegisterMag & c, bool on) { c.set_power_on(knobs::kSelfTestUtKnob, on ? 129 : 131); }, 3, Sign::SelfTestFailures},
		{"self test without a field", [](SimRegisterMag & c, bool on) { c.set_fault(on ? SimRegisterMag::Fault::SelfTestFail : SimRegisterMag::Fault::None); }, 3, Sign::SelfTestFailures},
		// retried every 100 ms, reset 1 s after the last reset
		{"rate register that keeps its value", [](SimRegisterMag & c, bool on) { c.set_power_on(knobs::kAggrSetStuckKnob, on); }, 2, Sign::ConfigureRetries},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SimRegisterMag &chip = attach(parts::bmm350);
		with(chip, [&](SimRegisterMag & u) { u.set_noise(0.0); c.apply(u, true); });
		kav::chip::i2c_log_clear();
		ASSERT_EQ(run("-X -b 1 start"), 0);
		kav_usleep(1000000);
		EXPECT_TRUE(mag_test::collect_for(500000).empty());
		EXPECT_GE(counter("bmm350: reset"), c.min_resets);
		unsigned chip_resets = 0;
		with(chip, [&](SimRegisterMag & u) { chip_resets = u.resets(); });
		EXPECT_GE(chip_resets, c.min_resets);
		EXPECT_EQ(counter("bmm350: self test failed") > 0, c.sign == Sign::SelfTestFailures);

		if (c.sign == Sign::SelfTestFailures) {
			EXPECT_GE(counter("bmm350: self test failed"), 3u);

		} else if (c.sign == Sign::ConfigureRetries) {
			const auto writes = writes_to(0x14);
			EXPECT_GE(std::count(writes.begin(), writes.end(), std::make_pair(uint8_t(0x04), uint8_t(0x15))), 9);

		} else if (c.sign == Sign::OtpPolls) {
			// a bounded look at the status for the first word, then a soft reset
			unsigned looks = 0;

			for (const kav::chip::I2cLogEntry &e : kav::chip::i2c_log()) {
				looks += e.written == std::vector<uint8_t> {0x55};

				if (e.written == std::vector<uint8_t> {0x7E, 0xB6} && looks > 0) {
					break;
				}
			}

			EXPECT_EQ(looks, BMM350::kOtpStatusPolls);
		}

		const uint64_t failures = counter("bmm350: self test failed");
		with(chip, [&](SimRegisterMag & u) { c.apply(u, false); });
		kav_usleep(1000000);
		const std::vector<sensor_mag_s> samples = mag_test::collect_for(300000);
		ASSERT_FALSE(samples.empty());
		EXPECT_EQ(samples.back().error_count, failures);
		const Eigen::Vector3d b = mag_test::body_field_now();
		EXPECT_NEAR(samples.back().x, b(0), 0.0002);
		EXPECT_NEAR(samples.back().y, b(1), 0.0002);
		EXPECT_NEAR(samples.back().z, b(2), 0.0002);

		driver_test::command(bmm350_main, "bmm350", "stop");
		kav::chip::i2c_detach(&chip);
		_chips.clear();
		driver_test::release_topics({ORB_ID(sensor_mag)});
	}
}

} // namespace
