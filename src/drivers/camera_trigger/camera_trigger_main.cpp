// camera_trigger: the shell command, camera_trigger {start|stop|status|test|test_power}.

#include "CameraTrigger.h"

#include <kav_os/kav_os.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/vehicle_command.h>

#include <new>
#include <string.h>

namespace
{

// Set only once start() has succeeded and cleared before the object is deleted, so a non-null
// pointer means a driver the other verbs can use.
kav::atomic<CameraTrigger *> g_trigger{nullptr};

// 100 rounds of 10000 us give the work item about 1 s to end.
constexpr int kStopRounds = 100;
constexpr unsigned kStopRoundUs = 10000;

int usage()
{
	KAV_INFO("usage: camera_trigger {start|stop|status|test|test_power}");
	return 1;
}

int start()
{
	if (g_trigger.load() != nullptr) {
		KAV_WARN("already running");
		return 0;
	}

	CameraTrigger *trigger = new (std::nothrow) CameraTrigger();

	if (trigger == nullptr) {
		KAV_ERR("alloc failed");
		return 1;
	}

	if (trigger->start() != 0) {
		delete trigger;
		KAV_ERR("failed to start camera trigger");
		return 1;
	}

	g_trigger.store(trigger);
	return 0;
}

// The work item has to end on its own queue, so this asks it to and polls stopped() before
// deleting it. On a timeout the object and g_trigger stay as they are, and stop can be given
// again.
int stop(CameraTrigger *trigger)
{
	trigger->request_stop();

	for (int i = 0; i < kStopRounds && !trigger->stopped(); i++) {
		kav_usleep(kStopRoundUs);
	}

	if (!trigger->stopped()) {
		KAV_ERR("failed to stop");
		return 1;
	}

	g_trigger.store(nullptr);
	delete trigger;
	return 0;
}

// A one-shot command to this vehicle, as a ground station would send it.
int test()
{
	int32_t system_id = 1, component_id = 1;
	param_get(param_find("MAV_SYS_ID"), &system_id);
	param_get(param_find("MAV_COMP_ID"), &component_id);
	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();
	cmd.command = vehicle_command_s::VEHICLE_CMD_DO_DIGICAM_CONTROL;
	// param5 of 1 asks for the shot. param7 stays 0, so it counts as a real shot and is published,
	// unlike a test shot.
	cmd.param5 = 1.0;
	cmd.target_system = uint8_t(system_id);
	cmd.target_component = uint8_t(component_id);
	cmd.source_system = uint8_t(system_id);
	cmd.source_component = uint16_t(component_id);
	vIDI::Publication<vehicle_command_s> pub{ORB_ID(vehicle_command)};
	return pub.publish(cmd) ? 0 : 1;
}

} // namespace

extern "C" int camera_trigger_main(int argc, char *argv[])
{
	if (argc < 2 || argv[1] == nullptr) {
		return usage();
	}

	const char *verb = argv[1];

	if (strcmp(verb, "start") == 0) {
		return start();
	}

	// The verb is checked before the pointer, so an unknown one prints the usage even when no
	// driver is running.
	const bool known = strcmp(verb, "stop") == 0 || strcmp(verb, "status") == 0 || strcmp(verb, "test") == 0
			   || strcmp(verb, "test_power") == 0;

	if (!known) {
		return usage();
	}

	CameraTrigger *trigger = g_trigger.load();

	if (trigger == nullptr) {
		KAV_WARN("not running");
		return 1;
	}

	if (strcmp(verb, "stop") == 0) {
		return stop(trigger);
	}

	if (strcmp(verb, "status") == 0) {
		trigger->status();
		return 0;
	}

	if (strcmp(verb, "test") == 0) {
		return test();
	}

	// Only test_power is left here.
	trigger->test_power();
	return 0;
}
