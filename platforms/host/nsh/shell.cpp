// The interpreter: conditionals, scripts, sessions and the running of commands.

#include "shell.h"

#include "commands.h"
#include "line_reader.h"

#include <kav_os/fs.h>
#include <kav_os/task.h>
#include <kav_host/vfs_hooks.h>
#include <kav_platform_common/builtins.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kav::nsh
{

namespace
{

// A task's exit status as the shell sees it.
int exit_status(int ret)
{
	// Keeps the low eight bits, so a return of -1 becomes 255.
	return ret & 0xff;
}

int redirect_flags(const CommandLine &cmd)
{
	return KAV_O_WRONLY | KAV_O_CREAT | (cmd.append ? KAV_O_APPEND : KAV_O_TRUNC);
}

// Opens the target of > or >>; says why when it cannot.
int open_redirect(const CommandLine &cmd)
{
	const int fd = kav_open(cmd.redirect.c_str(), redirect_flags(cmd), 0644);

	if (fd < 0) {
		print("nsh: %s: cannot open for writing: %s\n", cmd.redirect.c_str(), strerror(-fd));

	} else {
		(void)kav_stdout_write_error_take(fd);   // of an earlier file on the descriptor
	}

	return fd;
}

// Closes the target of > or >> after the command; a write or the close that failed fails the command
// and says why.
int close_redirect(const CommandLine &cmd, int fd, int status)
{
	// The error is taken before the close, while the descriptor still stands for this file. The
	// close runs even after a failed write, and the earlier of the two errors is the one reported.
	int error = kav_stdout_write_error_take(fd);
	const int closed = kav_close(fd);
	error = error != 0 ? error : (closed < 0 ? closed : 0);

	if (error != 0) {
		print("nsh: %s: write failed: %s\n", cmd.redirect.c_str(), strerror(-error));
		return 1;
	}

	return status;
}

bool read_file(const std::string &path, std::string &text)
{
	const int fd = kav_open(path.c_str(), KAV_O_RDONLY);

	if (fd < 0) {
		return false;
	}

	char buf[512];
	kav_ssize_t n;

	while ((n = kav_read(fd, buf, sizeof(buf))) > 0) {
		text.append(buf, size_t(n));
	}

	kav_close(fd);
	// n is 0 at the end of the file and negative after a failed read; text may then already hold a
	// part of the file.
	return n == 0;
}

} // namespace

void print(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	const int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);

	if (n < 0) {
		return;
	}

	// A result of 255 still fits with its terminator; from 256 on the text was cut and is
	// formatted again at full size. The argument list needs a second va_start because the first
	// pass used it up.
	if (size_t(n) < sizeof(buf)) {
		kav_task_stdout_write(buf, size_t(n));
		return;
	}

	std::string big(size_t(n) + 1, '\0');
	va_start(ap, fmt);
	vsnprintf(big.data(), big.size(), fmt, ap);
	va_end(ap);
	kav_task_stdout_write(big.data(), size_t(n));
}

const std::string *Shell::variable(const std::string &name) const
{
	auto it = _vars.find(name);
	return it == _vars.end() ? nullptr : &it->second;
}

void Shell::request_exit(int status)
{
	_status = status;
	_exit_requested = true;
}

// Only the innermost frame is looked at, because parent_active recorded whether the code around it
// was running. A frame in ExpectThen belongs to neither branch, so plain commands between if and
// then are skipped.
bool Shell::active() const
{
	if (_ifs.empty()) {
		return true;
	}

	const IfFrame &top = _ifs.back();
	return top.parent_active && ((top.state == IfState::Then && top.condition)
				     || (top.state == IfState::Else && !top.condition));
}

void Shell::syntax_error(const char *what)
{
	print("nsh: %s: syntax error\n", what);
	_status = 1;

	// In a session a syntax error is only reported; in a script under errexit it also ends the
	// script.
	if (_script_depth > 0 && _errexit) {
		_abort_script = true;
	}
}

