// actuator_test: the requests on the actuator_test topic.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_test.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int actuator_test_main(int argc, char *argv[]);

namespace
{

int run(std::vector<std::string> args, std::string *out = nullptr)
{
	std::vector<char *> argv;
	static char name[] = "actuator_test";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	int r = 0;
	const std::string text = param_test::capture([&] { r = actuator_test_main(int(argv.size() - 1), argv.data()); });

	if (out) { *out = text; }

	return r;
}

std::vector<actuator_test_s> drain(vIDI::Subscription &sub)
{
	std::vector<actuator_test_s> v;
	actuator_test_s r{};

	while (sub.update(&r)) { v.push_back(r); }

	return v;
}

class ActuatorTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// advertised before the first subscription, as in the image
		static vIDI::Publication<actuator_test_s> pub{ORB_ID(actuator_test)};
		pub.advertise();
	}

	vIDI::Subscription _sub{ORB_ID(actuator_test)};
};

TEST_F(ActuatorTest, Set)
{
	struct Case {
		std::vector<std::string> args;
		int status;
		const char *message;
		uint16_t function;
		float value;
		uint32_t timeout_ms;
	};
	const Case cases[] = {
		{{"set", "-m", "1", "-v", "0.5", "-t", "2"}, 0, "", 101, 0.5f, 2000},
		{{"set", "-s", "0x3", "-v", "-1", "-t", "0.25"}, 0, "", 203, -1.f, 250},
		{{"set", "-f", "401", "-v", "1", "-t", "0"}, 0, "", 401, 1.f, 0},
		{{"set", "-m", "1"}, 1, "WARN  [actuator_test] Missing argument: value", 0, 0, 0},
		{{"set", "-v", "0.1"}, 1, "Missing argument: function", 0, 0, 0},
		{{"set", "-m", "1", "-v", "1.5"}, 1, "WARN  [actuator_test] value invalid", 0, 0, 0},
		{{"set", "-m", "1", "-v", "nan"}, 1, "value invalid", 0, 0, 0},
		{{"set", "-m", "8", "-v", "0.5", "-t", "1"}, 0, "", 108, 0.5f, 1000},
		{{"set", "-s", "8", "-v", "0.5", "-t", "1"}, 0, "", 208, 0.5f, 1000},
		{{"set", "-f", "112", "-v", "0.5", "-t", "1"}, 0, "", 112, 0.5f, 1000},
		{{"set", "-m", "-1", "-v", "0.5"}, 1, "WARN  [actuator_test] motor invalid", 0, 0, 0},
		{{"set", "-m", "0", "-v", "0.5", "-t", "1"}, 1, "motor invalid", 0, 0, 0},
		{{"set", "-m", "9", "-v", "0.5", "-t", "1"}, 1, "Motor to test (1...8)", 0, 0, 0},
		{{"set", "-m", "2x", "-v", "0.5", "-t", "1"}, 1, "motor invalid", 0, 0, 0},
		{{"set", "-s", "9", "-v", "0.5", "-t", "1"}, 1, "WARN  [actuator_test] servo invalid", 0, 0, 0},
		{{"set", "-f", "0", "-v", "0.5", "-t", "1"}, 1, "WARN  [actuator_test] function invalid", 0, 0, 0},
		{{"set", "-f", "65536", "-v", "0.5", "-t", "1"}, 1, "function invalid", 0, 0, 0},
		{{"set", "-m", "1", "-v", "0.5x", "-t", "1"}, 1, "value invalid", 0, 0, 0},
		{{"set", "-m", "1", "-v", "0.5", "-t", "-1"}, 1, "WARN  [actuator_test] timeout invalid", 0, 0, 0},
		{{"set", "-m", "1", "-v", "0.5", "-t", "101"}, 1, "timeout invalid", 0, 0, 0},
		{{"set", "-m", "1", "-v", "0.5", "-t", "nan"}, 1, "timeout invalid", 0, 0, 0},
		{{"-x", "set"}, 1, "Set an actuator to a specific output value", 0, 0, 0},
		{{}, 0, "iterate-servos", 0, 0, 0},
	};

	for (const Case &c : cases) {
		const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size());
		drain(_sub);
		std::string out;
		EXPECT_EQ(run(c.args, &out), c.status) << what;
		EXPECT_NE(out.find(c.message), std::string::npos) << what << "\n" << out;
		const std::vector<actuator_test_s> got = drain(_sub);
		ASSERT_EQ(got.size(), c.function ? 1u : 0u) << what;

		if (c.function) {
			EXPECT_EQ(got[0].function, c.function);
			EXPECT_EQ(got[0].value, c.value);
			EXPECT_EQ(got[0].timeout_ms, c.timeout_ms);
			EXPECT_EQ(got[0].action, actuator_test_s::ACTION_DO_CONTROL);
		}
	}
}

TEST_F(ActuatorTest, InteractiveWithoutInputReleasesAndFails)
{
	drain(_sub);
	std::string out;
	EXPECT_EQ(run({"set", "-m", "2", "-v", "0.2"}, &out), 1);
	EXPECT_NE(out.find("Press Enter to stop"), std::string::npos);
	EXPECT_NE(out.find("ERROR [actuator_test] read failed: "), std::string::npos) << out;
	const std::vector<actuator_test_s> got = drain(_sub);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].action, actuator_test_s::ACTION_DO_CONTROL);
	EXPECT_EQ(got[0].timeout_ms, 0u);
	EXPECT_EQ(got[1].function, 102);
	EXPECT_EQ(got[1].action, actuator_test_s::ACTION_RELEASE_CONTROL);
	EXPECT_TRUE(std::isnan(got[1].value));
}

TEST_F(ActuatorTest, Iterate)
{
	struct Case {
		const char *verb;
		size_t count;
		uint16_t first;
		float value;
		uint32_t timeout_ms;
		uint64_t step_us;
		const char *line;
	};
	const Case cases[] = {
		{"iterate-motors", 12, 101, 0.15f, 400, 600000, "INFO  [actuator_test] Motor 11 (15%)"},
		{"iterate-servos", 8, 201, 0.3f, 800, 1000000, "INFO  [actuator_test] Servo 7 (30%)"},
	};

	for (const Case &c : cases) {
		drain(_sub);
		const hrt_abstime t0 = hrt_absolute_time();
		std::string out;
		EXPECT_EQ(run({c.verb}, &out), 0);
		EXPECT_EQ(hrt_absolute_time() - t0, c.count * c.step_us);
		EXPECT_NE(out.find(c.line), std::string::npos) << out;
		const std::vector<actuator_test_s> got = drain(_sub);
		ASSERT_EQ(got.size(), c.count);

		for (size_t i = 0; i < c.count; i++) {
			EXPECT_EQ(got[i].function, c.first + i);
			EXPECT_FLOAT_EQ(got[i].value, c.value);
			EXPECT_EQ(got[i].timeout_ms, c.timeout_ms);
		}
	}
}

} // namespace
