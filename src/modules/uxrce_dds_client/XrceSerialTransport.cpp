/*
 * Carries whole messages over a read and a write descriptor. send() frames a message into _tx and
 * loops until the port has taken all of it; receive() polls, reads a chunk into _rx and feeds it
 * byte by byte to the framing until a payload completes. What is left of a chunk after that stays
 * between _rx_pos and _rx_len, and the next receive() uses it before it polls.
 */
#include "XrceSerialTransport.h"

#include <cerrno>

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>

namespace uxrce_dds
{

void XrceSerialTransport::init(int read_fd, int write_fd)
{
	_read_fd = read_fd;
	_write_fd = write_fd;
	_rx_len = 0;
	_rx_pos = 0;
}

int XrceSerialTransport::send(const uint8_t *msg, size_t len)
{
	if (len > XrceSession::MTU) {
		return -EMSGSIZE;
	}

	const int n = _framing.encode(msg, len, _tx, sizeof(_tx));

	if (n < 0) {
		return n;
	}

	for (int done = 0; done < n;) {
		const kav_ssize_t w = kav_write(_write_fd, _tx + done, size_t(n - done));

		if (w == -EAGAIN) {
			// the port's buffer is full: wait for room
			kav_pollfd p{};
			p.fd = _write_fd;
			p.events = KAV_POLLOUT;

			// The 10 ms limit restarts with each wait for room, so it doesn't bound the whole
			// message.
			if (kav_poll(&p, 1, 10) <= 0) {
				return -EAGAIN;
			}

			continue;
		}

		if (w <= 0) {
			return w < 0 ? int(w) : -EIO;
		}

		done += int(w);
	}

	return int(len);
}

bool XrceSerialTransport::take_buffered()
{
	while (_rx_pos < _rx_len) {
		if (_framing.push(_rx[_rx_pos++])) {
			return true;
		}
	}

	return false;
}

int XrceSerialTransport::receive(int timeout_ms)
{
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms > 0 ? timeout_ms : 0) * 1000;

	for (;;) {
		if (take_buffered()) {
			return int(_framing.payload_length());
		}

		const hrt_abstime now = hrt_absolute_time();
		// Rounded up to whole milliseconds: with 1 us left, (1 + 999) / 1000 polls for 1 ms. The
		// wait is 0 only once the deadline is reached, which then ends the loop.
		const int wait_ms = now >= deadline ? 0 : int((deadline - now + 999) / 1000);
		kav_pollfd p{};
		p.fd = _read_fd;
		p.events = KAV_POLLIN;
		const int ready = kav_poll(&p, 1, wait_ms);

		if (ready < 0) {
			return ready;
		}

		if (ready == 0) {
			if (wait_ms == 0) {
				return 0;
			}

			continue;
		}

		const kav_ssize_t r = kav_read(_read_fd, _rx, sizeof(_rx));

		if (r == 0) {
			return -EPIPE; // the other end closed
		}

		if (r < 0 && r != -EAGAIN) {
			return int(r);
		}

		_rx_len = r > 0 ? size_t(r) : 0;
		_rx_pos = 0;
	}
}

} // namespace uxrce_dds
