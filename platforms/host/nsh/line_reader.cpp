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

	while ((n = kav_read(_fd, &c, 1)) == 1) {
		if (c == '\n') {
			return true;
		}

		if (c != '\r') {
			line += c;
		}
	}

	return n == 0 && !line.empty();
}

} // namespace kav::nsh
