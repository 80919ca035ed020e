#pragma once
// The console input as the interactive commands watch it: a key (with the rest of its line) or the end
// of the input ends them.

#include <kav_os/fs.h>

namespace vIDI
{

class ConsoleInput
{
public:
	ConsoleInput();
	~ConsoleInput();
	ConsoleInput(const ConsoleInput &) = delete;
	ConsoleInput &operator=(const ConsoleInput &) = delete;

	// The descriptor to poll, -1 when there is no console input.
	int fd() const { return _fd; }

	// After a poll that included fd(): true when a key was read or the input has ended.
	bool key_read(const kav_pollfd &pfd);

	// Polls without waiting; true when a key was read or the input has ended.
	bool key_pressed();

private:
	int _fd;
};

} // namespace vIDI
