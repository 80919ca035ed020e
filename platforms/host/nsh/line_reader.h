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

// Lines from a descriptor of the stand-in file system (a serial device, a file).
class FdLineReader : public LineReader
{
public:
	explicit FdLineReader(int fd) : _fd(fd) {}
	bool read_line(std::string &line) override;

private:
	int _fd;
};

} // namespace kav::nsh
