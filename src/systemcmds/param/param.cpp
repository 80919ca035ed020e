/*
 * Carries out the param shell command: param_main picks a handler by the first argument, and the
 * handler turns text into calls of the parameter library, which holds the values and the default
 * and backup file names. Listings run through param_foreach with a callback that filters and
 * prints one parameter at a time. Numbers typed by the user pass parse_int or parse_float before a
 * value is stored or compared, so a malformed one changes nothing. Scripts read the exit status,
 * where compare and greater use 0 for true. No state is kept here between calls.
 */
#include "param.h"

#include <kav_os/fs.h>
#include <kav_platform_common/cli.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/parameters/param.h>

#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace
{

void usage()
{
	PRINT_MODULE_USAGE_NAME("param", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("load", "Load params from a file (overwrite all)");
	PRINT_MODULE_USAGE_ARG("<file>", "File name (use default if not given)", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("import", "Import params from a file");
	PRINT_MODULE_USAGE_ARG("<file>", "File name (use default if not given)", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("save", "Save params to a file");
	PRINT_MODULE_USAGE_ARG("<file>", "File name (use default if not given)", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("select", "Select default file");
	PRINT_MODULE_USAGE_ARG("<file>", "File name", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("select-backup", "Select default file");
	PRINT_MODULE_USAGE_ARG("<file>", "File name", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("show", "Show parameter values");
	PRINT_MODULE_USAGE_PARAM_FLAG('a', "Show all parameters (not just used)", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('c', "Show only changed params (unused too)", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('l', "Show only locked (read-only) params", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('q', "quiet mode, print only param value (name needs to be exact)", true);
	PRINT_MODULE_USAGE_ARG("<filter>", "Filter by param name (wildcard at end allowed, eg. sys_*)", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("show-for-airframe", "Show changed params for airframe config");
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "Print status of parameter system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("set", "Set parameter to a value");
	PRINT_MODULE_USAGE_ARG("<param_name> <value>", "Parameter name and value to set", false);
	PRINT_MODULE_USAGE_ARG("fail", "If provided, let the command fail if param is not found", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("set-default", "Set parameter default to a value");
	PRINT_MODULE_USAGE_PARAM_FLAG('s', "If provided, silent errors if parameter doesn't exists", true);
	PRINT_MODULE_USAGE_ARG("<param_name> <value>", "Parameter name and value to set", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("compare", "Compare a param with a value. Command will succeed if equal");
	PRINT_MODULE_USAGE_PARAM_FLAG('s', "If provided, silent errors if parameter doesn't exists", true);
	PRINT_MODULE_USAGE_ARG("<param_name> <value>", "Parameter name and value to compare", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("greater",
					 "Compare a param with a value. Command will succeed if param is greater than the value");
	PRINT_MODULE_USAGE_PARAM_FLAG('s', "If provided, silent errors if parameter doesn't exists", true);
	PRINT_MODULE_USAGE_ARG("<param_name> <value>", "Parameter name and value to compare", false);
	PRINT_MODULE_USAGE_ARG("<param_name> <value>", "Parameter name and value to compare", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("touch", "Mark a parameter as used");
	PRINT_MODULE_USAGE_ARG("<param_name1> [<param_name2>]", "Parameter name (one or more)", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("reset", "Reset only specified params to default");
	PRINT_MODULE_USAGE_ARG("<param1> [<param2>]", "Parameter names to reset (wildcard at end allowed)", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("reset_all", "Reset all params to default");
	PRINT_MODULE_USAGE_ARG("<exclude1> [<exclude2>]", "Do not reset matching params (wildcard at end allowed)", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("index", "Show param for a given index");
	PRINT_MODULE_USAGE_ARG("<index>", "Index: an integer >= 0", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("index_used", "Show used param for a given index");
	PRINT_MODULE_USAGE_ARG("<index>", "Index: an integer >= 0", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("find", "Show index of a param");
	PRINT_MODULE_USAGE_ARG("<param>", "param name", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("lock", "Lock read-only params (reject future set/reset)");
}

// Filter match: case-insensitive, a '*' only as the last character.
bool name_matches(const char *name, const char *filter)
{
	if (filter == nullptr) {
		return true;
	}

	for (size_t i = 0;; i++) {
		// sys_* matches SYS_AUTOSTART once the first four characters agree; without the star the
		// comparison goes on and fails at the A. A star followed by more text matches nothing and
		// warns for each name that gets this far.
		if (filter[i] == '*') {
			if (filter[i + 1] != '\0') {
				KAV_WARN("* symbol only allowed at end of search string");
				return false;
			}

			return true;
		}

		if (filter[i] == '\0') {
			return name[i] == '\0';
		}

		// Just the filter is raised to upper case, so a lower-case letter in a name would not
		// match. A name shorter than the filter fails here at its terminator, so neither string is
		// read past its end.
		if (toupper(static_cast<unsigned char>(filter[i])) != name[i]) {
			return false;
		}
	}
}

// A whole number in the range of an INT32 parameter, base 10, nothing after it.
bool parse_int(const char *text, int32_t *value)
{
	char *end = nullptr;
	// strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
	// number.
	errno = 0;
	const long long v = strtoll(text, &end, 10);

	// end == text catches text without digits, *end catches 12x or 1.5, and the range test catches
	// 2147483648, which fits a long long but not an INT32. *value is left untouched on failure.
	if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
		KAV_ERR("'%s' is not a whole number from %ld to %ld", text, static_cast<long>(INT32_MIN),
			static_cast<long>(INT32_MAX));
		return false;
	}

	*value = static_cast<int32_t>(v);
	return true;
}

// A finite number that a FLOAT parameter can hold, nothing after it.
bool parse_float(const char *text, float *value)
{
	char *end = nullptr;
	const double v = strtod(text, &end);

	// strtod also accepts nan and inf, and 1e400 becomes infinite; isfinite rejects these. 1e39 is
	// a finite double but above FLT_MAX, about 3.4e38, and does not fit a float.
	if (end == text || *end != '\0' || !isfinite(v) || fabs(v) > static_cast<double>(FLT_MAX)) {
		KAV_ERR("'%s' is not a finite number", text);
		return false;
	}

	*value = static_cast<float>(v);
	return true;
}

// Marker in the listing. Unsaved is tested first, so a parameter that is unsaved and also at its
// default shows a star, not a blank.
char state_char(param_t param)
{
	if (param_value_unsaved(param)) {
		return '*';
	}

	return param_value_is_default(param) ? ' ' : '+';
}

// Ends the line itself, so callers print their prefix without a newline. A failed read leaves the
// switch by break and prints the error text with the handle.
void print_value(param_t param)
{
	switch (param_type(param)) {
	case PARAM_TYPE_INT32: {
			int32_t v;

			if (param_get(param, &v) == 0) {
				KAV_INFO_RAW("%ld\n", static_cast<long>(v));
				return;
			}

			break;
		}

	case PARAM_TYPE_FLOAT: {
			float v;

			if (param_get(param, &v) == 0) {
				KAV_INFO_RAW("%4.4f\n", static_cast<double>(v));
				return;
			}

			break;
		}

	default:
		KAV_INFO_RAW("<unknown type %d>\n", param_type(param));
		return;
	}

	KAV_INFO_RAW("<error fetching parameter %lu>\n", static_cast<unsigned long>(param));
}

void print_line(param_t param)
{
	// The two numbers in brackets are the index among used parameters and the index among all, the
	// same ones that index_used and index take.
	KAV_INFO_RAW("%c %c %c %s [%d,%d] : ", param_used(param) ? 'x' : ' ', state_char(param),
		     param_is_readonly(param) ? 'l' : ' ', param_name(param), param_get_used_index(param),
		     param_get_index(param));
	print_value(param);
}

struct ShowArgs {
	const char *filter;
	bool only_readonly;
};

void show_one(void *arg, param_t param)
{
	const ShowArgs *args = static_cast<const ShowArgs *>(arg);

	if ((args->only_readonly && !param_is_readonly(param)) || !name_matches(param_name(param), args->filter)) {
		return;
	}

	print_line(param);
}

// only_changed and only_used are applied by param_foreach, the filter and only_readonly by
// show_one. The counts at the end cover the whole parameter set, not the lines shown.
int do_show(const char *filter, bool only_changed, bool only_used, bool only_readonly)
{
	KAV_INFO_RAW("Symbols: x = used, + = saved, * = unsaved, l = locked\n");
	ShowArgs args{filter, only_readonly};
	param_foreach(show_one, &args, only_changed, only_used);

	// Only the list of every parameter ends with the total.
	if (!only_changed && !only_used && !only_readonly) {
		KAV_INFO_RAW("\n %u parameters total, %u used.\n", param_count(), param_count_used());

	} else {
		KAV_INFO_RAW("\n %u/%u parameters used.\n", param_count_used(), param_count());
	}

	return 0;
}

// Takes one name, with no wildcard handling here. Prints the bare value, or nothing and 1 for an
// unknown name, so that a script can use the output.
int do_show_quiet(const char *name)
{
	// A lookup that does not mark the parameter as used, unlike param_find, on which touch relies
	// for that mark.
	const param_t param = param_find_no_notification(name);

	if (param == PARAM_INVALID) {
		return 1;
	}

	print_value(param);
	return 0;
}

void show_for_airframe_one(void *, param_t param)
{
	static const char *const skipped[] = {"SYS_AUTOSTART", "SYS_AUTOCONFIG", "MAV_TYPE", "SENS_DPRES_OFF"};
	const char *name = param_name(param);

	// Skips volatile values and the RC, TC_ and CAL_ groups by prefix; RC has no underscore, so
	// RC1_MIN is caught as well as RC_MAP_ROLL.
	if (param_is_volatile(param) || strncmp(name, "RC", 2) == 0 || strncmp(name, "TC_", 3) == 0
	    || strncmp(name, "CAL_", 4) == 0) {
		return;
	}

	for (const char *s : skipped) {
		if (strcmp(name, s) == 0) {
			return;
		}
	}

	KAV_INFO_RAW("param set-default %s ", name);
	print_value(param);
}

int do_show_for_airframe()
{
	param_foreach(show_for_airframe_one, nullptr, true, true);
	int32_t autostart = 0;
	param_get(param_find("SYS_AUTOSTART"), &autostart);

	if (autostart != 0) {
		KAV_INFO_RAW("# Make sure to add all params from the current airframe (ID=%ld) as well\n",
			     static_cast<long>(autostart));
	}

	return 0;
}

// Stores a value if it differs from the current one and prints the change. An unknown name is
// logged but returns 0 unless fail is given, so a caller that must notice has to pass it.
int do_set(const char *name, const char *value, bool fail)
{
	const param_t param = param_find(name);

	if (param == PARAM_INVALID) {
		KAV_ERR("Parameter %s not found.", name);
		return fail ? 1 : 0;
	}

	// Taken before param_set, because the write can change the marker; the message shows the state
	// before the change.
	const char state = state_char(param);

	switch (param_type(param)) {
	case PARAM_TYPE_INT32: {
			int32_t current;
			int32_t v;

			if (param_get(param, &current) != 0) {
				return 0;
			}

			if (!parse_int(value, &v)) {
				return 1;
			}

			if (v == current) {
				return 0;
			}

			if (param_set(param, &v) != 0) {
				return 1;
			}

			KAV_INFO_RAW("%c %s: curr: %ld -> new: %ld\n", state, name, static_cast<long>(current),
				     static_cast<long>(v));
			return 0;
		}

	case PARAM_TYPE_FLOAT: {
			float current;
			float v;

			if (param_get(param, &current) != 0) {
				return 0;
			}

			if (!parse_float(value, &v)) {
				return 1;
			}

			// Compares bits, not values: 0.0 and -0.0 are equal numbers but differ here, so
			// setting -0 over 0 is still written.
			if (memcmp(&v, &current, sizeof(v)) == 0) {
				return 0;
			}

			if (param_set(param, &v) != 0) {
				return 1;
			}

			KAV_INFO_RAW("%c %s: curr: %4.4f -> new: %4.4f\n", state, name, static_cast<double>(current),
				     static_cast<double>(v));
			return 0;
		}

	default:
		KAV_ERR("<unknown / unsupported type %d>", param_type(param));
		return 1;
	}
}

// An unknown name gives 1 when silent and -1 with a message otherwise; both are failures to a
// script. A bad number is reported even when silent.
int do_set_default(const char *name, const char *value, bool silent)
{
	const param_t param = param_find(name);

	if (param == PARAM_INVALID) {
		if (silent) {
			return 1;
		}

		KAV_ERR("Parameter %s not found.", name);
		return -1;
	}

	switch (param_type(param)) {
	case PARAM_TYPE_INT32: {
			int32_t current;
			int32_t v;
			param_get_default_value(param, &current);

			if (!parse_int(value, &v)) {
				return 1;
			}

			if (v != current && param_set_default_value(param, &v) != 0) {
				return 1;
			}

			return 0;
		}

	case PARAM_TYPE_FLOAT: {
			float current;
			float v;
			param_get_default_value(param, &current);

			if (!parse_float(value, &v)) {
				return 1;
			}

			// A difference up to FLT_EPSILON, about 1.19e-7, counts as no change. 1.0000001
			// against a default of 1 differs by exactly that step as a float and is not written.
			if (fabsf(v - current) > FLT_EPSILON && param_set_default_value(param, &v) != 0) {
				return 1;
			}

			return 0;
		}

	default:
		KAV_ERR("<unknown / unsupported type %d>", param_type(param));
		return 1;
	}
}

// compare (greater false) or greater: 0 when true, 1 when false or on errors.
int do_compare(const char *name, char *values[], int n, bool greater, bool silent)
{
	const param_t param = param_find(name);

	if (param == PARAM_INVALID) {
		if (!silent) {
			KAV_ERR("Parameter %s not found", name);
		}

		return 1;
	}

	switch (param_type(param)) {
	case PARAM_TYPE_INT32: {
			int32_t current;

			if (param_get(param, &current) != 0) {
				return 1;
			}

			for (int i = 0; i < n; i++) {
				int32_t v;

				// One matching value out of the list is enough. With current 7, greater against 9
				// and 5 is false for 9, then true for 5. A malformed value logs an error and the
				// next one is tried.
				if (parse_int(values[i], &v) && (greater ? current > v : current == v)) {
					return 0;
				}
			}

			return 1;
		}

	case PARAM_TYPE_FLOAT: {
			float current;

			if (param_get(param, &current) != 0) {
				return 1;
			}

			for (int i = 0; i < n; i++) {
				float v;

				// The tolerance is absolute. From 1 upward neighbouring floats lie at least
				// 1.19e-7 apart, so there the test amounts to exact equality; closer to zero
				// nearby values also match.
				if (parse_float(values[i], &v) && (greater ? current > v : fabsf(current - v) < 1e-7f)) {
					return 0;
				}
			}

			return 1;
		}

	default:
		KAV_ERR("<unknown / unsupported type %d>", param_type(param));
		return 1;
	}
}

// load (replace true) or import of a file, or of the selected default file.
int do_load(const char *file, bool replace)
{
	// Without an argument the selected default file is used. If that is null too, fd stays -1 and
	// the parameter library receives it as it is.
	if (file == nullptr) {
		file = param_get_default_file();
	}

	int fd = -1;

	if (file != nullptr) {
		fd = kav_open(file, KAV_O_RDONLY);

		if (fd < 0) {
			KAV_ERR("open '%s' failed (%i)", file, -fd);
			return 1;
		}

		if (!replace) {
			KAV_INFO("importing from '%s'", file);
		}
	}

	// The result is 0 for success and above 0 for the number of elements not imported; other
	// values are errors. It is kept until the file is closed, so the checks below can return at
	// once.
	const int result = replace ? param_load(fd) : param_import_checked(fd);

	if (fd >= 0) {
		kav_close(fd);
	}

	// Elements that could not be imported may be values damaged in the file: the import fails, so
	// that the start script falls back to the backup.
	if (result > 0) {
		KAV_ERR("importing from '%s': %d elements not imported", file, result);
		return 1;
	}

	if (result != 0) {
		if (file != nullptr) {
			KAV_ERR("importing from '%s' failed (%i)", file, result);

		} else {
			KAV_ERR("importing failed (%i)", result);
		}

		return 1;
	}

	return 0;
}

int do_index(const char *arg, bool used)
{
	if (arg == nullptr) {
		KAV_ERR("no index provided");
		return 1;
	}

	long long number = 0;

	if (kav_cli_read_number(arg, 0LL, (long long)INT32_MAX, number) != 0) {
		usage();   // not an index: never parameter 0
		return 1;
	}

	const unsigned index = unsigned(number);
	const param_t param = used ? param_for_used_index(index) : param_for_index(index);

	if (param == PARAM_INVALID) {
		KAV_ERR("param not found for index %u", index);
		return 1;
	}

	KAV_INFO_RAW("index %d: ", static_cast<int>(index));
	print_line(param);
	return 0;
}

bool has_flag(int argc, char *argv[], int pos, const char *flag)
{
	return argc > pos && strcmp(argv[pos], flag) == 0;
}

// Looks at argv[2] alone for a flag, so flags cannot be combined. Any other word there is the name
// filter, and such a listing covers used parameters only; show -c NAME* also covers unused ones.
int cmd_show(int argc, char *argv[])
{
	if (argc < 3) {
		return do_show(nullptr, false, true, false);
	}

	if (strcmp(argv[2], "-a") == 0) {
		return do_show(nullptr, false, false, false);
	}

	if (strcmp(argv[2], "-c") == 0) {
		return do_show(argc > 3 ? argv[3] : nullptr, true, false, false);
	}

	if (strcmp(argv[2], "-l") == 0) {
		return do_show(nullptr, false, false, true);
	}

	if (strcmp(argv[2], "-q") == 0) {
		return argc > 3 ? do_show_quiet(argv[3]) : 1;
	}

	return do_show(argv[2], false, true, false);
}

} // namespace

int param_main(int argc, char *argv[])
{
	if (argc < 2) {
		usage();
		return 1;
	}

	const char *verb = argv[1];
	const char *arg = argc > 2 ? argv[2] : nullptr;

	if (strcmp(verb, "save") == 0) {
		if (arg != nullptr) {
			const int result = param_export(arg, nullptr);

			if (result != 0) {
				KAV_ERR("exporting to '%s' failed (%i)", arg, result);
				return 1;
			}

			return 0;
		}

		const int result = param_save_default(true);

		if (result != 0) {
			KAV_ERR("Param save failed (%i)", result);
			return 1;
		}

		return 0;
	}

	if (strcmp(verb, "load") == 0 || strcmp(verb, "import") == 0) {
		return do_load(arg, verb[0] == 'l');
	}

	if (strcmp(verb, "select") == 0) {
		param_set_default_file(arg);

		if (param_get_default_file() != nullptr) {
			KAV_INFO("selected parameter default file %s", param_get_default_file());
		}

		return 0;
	}

	if (strcmp(verb, "select-backup") == 0) {
		param_set_backup_file(arg);

		if (param_get_backup_file() != nullptr) {
			KAV_INFO("selected parameter backup file %s", param_get_backup_file());
		}

		return 0;
	}

	if (strcmp(verb, "show") == 0) {
		return cmd_show(argc, argv);
	}

	if (strcmp(verb, "show-for-airframe") == 0) {
		return do_show_for_airframe();
	}

	if (strcmp(verb, "status") == 0) {
		param_print_status();
		return 0;
	}

	if (strcmp(verb, "set") == 0) {
		if (argc < 4) {
			KAV_ERR("not enough arguments.\nTry 'param set %s 3 [fail]'", arg != nullptr ? arg : "PARAM_NAME");
			return 1;
		}

		return do_set(argv[2], argv[3], has_flag(argc, argv, 4, "fail"));
	}

	if (strcmp(verb, "set-default") == 0 || strcmp(verb, "compare") == 0 || strcmp(verb, "greater") == 0) {
		const bool silent = has_flag(argc, argv, 2, "-s");
		// The position of the name: -s, if present, takes argv[2] and moves it to 3. set-default
		// -s NAME 3 has argc 5, which is the least allowed: 3 + 2.
		const int first = silent ? 3 : 2;

		if (argc < first + 2) {
			const char *name = argc > first ? argv[first] : "PARAM_NAME";

			if (verb[0] == 's') {
				KAV_ERR("not enough arguments.\nTry 'param set-default %s 3'", name);

			} else {
				KAV_ERR("not enough arguments.\nTry 'param %s %s 3'", verb, name);
			}

			return 1;
		}

		if (verb[0] == 's') {
			return do_set_default(argv[first], argv[first + 1], silent);
		}

		// Everything after the name is a value: compare NAME 1 2 has argc 5 and first 2, so 5 - 2
		// - 1 = 2 values.
		return do_compare(argv[first], &argv[first + 1], argc - first - 1, verb[0] == 'g', silent);
	}

	if (strcmp(verb, "touch") == 0) {
		if (argc < 3) {
			KAV_ERR("not enough arguments.");
			return 1;
		}

		for (int i = 2; i < argc; i++) {
			// The lookup itself marks the parameter as used. A missing name is reported, the rest
			// are still handled and the status stays 0.
			if (param_find(argv[i]) == PARAM_INVALID) {
				KAV_ERR("param %s not found", argv[i]);
			}
		}

		return 0;
	}

	if (strcmp(verb, "reset") == 0) {
		if (argc < 3) {
			KAV_ERR("not enough arguments (use 'param reset_all' to reset all).");
			return 1;
		}

		param_reset_specific(const_cast<const char **>(&argv[2]), argc - 2);
		return 0;
	}

	if (strcmp(verb, "reset_all") == 0) {
		if (argc > 2) {
			param_reset_excludes(const_cast<const char **>(&argv[2]), argc - 2);

		} else {
			param_reset_all();
		}

		return 0;
	}

	if (strcmp(verb, "index") == 0 || strcmp(verb, "index_used") == 0) {
		// index ends at position 5 with its terminator, index_used has the underscore there, so
		// the read stays inside both words.
		return do_index(arg, verb[5] == '_');
	}

	if (strcmp(verb, "find") == 0) {
		if (arg == nullptr) {
			KAV_ERR("not enough arguments.\nTry 'param find %s'", "PARAM_NAME");
			return 1;
		}

		const param_t param = param_find_no_notification(arg);

		if (param == PARAM_INVALID) {
			KAV_ERR("Parameter %s not found", arg);
			return 1;
		}

		KAV_INFO_RAW("Found param %s at index %i\n", arg, static_cast<int>(param));
		return 0;
	}

	if (strcmp(verb, "lock") == 0) {
		param_lock_readonly();
		return 0;
	}

	usage();
	return 1;
}
