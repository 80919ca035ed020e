// The mavlink shell command: start, stop, stop-all, status, stream and boot_complete.

#include "mavlink_main.h"
#include "mavlink_ruzi.h"

#include <kav_os/task.h>
#include <kav_os/time.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <cstdlib>
#include <cstring>
#include <new>

void Mavlink::usage()
{
	PRINT_MODULE_USAGE_NAME("mavlink", "communication");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start instance");
	PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS1", "<file:dev>", "Select Serial Device", true);
	PRINT_MODULE_USAGE_PARAM_INT('b', 57600, 9600, 3000000, "Baudrate (can also be p:<param_name>)", true);
	PRINT_MODULE_USAGE_PARAM_INT('r', 0, 10, 10000000, "Maximum sending data rate in B/s (if 0, use baudrate / 20)", true);
	// The adjacent string literals join into one list of mode names, so each line but the last
	// must end with its separator.
	PRINT_MODULE_USAGE_PARAM_STRING('m', "normal", "custom|camera|onboard|osd|magic|config|iridium|minimal|"
					"extvision|extvisionmin|gimbal|uavionix|low_bandwidth|distance_sensor",
					"Mode: sets default streams and rates", true);
	PRINT_MODULE_USAGE_PARAM_STRING('n', nullptr, "<interface_name>", "wifi/ethernet interface name", true);
	PRINT_MODULE_USAGE_PARAM_FLOAT('F', 0.015f, 0.f, 1e6f, "Sets the transmission frequency for iridium mode", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('f', "Enable message forwarding to other Mavlink instances", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('w', "Wait to send, until first message received", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('x', "Enable FTP", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('z', "Force hardware flow control always on", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('Z', "Force hardware flow control always off", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("stop-all", "Stop all instances");
	PRINT_MODULE_USAGE_COMMAND_DESCR("stop", "Stop a running instance");
	PRINT_MODULE_USAGE_PARAM_STRING('d', nullptr, "<file:dev>", "Select Serial Device", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "Print status for all instances");
	PRINT_MODULE_USAGE_ARG("streams", "Print all enabled streams", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("stream", "Configure the sending rate of a stream for a running instance");
	PRINT_MODULE_USAGE_PARAM_STRING('d', nullptr, "<file:dev>", "Select Serial Device", true);
	PRINT_MODULE_USAGE_PARAM_STRING('s', nullptr, nullptr, "Mavlink stream to configure", false);
	PRINT_MODULE_USAGE_PARAM_FLOAT('r', -1.f, 0.f, 2000.f, "Rate in Hz (0 = turn off, -1 = set to default)", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("boot_complete", "Enable sending of messages. (Must be) called as last step in startup script.");
}

// Runs as the body of the new task. When task_main fails, the instance is removed and freed here;
// when it returns 0, the object stays in the table, and whoever stops it frees it.
int Mavlink::start_helper(int argc, char *argv[])
{
	Mavlink *instance = new (std::nothrow) Mavlink();

	if (instance == nullptr) {
		KAV_ERR("OUT OF MEM");
		return -12;
	}

	const int res = instance->task_main(argc, argv);

	if (res != 0) {
		kav_mutex_lock(&_instances_mutex);

		// The slots are taken by reference so that the table itself is cleared. An instance that
		// failed before it was registered is not found, and the count then stays as it is.
		for (Mavlink *&slot : _instances) {
			if (slot == instance) {
				slot = nullptr;
				_instance_count--;
			}
		}

		kav_mutex_unlock(&_instances_mutex);
		delete instance;
	}

	return res;
}

// Returns 1 when the limit is reached or no task can be created, and -1 when the new task does not
// show up in time.
int Mavlink::start(int, char *argv[])
{
	MavlinkRUzi::initialize();

	if (_instance_count >= MAVLINK_COMM_NUM_BUFFERS) {
		KAV_ERR("Maximum MAVLink instance count of %d reached.", MAVLINK_COMM_NUM_BUFFERS);
		return 1;
	}

	// Read before the task is created, since the new task may register itself before the create
	// call returns.
	const int count = _instance_count;
	const int pid = kav_task_create("mavlink_main", 100, 2896, start_helper, argv);

	if (pid < 0) {
		return 1;
	}

	// A changed count is the sign that the instance has registered. 200 rounds of 500 us allow
	// about 0.1 s for it.
	for (int i = 0; i < 200; ++i) {
		if (_instance_count != count) {
			return 0;
		}

		kav_usleep(500);
	}

	return -1;
}

// Accepts exactly "stop -d <device>"; other forms print the usage text.
int Mavlink::stop_command(int argc, char *argv[])
{
	const char *device = nullptr;

	if (argc == 4 && strcmp(argv[2], "-d") == 0) {
		device = argv[3];

	} else {
		usage();
		return 1;
	}

	Mavlink *inst = get_instance_for_device(device);

	// An instance already asked to exit is left to the caller that asked first.
	if (inst == nullptr || inst->_task_should_exit) {
		return 1;
	}

	// Repeats the request every millisecond for up to about one second and ends early once the
	// task has stopped.
	for (int i = 0; i < 1000 && inst->_task_running; ++i) {
		inst->request_stop();
		kav_usleep(1000);
	}

	// A task that still runs keeps its object and its table slot, because deleting the object
	// would pull memory from under it.
	if (inst->_task_running) {
		KAV_ERR("unable to stop instance %d", inst->_instance_id);
		return -1;
	}

	kav_mutex_lock(&_instances_mutex);
	// The slot is cleared under the lock before the object is deleted, so a lookup cannot find a
	// pointer to freed memory.
	_instances[inst->_instance_id] = nullptr;
	_instance_count--;
	kav_mutex_unlock(&_instances_mutex);
	delete inst;
	return 0;
}

int Mavlink::stop_all()
{
	KAV_INFO("waiting for instances to stop");

	for (int i = 0; i < 1000; ++i) {
		// Set anew in each round, so the wait ends after the first round that finds no running
		// task.
		bool running = false;
		kav_mutex_lock(&_instances_mutex);

		for (Mavlink *inst : _instances) {
			if (inst != nullptr && inst->_task_running) {
				inst->request_stop();
				running = true;
			}
		}

		// The lock is released before the pause, because a task on its way out through
		// start_helper needs it to clear its slot.
		kav_mutex_unlock(&_instances_mutex);

		if (!running) {
			break;
		}

		KAV_INFO_RAW(".");
		kav_usleep(10000);
	}

	kav_mutex_lock(&_instances_mutex);

	for (Mavlink *&inst : _instances) {
		delete inst;
		inst = nullptr;
	}

	_instance_count = 0;
	kav_mutex_unlock(&_instances_mutex);
	KAV_INFO("all instances stopped");
	return 0;
}

int Mavlink::stream_command(int argc, char *argv[])
{
	const char *device = nullptr;
	const char *stream = nullptr;
	float rate = -2.f;   // the mode's default
	bool err = false;

	for (int i = 2; i < argc; ++i) {
		// A flag given as the last word has no value, fails these tests and ends up as an error in
		// the last branch.
		if (i + 1 < argc && strcmp(argv[i], "-r") == 0) {
			char *end = nullptr;
			rate = strtof(argv[++i], &end);
			// strtof leaves end at the first character it could not read, so "5" is accepted and
			// "5Hz" is an error.
			err |= end == nullptr || *end != '\0';

		} else if (i + 1 < argc && strcmp(argv[i], "-d") == 0) {
			device = argv[++i];

		} else if (i + 1 < argc && strcmp(argv[i], "-s") == 0) {
			stream = argv[++i];

		} else {
			err = true;
		}
	}

	if (err || stream == nullptr) {
		usage();
		return 1;
	}

	// A missing device fails without the usage text, unlike a missing stream name.
	if (device == nullptr) {
		return 1;
	}

	Mavlink *inst = get_instance_for_device(device);

	if (inst == nullptr) {
		KAV_WARN("mavlink for device %s is not running", device);
		return 1;
	}

	// The outcome of the change is not read back, so 0 means that the request was handed to the
	// instance.
	inst->configure_stream_threadsafe(stream, rate);
	return 0;
}

// Picks the handler by the first word and returns its result to the shell. A missing or unknown
// word prints the usage text and gives 1.
extern "C" int mavlink_main(int argc, char *argv[])
{
	if (argc < 2) {
		Mavlink::usage();
		return 1;
	}

	const char *verb = argv[1];

	if (strcmp(verb, "start") == 0) {
		return Mavlink::start(argc, argv);
	}

	if (strcmp(verb, "stop") == 0) {
		return Mavlink::stop_command(argc, argv);
	}

	if (strcmp(verb, "stop-all") == 0) {
		return Mavlink::stop_all();
	}

	if (strcmp(verb, "status") == 0) {
		// Only the exact word "streams" asks for the stream list; another word still prints the
		// plain status.
		return Mavlink::get_status_all_instances(argc > 2 && strcmp(argv[2], "streams") == 0);
	}

	if (strcmp(verb, "stream") == 0) {
		return Mavlink::stream_command(argc, argv);
	}

	if (strcmp(verb, "boot_complete") == 0) {
		Mavlink::set_boot_complete();
		return 0;
	}

	Mavlink::usage();
	return 1;
}
