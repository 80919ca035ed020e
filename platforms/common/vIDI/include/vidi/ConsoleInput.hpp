#pragma once
// The console input (descriptor 0) as the interactive commands watch it: any character ends them.

#include <kav_os/fs.h>

namespace vIDI
{

class ConsoleInput
{
public:
	ConsoleInput() : _fd(kav_fd_file(0) != nullptr ? 0 : -1) {}

	// The descriptor to poll, -1 when there is no console input.
	int fd() const { return _fd; }

	// After a poll that included fd(): true when a character was read. A descriptor that reports
	// ready but gives no character is no console and is dropped.
	bool key_read(const kav_pollfd &pfd);

	// Polls without waiting; true when a character was read.
	bool key_pressed();

private:
	int _fd;
};

} // namespace vIDI
