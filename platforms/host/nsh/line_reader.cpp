/*
 * Reads command lines for shell sessions, either through a host console input, which may be owned
 * or borrowed, or byte by byte from a file system descriptor.
 */
#include "line_reader.h"

#include <kav_os/fs.h>

namespace kav::nsh
{

HostLineReader::HostLineReader(int host_fd)
	: _own(new kav::host::HostInput(host_fd)), _input(*_own)
{
}

HostLineReader::~HostLineReader()
{
	delete _own;
}

HostLineReader &HostLineReader::terminal()
{
	static HostLineReader *reader = new HostLineReader(kav::host::HostInput::terminal());
	return *reader;
}

bool HostLineReader::read_line(std::string &line)
{
	return _input.read_line(line);
}

bool FdLineReader::read_line(std::string &line)
{
	line.clear();
	char c;
	kav_ssize_t n;

	for (;;) {
		if (_end_fd >= 0) {
			kav_pollfd fds[2] = {{_fd, KAV_POLLIN, 0, nullptr, nullptr, nullptr}, {_end_fd, 0, 0, nullptr, nullptr, nullptr}};

			// Hang-up is reported without being asked for in events. It is checked before reading,
			// so it ends the session even when input is waiting.
			if (kav_poll(fds, 2, -1) > 0 && (fds[1].revents & KAV_POLLHUP)) {
				return false;
			}
		}

		if ((n = kav_read(_fd, &c, 1)) != 1) {
			break;
		}

		if (c == '\n') {
			return true;
		}

		if (c != '\r') {
			line += c;
		}
	}

	// A last line without a newline is still delivered; the next call then returns false. A read
	// error drops the partial line.
	return n == 0 && !line.empty();
}

} // namespace kav::nsh
