#pragma once
// Runs a module's shell command with arguments, as the shell would.

#include <vidi/Subscription.hpp>

#include <string>
#include <vector>

namespace mc_model
{

inline int runCommand(int (*entry)(int, char **), const char *name, std::vector<std::string> args)
{
	std::string command = name;
	std::vector<char *> argv{command.data()};

	for (std::string &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return entry(int(argv.size() - 1), argv.data());
}

// The newest record of a topic (zeros when none).
template<typename T>
T latest(const orb_metadata *meta)
{
	vIDI::Subscription sub{meta};
	T data{};
	sub.copy(&data);
	return data;
}

} // namespace mc_model
