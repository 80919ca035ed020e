#pragma once
// Where a session's command lines come from.

#include <kav_host/host_input.h>

#include <string>

namespace kav::nsh
{

class LineReader
{
public:
	virtual ~LineReader() = default;
	// The next line without its end; false at the end of the input.
	virtual bool read_line(std::string &line) = 0;
};

// Lines from the console input of a host descriptor (the terminal): see kav::host::HostInput.
class HostLineReader : public LineReader
{
public:
	explicit HostLineReader(kav::host::HostInput &input) : _input(input) {}
	// Reads the descriptor through an input of its own.
	explicit HostLineReader(int host_fd);
	~HostLineReader() override;
	HostLineReader(const HostLineReader &) = delete;
	HostLineReader &operator=(const HostLineReader &) = delete;

	bool read_line(std::string &line) override;

	// The reader of the host's standard input, shared by every session on the terminal.
	static HostLineReader &terminal();

private:
	kav::host::HostInput *_own{nullptr};
	kav::host::HostInput &_input;
};

// Lines from a descriptor of the stand-in file system (a serial device, a file). With an end_fd the
// input also ends when that descriptor hangs up (a session on a serial port ends with the console's input).
class FdLineReader : public LineReader
{
public:
	explicit FdLineReader(int fd, int end_fd = -1) : _fd(fd), _end_fd(end_fd) {}
	bool read_line(std::string &line) override;

private:
	int _fd;
	int _end_fd;
};

} // namespace kav::nsh
