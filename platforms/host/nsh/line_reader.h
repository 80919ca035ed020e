#pragma once
// Where a session's command lines come from.

#include <deque>
#include <string>
#include <thread>

struct kav_waiter;

namespace kav::nsh
{

class LineReader
{
public:
	virtual ~LineReader() = default;
	// The next line without its end; false at the end of the input.
	virtual bool read_line(std::string &line) = 0;
};

// Lines from a host descriptor (the terminal). A host thread outside the image waits on the
// descriptor and hands each line to the image under the clock's lock; the reading task waits in
// the stand-in, so the clock runs on while nobody types.
class HostLineReader : public LineReader
{
public:
	explicit HostLineReader(int host_fd);
	~HostLineReader() override;
	HostLineReader(const HostLineReader &) = delete;
	HostLineReader &operator=(const HostLineReader &) = delete;

	bool read_line(std::string &line) override;

	// The reader of the host's standard input, shared by every session on the terminal.
	static HostLineReader &terminal();

private:
	void reader_main();
	void deliver(std::string *line);   // null: end of input

	int _fd;
	int _wake[2] {-1, -1};
	std::thread _thread;

	// Guarded by the clock's lock.
	std::deque<std::string> _lines;
	bool _eof{false};
	kav_waiter *_waiter{nullptr};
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
