#include <vidi/ConsoleInput.hpp>

namespace vIDI
{

bool ConsoleInput::key_read(const kav_pollfd &pfd)
{
	if (_fd < 0 || pfd.revents == 0) {
		return false;
	}

	char c;

	if ((pfd.revents & KAV_POLLIN) != 0 && kav_read(_fd, &c, 1) == 1) {
		return true;
	}

	_fd = -1;
	return false;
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
