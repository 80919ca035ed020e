// mtd on the board's FRAM: status, the tests that must leave the contents as they were, and erase.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_fram.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/fs.h>
#include <kav_platform_common/kav_manifest.h>

#include <string>
#include <vector>

extern "C" int mtd_main(int argc, char *argv[]);

namespace
{

// Adds the program name and the closing null pointer to the arguments, and replaces out with the
// console text of this one call.
int run(std::vector<std::string> args, std::string &out)
{
	std::vector<char *> argv;
	static char name[] = "mtd";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	kav_log_test::ConsoleCapture console;
	const int r = mtd_main(int(argv.size() - 1), argv.data());
	out = console.text();
	return r;
}

// One FRAM for the process, built on first use; it outlives the test that attaches its address to
// the bus.
kav::devices::SimFram &fram()
{
	static kav::devices::SimFram f;
	return f;
}

// The status before and after the board's manifest is configured: in one case, since nothing
// unconfigures it for a case that would run later in the same process.
TEST(Mtd, WithoutDriverThenOnTheFram)
{
	hrt_init();
	std::string out;
	EXPECT_EQ(run({"status"}, out), -1);
	EXPECT_NE(out.find("ERROR [mtd] Driver not running"), std::string::npos);

	stm32_spiinitialize();
	// The order matters: the manifest needs the bus initialised and the FRAM attached before it is
	// configured.
	ASSERT_EQ(kav::chip::spi_attach(2, GPIO_PORTD | GPIO_PIN10, &fram()), 0);
	ASSERT_EQ(kav_mft_configure(board_get_manifest()), 0);

	ASSERT_EQ(run({"status"}, out), 0);
	EXPECT_NE(out.find("INFO  [mtd] Flash Geometry of instance 0:\n  blocksize:      32\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  No. partitions: 1\n    partition: 0:\n     name:   /fs/mtd_params\n"
			   "     blocks: 1024 (32768 bytes)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  TOTAL SIZE: "), std::string::npos);

	// contents the tests must keep
	std::vector<uint8_t> pattern(32768);

	for (size_t i = 0; i < pattern.size(); i++) {
		// Wraps at 256: bytes 0, 1 and 20 are 1, 14 and 5. None of the first 256 values repeats,
		// since 13 is odd, so data shifted by a few bytes would show.
		pattern[i] = uint8_t(i * 13 + 1);
	}

	const int fd = kav_open("/fs/mtd_params", KAV_O_WRONLY);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(kav_write(fd, pattern.data(), pattern.size()), kav_ssize_t(pattern.size()));
	kav_close(fd);
	// mem refers to the FRAM's live bytes, while before is a copy taken after the pattern was
	// written; the later comparisons rely on this difference.
	const std::vector<uint8_t> &mem = fram().contents();
	const std::vector<uint8_t> before(mem.begin(), mem.begin() + 32768);
	EXPECT_EQ(run({"readtest"}, out), 0);
	EXPECT_NE(out.find("reading /fs/mtd_params expecting 32768 bytes"), std::string::npos) << out;
	EXPECT_NE(out.find("readtest OK"), std::string::npos);
	EXPECT_EQ(run({"-i", "0", "rwtest"}, out), 0);
	EXPECT_NE(out.find("rwtest /fs/mtd_params testing 32768 bytes"), std::string::npos) << out;
	EXPECT_NE(out.find("rwtest OK"), std::string::npos);
	EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + 32768), before);

	EXPECT_EQ(run({"erase"}, out), 0);
	EXPECT_NE(out.find("Erasing /fs/mtd_params"), std::string::npos);
	EXPECT_NE(out.find("Erased 32768 bytes"), std::string::npos) << out;

	// The partition starts at byte 0 of the FRAM, so its 32768 bytes are the first ones of mem.
	for (size_t i = 0; i < 32768; i++) {
		ASSERT_EQ(mem[i], 0xff) << i;
	}

	// The board has one instance, so 1 is past the end and -1 below the range; zero is no number
	// and ends in the usage text before any test runs.
	EXPECT_EQ(run({"-i", "1", "readtest"}, out), -1);
	EXPECT_NE(out.find("ERROR [mtd] invalid instance"), std::string::npos);
	EXPECT_EQ(run({"-i", "-1", "readtest"}, out), -1);
	EXPECT_NE(out.find("ERROR [mtd] invalid instance"), std::string::npos);
	EXPECT_EQ(run({"-i", "zero", "readtest"}, out), -1);
	EXPECT_NE(out.find("Perform read test"), std::string::npos) << out;
	EXPECT_EQ(out.find("readtest OK"), std::string::npos) << out;
	EXPECT_EQ(run({"-x", "status"}, out), -1);
	EXPECT_EQ(run({}, out), 1);
	EXPECT_NE(out.find("Perform read-write test"), std::string::npos);
}

} // namespace
