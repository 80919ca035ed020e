// actuator_test: drive one output from the shell, or every motor or servo in turn.

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/cli.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/actuator_test.h>

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{

constexpr int kMotorBase = 100;
constexpr int kServoBase = 200;
constexpr int kMaxOutputNumber = 8;   // -m and -s, as the usage gives them

int usage(const char *reason, int status)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("actuator_test", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("set", "Set an actuator to a specific output value");
	PRINT_MODULE_USAGE_PARAM_COMMENT("The actuator can be specified by motor, servo or function directly:");
	PRINT_MODULE_USAGE_PARAM_INT('m', -1, 1, kMaxOutputNumber, "Motor to test (1...8)", true);
	PRINT_MODULE_USAGE_PARAM_INT('s', -1, 1, kMaxOutputNumber, "Servo to test (1...8)", true);
	PRINT_MODULE_USAGE_PARAM_INT('f', -1, 1, 8, "Specify function directly", true);
	PRINT_MODULE_USAGE_PARAM_FLOAT('v', 0, -1, 1, "value (-1...1)", false);
	PRINT_MODULE_USAGE_PARAM_FLOAT('t', 0, 0, 100, "Timeout in seconds (run interactive if not set)", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("iterate-motors", "Iterate all motors starting and stopping one after the other");
	PRINT_MODULE_USAGE_COMMAND_DESCR("iterate-servos", "Iterate all servos deflecting one after the other");
	return status;
}

void request(int function, float value, uint32_t timeout_ms, uint8_t action = actuator_test_s::ACTION_DO_CONTROL)
{
	static vIDI::Publication<actuator_test_s> pub{ORB_ID(actuator_test)};   // kept advertised
	actuator_test_s msg{};
	msg.timestamp = hrt_absolute_time();
	msg.value = value;
	msg.timeout_ms = timeout_ms;
	msg.function = uint16_t(function);
	msg.action = action;
	pub.publish(msg);
}

// Holds the output until a byte arrives on standard input, then releases it.
int run_interactive(int function, float value)
{
	request(function, value, 0);
	KAV_INFO("Press Enter to stop");
	char c;
	const kav_ssize_t n = kav_read(0, &c, 1);
	request(function, NAN, 0, actuator_test_s::ACTION_RELEASE_CONTROL);

	if (n != 1) {
		KAV_ERR("read failed: %i", n < 0 ? int(-n) : EIO);
		return 1;
	}

	return 0;
}

void iterate(const char *what, int first_function, int count, float value, uint32_t on_ms, uint64_t step_us)
{
	for (int i = 0; i < count; i++) {
		KAV_INFO("%s %i (%.0f%%)", what, i, double(value * 100.f));
		request(first_function + i, value, on_ms);
		kav_usleep(step_us);
	}
}

} // namespace

extern "C" int actuator_test_main(int argc, char *argv[])
{
	int function = 0;
	float value = NAN;
	int timeout_ms = -1;

	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "m:s:f:v:t:", &myoptind, &myoptarg)) != -1) {
		long long n = 0;
		float seconds = 0.f;

		switch (ch) {
		case 'm':
			if (kav_cli_read_number(myoptarg, 1LL, (long long)kMaxOutputNumber, n) != 0) {
				return usage("motor invalid", 1);
			}

			function = kMotorBase + int(n);
			break;

		case 's':
			if (kav_cli_read_number(myoptarg, 1LL, (long long)kMaxOutputNumber, n) != 0) {
				return usage("servo invalid", 1);
			}

			function = kServoBase + int(n);
			break;

		case 'f':
			if (kav_cli_read_number(myoptarg, 1LL, (long long)UINT16_MAX, n) != 0) {
				return usage("function invalid", 1);
			}

			function = int(n);
			break;

		case 'v':
			if (kav_cli_read_number(myoptarg, -1.f, 1.f, value) != 0) {
				return usage("value invalid", 1);
			}

			break;

		case 't':
			if (kav_cli_read_number(myoptarg, 0.f, 100.f, seconds) != 0) {
				return usage("timeout invalid", 1);
			}

			timeout_ms = int(lroundf(seconds * 1000.f));
			break;

		default:
			return usage(nullptr, 1);
		}
	}

	if (myoptind >= argc) {
		return usage(nullptr, 0);
	}

	const char *verb = argv[myoptind];

	if (strcmp(verb, "set") == 0) {
		if (isnan(value)) {
			return usage("Missing argument: value", 1);
		}

		if (function == 0) {
			return usage("Missing argument: function", 1);
		}

		if (timeout_ms >= 0) {
			request(function, value, uint32_t(timeout_ms));
			return 0;
		}

		return run_interactive(function, value);
	}

	if (strcmp(verb, "iterate-motors") == 0) {
		iterate("Motor", actuator_test_s::FUNCTION_MOTOR1, actuator_test_s::MAX_NUM_MOTORS, 0.15f, 400, 600000);
		return 0;
	}

	if (strcmp(verb, "iterate-servos") == 0) {
		iterate("Servo", actuator_test_s::FUNCTION_SERVO1, actuator_test_s::MAX_NUM_SERVOS, 0.3f, 800, 1000000);
		return 0;
	}

	return usage(nullptr, 1);
}
