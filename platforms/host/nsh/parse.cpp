// Splitting a line into words: quotes, variable expansion, redirection and the trailing &.

#include "shell.h"

#include <cctype>

namespace kav::nsh
{

namespace
{

// Turns one line into a CommandLine in two passes. Splitter walks the line from left to right,
// building the current word in _field and emitting word and operator tokens. parse_line then
// collects the words and gives >, >> and & their meaning. Variables are expanded during the walk,
// so a > or a quote inside a value is plain text. The op flag likewise keeps a quoted ">" apart
// from the operator.
struct Token {
	std::string text;
	bool op;   // >, >> or &
};

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_name_start(char c)
{
	// The cast matters where char is signed: isalpha is undefined for negative values other than
	// EOF.
	return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool is_name_char(char c)
{
	return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Splitter
{
public:
	Splitter(const std::string &line, const Shell &shell) : _line(line), _shell(shell) {}

	bool split(std::vector<Token> &tokens, std::string &error)
	{
		while (_pos < _line.size()) {
			const char c = _line[_pos];

			if (is_blank(c)) {
				end_field(tokens);
				++_pos;

			} else if (c == '#' && !_have_field) {
				// A # starts a comment only outside a word, so a#b stays one word.
				break;

			} else if (c == '>' || c == '&') {
				end_field(tokens);
				const bool twice = c == '>' && _pos + 1 < _line.size() && _line[_pos + 1] == '>';
				tokens.push_back({twice ? ">>" : std::string(1, c), true});
				_pos += twice ? 2 : 1;

			} else if (c == '\'') {
				if (!single_quoted(error)) {
					return false;
				}

			} else if (c == '"') {
				if (!double_quoted(error)) {
					return false;
				}

			} else if (c == '\\' && _pos + 1 < _line.size()) {
				append(_line[_pos + 1]);
				_pos += 2;

			} else if (c == '$') {
				std::string value;

				if (!expansion(value, error)) {
					return false;
				}

				// Unquoted: the value is split into words.
				for (char v : value) {
					// With X holding "a b", p$X gives the words pa and b: the value's first part
					// joins the open word. An empty value adds no word.
					if (is_blank(v)) {
						end_field(tokens);

					} else {
						append(v);
					}
				}

			} else {
				append(c);
				++_pos;
			}
		}

		end_field(tokens);
		return true;
	}

private:
	void append(char c)
	{
		_field += c;
		_have_field = true;
	}

	void end_field(std::vector<Token> &tokens)
	{
		// Tests the flag and not the text, so that '' and "" still give an empty word.
		if (_have_field) {
			tokens.push_back({_field, false});
		}

		_field.clear();
		_have_field = false;
	}

	bool single_quoted(std::string &error)
	{
		const size_t end = _line.find('\'', _pos + 1);

		if (end == std::string::npos) {
			error = "unterminated quote";
			return false;
		}

		_field += _line.substr(_pos + 1, end - _pos - 1);
		_have_field = true;
		_pos = end + 1;
		return true;
	}

	bool double_quoted(std::string &error)
	{
		_have_field = true;
		++_pos;

		while (_pos < _line.size() && _line[_pos] != '"') {
			const char c = _line[_pos];

			// Before any other character the backslash is kept as ordinary text.
			if (c == '\\' && _pos + 1 < _line.size()
			    && (_line[_pos + 1] == '"' || _line[_pos + 1] == '\\' || _line[_pos + 1] == '$')) {
				_field += _line[_pos + 1];
				_pos += 2;

			} else if (c == '$') {
				std::string value;

				if (!expansion(value, error)) {
					return false;
				}

				_field += value;

			} else {
				_field += c;
				++_pos;
			}
		}

		if (_pos >= _line.size()) {
			error = "unterminated quote";
			return false;
		}

		++_pos;
		return true;
	}

	// At a '$': $NAME, ${NAME} or $?; a '$' before anything else is itself.
	bool expansion(std::string &value, std::string &error)
	{
		// On success _pos ends just past the expansion. For $HOME/x at position 0, end stops at 5,
		// the name is HOME and /x is left to the caller.
		const size_t start = _pos + 1;
		std::string name;

		if (start < _line.size() && _line[start] == '{') {
			const size_t end = _line.find('}', start + 1);

			if (end == std::string::npos) {
				error = "missing }";
				return false;
			}

			name = _line.substr(start + 1, end - start - 1);
			_pos = end + 1;

		} else if (start < _line.size() && _line[start] == '?') {
			value = std::to_string(_shell.status());
			_pos = start + 1;
			return true;

		} else if (start < _line.size() && is_name_start(_line[start])) {
			size_t end = start;

			while (end < _line.size() && is_name_char(_line[end])) {
				++end;
			}

			name = _line.substr(start, end - start);
			_pos = end;

		} else {
			value = "$";
			_pos = start;
			return true;
		}

		// Reached for ${?}; a plain $? has returned above.
		if (name == "?") {
			value = std::to_string(_shell.status());

		} else if (const std::string *v = _shell.variable(name)) {
			// An unset variable leaves value empty, since both callers pass a fresh string.
			value = *v;
		}

		return true;
	}

	const std::string &_line;
	const Shell &_shell;
	size_t _pos{0};
	std::string _field;
	bool _have_field{false};
};

} // namespace

bool parse_line(const std::string &line, const Shell &shell, CommandLine &out, std::string &error)
{
	std::vector<Token> tokens;
	// After a failure out may be partly filled, so it counts only when the result is true.
	out = CommandLine{};

	if (!Splitter(line, shell).split(tokens, error)) {
		return false;
	}

	for (size_t i = 0; i < tokens.size(); ++i) {
		const Token &t = tokens[i];

		if (!t.op) {
			out.words.push_back(t.text);

		} else if (t.text == "&") {
			if (i + 1 != tokens.size()) {
				error = "& must end the line";
				return false;
			}

			out.background = true;

		} else {
			if (i + 1 >= tokens.size() || tokens[i + 1].op || !out.redirect.empty()) {
				error = "bad redirection";
				return false;
			}

			// Stepping over the target keeps it out of the words: echo > f hi gives the words echo
			// and hi.
			out.redirect = tokens[++i].text;
			out.append = t.text == ">>";
		}
	}

	return true;
}

} // namespace kav::nsh
