#pragma once
// The interpreter: variables, conditionals, redirection and the running of commands.

#include <map>
#include <string>
#include <vector>

namespace kav::nsh
{

class LineReader;

// One command line after expansion.
struct CommandLine {
	std::vector<std::string> words;
	std::string redirect;      // target of > or >>, empty for none
	bool append{false};        // >>
	bool background{false};    // trailing &
};

class Shell
{
public:
	Shell() = default;
	// A new shell that starts with a copy of the parent's variables.
	explicit Shell(const Shell &parent) : _vars(parent._vars) {}
	Shell &operator=(const Shell &) = delete;

	// Runs one line of a session or script; returns the status of the last command.
	int run_line(const std::string &line);
	// Runs a script in this shell (the `.` command); its last status, or 1 when it cannot be read.
	int run_script(const std::string &path);
	// Reads and runs lines with a prompt until the input ends or `exit`.
	int run_session(LineReader &reader);

	int status() const { return _status; }
	bool exit_requested() const { return _exit_requested; }

	const std::string *variable(const std::string &name) const;
	void set_variable(const std::string &name, const std::string &value) { _vars[name] = value; }
	void unset_variable(const std::string &name) { _vars.erase(name); }
	const std::map<std::string, std::string> &variables() const { return _vars; }

	void set_errexit(bool on) { _errexit = on; }
	void set_xtrace(bool on) { _xtrace = on; }
	void request_exit(int status);

	// Runs a command that has been expanded and parsed.
	int run_command(const CommandLine &cmd, bool condition);

private:
	enum class IfState { ExpectThen, Then, Else };
	struct IfFrame {
		bool parent_active;
		bool condition;
		IfState state;
	};

	bool active() const;
	void syntax_error(const char *what);
	int run_words(std::vector<std::string> words, const CommandLine &cmd, bool condition);
	int run_builtin(const std::vector<std::string> &words, const CommandLine &cmd);
	int run_own_command(const std::vector<std::string> &words, const CommandLine &cmd);

	std::map<std::string, std::string> _vars;
	std::vector<IfFrame> _ifs;     // conditionals open in the current script or session
	int _status{0};
	int _script_depth{0};
	bool _errexit{true};           // a failing command ends the script
	bool _xtrace{false};
	bool _abort_script{false};
	bool _exit_requested{false};
};

// Splits and expands a line; false on a syntax error (with its text in error).
bool parse_line(const std::string &line, const Shell &shell, CommandLine &out, std::string &error);

// Prints to the calling task's standard output.
void print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace kav::nsh
