// mft: queries of the board's storage manifest.

#include <kav_platform_common/getopt.h>
#include <kav_platform_common/kav_manifest.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <errno.h>
#include <string.h>

namespace
{

void usage()
{
	PRINT_MODULE_USAGE_NAME("mfd", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("query", "Returns true if not existed");
}

} // namespace

// Returns the result of the manifest query, 0 for status, -1 for a bad option, 1 for a missing or
// unknown verb and -EINVAL for a query without -s or -v.
extern "C" int mft_main(int argc, char *argv[])
{
	kav_manifest_types_e type = MTD;
	const char *sub = nullptr;
	const char *val = nullptr;
	bool quiet = false;

	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "k:s:v:q", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'k':
			// Any other word after -k leaves the type as it is, which is MTD by default.
			if (strcmp(myoptarg, "MFT") == 0) {
				type = MFT;

			} else if (strcmp(myoptarg, "MTD") == 0) {
				type = MTD;
			}

			break;

		case 's':
			sub = myoptarg;
			break;

		case 'v':
			val = myoptarg;
			break;

		case 'q':
			quiet = true;
			break;

		default:
			usage();
			return -1;
		}
	}

	// Without a verb the empty string matches neither name and control falls through to the usage
	// text.
	const char *verb = myoptind < argc ? argv[myoptind] : "";

	if (strcmp(verb, "status") == 0) {
		return 0;
	}

	if (strcmp(verb, "query") == 0) {
		if (sub == nullptr || val == nullptr) {
			return -EINVAL;
		}

		const int ret = kav_mft_query(board_get_manifest(), type, sub, val);

		// The value is echoed whether or not the query succeeds; the outcome is in the exit status
		// alone.
		if (!quiet) {
			KAV_INFO_RAW("%s\n", val);
		}

		return ret;
	}

	usage();
	return 1;
}
