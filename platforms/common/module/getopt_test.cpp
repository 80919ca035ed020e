#include <gtest/gtest.h>

#include <kav_platform_common/getopt.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

struct Case {
	const char *options;
	std::vector<std::string> words;
	std::vector<std::string> reordered;
	std::vector<std::pair<int, std::string>> results;   // returned value and option argument
	int final_index;
};

TEST(GetoptTest, ReordersAndParsesOptions)
{
	const Case cases[] = {
		// options move ahead of the other words
		{"b:f", {"cmd", "start", "-b", "2", "-f"}, {"cmd", "-b", "2", "-f", "start"},
			{{'b', "2"}, {'f', ""}, {-1, ""}}, 4},
		{"ab:c", {"cmd", "x", "-a", "y", "-b", "1", "z", "-c"}, {"cmd", "-a", "-b", "1", "-c", "x", "y", "z"},
			{{'a', ""}, {'b', "1"}, {'c', ""}, {-1, ""}}, 5},
		// an argument may itself begin with '-'
		{"b:", {"cmd", "-b", "-5", "go"}, {"cmd", "-b", "-5", "go"}, {{'b', "-5"}, {-1, ""}}, 3},
		// one option per word
		{"ab", {"cmd", "-ab"}, {"cmd", "-ab"}, {{'a', ""}, {-1, ""}}, 2},
		// no options
		{"b:", {"cmd", "start", "stop"}, {"cmd", "start", "stop"}, {{-1, ""}}, 1},
		{"b:", {"cmd"}, {"cmd"}, {{-1, ""}}, 1},
		// unknown option, lone dash, option lacking its argument
		{"b:", {"cmd", "start", "-x"}, {"cmd", "start", "-x"}, {{'?', ""}}, 2},
		{"b:", {"cmd", "-"}, {"cmd", "-"}, {{'?', ""}}, 2},
		{"b:", {"cmd", "start", "-b"}, {"cmd", "start", "-b"}, {{'?', ""}}, 2},
	};

	for (const Case &c : cases) {
		std::vector<std::string> storage = c.words;
		std::vector<char *> argv;

		for (std::string &w : storage) {
			argv.push_back(w.data());
		}

		argv.push_back(nullptr);
		int index = 1;
		const char *arg = nullptr;
		std::vector<std::pair<int, std::string>> results;

		for (int guard = 0; guard < 10; ++guard) {
			arg = nullptr;
			const int r = kav_getopt(int(c.words.size()), argv.data(), c.options, &index, &arg);
			results.emplace_back(r, arg ? arg : "");

			if (r == -1 || r == '?') {
				break;
			}
		}

		std::vector<std::string> reordered(argv.begin(), argv.end() - 1);
		const std::string label = c.options + std::string(" ") + std::to_string(c.words.size());
		EXPECT_EQ(reordered, c.reordered) << label;
		EXPECT_EQ(results, c.results) << label;
		EXPECT_EQ(index, c.final_index) << label;
	}
}

TEST(GetoptTest, NullOptionsEndAtOnce)
{
	char cmd[] = "cmd";
	char flag[] = "-a";
	char *argv[] = {cmd, flag, nullptr};
	int index = 1;
	const char *arg = nullptr;
	EXPECT_EQ(kav_getopt(2, argv, nullptr, &index, &arg), -1);
	EXPECT_EQ(index, 1);
}

} // namespace
