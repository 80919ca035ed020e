#include <kav_platform_common/getopt.h>

#include <string.h>

namespace
{

// 0: not an option; 1: an option without argument; 2: an option with argument; -1: unknown.
int option_kind(const char *word, const char *options)
{
	if (word == nullptr || word[0] != '-') {
		return 0;
	}

	const char c = word[1];

	if (c == '\0' || c == ':') {
		return -1;
	}

	const char *p = strchr(options, c);

	if (p == nullptr) {
		return -1;
	}

	return p[1] == ':' ? 2 : 1;
}

// Moves the option words and their arguments ahead of the other words, each group in its given
// order; argv[0] stays. False when a word is an unknown option or an option lacks its argument.
bool reorder(int argc, char *argv[], const char *options)
{
	for (int i = 1; i < argc && argv[i]; ++i) {
		const int kind = option_kind(argv[i], options);

		if (kind < 0 || (kind == 2 && (i + 1 >= argc || argv[i + 1] == nullptr))) {
			return false;
		}

		if (kind == 2) {
			++i;
		}
	}

	int insert = 1;

	for (int i = 1; i < argc && argv[i];) {
		const int kind = option_kind(argv[i], options);

		if (kind == 0) {
			++i;
			continue;
		}

		for (int k = 0; k < kind; ++k) {
			char *word = argv[i + k];
			memmove(&argv[insert + 1], &argv[insert], size_t(i + k - insert) * sizeof(char *));
			argv[insert++] = word;
		}

		i += kind;
	}

	return true;
}

} // namespace

int kav_getopt(int argc, char *argv[], const char *options, int *myoptind, const char **myoptarg)
{
	if (options == nullptr) {
		return -1;
	}

	if (*myoptind == 1 && !reorder(argc, argv, options)) {
		++*myoptind;
		return '?';
	}

	if (*myoptind >= argc) {
		return -1;
	}

	const char *word = argv[*myoptind];

	if (word == nullptr || word[0] != '-') {
		return -1;
	}

	const char c = word[1];
	const int kind = option_kind(word, options);
	++*myoptind;

	if (kind < 0) {
		return '?';
	}

	if (kind == 1) {
		return c;
	}

	if (*myoptind >= argc || argv[*myoptind] == nullptr) {
		return -1;
	}

	*myoptarg = argv[*myoptind];
	++*myoptind;
	return c;
}
