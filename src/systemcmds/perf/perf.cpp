// perf: prints or resets the performance counters, or prints the timer latency histogram.

#include <perf/perf_counter.h>

#include <kav_platform_common/module_usage.h>

#include <stdio.h>
#include <string.h>

namespace
{
// Maps the first argument to one call of the perf counter library and returns 0, or prints the
// usage and returns -1 for an unknown word. Further arguments are ignored.
void usage()
{
	PRINT_MODULE_USAGE_NAME_SIMPLE("perf", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("reset", "Reset all counters");
	PRINT_MODULE_USAGE_COMMAND_DESCR("latency", "Print HRT timer latency histogram");
	PRINT_MODULE_USAGE_PARAM_COMMENT("Prints all performance counters if no arguments given");
}

int run(int argc, char *argv[])
{
	if (argc < 2) {
		perf_print_all();
		return 0;
	}

	if (strcmp(argv[1], "reset") == 0) {
		perf_reset_all();
		return 0;
	}

	if (strcmp(argv[1], "latency") == 0) {
		perf_print_latency();
		return 0;
	}

	usage();
	return -1;
}
} // namespace

extern "C" int perf_main(int argc, char *argv[])
{
	const int ret = run(argc, argv);
	// Flushing here covers each return path of run(), including the usage text.
	fflush(stdout);
	return ret;
}
