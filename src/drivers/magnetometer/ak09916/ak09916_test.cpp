// ak09916: the variant from WIA2 in the status, and a reset that never completes.

#include <gtest/gtest.h>

#include "AK09916.hpp"

#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

extern "C" int ak09916_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

class Ak09916Test : public mag_test::MagDriverTest
{
protected:
	int run(const std::string &line, std::string *out = nullptr) { return command(ak09916_main, "ak09916", line, out); }
};

TEST_F(Ak09916Test, VariantFromWia2)
{
	const struct {
		uint8_t wia2;
		const char *variant;   // null: not taken
	} cases[] = {{0x09, "AK09916"}, {0x0C, "AK09918"}, {0x10, "AK09915"}, {0x0A, nullptr}};

	for (const auto &c : cases) {
		SCOPED_TRACE(int(c.wia2));
		SimRegisterMag &chip = attach(parts::ak09916, 1);
		with(chip, [&c](SimRegisterMag & u) { u.set_power_on(0x01, c.wia2); });
		std::string out;

		if (c.variant == nullptr) {
			EXPECT_NE(run("-X -b 1 -q start"), 0);
			EXPECT_STREQ(AK09916::variant_name(c.wia2), "Unknown");
			continue;
		}

		ASSERT_EQ(run("-X -b 1 start"), 0);
		kav_usleep(500000);
		EXPECT_FALSE(mag_test::collect_for(100000).empty());
		ASSERT_EQ(run("status", &out), 0);
		EXPECT_TRUE(contains(out, std::string("Variant: ") + c.variant)) << out;
		EXPECT_TRUE(contains(out, "ak09916: magnetic sensor overflow: 0 events")) << out;
		run("stop");
		TearDown();
	}
}

// A chip that never comes back from its reset: polled every 100 ms for 30 s, then "Reset failed,
// retrying" and a new reset.
TEST_F(Ak09916Test, ResetThatNeverCompletesIsRetriedAfter30s)
{
	SimRegisterMag &chip = attach(parts::ak09916);
	ASSERT_EQ(run("-X -b 1 start"), 0);
	kav_usleep(500000);
	driver_test::LogLines log;
	// another variant from now on, and a register wrong: the driver resets and waits for its variant
	with(chip, [](SimRegisterMag & c) {
		c.set_power_on(0x01, 0x0C);
		c.disturb(0x31, 0x00);
	});
	kav_usleep(200000);
	const uint64_t resets = driver_test::counter("ak09916: reset");
	kav::chip::i2c_log_clear();
	kav_usleep(29500000);
	EXPECT_FALSE(contains(log.text(), "Reset failed, retrying")) << log.text();
	EXPECT_EQ(driver_test::counter("ak09916: reset"), resets);
	// two reads of the identity per poll
	size_t polls = 0;

	for (const auto &e : kav::chip::i2c_log()) {
		polls += (e.kind == kav::chip::I2cLogEntry::Transfer && e.written == std::vector<uint8_t> {0x00}) ? 1 : 0;
	}

	EXPECT_NEAR(double(polls), 295.0, 3.0);
	kav_usleep(1000000);
	EXPECT_TRUE(contains(log.text(), "Reset failed, retrying")) << log.text();
	EXPECT_EQ(driver_test::counter("ak09916: reset"), resets + 1);
}

} // namespace
