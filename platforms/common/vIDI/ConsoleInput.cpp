#include <vidi/ConsoleInput.hpp>

namespace vIDI
{

namespace
{
constexpr const char *kConsole = "/dev/console";
} // namespace

ConsoleInput::ConsoleInput()
	: _fd(kav_driver_exists(kConsole) ? kav_open(kConsole, KAV_O_RDONLY | KAV_O_NONBLOCK) : -1)
{
}

ConsoleInput::~ConsoleInput()
{
	if (_fd >= 0) {
		kav_close(_fd);
	}
}

bool ConsoleInput::key_read(const kav_pollfd &pfd)
{
	if (_fd < 0 || pfd.revents == 0) {
		return false;
	}

	// The key and what follows it up to the end of its line: a terminal hands over whole lines,
	// and the rest of the line is no command for the shell.
	char c = 0;
	bool key = false;
	kav_ssize_t n;

	while ((n = kav_read(_fd, &c, 1)) == 1) {
		key = true;

		if (c == '\n') {
			break;
		}
	}

	return key || n == 0 || (pfd.revents & (KAV_POLLHUP | KAV_POLLERR)) != 0;
}

bool ConsoleInput::key_pressed()
{
	if (_fd < 0) {
		return false;
	}

	kav_pollfd pfd{};
	pfd.fd = _fd;
	pfd.events = KAV_POLLIN;
	return kav_poll(&pfd, 1, 0) > 0 && key_read(pfd);
}

} // namespace vIDI