int Shell::run_line(const std::string &line)
{
	CommandLine cmd;
	std::string error;

	// Parsing comes before the check for skipped code, so an unterminated quote in a branch that
	// is not taken is still a syntax error.
	if (!parse_line(line, *this, cmd, error)) {
		syntax_error(error.c_str());
		return _status;
	}

	if (cmd.words.empty()) {
		if (!cmd.redirect.empty() || cmd.background) {
			syntax_error(cmd.background ? "&" : ">");
		}

		return _status;
	}

	const std::string keyword = cmd.words[0];
	std::vector<std::string> rest(cmd.words.begin() + 1, cmd.words.end());

	if (keyword == "if") {
		if (rest.empty()) {
			syntax_error("if");
			return _status;
		}

		const bool parent = active();
		bool condition = false;

		// In skipped code the condition is not run, but the frame is still pushed, so that the
		// inner then, else and fi match their own if and not the outer one.
		if (parent) {
			condition = run_words(rest, cmd, true) == 0;
		}

		_ifs.push_back({parent, condition, IfState::ExpectThen});
		return _status;
	}

	if (keyword == "then" || keyword == "else") {
		// An else is accepted only in the Then state, which also rejects a second else.
		const IfState needed = keyword == "then" ? IfState::ExpectThen : IfState::Then;

		if (_ifs.empty() || _ifs.back().state != needed) {
			syntax_error(keyword.c_str());
			return _status;
		}

		// The state changes before active() is asked, so a command on the same line is judged by
		// the branch it opens.
		_ifs.back().state = keyword == "then" ? IfState::Then : IfState::Else;

		if (!rest.empty() && active()) {
			return run_words(rest, cmd, false);
		}

		return _status;
	}

	if (keyword == "fi") {
		if (_ifs.empty() || _ifs.back().state == IfState::ExpectThen || !rest.empty()) {
			syntax_error("fi");
			return _status;
		}

		_ifs.pop_back();
		return _status;
	}

	// Comes after the keywords, which must be tracked in skipped code too.
	if (!active()) {
		return _status;
	}

	return run_words(cmd.words, cmd, false);
}

int Shell::run_command(const CommandLine &cmd, bool condition)
{
	if (cmd.words.empty()) {
		return _status;
	}

	return run_words(cmd.words, cmd, condition);
}

// Needs at least one word, which the callers check. The words are taken by value because a leading
// ! is removed from them.
int Shell::run_words(std::vector<std::string> words, const CommandLine &cmd, bool condition)
{
	const bool negate = words[0] == "!";

	if (negate) {
		words.erase(words.begin());

		if (words.empty()) {
			syntax_error("!");
			return _status;
		}
	}

	if (_xtrace) {
		std::string text;

		for (const std::string &w : words) {
			text += (text.empty() ? "" : " ") + w;
		}

		print("+ %s\n", text.c_str());
	}

	int status;

	// The shell's own commands come first and hide a builtin of the same name.
	if (find_own_command(words[0]) != nullptr) {
		status = run_own_command(words, cmd);

	} else if (builtin_find(words[0].c_str()) != nullptr) {
		status = run_builtin(words, cmd);

	} else {
		print("nsh: %s: command not found\n", words[0].c_str());
		status = 1;
	}

	if (negate) {
		status = status == 0 ? 1 : 0;
	}

	_status = status;

	// A failing condition or a command after ! never ends the script; its status is an answer, not
	// an error.
	if (!condition && !negate && status != 0 && _errexit && _script_depth > 0) {
		_abort_script = true;
	}

	return status;
}

