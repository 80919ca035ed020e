// i2cdetect on the simulated buses.

#include <gtest/gtest.h>

#include <kav_chip/i2c_model.h>
#include <kav_devices/register_chip.h>
#include <kav_os/kav_os.h>
#include <nshlib/nshlib.h>

#include <capture_test.h>

#include <cstdio>
#include <string>

extern "C" int i2cdetect_main(int argc, char *argv[]);

using kav::test::capture;

namespace
{

// Runs a command line through the shell; its output.
std::string shell(const std::string &line, int *status)
{
	const std::string host = "/tmp/kav_i2cdetect_test_" + std::to_string(getpid());
	FILE *f = fopen(host.c_str(), "w");
	fprintf(f, "%s\n", line.c_str());
	fclose(f);
	kav_mount(host.c_str(), "/i2cdetect_script", 0);
	char sh[] = "sh", path[] = "/i2cdetect_script";
	char *argv[] = {sh, path, nullptr};
	const std::string out = capture([&] { *status = sh_main(2, argv); });
	kav_umount("/i2cdetect_script");
	unlink(host.c_str());
	return out;
}

TEST(I2cDetect, ListsTheDevicesOfTheBus)
{
	kav::devices::I2cRegisterChip mag, eeprom, other;
	ASSERT_EQ(kav::chip::i2c_attach(1, 0x1e, &mag), 0);
	ASSERT_EQ(kav::chip::i2c_attach(1, 0x50, &eeprom), 0);
	ASSERT_EQ(kav::chip::i2c_attach(2, 0x0b, &other), 0);
	kav::chip::i2c_log_clear();

	int status = 0;
	const std::string out = shell("i2cdetect -b 1", &status);
	EXPECT_NE(out.find("INFO  [i2cdetect] Scanning I2C bus: 1\n"), std::string::npos) << out;
	EXPECT_NE(out.find("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"), std::string::npos) << out;
	EXPECT_NE(out.find("00: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"), std::string::npos) << out;
	EXPECT_NE(out.find("10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- 1e -- \n"), std::string::npos) << out;
	EXPECT_NE(out.find("50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"), std::string::npos) << out;
	EXPECT_EQ(out.find("0b"), std::string::npos) << out;   // on bus 2
	EXPECT_NE(status, 0);   // the last address, 0x7f, did not answer

	// An empty address: six attempts, a reset after each failure but the first.
	int transfers = 0, resets = 0;

	for (const auto &e : kav::chip::i2c_log()) {
		if (e.kind == kav::chip::I2cLogEntry::Reset) {
			resets++;

		} else if (e.addr == 0x33) {
			transfers++;
			EXPECT_EQ(e.frequency, 100000u);
			EXPECT_EQ(e.messages, 2);   // write one byte, read one byte
		}
	}

	EXPECT_EQ(transfers, 6);
	EXPECT_EQ(resets, 126 * 5);

	kav::chip::i2c_detach(&mag);
	kav::chip::i2c_detach(&eeprom);
	kav::chip::i2c_detach(&other);
}

TEST(I2cDetect, InvalidBusAndUnknownOption)
{
	char name[] = "i2cdetect", b[] = "-b", five[] = "5", z[] = "-z";
	char *bad_bus[] = {name, b, five, nullptr};
	std::string out = capture([&] { EXPECT_EQ(i2cdetect_main(3, bad_bus), -1); });
	EXPECT_NE(out.find("invalid bus 5"), std::string::npos) << out;

	char one_x[] = "1x";
	char *not_a_bus[] = {name, b, one_x, nullptr};
	out = capture([&] { EXPECT_EQ(i2cdetect_main(3, not_a_bus), -1); });
	EXPECT_NE(out.find("Usage: i2cdetect"), std::string::npos) << out;
	EXPECT_EQ(out.find("Scanning"), std::string::npos) << out;

	char *bad_opt[] = {name, z, nullptr};
	out = capture([&] { EXPECT_EQ(i2cdetect_main(2, bad_opt), -1); });
	EXPECT_NE(out.find("Usage: i2cdetect"), std::string::npos) << out;
	EXPECT_NE(out.find("I2C bus"), std::string::npos) << out;
}

} // namespace
