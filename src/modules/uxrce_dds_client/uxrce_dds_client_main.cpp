// uxrce_dds_client: the shell command of the ROS 2 bridge's client task.

#include "UxrceddsClient.h"

#include "dds_names.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <kav_platform_common/cli.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <kav_platform_common/tasks.h>
#include <lib/parameters/param.h>

namespace uxrce_dds
{

// Shared by the shell command, the task trampoline and task_spawn, which stores the task id in it.
ModuleBase::Descriptor UxrceddsClient::desc{UxrceddsClient::task_spawn, UxrceddsClient::custom_command,
	UxrceddsClient::print_usage};

namespace
{

// Four digits at most, which the size of the indexed buffer in instantiate relies on.
constexpr int32_t MAX_NAMESPACE_INDEX = 9999;

int run_trampoline(int argc, char *argv[])
{
	return ModuleBase::run_trampoline_impl(UxrceddsClient::desc, UxrceddsClient::instantiate, argc, argv);
}

// Returns the fallback both for an unknown parameter and for a failed read, whatever the read may
// have left in v.
int32_t param_int(const char *name, int32_t fallback)
{
	int32_t v = fallback;
	const param_t h = param_find(name);
	return (h == PARAM_INVALID || param_get(h, &v) != 0) ? fallback : v;
}

} // namespace

// Returns 0 or -1. On -1 the options may be partly filled and must not be used. client_namespace
// points into argv and is not copied, so argv has to outlive the options.
int parse_client_options(int argc, char *argv[], ClientOptions &options)
{
	// Collected rather than returned at once, so that one start reports all its bad options.
	bool error = false;
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "t:d:b:h:p:n:", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 't':
			if (strcmp(myoptarg, "serial") == 0) {
				options.transport = Transport::Serial;

			} else if (strcmp(myoptarg, "udp") == 0) {
				options.transport = Transport::Udp;

			} else {
				KAV_ERR("unknown transport: %s", myoptarg);
				error = true;
			}

			break;

		case 'd':
			// Leaves the last byte of device untouched; a path that does not fit is cut.
			strncpy(options.device, myoptarg, sizeof(options.device) - 1);
			break;

		case 'b': {
				int baudrate = 0;

				// Also accepts p:<param_name>, which takes the rate from a parameter. Whether the
				// port supports the rate is not checked here.
				if (kav_get_parameter_value(myoptarg, baudrate) != 0) {
					KAV_ERR("baudrate parsing failed");
					error = true;

				} else {
					options.baudrate = baudrate;
				}

				break;
			}

		case 'n':
			options.client_namespace = myoptarg;
			break;

		case 'h':
		case 'p':
			// no network transport: no agent address or port
			KAV_WARN("unrecognized flag");
			error = true;
			break;

		default:
			error = true;
			break;
		}
	}

	if (error) {
		return -1;
	}

	// Checked after the loop: "udp" is a known word and gets its own message, not "unknown
	// transport". This also catches options whose transport was left at Udp.
	if (options.transport == Transport::Udp) {
		KAV_ERR("udp transport not available: this board has no network port");
		return -1;
	}

	if (options.device[0] == '\0') {
		KAV_ERR("Missing device");
		return -1;
	}

	if (options.client_namespace && !namespace_valid(options.client_namespace)) {
		KAV_ERR("invalid namespace %s: only letters, digits, '_' and '/'", options.client_namespace);
		return -1;
	}

	return 0;
}

// The options parsed here are thrown away. The new task gets the same argv and parses it again in
// instantiate, so both must go through parse_client_options to agree on what is valid.
int UxrceddsClient::task_spawn(int argc, char *argv[])
{
	// the options are checked here so that a bad start fails at once
	ClientOptions options;

	if (parse_client_options(argc, argv, options) != 0) {
		return -1;
	}

	const int id = kav_task_spawn_cmd("uxrce_dds_client", SCHED_DEFAULT, 100, 8000, run_trampoline, argv);

	if (id < 0) {
		return id;
	}

	desc.task_id.store(id);
	return 0;
}

// Runs in the new task and returns the client, or nullptr when the options are bad or memory runs
// out. A namespace given with -n wins over the one built from UXRCE_DDS_NS_IDX.
ModuleBase *UxrceddsClient::instantiate(int argc, char *argv[])
{
	ClientOptions options;

	if (parse_client_options(argc, argv, options) != 0) {
		return nullptr;
	}

	// "uav_", four digits and the terminator: exactly 9 bytes for index 9999.
	char indexed[9] {};
	const char *client_namespace = options.client_namespace;

	if (!client_namespace) {
		// A negative index means no namespace, and so does a missing parameter through the
		// fallback of -1. An index of 42 gives "uav_42".
		const int32_t index = param_int("UXRCE_DDS_NS_IDX", -1);

		// Too large an index is not fatal: the client starts without a namespace.
		if (index > MAX_NAMESPACE_INDEX) {
			KAV_WARN("namespace index must be between 0 and 9999 inclusive; ignoring index-based namespace");

		} else if (index >= 0) {
			snprintf(indexed, sizeof(indexed), "%s%u", "uav_", unsigned(index));
			client_namespace = indexed;
		}
	}

	// The fallback is 1 as well, so the warning also appears when the parameter cannot be read.
	if (param_int("UXRCE_DDS_KEY", 1) == 1) {
		KAV_WARN("session key is the default 1 (UXRCE_DDS_KEY): clients sharing an agent need keys of their own");
	}

	// The nothrow form returns nullptr when memory runs out, which the check below needs.
	UxrceddsClient *client = new (std::nothrow) UxrceddsClient(options, client_namespace);

	if (!client) {
		KAV_ERR("alloc failed");
	}

	return client;
}

// The client has no commands of its own, so whatever arrives here ends in the usage text.
int UxrceddsClient::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

// With a null reason only the usage is printed, without a warning.
int UxrceddsClient::print_usage(const char *reason)
{
	if (reason) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("uxrce_dds_client", "system");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('t', "udp", "serial|udp", "Transport protocol", true);
	PRINT_MODULE_USAGE_PARAM_STRING('d', nullptr, "<file:dev>", "serial device", true);
	PRINT_MODULE_USAGE_PARAM_INT('b', 0, 0, 3000000, "Baudrate (can also be p:<param_name>)", true);
	PRINT_MODULE_USAGE_PARAM_STRING('h', nullptr, "<IP>", "Agent IP. If not provided, defaults to UXRCE_DDS_AG_IP", true);
	PRINT_MODULE_USAGE_PARAM_INT('p', -1, -1, 65535, "Agent listening port. If not provided, defaults to UXRCE_DDS_PRT",
				     true);
	PRINT_MODULE_USAGE_PARAM_STRING('n', nullptr, nullptr,
					"Client DDS namespace. If not provided but UXRCE_DDS_NS_IDX is between 0 and 9999 inclusive, then uav_ + UXRCE_DDS_NS_IDX will be used",
					true);
	PRINT_MODULE_USAGE_COMMAND("stop");
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "print status info");
	return 0;
}

} // namespace uxrce_dds

// C linkage keeps the name unmangled, so the command can be found by it.
extern "C" int uxrce_dds_client_main(int argc, char *argv[])
{
	return ModuleBase::main(uxrce_dds::UxrceddsClient::desc, argc, argv);
}