int Shell::run_builtin(const std::vector<std::string> &words, const CommandLine &cmd)
{
	std::vector<char *> argv;

	for (const std::string &w : words) {
		// argv borrows the strings in words, which must stay unchanged while it is in use.
		argv.push_back(const_cast<char *>(w.c_str()));
	}

	argv.push_back(nullptr);
	const char *redirect = nullptr;
	int fd = -1;

	if (!cmd.redirect.empty()) {
		// Opened here even for a background command, so that a bad target fails the line before a
		// task is started.
		fd = open_redirect(cmd);

		if (fd < 0) {
			return 1;
		}

		if (cmd.background) {
			kav_close(fd);   // the command's task opens it again and owns it
			fd = -1;
			redirect = cmd.redirect.c_str();
		}
	}

	// a command in the foreground writes to the shell's descriptor (it inherits the standard output),
	// so that the shell sees whether its writes reached the file
	const int old_stdout = kav_task_get_stdout();

	if (fd >= 0) {
		kav_task_set_stdout(fd);
	}

	const int pid = exec_builtin(words[0].c_str(), argv.data(), redirect, redirect_flags(cmd));
	// Saved at once, since the calls that follow may overwrite errno.
	const int start_error = errno;
	kav_task_set_stdout(old_stdout);

	if (pid < 0) {
		if (fd >= 0) {
			kav_close(fd);
		}

		print("nsh: %s: cannot start: %s\n", words[0].c_str(), strerror(start_error));
		return 1;
	}

	if (cmd.background) {
		return 0;
	}

	// The join comes first: only after the command has ended are all its writes done and their
	// error known.
	const int status = exit_status(kav_task_join(pid));
	return fd >= 0 ? close_redirect(cmd, fd, status) : status;
}

int Shell::run_own_command(const std::vector<std::string> &words, const CommandLine &cmd)
{
	int fd = -1;

	if (!cmd.redirect.empty()) {
		fd = open_redirect(cmd);

		if (fd < 0) {
			return 1;
		}
	}

	const int old_stdout = kav_task_get_stdout();

	if (fd >= 0) {
		kav_task_set_stdout(fd);
	}

	int status;

	if (cmd.background) {
		status = run_in_background(words, fd >= 0);

		if (fd >= 0) {
			kav_task_set_stdout(old_stdout);   // the background task owns the descriptor now
		}

		return status;
	}

	// Runs inside the shell itself, so the shell's own output is redirected meanwhile. It is put
	// back before close_redirect, whose message would otherwise go to the file.
	status = exit_status(find_own_command(words[0])(*this, words));

	if (fd >= 0) {
		kav_task_set_stdout(old_stdout);
		status = close_redirect(cmd, fd, status);
	}

	return status;
}

int Shell::run_script(const std::string &path)
{
	std::string text;

	if (!read_file(path, text)) {
		print("nsh: %s: open failed\n", path.c_str());
		_status = 1;
		return _status;
	}

	// The script gets an empty stack of conditionals, so a stray fi in it cannot close an if of
	// the caller. The caller's stack is swapped back at the end.
	std::vector<IfFrame> outer;
	outer.swap(_ifs);
	++_script_depth;
	size_t pos = 0;

	while (pos < text.size() && !_abort_script && !_exit_requested) {
		size_t end = text.find('\n', pos);

		if (end == std::string::npos) {
			end = text.size();
		}

		run_line(text.substr(pos, end - pos));
		// For a last line without a newline, end is the text's size, so pos passes it and the loop
		// stops.
		pos = end + 1;
	}

	// A script that was stopped early may well have an if open, so that is not reported.
	if (!_ifs.empty() && !_abort_script && !_exit_requested) {
		print("nsh: %s: missing fi\n", path.c_str());
		_status = 1;
	}

	--_script_depth;
	_ifs.swap(outer);
	// Both requests end this script only. After an abort the status is not 0, so the command that
	// ran the script can fail in turn and stop an outer script.
	_abort_script = false;
	_exit_requested = false;
	return _status;
}

int Shell::run_session(LineReader &reader)
{
	std::string line;

	while (!_exit_requested) {
		print("nsh> ");

		if (!reader.read_line(line)) {
			return 0;   // the end of the input ends the session cleanly
		}

		run_line(line);
	}

	// Cleared so that the request ends this session only.
	_exit_requested = false;
	return _status;
}

} // namespace kav::nsh
