#pragma once
// Driver tests: a driver's shell command run with the words of a line, and its counters by name.

#include <cstdint>
#include <initializer_list>
#include <string>

struct orb_metadata;

namespace driver_test
{

using MainFunction = int (*)(int argc, char *argv[]);

// Runs name_main with "name" and the words of line; its status, and its output in *out.
int command(MainFunction main, const char *name, const std::string &line, std::string *out = nullptr);

// Events of the performance counter "name" (0 when there is none).
uint64_t counter(const std::string &name);

// The log lines of every task while it exists (one at a time).
class LogLines
{
public:
	LogLines();
	~LogLines();
	LogLines(const LogLines &) = delete;
	LogLines &operator=(const LogLines &) = delete;

	std::string text() const;
};

// A stopped driver or module, or a test's stand-in of one, leaves its queued topics advertised (a
// queue stays for its readers): the next case's advertiser would take the next instance and a new
// reader would find the last record. Releases every instance of the topics and drops their records,
// so the next advertisers start at instance 0 on fresh nodes.
void release_topics(std::initializer_list<const orb_metadata *> topics);

inline bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

} // namespace driver_test
