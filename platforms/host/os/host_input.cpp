#include <kav_host/host_input.h>

#include "sem_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kav::host
{

HostInput::HostInput(int host_fd) : _fd(host_fd)
{
	kav_sem_init(&_arrived, 0, 0);

	if (pipe(_wake) != 0) {
		_wake[0] = _wake[1] = -1;
	}
}

void HostInput::start_locked()
{
	// Reading starts with the first reader: what nobody asked for stays in the host's descriptor,
	// for the next life of the image after a reset.
	if (!_started) {
		_started = true;
		hold_clock_locked();   // until the reader finds nothing ready
		_thread = std::thread([this] { reader_main(); });

		if (_detached) {
			_thread.detach();
		}
	}
}

HostInput::~HostInput()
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

	if (_saved != nullptr) {
		tcsetattr(_fd, TCSANOW, _saved);
		delete _saved;
	}

	kav_sem_destroy(&_arrived);
}

HostInput &HostInput::terminal()
{
	static HostInput *input = [] {
		HostInput *in = new HostInput(STDIN_FILENO);   // lives as long as the process
		in->_detached = true;
		return in;
	}();
	return *input;
}

void HostInput::notify_locked(pollevent_t events)
{
	for (kav_pollfd *fds : _pollers) {
		const pollevent_t e = events & (fds->events | KAV_POLLHUP);

		if (e && fds->sem) {
			fds->revents |= e;
			sem_post_locked(fds->sem);
		}
	}
}

void HostInput::deliver(const char *data, size_t len)
{
	external_input([&] {
		if (len > 0) {
			_bytes.insert(_bytes.end(), data, data + len);

		} else {
			_eof = true;
		}

		while (_arrived.count < 0) {
			sem_post_locked(&_arrived);
		}

		notify_locked(len > 0 ? KAV_POLLIN : KAV_POLLHUP);
	});
}

// On a terminal the input is taken key by key, so that a key reaches a command at once; the keys are
// echoed here, with the erase keys of a line editor, and ctrl-D on an empty line ends the input.
bool HostInput::enter_key_mode()
{
	struct termios t;

	if (!isatty(_fd) || tcgetattr(_fd, &t) != 0) {
		return false;
	}

	_saved = new (std::nothrow) struct termios(t);

	if (_saved == nullptr) {
		return false;
	}

	t.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);   // ctrl-C still signals
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	return tcsetattr(_fd, TCSANOW, &t) == 0;
}

// Echoes the keys of one read; the count of bytes to hand over, less than n when ctrl-D ended the input.
size_t HostInput::echo_keys(const char *buf, size_t n)
{
	std::string echo;
	size_t i = 0;

	for (; i < n; ++i) {
		const char c = buf[i];

		if (c == '\n') {
			echo += '\n';
			_column = 0;

		} else if (c == kErase || c == '\b') {
			if (_column > 0) {
				echo += "\b \b";
				_column--;
			}

		} else if (c == kKill) {
			for (; _column > 0; _column--) {
				echo += "\b \b";
			}

		} else if (c == kEndOfInput && _column == 0) {
			break;

		} else if (static_cast<unsigned char>(c) >= 0x20) {
			echo += c;
			_column++;
		}
	}

	// on the terminal the keys came from, as its own echo would (the output may go to a file)
	if (!echo.empty() && ::write(_fd, echo.data(), echo.size()) < 0) {
		(void)!::write(STDOUT_FILENO, echo.data(), echo.size());
	}

	return i;
}

void HostInput::reader_main()
{
	const bool keys = enter_key_mode();
	char buf[256];

	for (;;) {
		pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
		const nfds_t nfds = _wake[0] >= 0 ? 2 : 1;
		int r = ::poll(fds, nfds, 0);

		if (r == 0) {
			// Nothing ready: the image runs on until something arrives, which then holds the clock.
			external_input([] { release_clock_locked(); });
			r = ::poll(fds, nfds, -1);
			external_input([] { hold_clock_locked(); });
		}

		if (r < 0 && errno == EINTR) {
			continue;
		}

		if (r < 0 || (fds[1].revents & POLLIN)) {
			break;
		}

		const ssize_t n = ::read(_fd, buf, sizeof(buf));

		if (n < 0 && errno == EINTR) {
			continue;
		}

		if (n <= 0) {
			break;
		}

		const size_t take = keys ? echo_keys(buf, size_t(n)) : size_t(n);

		if (take > 0) {
			deliver(buf, take);
		}

		if (take < size_t(n)) {
			break;   // ctrl-D
		}
	}

	deliver(nullptr, 0);
	external_input([] { release_clock_locked(); });
}

int HostInput::wait_locked(BigLockGuard &lk)
{
	return sem_wait_locked(lk, &_arrived, kNoDeadline);
}

bool HostInput::read_line(std::string &line)
{
	current_thread();
	BigLockGuard lk(big_lock());
	start_locked();

	for (;;) {
		const auto end = std::find(_bytes.begin(), _bytes.end(), '\n');

		if (end != _bytes.end() || (_eof && !_bytes.empty())) {
			line.clear();

			for (auto it = _bytes.begin(); it != end; ++it) {
				if (*it == kErase || *it == '\b') {
					if (!line.empty()) {
						line.pop_back();
					}

				} else if (*it == kKill) {
					line.clear();

				} else if (static_cast<unsigned char>(*it) >= 0x20 || *it == '\t') {
					line += *it;
				}
			}

			_bytes.erase(_bytes.begin(), end == _bytes.end() ? end : end + 1);
			return true;
		}

		if (_eof || wait_locked(lk) < 0) {
			return false;
		}
	}
}

kav_ssize_t HostInput::read(char *buffer, size_t len, bool nonblock)
{
	current_thread();
	BigLockGuard lk(big_lock());
	start_locked();

	while (_bytes.empty() && !_eof && len > 0) {
		if (nonblock) {
			return -EAGAIN;
		}

		const int r = wait_locked(lk);

		if (r < 0) {
			return r;
		}
	}

	const size_t n = std::min(len, _bytes.size());
	std::copy(_bytes.begin(), _bytes.begin() + long(n), buffer);
	_bytes.erase(_bytes.begin(), _bytes.begin() + long(n));
	return kav_ssize_t(n);
}

int HostInput::poll(kav_pollfd *fds, bool setup)
{
	BigLockGuard lk(big_lock());
	start_locked();

	if (!setup) {
		_pollers.erase(std::remove(_pollers.begin(), _pollers.end(), fds), _pollers.end());
		return 0;
	}

	_pollers.push_back(fds);
	// as a pipe: the bytes still there can be read after the input has ended
	const pollevent_t ready = (!_bytes.empty() ? KAV_POLLIN : 0) | (_eof ? KAV_POLLHUP : 0);
	const pollevent_t e = ready & (fds->events | KAV_POLLHUP);

	if (e) {
		fds->revents |= e;
		sem_post_locked(fds->sem);
	}

	return 0;
}

} // namespace kav::host
