#include "line_reader.h"

#include <kav_host/lockstep.h>
#include <kav_os/fs.h>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace kav::nsh
{

HostLineReader::HostLineReader(int host_fd) : _fd(host_fd)
{
	if (pipe(_wake) != 0) {
		_wake[0] = _wake[1] = -1;
	}

	_thread = std::thread([this] { reader_main(); });
}

HostLineReader::~HostLineReader()
{
	if (_wake[1] >= 0) {
		const char c = 0;
		(void)!write(_wake[1], &c, 1);
	}

	if (_thread.joinable()) {
		_thread.join();
	}

	for (int fd : _wake) {
		if (fd >= 0) {
			close(fd);
		}
	}
}

HostLineReader &HostLineReader::terminal()
{
	static HostLineReader *reader = [] {
		HostLineReader *r = new HostLineReader(STDIN_FILENO);   // lives as long as the process
		r->_thread.detach();
		return r;
	}();
	return *reader;
}

void HostLineReader::deliver(std::string *line)
{
	kav::host::external_input([&] {
		if (line) {
			_lines.push_back(*line);

		} else {
			_eof = true;
		}

		if (_waiter) {
			kav::host::wake_locked(_waiter, 0);
		}
	});
}

void HostLineReader::reader_main()
{
	std::string partial;
	char buf[256];

	for (;;) {
		pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
		const int r = poll(fds, _wake[0] >= 0 ? 2 : 1, -1);

		if (r < 0 && errno == EINTR) {
			continue;
		}

		if (r < 0 || (fds[1].revents & POLLIN)) {
			break;
		}

		const ssize_t n = read(_fd, buf, sizeof(buf));

		if (n < 0 && errno == EINTR) {
			continue;
		}

		if (n <= 0) {
			if (!partial.empty()) {
				deliver(&partial);
			}

			break;
		}

		for (ssize_t i = 0; i < n; ++i) {
			if (buf[i] == '\n') {
				deliver(&partial);
				partial.clear();

			} else if (buf[i] != '\r') {
				partial += buf[i];
			}
		}
	}

	deliver(nullptr);
}

bool HostLineReader::read_line(std::string &line)
{
	kav::host::current_thread();
	kav::host::BigLockGuard lk(kav::host::big_lock());

	while (_lines.empty() && !_eof) {
		kav_waiter w;
		_waiter = &w;
		const int r = kav::host::block_locked(lk, &w, kav::host::kNoDeadline);
		_waiter = nullptr;

		if (r == -ECANCELED) {
			return false;
		}
	}

	if (_lines.empty()) {
		return false;
	}

	line = std::move(_lines.front());
	_lines.pop_front();
	return true;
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
