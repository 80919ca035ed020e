// heater: the shell command, heater {start|stop|status} [-i N].

#include "heater.h"

#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>

#include <new>
#include <stdlib.h>
#include <string.h>

namespace
{

// Parses the shell command and creates, finds or stops heaters through the slot table of Heater.
// Start hands a new object over to its work queue and deletes it itself only when that fails; stop
// only asks, and the heater deletes itself later.
int usage()
{
	KAV_INFO("usage: heater {start|stop|status} [-i N]");
	return -1;
}

int start(int n)
{
	if (n < 1) {
		KAV_INFO("Heater numbers start from 1, trying to start all Heaters");
		n = 1;
	}

	// Only instance 1 can be started, though stop and status look at all slots.
	if (n != 1) {
		KAV_ERR("invalid instance %u", unsigned(n));
		return -1;
	}

	if (Heater::running(n) != nullptr) {
		KAV_WARN("heater %u already running", unsigned(n));
		return 0;
	}

	Heater *heater = new (std::nothrow) Heater(uint8_t(n));

	if (heater == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// The check above spares the device a second open; this one decides when two starts overlap.
	if (!Heater::install(heater)) {
		KAV_WARN("heater %u already running", unsigned(n));
		delete heater;
		return 0;
	}

	if (heater->start() != 0) {
		Heater::uninstall(heater);
		delete heater;
		return -1;
	}

	return 0;
}

bool one_instance(int n)
{
	return n >= 1 && n <= Heater::kMaxInstances;
}

int stop(int n)
{
	// A number outside 1 to 3, also the 0 of a missing -i, stops all.
	if (one_instance(n)) {
		Heater *heater = Heater::running(n);

		if (heater == nullptr) {
			KAV_INFO("not running");
			return -1;
		}

		heater->request_stop();
		return 0;
	}

	for (int i = 1; i <= Heater::kMaxInstances; i++) {
		if (Heater *heater = Heater::running(i)) {
			heater->request_stop();
		}
	}

	KAV_INFO("All heater stoped");
	return 0;
}

int status(int n)
{
	int shown = 0;

	for (int i = 1; i <= Heater::kMaxInstances; i++) {
		const Heater *heater = Heater::running(i);

		// An out-of-range n shows each running heater.
		if (heater != nullptr && (!one_instance(n) || n == i)) {
			heater->print_status();
			shown++;
		}
	}

	if (shown == 0) {
		KAV_INFO("not running");
		return -1;
	}

	return 0;
}

} // namespace

extern "C" int heater_main(int argc, char *argv[])
{
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int n = 0;
	int ch;

	while ((ch = kav_getopt(argc, argv, "i:", &myoptind, &myoptarg)) != -1) {
		if (ch != 'i') {
			return usage();
		}

		char *end = nullptr;
		const long value = strtol(myoptarg, &end, 10);

		// Refuses empty text and trailing characters such as "1x"; the bounds also keep the cast
		// to int exact.
		if (end == myoptarg || *end != '\0' || value < -1000 || value > 1000) {
			return usage();
		}

		n = int(value);
	}

	if (myoptind >= argc || argv[myoptind] == nullptr) {
		return usage();
	}

	const char *verb = argv[myoptind];

	if (strcmp(verb, "start") == 0) {
		return start(n);
	}

	if (strcmp(verb, "stop") == 0) {
		return stop(n);
	}

	if (strcmp(verb, "status") == 0) {
		return status(n);
	}

	KAV_ERR("unknown command");
	return -1;
}
