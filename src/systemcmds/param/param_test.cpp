// The param command: output and exit status of its verbs, as one sequence of command lines.

#include <gtest/gtest.h>

#include "param.h"

#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <sstream>
#include <string>
#include <vector>

using namespace param_test;

namespace
{

// Runs `param` command lines through param_main inside the test process and compares captured
// output and exit status with fixed expectations. Each line is split at whitespace into an argv,
// and the fixture starts the parameter system and resets the store before each test. Within a
// test, parameter values, the selected file and written files carry over from one command to the
// next, so the order of commands is part of the expectation.
int run(const std::string &line, std::string *out)
{
	std::istringstream words(line);
	std::vector<std::string> args{"param"};

	for (std::string w; words >> w;) {
		args.push_back(w);
	}

	std::vector<char *> argv;

	// Pointers are taken in a second pass, once args has stopped growing: a push_back that
	// reallocates would move the strings and leave earlier pointers dangling.
	for (auto &a : args) {
		argv.push_back(a.data());
	}

	// The closing null pointer is not counted in argc, which comes from args: `index 0` gives argc
	// 3 and four argv entries.
	argv.push_back(nullptr);
	int result = 0;
	*out = capture([&] { result = param_main(int(args.size()), argv.data()); });
	return result;
}

// Counts the hits of what in text. The search resumes one character after the last hit, so
// overlapping matches count too: "aa" is found twice in "aaa".
size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;

	for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
		n++;
	}

	return n;
}

class ParamCommand : public testing::Test
{
protected:
	void SetUp() override
	{
		start();
		reset_store();
	}

	Storage _storage;
};

// One step of the sequence. absent adds a negative check to output, for filters where finding one
// listed name would not show that others were left out.
struct Line {
	const char *command;
	int status;
	const char *output;   // exact output, or with a leading '~' a part of it
	const char *absent;   // text the output must not contain (may be null)
};

