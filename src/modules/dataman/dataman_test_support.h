#pragma once
// Tests of the mission store and its clients: the bus and the timer started once, the store's shell
// command run from a list of words.

#include <drivers/drv_hrt.h>
#include <gtest/gtest.h>
#include <vidi/vidi_command.h>

#include <string>
#include <vector>

extern "C" int dataman_main(int argc, char *argv[]);

namespace dataman_test
{

inline int run_dataman(std::vector<std::string> words)
{
	words.insert(words.begin(), "dataman");
	std::vector<char *> argv;

	for (std::string &w : words) { argv.push_back(&w[0]); }

	argv.push_back(nullptr);
	return dataman_main(int(words.size()), argv.data());
}

class BusEnvironment : public testing::Environment
{
public:
	void SetUp() override
	{
		hrt_init();
		ASSERT_EQ(vidi_start(), 0);
	}
};

} // namespace dataman_test
