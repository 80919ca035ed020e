// The `ver` command: versions, board identity and hardware comparison for start scripts.

#include <kav_platform_common/board_identity.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/version/version.h>

#include <inttypes.h>
#include <string.h>

namespace
{

constexpr const char *kErrataPage = "https://www.st.com/en/microcontrollers-microprocessors/stm32h7-series/documentation.html";

void usage()
{
	PRINT_MODULE_USAGE_NAME("ver", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("hw", "Hardware architecture");
	PRINT_MODULE_USAGE_COMMAND_DESCR("mcu", "MCU info");
	PRINT_MODULE_USAGE_COMMAND_DESCR("git", "git version information");
	PRINT_MODULE_USAGE_COMMAND_DESCR("bdate", "Build date and time");
	PRINT_MODULE_USAGE_COMMAND_DESCR("gcc", "Compiler info");
	PRINT_MODULE_USAGE_COMMAND_DESCR("bdate", "Build date and time");
	PRINT_MODULE_USAGE_COMMAND_DESCR("kavguid", "KAV GUID");
	PRINT_MODULE_USAGE_COMMAND_DESCR("uri", "Build URI");
	PRINT_MODULE_USAGE_COMMAND_DESCR("all", "Print all versions");
	PRINT_MODULE_USAGE_COMMAND_DESCR("hwcmp", "Compare hardware version (returns 0 on match)");
	PRINT_MODULE_USAGE_ARG("<hw> [<hw2>]",
			       "Hardware to compare against (eg. VELUNORIA_QUORIX_P1). An OR comparison is used if multiple are specified",
			       false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("hwtypecmp", "Compare hardware type (returns 0 on match)");
	PRINT_MODULE_USAGE_ARG("<hwtype> [<hwtype2>]",
			       "Hardware type to compare against (eg. V2). An OR comparison is used if multiple are specified", false);
}

// Unpacks one byte each for major, minor, patch and type, from the top down. 184549631 is
// 0x0B0000FF: version 11.0.0 with type 0xFF, printed as "Release 11.0.0 (184549631)". For other
// types hex_type selects whether the type byte is shown in hexadecimal or decimal.
void print_version_line(const char *label, uint32_t v, bool hex_type)
{
	const unsigned major = (v >> 24) & 0xff, minor = (v >> 16) & 0xff, patch = (v >> 8) & 0xff, type = v & 0xff;

	if (type == FIRMWARE_TYPE_RELEASE) {
		KAV_INFO_RAW("%s: Release %u.%u.%u (%u)\n", label, major, minor, patch, unsigned(v));

	} else if (hex_type) {
		KAV_INFO_RAW("%s: %u.%u.%u %x (%u)\n", label, major, minor, patch, type, unsigned(v));

	} else {
		KAV_INFO_RAW("%s: %u.%u.%u %u (%u)\n", label, major, minor, patch, type, unsigned(v));
	}
}

// Prints firmware first, then the vendor's version if there is one, then the operating system. The
// branch line appears only for "all", as the plain "git" command passes false.
void print_git(bool with_branch)
{
	KAV_INFO_RAW("KAV git-hash: %s\n", kav_firmware_version_string());
	print_version_line("KAV version", kav_firmware_version(), true);

	// An empty branch name drops the whole line and leaves no label without a value.
	if (with_branch && kav_firmware_git_branch()[0] != '\0') {
		KAV_INFO_RAW("KAV git-branch: %s\n", kav_firmware_git_branch());
	}

	const uint32_t vendor = kav_firmware_vendor_version();

	// Above 255 means that at least one of major, minor and patch is not zero. A value with
	// nothing but the type byte, 0.0.0, is not printed.
	if (vendor > 255) {
		KAV_INFO_RAW("Vendor version: %u.%u.%u %u (%" PRIu32 ")\n", unsigned(vendor >> 24) & 0xffu,
			     unsigned(vendor >> 16) & 0xffu, unsigned(vendor >> 8) & 0xffu, unsigned(vendor) & 0xffu, vendor);
	}

	KAV_INFO_RAW("OS: %s\n", kav_os_name());
	print_version_line("OS version", kav_os_version(), false);
	KAV_INFO_RAW("OS git-hash: %s\n", kav_os_version_string());
}

void print_mcu()
{
	// Set before the call, so the test below has defined values to look at.
	char rev = '?';
	const char *revstr = nullptr;
	const char *errata = nullptr;

	if (board_mcu_version(&rev, &revstr, &errata) < 0 && revstr == nullptr) {
		KAV_INFO_RAW("UNKNOWN MCU\n");
		return;
	}

	KAV_INFO_RAW("MCU: %s, rev. %c\n", revstr, rev);

	// A null text means that no errata is recorded for this revision, and the output ends with the
	// MCU line.
	if (errata != nullptr) {
		KAV_INFO_RAW("\n");
		KAV_INFO_RAW("WARNING   WARNING   WARNING!\n");
		KAV_INFO_RAW("Revision %c has a silicon errata:\n", rev);
		KAV_INFO_RAW("%s\n", errata);
		KAV_INFO_RAW("See %s\n", kErrataPage);
	}
}

void print_guid()
{
	char guid[KAV_GUID_FORMAT_SIZE];
	board_get_kav_guid_formated(guid, sizeof(guid));
	KAV_INFO_RAW("KAVGUID: %s\n", guid);
}

// 0 when one of the arguments equals the value.
int compare_any(int argc, char *argv[], const char *value)
{
	// Starts at 2 because argv[0] is the command and argv[1] the subcommand. The match is exact
	// and case-sensitive, and one hit is enough: "hwcmp OTHER VELUNORIA_QUORIX_P1" succeeds on
	// that board.
	for (int i = 2; i < argc; i++) {
		if (strcmp(argv[i], value) == 0) {
			return 0;
		}
	}

	return 1;
}

} // namespace

extern "C" int ver_main(int argc, char *argv[])
{
	if (argc < 2) {
		KAV_INFO_RAW("Error, not enough parameters.\n");
		usage();
		return 1;
	}

	const char *cmd = argv[1];

	// The two comparisons return before the printing chain, since their exit status is the answer
	// and a start script needs no output from them.
	if (strcmp(cmd, "hwcmp") == 0) {
		// Returns 1 like a mismatch, so a script that tests the status alone takes a missing name
		// as "no match".
		if (argc < 3) {
			KAV_ERR("not enough arguments, try 'ver hwcmp VELUNORIA_QUORIX_P1'");
			return 1;
		}

		return compare_any(argc, argv, kav_board_name());
	}

	if (strcmp(cmd, "hwtypecmp") == 0) {
		if (argc < 3) {
			KAV_ERR("not enough arguments, name a hardware type to compare against");
			return 1;
		}

		return compare_any(argc, argv, kav_board_sub_type());
	}

	// Each block below runs for its own word or for "all", and their order in the code is the
	// order of the "all" listing. A new block has to set known, or its word ends in the "unknown
	// command" error after printing.
	const bool all = strcmp(cmd, "all") == 0;
	bool known = all;

	if (all || strcmp(cmd, "hw") == 0) {
		KAV_INFO_RAW("HW arch: %s\n", kav_board_name());
		known = true;
	}

	if (all || strcmp(cmd, "git") == 0) {
		// The flag doubles as the request for the branch line.
		print_git(all);
		known = true;
	}

	if (all || strcmp(cmd, "bdate") == 0) {
		KAV_INFO_RAW("Build datetime: %s %s\n", kav_build_date(), kav_build_time());
		known = true;
	}

	if (all || strcmp(cmd, "uri") == 0) {
		KAV_INFO_RAW("Build uri: %s\n", kav_build_uri());
		known = true;
	}

	// Has no word of its own and leaves known alone: "all" has set it already.
	if (all) {
		KAV_INFO_RAW("Build variant: %s\n", kav_build_variant());
	}

	if (all || strcmp(cmd, "gcc") == 0) {
		KAV_INFO_RAW("Toolchain: %s, %s\n", kav_toolchain_name(), kav_toolchain_version());
		known = true;
	}

	if (all || strcmp(cmd, "kavguid") == 0) {
		print_guid();
		known = true;
	}

	if (all || strcmp(cmd, "mcu") == 0) {
		print_mcu();
		known = true;
	}

	// Reached with known still false only if no block above matched the word.
	if (!known) {
		KAV_ERR("unknown command");
		return 1;
	}

	return 0;
}
