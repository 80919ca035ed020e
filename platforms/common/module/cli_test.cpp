#include <gtest/gtest.h>

#include <kav_platform_common/cli.h>

#include <cerrno>

namespace
{

TEST(CliTest, IntegerArguments)
{
	struct Case {
		const char *text;
		int value;
		int result;
	};
	const Case cases[] = {
		{"0x10", 16, 0},
		{"010", 8, 0},
		{"42", 42, 0},
		{"-7", -7, 0},
		{"12abc", 12, -EINVAL},
		{"abc", 0, -EINVAL},
		{"", 0, -EINVAL},
		{"1.5", 1, -EINVAL},
	};

	for (const Case &c : cases) {
		int value = 99;
		EXPECT_EQ(kav_get_parameter_value(c.text, value), c.result) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
	}
}

TEST(CliTest, FloatArguments)
{
	struct Case {
		const char *text;
		float value;
		int result;
	};
	const Case cases[] = {
		{"1.5", 1.5f, 0},
		{"-0.25", -0.25f, 0},
		{"3", 3.f, 0},
		{"2.5x", 2.5f, -EINVAL},
		{"x", 0.f, -EINVAL},
	};

	for (const Case &c : cases) {
		float value = 99.f;
		EXPECT_EQ(kav_get_parameter_value(c.text, value), c.result) << c.text;
		EXPECT_FLOAT_EQ(value, c.value) << c.text;
	}
}

TEST(CliTest, NumbersInARange)
{
	struct Case {
		const char *text;
		int result;
		long long value;
	};
	const Case cases[] = {
		{"1", 0, 1},
		{"0xC", 0, 12},
		{"12", 0, 12},
		{"13", -ERANGE, 99},
		{"0", -ERANGE, 99},
		{"-1", -ERANGE, 99},
		{"99999999999999999999", -ERANGE, 99},
		{"3x", -EINVAL, 99},
		{"", -EINVAL, 99},
		{" ", -EINVAL, 99},
		{"2.0", -EINVAL, 99},
	};

	for (const Case &c : cases) {
		long long value = 99;
		EXPECT_EQ(kav_cli_read_number(c.text, 1LL, 12LL, value), c.result) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
	}
}

TEST(CliTest, FloatsInARange)
{
	struct Case {
		const char *text;
		int result;
		float value;
	};
	const Case cases[] = {
		{"-1", 0, -1.f},
		{"0.5", 0, 0.5f},
		{"1.0001", -ERANGE, 99.f},
		{"nan", -EINVAL, 99.f},
		{"inf", -EINVAL, 99.f},
		{"0.5s", -EINVAL, 99.f},
	};

	for (const Case &c : cases) {
		float value = 99.f;
		EXPECT_EQ(kav_cli_read_number(c.text, -1.f, 1.f, value), c.result) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
	}
}

} // namespace
