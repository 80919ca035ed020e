// The ADS1115 driver against the simulated converter on I2C: the four inputs within one count, the
// pass that waits for all four, a stuck converter, and a bus without the chip.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_ads1115.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/adc_report.h>

#include <functional>
#include <string>
#include <vector>

extern "C" int ads1115_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimAds1115;

namespace
{

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(ads1115_main, "ads1115", line, out);
}

// Polls every 5 ms and drains the subscription each time, well within the roughly 50 ms between
// reports, so the size of the result can be checked as a report rate.
std::vector<adc_report_s> collect_for(vIDI::Subscription &sub, uint64_t us)
{
	std::vector<adc_report_s> out;
	const hrt_abstime end = hrt_absolute_time() + us;

	while (hrt_absolute_time() < end) {
		kav_usleep(5000);
		adc_report_s r{};

		while (sub.update(&r)) {
			out.push_back(r);
		}
	}

	return out;
}

class Ads1115Test : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// The highest, 5.9 V, comes to about 31467 counts, still under the 32767 limit of a signed
		// 16-bit result.
		const double volts[4] = {0.5, 1.25, 3.3, 5.9};

		for (int i = 0; i < 4; i++) {
			_chip.set_input(i, volts[i]);
		}
	}

	void TearDown() override
	{
		// The driver stops before the chip is detached, so that it does not run against an empty
		// bus. The chip is a fixture member and dies with the test, so the bus must not keep it.
		command("stop");
		kav::chip::i2c_detach(&_chip);
	}

	// Changes the chip under the big lock, since the driver may be running at the same time.
	void with_chip(const std::function<void(SimAds1115 &)> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn(_chip);
	}

	SimAds1115 _chip;
};

TEST_F(Ads1115Test, PublishesTheFourInputsOncePerPass)
{
	ASSERT_EQ(kav::chip::i2c_attach(1, 0x48, &_chip), 0);
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;
	vIDI::Subscription sub{ORB_ID(adc_report)};
	const std::vector<adc_report_s> r = collect_for(sub, 1000000);
	// four conversions of 12.5 ms each per report
	EXPECT_NEAR(double(r.size()), 20.0, 1.0);
	ASSERT_FALSE(r.empty());
	const adc_report_s &last = r.back();
	EXPECT_EQ(last.resolution, 32768u);
	EXPECT_FLOAT_EQ(last.v_ref, 6.144f);
	// Bits 16 to 23 of the id hold the device type, kDeviceType in the driver.
	EXPECT_EQ((last.device_id >> 16) & 0xffu, 0x90u);
	const double volts[4] = {0.5, 1.25, 3.3, 5.9};

	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(last.channel_id[i], i);
		// within one least significant bit
		EXPECT_NEAR(last.raw_data[i] * 6.144 / 32768.0, volts[i], 6.144 / 32768.0) << i;
	}

	// Entries beyond the four inputs keep the -1 set in the constructor.
	for (int i = 4; i < 16; i++) {
		EXPECT_EQ(last.channel_id[i], -1);
	}

	ASSERT_EQ(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "ads1115: comms errors: 0 events")) << out;
}

TEST_F(Ads1115Test, AStuckConverterIsCountedAndTheReportsComeBack)
{
	ASSERT_EQ(kav::chip::i2c_attach(1, 0x48, &_chip), 0);
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;
	vIDI::Subscription sub{ORB_ID(adc_report)};
	collect_for(sub, 100000);
	with_chip([](SimAds1115 &c) { c.set_stuck(true); });
	// One report is allowed because it may have been completed just before the converter stuck.
	EXPECT_LE(collect_for(sub, 300000).size(), 1u);
	with_chip([](SimAds1115 &c) { c.set_stuck(false); });
	// 500 ms has room for about ten reports, so asking for more than five leaves time to recover.
	EXPECT_GT(collect_for(sub, 500000).size(), 5u);
	ASSERT_EQ(command("status", &out), 0);
	EXPECT_FALSE(contains(out, "ads1115: comms errors: 0 events")) << out;

	// the chip stops answering: "device lost" once the ready counter runs out, then ready again
	driver_test::LogLines log;
	kav::chip::i2c_inject(1, 0x48, kav::chip::I2cFault::Nack);
	// 400 ms is about 32 failed runs, more than the 20 that empty a full ready counter. The stuck
	// phase did not lower that counter, as the config register could still be read.
	collect_for(sub, 400000);
	EXPECT_TRUE(contains(log.text(), "ADS1115: device lost")) << log.text();
	kav::chip::i2c_inject(1, 0x48, kav::chip::I2cFault::None);
	EXPECT_GT(collect_for(sub, 500000).size(), 5u);
	EXPECT_TRUE(contains(log.text(), "ADS1115: reported ready")) << log.text();
}

TEST_F(Ads1115Test, NoInstanceWithoutTheChip)
{
	std::string out;
	EXPECT_NE(command("-X -b 1 start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;
	// a chip whose thresholds are not the reset values is not an ADS1115
	uint8_t thresh[3] {2, 0x12, 0x34};
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		// Register 2 is the low threshold: it becomes 0x1234 where probe() expects 0x8000.
		_chip.write(thresh, 3);
		_chip.stop();
	}
	ASSERT_EQ(kav::chip::i2c_attach(1, 0x48, &_chip), 0);
	EXPECT_NE(command("-X -b 1 start", &out), 0);
}

} // namespace
