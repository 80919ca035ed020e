/*
 * Drives a serial device through a non-blocking descriptor. Name, line settings and modes live in
 * the object, and open applies them in turn: validate the name, open the descriptor, configure the
 * line, then set the modes. A setter stores its value first and touches the device only while the
 * port is open, so close followed by open restores the same setup. Transfers on a closed port fail
 * with -1, and readAtLeast builds on read by polling until enough bytes or the time limit is
 * reached.
 */
#include "SerialImpl.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/termios.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <string.h>

namespace device
{

// A name that fails validation is dropped without an error and _port keeps its zeros; setPort can
// supply another before open.
SerialImpl::SerialImpl(const char *port, uint32_t baudrate, ByteSize bytesize, Parity parity, StopBits stopbits,
		       FlowControl flowcontrol) :
	_baudrate(baudrate), _bytesize(bytesize), _parity(parity), _stopbits(stopbits), _flowcontrol(flowcontrol)
{
	if (validatePort(port)) {
		// Copying at most 31 characters leaves the last zero of the initialised array as the
		// terminator.
		strncpy(_port, port, sizeof(_port) - 1);
	}
}

SerialImpl::~SerialImpl()
{
	close();
}

bool SerialImpl::validatePort(const char *port)
{
	if (port == nullptr) {
		return false;
	}

	// The port must open for reading and writing; opening a serial device has no side effect.
	const int fd = kav_open(port, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (fd < 0) {
		return false;
	}

	kav_close(fd);
	return true;
}

bool SerialImpl::setPort(const char *port)
{
	// The descriptor belongs to the old name, so a change now would make getPort and the messages
	// name the wrong device.
	if (_open) {
		KAV_ERR("Cannot set port after port has already been opened");
		return false;
	}

	if (!validatePort(port)) {
		return false;
	}

	strncpy(_port, port, sizeof(_port) - 1);
	_port[sizeof(_port) - 1] = '\0';
	return true;
}

// Writes all stored line settings at once, which lets every setter share it. It needs a valid
// _serial_fd but not _open, since open calls it before setting that flag.
bool SerialImpl::configure()
{
	uint32_t speed;

	switch (_baudrate) {
	case 0:
		KAV_ERR("baudrate not specified");
		return false;

	case 9600: speed = KAV_B9600; break;

	case 19200: speed = KAV_B19200; break;

	case 38400: speed = KAV_B38400; break;

	case 57600: speed = KAV_B57600; break;

	case 115200: speed = KAV_B115200; break;

	case 230400: speed = KAV_B230400; break;

	case 460800: speed = KAV_B460800; break;

	case 500000: speed = KAV_B500000; break;

	case 576000: speed = KAV_B576000; break;

	case 921600: speed = KAV_B921600; break;

	case 1000000: speed = KAV_B1000000; break;

	case 1500000: speed = KAV_B1500000; break;

	default:
		KAV_WARN("Using non-standard baudrate: %lu", (unsigned long)_baudrate);
		// The number itself is passed on as the speed, so 250000 reaches the driver as 250000.
		speed = _baudrate;
		break;
	}

	kav_termios t{};
	int ret = kav_tcgetattr(_serial_fd, &t);

	if (ret < 0) {
		KAV_ERR("ERR: %d (tcgetattr)", ret);
		return false;
	}

	// Raw mode: no newline translation, software flow control, echo, line assembly or signal
	// characters, so binary data passes unchanged.
	t.c_iflag &= ~(KAV_IGNBRK | KAV_BRKINT | KAV_PARMRK | KAV_ISTRIP | KAV_INLCR | KAV_IGNCR | KAV_ICRNL | KAV_IXON |
		       KAV_IXOFF | KAV_IXANY);
	t.c_oflag &= ~KAV_OPOST;
	t.c_lflag &= ~(KAV_ECHO | KAV_ECHONL | KAV_ICANON | KAV_ISIG | KAV_IEXTEN);
	// t starts from the line's current settings and the code below only adds bits. Without this
	// clearing, going from two stop bits to one or from even parity to none would change nothing.
	t.c_cflag &= ~(KAV_CSIZE | KAV_PARENB | KAV_PARODD | KAV_CSTOPB | KAV_CRTSCTS);

	switch (_bytesize) {
	case ByteSize::FiveBits: t.c_cflag |= KAV_CS5; break;

	case ByteSize::SixBits: t.c_cflag |= KAV_CS6; break;

	case ByteSize::SevenBits: t.c_cflag |= KAV_CS7; break;

	case ByteSize::EightBits: t.c_cflag |= KAV_CS8; break;
	}

	if (_parity == Parity::Odd) {
		t.c_cflag |= KAV_PARENB | KAV_PARODD;

	} else if (_parity == Parity::Even) {
		t.c_cflag |= KAV_PARENB;
	}

	if (_stopbits == StopBits::Two) {
		t.c_cflag |= KAV_CSTOPB;
	}

	if (_flowcontrol == FlowControl::Enabled) {
		t.c_cflag |= KAV_CRTSCTS;
	}

	if ((ret = kav_cfsetispeed(&t, speed)) < 0) {
		KAV_ERR("ERR: %d (cfsetispeed)", ret);
		return false;
	}

	if ((ret = kav_cfsetospeed(&t, speed)) < 0) {
		KAV_ERR("ERR: %d (cfsetospeed)", ret);
		return false;
	}

	// KAV_TCSANOW makes the change at once, without waiting for queued output to be sent.
	if ((ret = kav_tcsetattr(_serial_fd, KAV_TCSANOW, &t)) < 0) {
		KAV_ERR("ERR: %d (tcsetattr)", ret);
		return false;
	}

	return true;
}

bool SerialImpl::open()
{
	if (_open) {
		return true;
	}

	if (!validatePort(_port)) {
		KAV_ERR("Invalid port %s", _port);
		return false;
	}

	const int fd = kav_open(_port, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (fd < 0) {
		KAV_ERR("failed to open %s err: %d", _port, errno);
		return false;
	}

	_serial_fd = fd;

	// On failure the descriptor is closed and reset, so the object is plainly closed again and
	// open can be retried.
	if (!configure()) {
		KAV_ERR("failed to configure %s err: %d", _port, errno);
		kav_close(_serial_fd);
		_serial_fd = -1;
		return false;
	}

	// Must come before the mode setters, which issue their ioctl only while _open is true.
	_open = true;

	if (_single_wire_mode) {
		setSingleWireMode();
	}

	if (_swap_rx_tx_mode) {
		setSwapRxTxMode();
	}

	// Called for false as well, because the line may still be inverted from an earlier user.
	setInvertedMode(_inverted_mode);
	return true;
}

bool SerialImpl::close()
{
	// Tests the descriptor, so closing twice or closing a port that never opened does nothing.
	if (_serial_fd >= 0) {
		kav_close(_serial_fd);
	}

	_serial_fd = -1;
	_open = false;
	return true;
}

kav_ssize_t SerialImpl::read(uint8_t *buffer, size_t buffer_size)
{
	if (!_open) {
		KAV_ERR("Cannot read from serial device until it has been opened");
		return -1;
	}

	const kav_ssize_t ret = kav_read(_serial_fd, buffer, buffer_size);

	// An empty receive buffer is normal on a non-blocking port and counts as 0 bytes, not as an
	// error.
	if (ret == -EAGAIN) {
		return 0;
	}

	return ret < 0 ? -1 : ret;
}

kav_ssize_t SerialImpl::readAtLeast(uint8_t *buffer, size_t buffer_size, size_t character_count,
				     uint32_t timeout_ms)
{
	if (!_open) {
		KAV_ERR("Cannot readAtLeast from serial device until it has been opened");
		return -1;
	}

	if (buffer_size < character_count) {
		KAV_ERR("%s: Buffer not big enough to hold desired amount of read data", "readAtLeast");
		return -1;
	}

	const hrt_abstime start = hrt_absolute_time();
	size_t total = 0;

	while (total < character_count) {
		const hrt_abstime elapsed_ms = hrt_elapsed_time(&start) / 1000;

		// Running out of time is no error: the bytes so far are returned, possibly 0. With
		// timeout_ms 0 nothing is read at all.
		if (elapsed_ms >= timeout_ms) {
			return kav_ssize_t(total);
		}

		kav_pollfd fds{_serial_fd, KAV_POLLIN, 0, nullptr, nullptr, nullptr};
		// Waits only for the time left, so repeated short arrivals do not restart the limit.
		const int ready = kav_poll(&fds, 1, int(timeout_ms - elapsed_ms));

		// The poll timed out; the check at the top of the loop decides whether to return.
		if (ready == 0) {
			continue;
		}

		if (ready < 0 || (fds.revents & KAV_POLLIN) == 0) {
			KAV_ERR("Got a poll error");
			return -1;
		}

		int waiting = 0;

		if (kav_ioctl(_serial_fd, KAV_FIONREAD, (unsigned long)&waiting) < 0 || size_t(waiting) < character_count) {
			// the time the wanted characters take on the line, 10 bits each
			const uint32_t chars_per_s = _baudrate / 10 > 0 ? _baudrate / 10 : 1;
			// Lets the characters gather instead of waking for each one. Ten characters at 115200
			// baud take 10 * 1000000 / 11520 = 868 us.
			kav_usleep(uint64_t(character_count) * 1000000u / chars_per_s);
		}

		// Offers all the room left, so the total may exceed character_count but never buffer_size.
		const kav_ssize_t n = read(buffer + total, buffer_size - total);

		if (n < 0) {
			return -1;
		}

		total += size_t(n);
	}

	return kav_ssize_t(total);
}

kav_ssize_t SerialImpl::write(const void *buffer, size_t buffer_size)
{
	if (!_open) {
		KAV_ERR("Cannot write to serial device until it has been opened");
		return -1;
	}

	const kav_ssize_t ret = kav_write(_serial_fd, buffer, buffer_size);

	// A full transmit buffer is not logged, but the caller still gets -EAGAIN. Other errors also
	// return their own negative code, unlike read, which reduces them to -1.
	if (ret < 0 && ret != -EAGAIN) {
		KAV_ERR("%s write error %d", _port, int(ret));
	}

	return ret;
}

void SerialImpl::flush()
{
	if (_open) {
		// Drops unread input along with output not yet sent.
		kav_tcflush(_serial_fd, KAV_TCIOFLUSH);
	}
}

kav_ssize_t SerialImpl::txSpaceAvailable()
{
	if (!_open) {
		KAV_ERR("Device not open!");
		errno = EBADF;
		return -1;
	}

	int space = 0;

	if (kav_ioctl(_serial_fd, KAV_FIONSPACE, (unsigned long)&space) < 0) {
		return -1;
	}

	return space;
}

bool SerialImpl::setBaudrate(uint32_t baudrate)
{
	// On an open port an unchanged rate needs no new termios calls.
	if (_open && baudrate == _baudrate) {
		return true;
	}

	// Stored before reconfigure, because configure takes the rate from the member.
	_baudrate = baudrate;
	return reconfigure();
}

bool SerialImpl::setBytesize(ByteSize bytesize)
{
	_bytesize = bytesize;
	return reconfigure();
}

bool SerialImpl::setParity(Parity parity)
{
	_parity = parity;
	return reconfigure();
}

bool SerialImpl::setStopbits(StopBits stopbits)
{
	_stopbits = stopbits;
	return reconfigure();
}

bool SerialImpl::setFlowcontrol(FlowControl flowcontrol)
{
	_flowcontrol = flowcontrol;
	return reconfigure();
}

bool SerialImpl::setSingleWireMode()
{
	if (_open) {
		kav_ioctl(_serial_fd, KAV_TIOCSSINGLEWIRE, KAV_SER_SINGLEWIRE_ENABLED);
	}

	// Remembered in either state, so the next open applies it again.
	_single_wire_mode = true;
	return true;
}

bool SerialImpl::setSwapRxTxMode()
{
	if (_open) {
		kav_ioctl(_serial_fd, KAV_TIOCSSWAP, KAV_SER_SWAP_ENABLED);
	}

	_swap_rx_tx_mode = true;
	return true;
}

bool SerialImpl::setInvertedMode(bool enable)
{
	if (_open) {
		// One call covers both directions, and 0 clears both.
		kav_ioctl(_serial_fd, KAV_TIOCSINVERT, enable ? (KAV_SER_INVERT_ENABLED_RX | KAV_SER_INVERT_ENABLED_TX) : 0);
	}

	_inverted_mode = enable;
	return true;
}

} // namespace device
