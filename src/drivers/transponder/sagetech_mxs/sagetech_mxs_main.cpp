// The sagetech_mxs shell command: start -d PORT, stop, status and the verbs that change the
// transponder's settings.

#include "SagetechMXS.hpp"

#include "mxs_records.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/parameters/param.h>

#include <new>
#include <stdlib.h>
#include <string.h>

namespace
{

// Holds pointers into argv and copies no text, so an Args is good for no longer than the argv it
// was parsed from.
struct Args {
	const char *port{nullptr};
	const char *value{nullptr};   // the verb's argument
	bool bad{false};
};

// -d PORT anywhere, and the first other word as the verb's value; any other flag is refused.
Args parse(int argc, char *argv[])
{
	Args a;

	// Starts at 1 because argv[0] is the verb itself, which custom_command() reads separately.
	for (int i = 1; i < argc; i++) {
		// A -d with no word after it fails the i + 1 test and drops to the next branch, which
		// refuses it as a flag.
		if (strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
			a.port = argv[++i];

		} else if (argv[i][0] == '-' && argv[i][1] != '\0' && !(argv[i][1] >= '0' && argv[i][1] <= '9')) {
			KAV_WARN("unrecognized flag");
			a.bad = true;

		} else if (a.value == nullptr) {
			// A word such as -5 also ends up here, since a dash before a digit is not taken for a
			// flag; squawk -5 is then refused by the range check of that verb. Further plain words
			// are ignored.
			a.value = argv[i];
		}
	}

	return a;
}

int set_param(const char *name, int32_t value)
{
	return param_set(param_find(name), &value) == 0 ? 0 : -1;
}

// A whole decimal number, nothing else.
bool whole_number(const char *text, long &out)
{
	char *end = nullptr;
	out = strtol(text, &end, 10);
	// For an empty text strtol leaves end at the terminator, which alone would pass for a number,
	// hence the test of text[0]. With "12a0" end stops at the 'a' and the text is refused.
	return text[0] != '\0' && end != nullptr && *end == '\0';
}

} // namespace

int SagetechMXS::task_spawn(int argc, char *argv[])
{
	const Args a = parse(argc, argv);

	if (a.bad || a.port == nullptr || a.port[0] == '\0') {
		print_usage(a.bad ? nullptr : "Missing Serial device");
		return -1;
	}

	SagetechMXS *instance = new (std::nothrow) SagetechMXS(a.port);

	if (instance == nullptr) {
		KAV_ERR("Allocation Failed.");
		return -1;
	}

	// The instance is entered in desc before init() runs, so the failure path has to clear both
	// fields before the delete, or desc would keep pointing at freed memory.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);

	if (instance->init() != 0) {
		desc.object.store(nullptr);
		desc.task_id.store(-1);
		delete instance;
		return -1;
	}

	return 0;
}

int SagetechMXS::custom_command(int argc, char *argv[])
{
	const char *verb = argc > 0 ? argv[0] : "";
	const Args a = parse(argc, argv);

	if (a.bad) {
		return print_usage(nullptr), -1;
	}

	// a verb given before the driver runs starts it on the port it names, and only then
	if (!is_running(desc)) {
		if (a.port == nullptr) {
			KAV_ERR("not running (start it with -d PORT)");
			return -1;
		}

		// task_spawn() parses the same words again and uses just the port. With "opmode on -d
		// PORT" the driver is started first and the verb is then carried out below.
		if (task_spawn(argc, argv) != 0) {
			return -1;
		}
	}

	if (strcmp(verb, "flightid") == 0) {
		if (a.value == nullptr) {
			return print_usage("Missing Flight ID"), -1;
		}

		SagetechMXS *mxs = get_instance<SagetechMXS>(desc);

		if (mxs == nullptr || !mxs->set_flight_id(a.value)) {
			KAV_ERR("Failed to write Flight ID");
			return -1;
		}

		KAV_INFO("Changed Flight ID to %s", a.value);
		return 0;
	}

	if (strcmp(verb, "ident") == 0) {
		// Stores a request that the running driver picks up; the parameter is back at 0 once the
		// ident has gone out.
		return set_param("ADSB_IDENT", 1);
	}

	if (strcmp(verb, "opmode") == 0) {
		if (a.value == nullptr) {
			return print_usage("Missing Op Mode"), -1;
		}

		const int mode = mxs::parse_op_mode(a.value);

		if (mode < 0) {
			return print_usage("Invalid Op Mode"), -1;
		}

		return set_param("MXS_OP_MODE", mode);
	}

	if (strcmp(verb, "squawk") == 0) {
		if (a.value == nullptr) {
			return print_usage("Missing Squawk Code"), -1;
		}

		long code = 0;

		// The range is checked while the value is still a long, so a huge number cannot be cut
		// down to a plausible int32_t. The code keeps its decimal digits, 7700 being stored as
		// 7700, and squawk_valid() refuses digits above 7, as in 1280.
		if (!whole_number(a.value, code) || code < 0 || code > 7777 || !mxs::squawk_valid(int32_t(code))) {
			return print_usage("Invalid Squawk"), -1;
		}

		return set_param("ADSB_SQUAWK", int32_t(code));
	}

	return print_usage("Unknown Command"), -1;
}

// Returns 0 even when a reason is given, so the failing verbs use the comma operator to print the
// text and still return -1.
int SagetechMXS::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("sagetech_mxs", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("transponder");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('d', nullptr, "<file:dev>", "Serial device", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("flightid", "Set Flight ID (8 char max)");
	PRINT_MODULE_USAGE_ARG("<id>", "Flight ID", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("ident", "Set the IDENT bit in ADSB-Out messages");
	PRINT_MODULE_USAGE_COMMAND_DESCR("opmode",
					 "Set the MXS operating mode. ('off', 'on', 'stby', 'alt', or numerical [0-3])");
	PRINT_MODULE_USAGE_ARG("<mode>", "Operating mode", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("squawk", "Set the Squawk Code. [0-7777] Octal (no digit larger than 7)");
	PRINT_MODULE_USAGE_ARG("<code>", "Squawk code", false);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int sagetech_mxs_main(int argc, char *argv[])
{
	return ModuleBase::main(SagetechMXS::desc, argc, argv);
}
