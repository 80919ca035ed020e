// led_control: LED requests from the shell, and a test pattern.

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/cli.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/led_control.h>

#include <climits>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{

void usage()
{
	PRINT_MODULE_USAGE_NAME("led_control", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("test", "Run a test pattern");
	PRINT_MODULE_USAGE_COMMAND_DESCR("on", "Turn LED on");
	PRINT_MODULE_USAGE_COMMAND_DESCR("off", "Turn LED off");
	PRINT_MODULE_USAGE_COMMAND_DESCR("reset", "Reset LED priority");
	PRINT_MODULE_USAGE_COMMAND_DESCR("blink", "Blink LED N times");
	PRINT_MODULE_USAGE_PARAM_INT('n', 3, 1, 20, "Number of blinks", true);
	PRINT_MODULE_USAGE_PARAM_STRING('s', "normal", "fast|normal|slow", "Set blinking speed", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("breathe", "Continuously fade LED in & out");
	PRINT_MODULE_USAGE_COMMAND_DESCR("flash", "Two fast blinks and then off with frequency of 1Hz");
	PRINT_MODULE_USAGE_PARAM_COMMENT("The following arguments apply to all of the above commands except for 'test':");
	PRINT_MODULE_USAGE_PARAM_STRING('c', "white", "red|blue|green|yellow|purple|amber|cyan|white", "color", true);
	PRINT_MODULE_USAGE_PARAM_INT('l', -1, 0, 100, "Which LED to control: 0, 1, 2, ... (default=all)", true);
	PRINT_MODULE_USAGE_PARAM_INT('p', 2, 0, 2, "Priority", true);
}

struct ColorName {
	const char *name;
	uint8_t color;
};

constexpr ColorName kColors[] = {
	{"red", led_control_s::COLOR_RED},
	{"blue", led_control_s::COLOR_BLUE},
	{"green", led_control_s::COLOR_GREEN},
	{"yellow", led_control_s::COLOR_YELLOW},
	{"purple", led_control_s::COLOR_PURPLE},
	{"amber", led_control_s::COLOR_AMBER},
	{"cyan", led_control_s::COLOR_CYAN},
	{"white", led_control_s::COLOR_WHITE},
};

struct SpeedName {
	const char *name;
	uint8_t mode;
};

constexpr SpeedName kSpeeds[] = {
	{"fast", led_control_s::MODE_BLINK_FAST},
	{"normal", led_control_s::MODE_BLINK_NORMAL},
	{"slow", led_control_s::MODE_BLINK_SLOW},
};

class LedRequests
{
public:
	void publish(led_control_s request)
	{
		request.timestamp = hrt_absolute_time();
		_pub.publish(request);
	}

	void publish(uint8_t mask, uint8_t mode, uint8_t color)
	{
		led_control_s request{};
		request.led_mask = mask;
		request.mode = mode;
		request.color = color;
		request.num_blinks = 0;
		request.priority = led_control_s::MAX_PRIORITY;
		publish(request);
	}

private:
	vIDI::Publication<led_control_s> _pub{ORB_ID(led_control)};
};

void run_test_pattern(LedRequests &leds)
{
	KAV_INFO("generating LED pattern...");
	leds.publish(0xff, led_control_s::MODE_OFF, led_control_s::COLOR_OFF);
	kav_usleep(200000);

	for (uint8_t color = led_control_s::COLOR_RED; color <= led_control_s::COLOR_WHITE; color++) {
		for (int led = 0; led < 4; led++) {
			leds.publish(uint8_t(1u << led), led_control_s::MODE_ON, color);
			kav_usleep(80000);
		}

		kav_usleep(100000);

		for (int i = 0; i < 3; i++) {
			leds.publish(0xff, led_control_s::MODE_ON, color);
			kav_usleep(100000);
			leds.publish(0xff, led_control_s::MODE_OFF, led_control_s::COLOR_OFF);
			kav_usleep(100000);
		}

		kav_usleep(200000);
	}

	kav_usleep(500000);
	leds.publish(0xff, led_control_s::MODE_DISABLED, led_control_s::COLOR_OFF);
	KAV_INFO("Done");
}

} // namespace

extern "C" int led_control_main(int argc, char *argv[])
{
	led_control_s request{};
	request.led_mask = 0xff;
	request.color = led_control_s::COLOR_WHITE;
	request.num_blinks = 3;
	request.priority = led_control_s::MAX_PRIORITY;
	uint8_t blink_mode = led_control_s::MODE_BLINK_NORMAL;

	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "c:l:n:s:p:", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'c': {
				const ColorName *found = nullptr;

				for (const ColorName &c : kColors) {
					found = strcmp(myoptarg, c.name) == 0 ? &c : found;
				}

				if (found == nullptr) {
					usage();
					return 1;
				}

				request.color = found->color;
				break;
			}

		case 'l': {
				long long led = 0;

				if (kav_cli_read_number(myoptarg, 0LL, LLONG_MAX, led) != 0) {
					usage();
					return 1;
				}

				request.led_mask = led < 8 ? uint8_t(1u << led) : 0;   // past the LEDs: none
				break;
			}

		case 'n': {
				long long blinks = 0;

				if (kav_cli_read_number(myoptarg, 0LL, (long long)UINT8_MAX, blinks) != 0) {
					usage();
					return 1;
				}

				request.num_blinks = uint8_t(blinks);
				break;
			}

		case 's': {
				const SpeedName *found = nullptr;

				for (const SpeedName &s : kSpeeds) {
					found = strcmp(myoptarg, s.name) == 0 ? &s : found;
				}

				if (found == nullptr) {
					usage();
					return 1;
				}

				blink_mode = found->mode;
				break;
			}

		case 'p': {
				long long p = 0;

				if (kav_cli_read_number(myoptarg, 0LL, LLONG_MAX, p) != 0) {
					usage();
					return 1;
				}

				request.priority = uint8_t(p > led_control_s::MAX_PRIORITY ? led_control_s::MAX_PRIORITY : p);
				break;
			}

		default:
			usage();
			return -1;
		}
	}

	if (myoptind >= argc) {
		usage();
		return 1;
	}

	const char *verb = argv[myoptind];
	LedRequests leds;

	if (strcmp(verb, "test") == 0) {
		run_test_pattern(leds);
		return 0;
	}

	struct Verb {
		const char *name;
		uint8_t mode;
	};
	const Verb verbs[] = {
		{"on", led_control_s::MODE_ON},
		{"off", led_control_s::MODE_OFF},
		{"reset", led_control_s::MODE_DISABLED},
		{"blink", blink_mode},
		{"breathe", led_control_s::MODE_BREATHE},
		{"flash", led_control_s::MODE_FLASH},
	};

	for (const Verb &v : verbs) {
		if (strcmp(verb, v.name) == 0) {
			request.mode = v.mode;
			leds.publish(request);
			return 0;
		}
	}

	usage();
	return 1;
}
