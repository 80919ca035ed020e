/*
 * Connects a serial port to the host through a loopback UDP socket or a pseudo-terminal. The two
 * factories open the descriptor and start a thread that hands incoming bytes to the receiver
 * callback. If the callback takes just part of them, the thread stops reading and waits until
 * wake() reports room. Output does not pass through the thread: send() writes to the descriptor
 * directly.
 */
#include <kav_chip/serial_link.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <new>


namespace kav::chip
{

// Joins the thread, so it must not run on that thread or while holding a lock the receiver needs.
// The descriptors are closed after the join because loop() uses them until it returns.
SerialLink::~SerialLink()
{
	if (_thread.joinable()) {
		const char c = 0;
		(void)!::write(_stop[1], &c, 1);
		_thread.join();
	}

	for (int fd : {_fd, _slave_fd, _stop[0], _stop[1], _room[0], _room[1]}) {
		if (fd >= 0) {
			::close(fd);
		}
	}
}

bool SerialLink::start(Receiver rx)
{
	if (::pipe2(_stop, O_CLOEXEC) != 0 || ::pipe2(_room, O_CLOEXEC | O_NONBLOCK) != 0) {
		return false;
	}

	_rx = std::move(rx);
	_thread = std::thread([this] { loop(); });
	return true;
}

SerialLink *SerialLink::udp(uint16_t local_port, uint16_t remote_port, Receiver rx, int *error)
{
	SerialLink *l = new (std::nothrow) SerialLink();

	if (l == nullptr) {
		*error = -ENOMEM;
		return nullptr;
	}

	l->_udp = true;
	l->_remote_port = remote_port;
	l->_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	// a burst the port cannot take yet waits here (the kernel caps it at net.core.rmem_max)
	const int rcvbuf = 4 << 20;
	(void)::setsockopt(l->_fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(local_port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	if (l->_fd < 0 || ::bind(l->_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || !l->start(std::move(rx))) {
		*error = -errno;
		delete l;
		return nullptr;
	}

	return l;
}

SerialLink *SerialLink::pty(std::string *slave_name, Receiver rx, int *error)
{
	SerialLink *l = new (std::nothrow) SerialLink();

	if (l == nullptr) {
		*error = -ENOMEM;
		return nullptr;
	}

	l->_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	const char *name = nullptr;

	if (l->_fd >= 0 && ::grantpt(l->_fd) == 0 && ::unlockpt(l->_fd) == 0) {
		name = ::ptsname(l->_fd);
	}

	if (name) {
		// The slave side stays open for the link's lifetime: on Linux, reading the master fails
		// with EIO once no slave is open, and loop() would end.
		l->_slave_fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
	}

	if (l->_slave_fd >= 0) {
		termios t{};

		// Raw mode keeps the terminal layer from echoing or translating the bytes.
		if (::tcgetattr(l->_slave_fd, &t) == 0) {
			::cfmakeraw(&t);
			::tcsetattr(l->_slave_fd, TCSANOW, &t);
		}
	}

	if (l->_slave_fd < 0 || !l->start(std::move(rx))) {
		*error = -errno;
		delete l;
		return nullptr;
	}

	if (slave_name) {
		*slave_name = name;
	}

	return l;
}

void SerialLink::send(const uint8_t *data, size_t len)
{
	if (!_udp) {
		(void)!::write(_fd, data, len);
		return;
	}

	// A fixed remote port wins; otherwise the latest sender's port, stored by the link's thread.
	const uint16_t port = _remote_port ? _remote_port : _peer_port.load();

	if (port == 0) {
		return;   // nobody to send to yet
	}

	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	::sendto(_fd, data, len, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
}

void SerialLink::wake()
{
	const char c = 0;
	(void)!::write(_room[1], &c, 1);   // a full pipe has a wake-up pending already
}

void SerialLink::loop()
{
	uint8_t buf[2048];
	size_t held = 0;     // bytes of buf the receiver has not taken yet
	size_t offset = 0;

	for (;;) {
		// while bytes are held, the descriptor is not read: the rest waits there
		pollfd fds[2] = {{held ? _room[0] : _fd, POLLIN, 0}, {_stop[0], POLLIN, 0}};

		if (::poll(fds, 2, -1) < 0) {
			if (errno == EINTR) {
				continue;
			}

			return;
		}

		// Checked before the data, so that destruction does not wait for held bytes to be taken.
		if (fds[1].revents) {
			return;
		}

		if (held) {
			char drain[16];

			// The pipe is emptied before the bytes are offered. A wake() that comes during the
			// offer then leaves a byte behind and triggers another round; in the reverse order it
			// could be lost.
			while (::read(_room[0], drain, sizeof(drain)) > 0) {
			}

			const size_t taken = _rx(buf + offset, held);
			offset += taken;
			held -= taken;
			continue;
		}

		ssize_t n;

		if (_udp) {
			sockaddr_in from{};
			socklen_t len = sizeof(from);
			n = ::recvfrom(_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);

			if (n >= 0 && ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK) {
				continue;   // loopback only
			}

			if (n >= 0) {
				_peer_port = ntohs(from.sin_port);
			}

		} else {
			n = ::read(_fd, buf, sizeof(buf));
		}

		if (n > 0) {
			// With 12 bytes of room, a datagram of 100 leaves offset 12 and held 88.
			const size_t taken = _rx(buf, size_t(n));
			offset = taken;
			held = size_t(n) - taken;

		} else if (n < 0 && errno != EAGAIN && errno != EINTR) {
			return;
		}
	}
}

} // namespace kav::chip
