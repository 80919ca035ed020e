// system_time: read and set the real-time clock.

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace
{

// Prints the real-time clock with the uptime, or sets the clock from a number of seconds since the
// epoch. The subcommand selects get_time() or set_time(), and wrong usage returns 1.
int usage()
{
	PRINT_MODULE_USAGE_NAME("system_time", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("set", "Set the system time, provide time in unix epoch time format");
	PRINT_MODULE_USAGE_COMMAND_DESCR("get", "Get the system time");
	return 1;
}

int get_time()
{
	struct timespec ts {};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &ts);
	struct tm tm_buf {};
	const time_t t = ts.tv_sec;
	gmtime_r(&t, &tm_buf);
	char text[64];

	// strftime returns 0 if the text does not fit and leaves the buffer contents unspecified, so
	// it is made an empty string before printing.
	if (strftime(text, sizeof(text), "%a %Y-%m-%d %H:%M:%S %Z", &tm_buf) == 0) {
		text[0] = '\0';
	}

	KAV_INFO("Unix epoch time: %ld", long(ts.tv_sec));
	KAV_INFO("System time: %s", text);
	KAV_INFO("Uptime (since boot): %llu s", (unsigned long long)(hrt_absolute_time() / 1000000));
	return 0;
}

int set_time(const char *value)
{
	char *end = nullptr;
	// strtoll sets errno on overflow but does not clear it on success, so an old value would make
	// a good number look refused.
	errno = 0;
	// Base 0 follows the C prefixes: "017" is octal and gives 15, "0x10" gives 16.
	const long long seconds = strtoll(value, &end, 0);
	int r = -EINVAL;

	// A value that is not a whole number is refused rather than read as 0.
	if (errno == 0 && end != value && *end == '\0') {
		struct timespec ts {};
		ts.tv_sec = time_t(seconds);
		r = kav_clock_settime(KAV_CLOCK_REALTIME, &ts);
	}

	if (r < 0) {
		KAV_ERR("Failed to set system time (%i)", r);
		return 1;
	}

	KAV_INFO("Successfully set system time");
	return 0;
}

} // namespace

extern "C" int system_time_main(int argc, char *argv[])
{
	if (argc < 2) {
		KAV_ERR("system_time: not enough arguments");
		return usage();
	}

	if (strcmp(argv[1], "get") == 0) {
		return get_time();
	}

	if (strcmp(argv[1], "set") == 0) {
		return argc == 3 ? set_time(argv[2]) : usage();
	}

	KAV_ERR("system_time: Unknown subcommand");
	return usage();
}
