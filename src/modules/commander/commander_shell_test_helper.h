#pragma once
// For tests: runs the commander's shell command with the given arguments.

#include <string>
#include <vector>

extern "C" int commander_main(int argc, char *argv[]);

inline int commander(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "commander";
	argv.push_back(name);

	for (std::string &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return commander_main(int(argv.size() - 1), argv.data());
}
