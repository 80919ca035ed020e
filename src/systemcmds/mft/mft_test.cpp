// mft query on the board manifest with the FRAM attached.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_fram.h>
#include <kav_log_test/console_capture.h>
#include <kav_platform_common/kav_manifest.h>

#include <cerrno>
#include <string>
#include <vector>

extern "C" int mft_main(int argc, char *argv[]);

namespace
{

// The program name is put in front, so a test passes just the arguments; size() - 1 keeps the
// closing null pointer out of argc.
int run(std::vector<std::string> args, std::string &out)
{
	std::vector<char *> argv;
	static char name[] = "mft";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	kav_log_test::ConsoleCapture console;
	const int r = mft_main(int(argv.size() - 1), argv.data());
	out = console.text();
	return r;
}

TEST(Mft, Query)
{
	hrt_init();
	stm32_spiinitialize();
	// Static, because the bus model is given its address and the object must not end with this
	// test body.
	static kav::devices::SimFram fram;
	// The FRAM has to be attached before kav_mft_configure, which sets up the storage on it.
	ASSERT_EQ(kav::chip::spi_attach(2, GPIO_PORTD | GPIO_PIN10, &fram), 0);
	ASSERT_EQ(kav_mft_configure(board_get_manifest()), 0);

	// status must match exactly, while output is a part of the printed text; an empty output means
	// that nothing may be printed.
	struct Case {
		std::vector<std::string> args;
		int status;
		const char *output;
	};
	// An unknown -k word falls back to MTD, hence 0 for XYZ.
	const Case cases[] = {
		{{"query", "-s", "MTD_PARAMETERS", "-v", "/fs/mtd_params"}, 0, "/fs/mtd_params\n"},
		{{"-q", "query", "-s", "MTD_PARAMETERS", "-v", "/fs/mtd_params"}, 0, ""},
		{{"query", "-k", "MTD", "-s", "MTD_CALDATA", "-v", "/fs/mtd_params"}, -ENOENT, "/fs/mtd_params\n"},
		{{"query", "-k", "MFT", "-s", "MTD_PARAMETERS", "-v", "/fs/mtd_params"}, -EINVAL, "/fs/mtd_params\n"},
		{{"query", "-k", "XYZ", "-s", "MTD_PARAMETERS", "-v", "/fs/mtd_params"}, 0, "/fs/mtd_params\n"},
		{{"query", "-s", "MTD_PARAMETERS"}, -EINVAL, ""},
		{{"status"}, 0, ""},
		{{"bogus"}, 1, "mfd"},
		{{"-z", "query"}, -1, "mfd"},
	};

	for (const Case &c : cases) {
		std::string out;
		EXPECT_EQ(run(c.args, out), c.status) << c.args[0] << " " << c.args.size();

		if (*c.output == '\0') {
			EXPECT_EQ(out, "");

		} else {
			EXPECT_NE(out.find(c.output), std::string::npos) << out;
		}
	}
}

} // namespace
