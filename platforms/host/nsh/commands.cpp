// The shell's own commands: variables, echo, scripts, sleeping, help; and running them in the background.

#include "commands.h"
#include "shell.h"

#include <nshlib/nshlib.h>

#include <kav_os/fs.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
#include <kav_platform_common/builtins.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kav::nsh
{

namespace
{

// Implements the shell's own commands as functions that get the calling Shell and their words,
// with the command's name first, and return an exit status. The table kOwnCommands ties names to
// functions; find_own_command searches it, and help prints it. Commands that alter the shell, such
// as set, do so through the Shell reference. For a background command, run_in_background packs a
// flag and the words into a task's arguments, and background_main unpacks them and runs the
// command in a Shell of its own.
bool valid_name(const std::string &name)
{
	if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
		return false;
	}

	for (char c : name) {
		if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
			return false;
		}
	}

	return true;
}

int cmd_echo(Shell &, const std::vector<std::string> &argv)
{
	std::string text;

	for (size_t i = 1; i < argv.size(); ++i) {
		text += (i > 1 ? " " : "") + argv[i];
	}

	print("%s\n", text.c_str());
	return 0;
}

// set; set NAME VALUE; set {+|-}{e|x}...
int cmd_set(Shell &shell, const std::vector<std::string> &argv)
{
	if (argv.size() == 1) {
		for (const auto &v : shell.variables()) {
			print("%s=%s\n", v.first.c_str(), v.second.c_str());
		}

		return 0;
	}

	const std::string &first = argv[1];

	// A lone "-" or "+" is no option and ends at the usage text.
	if (argv.size() == 2 && first.size() > 1 && (first[0] == '-' || first[0] == '+')) {
		// As in other shells, minus switches an option on and plus switches it off: "set +ex"
		// clears both. Letters are applied one by one, so those before a bad one have already
		// taken effect.
		const bool on = first[0] == '-';

		for (size_t i = 1; i < first.size(); ++i) {
			if (first[i] == 'e') {
				shell.set_errexit(on);

			} else if (first[i] == 'x') {
				shell.set_xtrace(on);

			} else {
				print("nsh: set: bad option %s\n", first.c_str());
				return 1;
			}
		}

		return 0;
	}

	if (argv.size() != 3 || !valid_name(first)) {
		print("nsh: set: usage: set <name> <value>\n");
		return 1;
	}

	shell.set_variable(first, argv[2]);
	return 0;
}

int cmd_unset(Shell &shell, const std::vector<std::string> &argv)
{
	for (size_t i = 1; i < argv.size(); ++i) {
		shell.unset_variable(argv[i]);
	}

	return 0;
}

int cmd_source(Shell &shell, const std::vector<std::string> &argv)
{
	if (argv.size() != 2) {
		print("nsh: .: usage: . <script>\n");
		return 1;
	}

	// Runs in the calling shell itself, so variables the script sets remain afterwards, unlike
	// with sh.
	return shell.run_script(argv[1]);
}

// Runs a script in a new shell that starts with a copy of the variables.
int cmd_sh(Shell &shell, const std::vector<std::string> &argv)
{
	if (argv.size() != 2) {
		print("nsh: sh: usage: sh <script>\n");
		return 1;
	}

	Shell child(shell);
	return child.run_script(argv[1]);
}

int cmd_exit(Shell &shell, const std::vector<std::string> &argv)
{
	// Without an argument the shell's last status is kept; atoi turns text that is not a number
	// into 0.
	const int status = argv.size() > 1 ? atoi(argv[1].c_str()) : shell.status();
	shell.request_exit(status);
	return status;
}

int cmd_usleep(Shell &, const std::vector<std::string> &argv)
{
	// a whole number of microseconds that fits the target's useconds_t
	char *end = nullptr;
	// strtoull reports overflow only through errno and does not clear it on success, so an old
	// ERANGE would look like a failure.
	errno = 0;
	// The first character must be a digit because strtoull itself would accept leading blanks and
	// a sign, and turn "-1" into a huge number.
	const bool digits = argv.size() == 2 && isdigit(static_cast<unsigned char>(argv[1][0]));
	const unsigned long long usec = digits ? strtoull(argv[1].c_str(), &end, 10) : 0;

	// The digits test comes first: without it, end would still be null when read. "10ms" fails at
	// the m, and 4294967296 is one above the limit.
	if (!digits || *end != '\0' || errno == ERANGE || usec > UINT32_MAX) {
		print("nsh: usleep: usage: usleep <usec>\n");
		return 1;
	}

	kav_usleep(usec);
	return 0;
}