TEST_F(ParamCommand, CommandLines)
{
	// The first set changes 0 to 4001, so its repeat prints nothing; the refused values after it
	// leave 4001 in place, as `show -q` confirms. 2147483648 is one above the int32 maximum, and
	// 1e39 is beyond the float range. `reset_all SYS_*` keeps the matching 4001, while a bare
	// `reset_all` returns it to 0. The 24 bytes reported by `load` are a 4-byte length, one int32
	// element (1 type byte, 14 for the terminated name SYS_AUTOSTART, 4 for the value) and the end
	// byte.
	const Line lines[] = {
		{"set SYS_AUTOSTART 4001", 0, "  SYS_AUTOSTART: curr: 0 -> new: 4001\n", nullptr},
		{"set SYS_AUTOSTART 4001", 0, "", nullptr},
		{"set SYS_AUTOSTART abc", 1, "ERROR [param] 'abc' is not a whole number from -2147483648 to 2147483647\n", nullptr},
		{"set SYS_AUTOSTART 12abc", 1, "~'12abc' is not a whole number", nullptr},
		{"set SYS_AUTOSTART 12345678901234567890", 1, "~'12345678901234567890' is not a whole number", nullptr},
		{"set SYS_AUTOSTART 2147483648", 1, "~'2147483648' is not a whole number", nullptr},
		{"set SYS_AUTOSTART 1.5", 1, "~'1.5' is not a whole number", nullptr},
		{"show -q SYS_AUTOSTART", 0, "4001\n", nullptr},
		{"set MPC_XY_CRUISE nan", 1, "ERROR [param] 'nan' is not a finite number\n", nullptr},
		{"set MPC_XY_CRUISE inf", 1, "ERROR [param] 'inf' is not a finite number\n", nullptr},
		{"set MPC_XY_CRUISE 1e39", 1, "ERROR [param] '1e39' is not a finite number\n", nullptr},
		{"set MPC_XY_CRUISE 7.5x", 1, "ERROR [param] '7.5x' is not a finite number\n", nullptr},
		{"set-default MPC_XY_CRUISE nan", 1, "ERROR [param] 'nan' is not a finite number\n", nullptr},
		{"set-default SYS_AUTOSTART 4x", 1, "~'4x' is not a whole number", nullptr},
		{"compare SYS_AUTOSTART 4001abc", 1, "~'4001abc' is not a whole number", nullptr},
		{"show -q MPC_XY_CRUISE", 0, "5.0000\n", nullptr},
		{"set SYS_AUTOSTART -2147483648", 0, "* SYS_AUTOSTART: curr: 4001 -> new: -2147483648\n", nullptr},
		{"set SYS_AUTOSTART 4001", 0, "* SYS_AUTOSTART: curr: -2147483648 -> new: 4001\n", nullptr},
		{"set MPC_XY_CRUISE 7.5", 0, "  MPC_XY_CRUISE: curr: 5.0000 -> new: 7.5000\n", nullptr},
		{"set MPC_XY_CRUISE 8", 0, "* MPC_XY_CRUISE: curr: 7.5000 -> new: 8.0000\n", nullptr},
		{"set NOT_A_PARAM 1", 0, "ERROR [param] Parameter NOT_A_PARAM not found.\n", nullptr},
		{"set NOT_A_PARAM 1 fail", 1, "ERROR [param] Parameter NOT_A_PARAM not found.\n", nullptr},
		{"set SYS_AUTOSTART", 1, "ERROR [param] not enough arguments.\nTry 'param set SYS_AUTOSTART 3 [fail]'\n", nullptr},
		{"set", 1, "ERROR [param] not enough arguments.\nTry 'param set PARAM_NAME 3 [fail]'\n", nullptr},
		{"compare SYS_AUTOSTART 4001", 0, "", nullptr},
		{"compare SYS_AUTOSTART 1 4001", 0, "", nullptr},
		{"compare SYS_AUTOSTART 4002", 1, "", nullptr},
		{"compare MPC_XY_CRUISE 8.0", 0, "", nullptr},
		{"compare -s NOT_A_PARAM 1", 1, "", nullptr},
		{"compare NOT_A_PARAM 1", 1, "ERROR [param] Parameter NOT_A_PARAM not found\n", nullptr},
		{"compare SYS_AUTOSTART", 1, "ERROR [param] not enough arguments.\nTry 'param compare SYS_AUTOSTART 3'\n", nullptr},
		{"greater SYS_AUTOSTART 0 5000", 0, "", nullptr},
		{"greater SYS_AUTOSTART 4001", 1, "", nullptr},
		{"greater -s NOT_A_PARAM 0", 1, "", nullptr},
		{"greater", 1, "ERROR [param] not enough arguments.\nTry 'param greater PARAM_NAME 3'\n", nullptr},
		{"set-default MC_YAWRATE_P 0.3", 0, "", nullptr},
		{"compare MC_YAWRATE_P 0.3", 0, "", nullptr},
		{"set-default NOT_A_PARAM 1", -1, "ERROR [param] Parameter NOT_A_PARAM not found.\n", nullptr},
		{"set-default -s NOT_A_PARAM 1", 1, "", nullptr},
		{"set-default -s", 1, "ERROR [param] not enough arguments.\nTry 'param set-default PARAM_NAME 3'\n", nullptr},
		{"find SYS_AUTOSTART", 0, "~Found param SYS_AUTOSTART at index ", nullptr},
		{"find NOT_A_PARAM", 1, "ERROR [param] Parameter NOT_A_PARAM not found\n", nullptr},
		{"find", 1, "ERROR [param] not enough arguments.\nTry 'param find PARAM_NAME'\n", nullptr},
		{"index 0", 0, "index 0:       ADC_ADS1115_EN [-1,0] : 0\n", nullptr},
		{"index 1835", 1, "ERROR [param] param not found for index 1835\n", nullptr},
		{"index", 1, "ERROR [param] no index provided\n", nullptr},
		{"index 1x", 1, "~Index: an integer >= 0", "ADC_ADS1115_EN"},
		{"index -1", 1, "~Index: an integer >= 0", "ADC_ADS1115_EN"},
		{"index_used zero", 1, "~Index: an integer >= 0", "index 0:"},
		{"touch SYS_HAS_MAG NOT_A_PARAM", 0, "ERROR [param] param NOT_A_PARAM not found\n", nullptr},
		{"touch", 1, "ERROR [param] not enough arguments.\n", nullptr},
		{"show -q SYS_AUTOSTART", 0, "4001\n", nullptr},
		{"show -q MPC_XY_CRUISE", 0, "8.0000\n", nullptr},
		{"show -q sys_autostart", 1, "", nullptr},
		{"show sys_*", 0, "~x *   SYS_AUTOSTART [", "MPC_XY_CRUISE"},
		{"show sys_*", 0, "~x     SYS_HAS_MAG [", "WARN"},
		{"show SYS_AUTOSTART", 0, "~Symbols: x = used, + = saved, * = unsaved, l = locked\n", "SYS_HAS_MAG"},
		{"show -c", 0, "~x *   SYS_AUTOSTART [", "SYS_HAS_MAG"},
		{"show -a", 0, "~ 1835 parameters total, ", nullptr},
		{"show -l", 0, "~\n\n ", " ["},
		{"show -l", 0, "~ parameters used.\n", "total"},
		{"reset", 1, "ERROR [param] not enough arguments (use 'param reset_all' to reset all).\n", nullptr},
		{"reset MPC_XY_CRUISE", 0, "", nullptr},
		{"show -q MPC_XY_CRUISE", 0, "5.0000\n", nullptr},
		{"lock", 0, "", nullptr},
		{"select /fs/mtd_params", 0, "INFO  [param] selected parameter default file /fs/mtd_params\n", nullptr},
		{"select-backup /fs/microsd/parameters_backup.bson", 0,
		 "INFO  [param] selected parameter backup file /fs/microsd/parameters_backup.bson\n", nullptr},
		{"save", 0, "", nullptr},
		{"status", 0, "~INFO  [parameters] file: /fs/mtd_params\n", nullptr},
		{"save /fs/microsd/copy.bson", 0, "", nullptr},
		{"save /fs/no_such_dir/copy.bson", 1, "ERROR [param] exporting to '/fs/no_such_dir/copy.bson' failed (-1)\n", nullptr},
		{"reset_all SYS_*", 0, "", nullptr},
		{"show -q SYS_AUTOSTART", 0, "4001\n", nullptr},
		{"reset_all", 0, "", nullptr},
		{"show -q SYS_AUTOSTART", 0, "0\n", nullptr},
		{"import /fs/microsd/copy.bson", 0, "~INFO  [param] importing from '/fs/microsd/copy.bson'\n", nullptr},
		{"show -q SYS_AUTOSTART", 0, "4001\n", nullptr},
		{"load", 0, "~BSON document size 24 bytes", nullptr},
		{"import /fs/microsd/missing.bson", 1, "~ERROR [param] open '/fs/microsd/missing.bson' failed (2)\n", nullptr},
		{"select", 0, "", nullptr},
		{"load", 1, "ERROR [param] importing failed (-1)\n", nullptr},
		{"save", 1, "~ERROR [param] Param save failed (-1)\n", nullptr},
		{"", 1, "~Usage: param <command> [arguments...]", nullptr},
		{"frobnicate", 1, "~reset_all", nullptr},
	};

	// A failed expectation does not stop the loop, so one wrong row can make later ones fail too.
	// A new row must leave values, defaults and the selected file as the following rows expect
	// them.
	for (const Line &l : lines) {
		std::string out;
		const int status = run(l.command, &out);
		EXPECT_EQ(status, l.status) << "param " << l.command << "\n" << out;

		// An empty output starts with '\0' and so takes the exact comparison, which demands that
		// the command prints nothing.
		if (l.output[0] == '~') {
			EXPECT_NE(out.find(l.output + 1), std::string::npos) << "param " << l.command << "\n" << out;

		} else {
			EXPECT_EQ(out, l.output) << "param " << l.command;
		}

		// For example, `index -1` must print the usage text without also printing the
		// ADC_ADS1115_EN line that `index 0` gives.
		if (l.absent != nullptr) {
			EXPECT_EQ(out.find(l.absent), std::string::npos) << "param " << l.command << "\n" << out;
		}
	}
}

