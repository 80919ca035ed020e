/*
 * Lets a test run a driver's command, read its log and counters, and clear its topics from the
 * bus. The log lines are gathered in one global string behind a mutex, which each LogLines object
 * empties when it is constructed.
 */
#include "driver_test_helpers.h"

#include <bus_reset_test.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/DeviceMaster.hpp>
#include <vidi/DeviceNode.hpp>
#include <vidi/Manager.hpp>
#include <perf/perf_counter.h>

#include <kav_platform_common/log.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

namespace driver_test
{

int command(MainFunction main, const char *name, const std::string &line, std::string *out)
{
	std::vector<std::string> words{name};
	std::istringstream in(line);

	for (std::string w; in >> w;) {
		words.push_back(w);
	}

	std::vector<char *> argv;

	// The pointers refer into the strings of words, so words must not change from here until main
	// returns. For the name "drv" and the line "start -b 1", argc is 4; the closing null is not
	// counted.
	for (std::string &w : words) {
		argv.push_back(w.data());
	}

	argv.push_back(nullptr);
	int ret = 0;
	const std::string text = param_test::capture([&] { ret = main(int(words.size()), argv.data()); });

	if (out) {
		*out = text;
	}

	return ret;
}

namespace
{
std::mutex g_log_mutex;
std::string g_log;

void mirror(uint8_t severity, const char *text)
{
	(void)severity;
	std::lock_guard<std::mutex> lock(g_log_mutex);
	g_log += text;
	g_log += "\n";
}
} // namespace

LogLines::LogLines()
{
	{
		// Emptied before the mirror is installed, so text left by an earlier object does not show
		// up in this one.
		std::lock_guard<std::mutex> lock(g_log_mutex);
		g_log.clear();
	}
	kav_log_set_mirror(mirror);
}

LogLines::~LogLines()
{
	kav_log_set_mirror(nullptr);
}

std::string LogLines::text() const
{
	// The copy is made under the lock because other threads may still be appending.
	std::lock_guard<std::mutex> lock(g_log_mutex);
	return g_log;
}

uint64_t counter(const std::string &name)
{
	// The ": " ends the name, so "foo" does not match a line starting "foobar: ". The lambda must
	// stay free of captures to convert to a function pointer, so its state travels through user.
	// With several matches the last one listed wins.
	struct Find {
		std::string prefix;
		uint64_t value{0};
	} find{name + ": ", 0};
	perf_iterate_all([](perf_counter_t handle, void *user) {
		auto *f = static_cast<Find *>(user);
		char line[128];
		perf_print_counter_buffer(line, sizeof(line), handle);

		if (strncmp(line, f->prefix.c_str(), f->prefix.size()) == 0) {
			f->value = strtoull(line + f->prefix.size(), nullptr, 10);
		}
	}, &find);
	return find.value;
}

void release_topics(std::initializer_list<const orb_metadata *> topics)
{
	vIDI::Manager *manager = vIDI::Manager::get_instance();
	vIDI::DeviceMaster *master = manager != nullptr ? manager->get_device_master() : nullptr;

	for (const orb_metadata *meta : topics) {
		for (uint8_t i = 0; master != nullptr && i < ORB_MULTI_MAX_INSTANCES; i++) {
			vIDI::DeviceNode *node = master->getDeviceNode(meta, i);

			// Repeats until no advertiser is left, as one node can have several.
			while (node != nullptr && node->is_advertised()) {
				orb_unadvertise(node);
			}
		}
	}

	vidi_test::reset_bus();
}

} // namespace driver_test
