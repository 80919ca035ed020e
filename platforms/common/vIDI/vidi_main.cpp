#include <vidi/vidi_command.h>

#include <vidi/DeviceMaster.hpp>
#include <vidi/Manager.hpp>

#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <errno.h>
#include <string.h>

namespace
{

kav::atomic<vIDI::DeviceMaster *> g_dev{nullptr};

void usage()
{
	PRINT_MODULE_USAGE_NAME("vidi", "communication");
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "Print topic statistics");
	PRINT_MODULE_USAGE_COMMAND_DESCR("top", "Monitor topic publication rates");
	PRINT_MODULE_USAGE_PARAM_FLAG('a', "print all instead of only currently publishing topics with subscribers", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('1', "run only once, then exit", true);
	PRINT_MODULE_USAGE_ARG("<filter1> [<filter2>]", "topic(s) to match (implies -a)", true);
}

} // namespace

int vidi_start()
{
	if (g_dev.load() != nullptr) {
		KAV_WARN("already loaded");
		return 0;
	}

	if (!vIDI::Manager::initialize()) {
		KAV_ERR("vidi manager alloc failed");
		return -ENOMEM;
	}

	vIDI::DeviceMaster *master = vIDI::Manager::get_instance()->get_device_master();

	if (master == nullptr) {
		return -errno;
	}

	g_dev.store(master);
	return 0;
}

int vidi_status()
{
	vIDI::DeviceMaster *master = g_dev.load();

	if (master == nullptr) {
		KAV_INFO("vidi is not running");

	} else {
		master->printStatistics();
	}

	return 0;
}

int vidi_top(char **topic_filter, int num_filters)
{
	vIDI::DeviceMaster *master = g_dev.load();

	if (master == nullptr) {
		KAV_INFO("vidi is not running");

	} else {
		master->showTop(topic_filter, num_filters);
	}

	return 0;
}

extern "C" int vidi_main(int argc, char *argv[])
{
	if (argc < 2) {
		usage();
		return -1;
	}

	if (strcmp(argv[1], "start") == 0) {
		return vidi_start();
	}

	if (strcmp(argv[1], "status") == 0) {
		return vidi_status();
	}

	if (strcmp(argv[1], "top") == 0) {
		return vidi_top(argv + 2, argc - 2);
	}

	usage();
	return 0;
}
