// gpio: pin names, the board list, and what the pin does.

#include <gtest/gtest.h>

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_log_test/console_capture.h>

#include <string>
#include <vector>

extern "C" int gpio_main(int argc, char *argv[]);

namespace
{

int run(std::vector<std::string> args, std::string &out)
{
	std::vector<char *> argv;
	static char name[] = "gpio";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	kav_log_test::ConsoleCapture console;
	const int r = gpio_main(int(argv.size() - 1), argv.data());
	out = console.text();
	return r;
}

TEST(Gpio, ArgumentsAndBoardList)
{
	struct Case {
		std::vector<std::string> args;
		int status;
		const char *output;
	};
	const Case cases[] = {
		{{"read", "Z3"}, -1, "WARN  [gpio] invalid port"},
		{{"read", "E16"}, -1, "WARN  [gpio] invalid pin"},
		{{"read", "Ex"}, -1, "invalid pin"},
		{{"read", "/dev/gpio0"}, -1, "not supported"},
		{{"read"}, -1, "not enough arguments"},
		{{"write", "E3"}, -1, "not enough arguments"},
		{{"toggle", "E3"}, -1, "command not read or write"},
		{{"write", "G7", "1"}, -1, "does not match board initialization list, and --force not specified"},
		{{"write", "e3", "2"}, -1, "value not 0 or 1"},
		{{"write", "E3", "1", "FAST"}, -1, "extra write argument not PUSHPULL or OPENDRAIN"},
		{{"read", "C0", "SIDEWAYS"}, -1, "extra read argument not PULLUP or PULLDOWN"},
		{{"write", "E3", "1"}, 0, "OK\n"},
		{{"write", "G7", "1", "--FORCE"}, 0, "OK\n"},
		{{"read", "c0", "pullup"}, 0, "1 OK\n"},
		{{"read", "C0", "PULLDOWN"}, 0, "0 OK\n"},
		{{"read", "G8", "--force"}, 0, "0 OK\n"},
	};

	for (const Case &c : cases) {
		std::string out;
		const std::string what = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
		EXPECT_EQ(run(c.args, out), c.status) << what;
		EXPECT_NE(out.find(c.output), std::string::npos) << what << "\n" << out;

		if (c.status != 0) {
			EXPECT_EQ(out.rfind("FAIL\n", 0), 0u) << what;
		}
	}
}

TEST(Gpio, WriteDrivesThePin)
{
	std::string out;
	constexpr uint32_t kPe3 = GPIO_PORTE | GPIO_PIN3;
	ASSERT_EQ(run({"write", "E3", "1"}, out), 0);
	EXPECT_TRUE(kav::chip::gpio_level(kPe3));
	EXPECT_EQ(kav::chip::gpio_configuration(kPe3) & GPIO_OPENDRAIN, 0u);
	ASSERT_EQ(run({"write", "E3", "1", "OPENDRAIN"}, out), 0);
	EXPECT_NE(kav::chip::gpio_configuration(kPe3) & GPIO_OPENDRAIN, 0u);
	EXPECT_FALSE(kav::chip::gpio_level(kPe3)) << "released open drain without pull-up";
	ASSERT_EQ(run({"write", "E3", "0"}, out), 0);
	EXPECT_FALSE(kav::chip::gpio_level(kPe3));
	kav::chip::gpio_drive(GPIO_PORTE | GPIO_PIN10, true);
	ASSERT_EQ(run({"read", "E10"}, out), 0);
	EXPECT_EQ(out, "1 OK\n");
	kav::chip::gpio_release(GPIO_PORTE | GPIO_PIN10);
}

} // namespace
