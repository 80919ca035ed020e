// qmc5883p: a failed register check says which bits were wrong.

#include <gtest/gtest.h>

#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

extern "C" int qmc5883p_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

class Qmc5883pTest : public mag_test::MagDriverTest {};

TEST_F(Qmc5883pTest, FailedCheckSaysWhichBits)
{
	SimRegisterMag &chip = attach(parts::qmc5883p);
	ASSERT_EQ(command(qmc5883p_main, "qmc5883p", "-X -b 1 start"), 0);
	kav_usleep(500000);
	uint8_t reg29 = 0;
	with(chip, [&reg29](SimRegisterMag & c) { reg29 = c.peek(0x29); });
	EXPECT_EQ(reg29, 0x06);

	// 0x4C holds both bits of 0x0C but also 0x40, so just the "not cleared" line appears. 0x3F
	// lacks 0x80 and has 0x30, so that check logs both lines and the case looks for the first.
	const struct {
		uint8_t reg, value;
		const char *text;
	} cases[] = {
		{0x0B, 0x00, "0x0B: 0x00 (0x0C not set)"},
		{0x0B, 0x4C, "0x0B: 0x4C (0x40 not cleared)"},
		{0x0A, 0x3F, "0x0A: 0x3F (0x8F not set)"},
	};

	for (const auto &c : cases) {
		driver_test::LogLines log;
		with(chip, [&c](SimRegisterMag & u) { u.disturb(c.reg, c.value); });
		// Published samples re-check one entry after each 100 ms or so, so both table entries come
		// due within this wait.
		kav_usleep(600000);
		EXPECT_TRUE(contains(log.text(), c.text)) << log.text();
		EXPECT_FALSE(mag_test::collect_for(300000).empty());
	}
}

} // namespace