// Declared ahead because the table names cmd_help and cmd_help walks the table.
int cmd_help(Shell &, const std::vector<std::string> &);

struct OwnCommandRow {
	const char *name;
	OwnCommand fn;
};

const OwnCommandRow kOwnCommands[] = {
	{".", cmd_source},
	{"[", cmd_test},
	{"cp", cmd_cp},
	{"echo", cmd_echo},
	{"exit", cmd_exit},
	{"help", cmd_help},
	{"mkfatfs", cmd_mkfatfs},
	{"mount", cmd_mount},
	{"mv", cmd_mv},
	{"rm", cmd_rm},
	{"sercon", cmd_sercon},
	{"serdis", cmd_serdis},
	{"set", cmd_set},
	{"sh", cmd_sh},
	{"umount", cmd_umount},
	{"unset", cmd_unset},
	{"usleep", cmd_usleep},
	{"vbus", cmd_vbus},
};

int cmd_help(Shell &, const std::vector<std::string> &)
{
	print("Builtin commands:\n");

	for (const OwnCommandRow &row : kOwnCommands) {
		print("  %s\n", row.name);
	}

	print("\nBuiltin Apps:\n");

	// the shell's own commands that also have a task entry (sh, sercon, serdis) are listed once, above
	for (int i = 0; i < g_builtin_count; ++i) {
		if (g_builtins[i].main != nullptr && find_own_command(g_builtins[i].name) == nullptr) {
			print("  %s\n", g_builtins[i].name);
		}
	}

	return 0;
}

// Task entry of a background command: argv[1] is "1" when the task owns its standard output.
int background_main(int argc, char *argv[])
{
	CommandLine cmd;

	// The words start at argv[2], after the task's name and the flag.
	for (int i = 2; i < argc; ++i) {
		cmd.words.emplace_back(argv[i]);
	}

	Shell shell;
	const int status = shell.run_command(cmd, true);

	// Closed only after the command has finished, as it may print until then.
	if (argc > 1 && strcmp(argv[1], "1") == 0) {
		kav_close(kav_task_get_stdout());
	}

	return status;
}

} // namespace

OwnCommand find_own_command(const std::string &name)
{
	for (const OwnCommandRow &row : kOwnCommands) {
		if (name == row.name) {
			return row.fn;
		}
	}

	return nullptr;
}

int run_in_background(const std::vector<std::string> &words, bool owns_stdout)
{
	// Used when there is no "sh" builtin; otherwise its priority and stack size replace them.
	int priority = 100;
	int stack = 2048;

	for (int i = 0; i < g_builtin_count; ++i) {
		if (strcmp(g_builtins[i].name, "sh") == 0) {
			priority = g_builtins[i].priority;
			stack = g_builtins[i].stacksize;
		}
	}

	std::vector<char *> argv;
	// The argument list points into this string and into the words, so both must stay unchanged
	// until the task has been created.
	std::string flag = owns_stdout ? "1" : "0";
	argv.push_back(flag.data());

	for (const std::string &w : words) {
		argv.push_back(const_cast<char *>(w.c_str()));
	}

	argv.push_back(nullptr);
	const int pid = kav_task_create("sh", priority, stack, background_main, argv.data());

	if (pid < 0) {
		print("nsh: %s: cannot start: %s\n", words[0].c_str(), strerror(-pid));

		// The task never ran and cannot close its output, so it is closed here. Once a task has
		// started, that falls to background_main.
		if (owns_stdout) {
			kav_close(kav_task_get_stdout());
		}

		return 1;
	}

	// Says only that the task started; the command's own status is not known here.
	return 0;
}

} // namespace kav::nsh

extern "C" int sh_main(int argc, char *argv[])
{
	if (argc != 2) {
		kav::nsh::print("usage: sh <script>\n");
		return 1;
	}

	// A new shell without the caller's variables, whereas cmd_sh hands its child a copy.
	kav::nsh::Shell shell;
	return shell.run_script(argv[1]);
}
