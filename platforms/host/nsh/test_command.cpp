// `[ expression ]`: string comparisons and file tests.

#include "commands.h"
#include "shell.h"

#include <kav_os/fs.h>

namespace kav::nsh
{

namespace
{

// Evaluates the words between [ and ] and returns 0 for true, 1 for false and 2 for a malformed
// expression. cmd_test strips the brackets and hands the rest to Expression, whose parse methods
// share the position _pos and compute the result as they advance. They return whether the syntax
// holds and pass the truth value through result.
bool file_is(const std::string &path, uint32_t mode)
{
	kav_statbuf st{};
	// A mode of 0 asks only whether the path exists.
	return kav_stat(path.c_str(), &st) == 0 && (mode == 0 || (st.st_mode & mode) == mode);
}

// Recursive descent over the words between [ and ]: or := and (-o and)*; and := prim (-a prim)*;
// prim := ! prim | -f|-d|-e|-b|-z|-n word | word (=|==|!=) word | word.
class Expression
{
public:
	explicit Expression(const std::vector<std::string> &w) : _w(w) {}

	// 0 true, 1 false, 2 syntax error.
	int evaluate()
	{
		bool result = false;

		// Words left over are an error: in [ a b ] the parse stops after a, at position 1 of 2.
		if (_w.empty() || !parse_or(result) || _pos != _w.size()) {
			return 2;
		}

		return result ? 0 : 1;
	}

private:
	bool parse_or(bool &result)
	{
		if (!parse_and(result)) {
			return false;
		}

		while (_pos < _w.size() && _w[_pos] == "-o") {
			++_pos;
			bool rhs = false;

			// The right side is parsed even when result is already true, because _pos must move
			// past it.
			if (!parse_and(rhs)) {
				return false;
			}

			result = result || rhs;
		}

		return true;
	}

	bool parse_and(bool &result)
	{
		if (!parse_primary(result)) {
			return false;
		}

		while (_pos < _w.size() && _w[_pos] == "-a") {
			++_pos;
			bool rhs = false;

			if (!parse_primary(rhs)) {
				return false;
			}

			result = result && rhs;
		}

		return true;
	}

	bool parse_primary(bool &result)
	{
		if (_pos >= _w.size()) {
			return false;
		}

		const std::string &w = _w[_pos];

		if (w == "!") {
			++_pos;

			// The recursion takes one primary, so ! a = b negates the comparison, while ! a -a b
			// negates only a.
			if (!parse_primary(result)) {
				return false;
			}

			result = !result;
			return true;
		}

		// Tested before the unary operators, so [ -f = x ] compares the text -f with x.
		if (_pos + 2 < _w.size() && is_binary(_w[_pos + 1])) {
			const std::string &lhs = _w[_pos];
			const std::string &op = _w[_pos + 1];
			const std::string &rhs = _w[_pos + 2];
			result = (op == "!=") ? lhs != rhs : lhs == rhs;
			_pos += 3;
			return true;
		}

		if (is_unary(w) && _pos + 1 < _w.size()) {
			const std::string &arg = _w[_pos + 1];
			_pos += 2;
			result = unary(w, arg);
			return true;
		}

		// A word alone is true unless empty. This also covers an operator without its operand, as
		// in [ -n ].
		result = !w.empty();
		++_pos;
		return true;
	}

	static bool is_binary(const std::string &op) { return op == "=" || op == "==" || op == "!="; }

	static bool is_unary(const std::string &op)
	{
		return op == "-f" || op == "-d" || op == "-e" || op == "-b" || op == "-z" || op == "-n";
	}

	static bool unary(const std::string &op, const std::string &arg)
	{
		std::string dir;

		if (op == "-z") {
			return arg.empty();
		}

		if (op == "-n") {
			return !arg.empty();
		}

		if (op == "-b") {
			return block_device_dir(arg, dir);
		}

		if (op == "-e") {
			return file_is(arg, 0) || block_device_dir(arg, dir);
		}

		return file_is(arg, op == "-f" ? KAV_S_IFREG : KAV_S_IFDIR);
	}

	const std::vector<std::string> &_w;
	size_t _pos{0};
};

} // namespace

int cmd_test(Shell &, const std::vector<std::string> &argv)
{
	if (argv.size() < 2 || argv.back() != "]") {
		print("nsh: [: missing ]\n");
		return 2;
	}

	// A named copy, because Expression keeps only a reference to it.
	const std::vector<std::string> words(argv.begin() + 1, argv.end() - 1);
	const int result = Expression(words).evaluate();

	if (result == 2) {
		print("nsh: [: syntax error\n");
	}

	return result;
}

} // namespace kav::nsh