// An import that had to skip elements fails, so that the start script falls back to the backup.
TEST_F(ParamCommand, ImportWithSkippedElementsFails)
{
	// SYS_AUTOSTART with a damaged name, then SYS_HAS_MAG = 0.
	const std::string body = std::string("\x10SYS_AUTOSTAR\x01\0\xa1\x0f\0\0", 19)
				 + std::string("\x10SYS_HAS_MAG\0\0\0\0\0", 17) + std::string(1, '\0');
	// The document begins with its total size as a 4-byte little-endian integer. The body has 19 +
	// 17 + 1 = 37 bytes, so the first byte is 41 and the other three are zero; this form holds
	// while the total stays below 256. The body strings need their explicit lengths because they
	// contain zero bytes.
	const std::string file = std::string(1, char(body.size() + 4)) + std::string(3, '\0') + body;
	const std::vector<uint8_t> doc(file.begin(), file.end());
	write_file("/fs/microsd/damaged.bson", doc);

	std::string out;
	EXPECT_EQ(run("import /fs/microsd/damaged.bson", &out), 1);
	EXPECT_NE(out.find("ERROR [param] importing from '/fs/microsd/damaged.bson': 1 elements not imported\n"),
		  std::string::npos) << out;
	EXPECT_EQ(get_int("SYS_HAS_MAG"), 0);   // the good element is imported all the same
}

TEST_F(ParamCommand, WildcardOnlyAtTheEnd)
{
	param_find("SYS_AUTOSTART");
	param_find("SYS_HAS_MAG");
	param_find("MPC_XY_CRUISE");
	std::string out;
	EXPECT_EQ(run("show SYS_*X", &out), 0);
	// Two warnings are expected, one for each SYS_ name looked up above; MPC_XY_CRUISE adds none.
	EXPECT_EQ(count(out, "WARN  [param] * symbol only allowed at end of search string\n"), 2u) << out;
	// A listed parameter has " : " before its value, as in the `index 0` row, so zero hits mean
	// that no value was listed.
	EXPECT_EQ(count(out, " : "), 0u) << out;
}

TEST_F(ParamCommand, ShowForAirframeLeavesOutCalibrationAndRc)
{
	for (const char *line : {"set SYS_AUTOSTART 4001", "set CAL_ACC0_ID 5", "set RC1_TRIM 1400",
				 "set CAL_GYRO0_XOFF 0.1", "set MPC_XY_CRUISE 6", "set MAV_0_CONFIG 102"}) {
		std::string ignored;
		run(line, &ignored);
	}

	std::string out;
	EXPECT_EQ(run("show-for-airframe", &out), 0);
	// MAV_0_CONFIG was set last but is printed first, so the listing does not follow the order of
	// the changes. SYS_AUTOSTART appears as the ID in the closing note, not as a set-default line.
	EXPECT_EQ(out, "param set-default MAV_0_CONFIG 102\nparam set-default MPC_XY_CRUISE 6.0000\n"
		  "# Make sure to add all params from the current airframe (ID=4001) as well\n");
}

} // namespace
