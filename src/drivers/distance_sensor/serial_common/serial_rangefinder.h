#pragma once
// What the serial rangefinders share: the device id of a port, the port's line set-up, and the
// shell's single-instance arguments.

#include <kav_os/termios.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/log.h>

#include <new>
#include <stdint.h>
#include <string.h>

namespace serial_rangefinder
{

// Bus type serial, bus number the port path's last character when it is a digit (else 0).
uint32_t device_id(const char *port, uint8_t devtype);

enum class Line {
	Plain,   // no output newline translation, one stop bit, no parity
	Raw,     // and no input processing, echo or canonical mode
};

// Sets the line and the baud rate for input and output; 0 or the failing call's negative result,
// logged under the calling driver's name.
inline int configure(int fd, uint32_t baud, Line line)
{
	kav_termios t{};
	int ret = kav_tcgetattr(fd, &t);

	if (ret < 0) {
		return ret;
	}

	t.c_oflag &= ~KAV_ONLCR;
	t.c_cflag &= ~(KAV_CSTOPB | KAV_PARENB);

	if (line == Line::Raw) {
		t.c_iflag &= ~(KAV_IGNBRK | KAV_BRKINT | KAV_PARMRK | KAV_ISTRIP | KAV_INLCR | KAV_IGNCR | KAV_ICRNL | KAV_IXON);
		t.c_oflag &= ~KAV_OPOST;
		t.c_lflag &= ~(KAV_ECHO | KAV_ECHONL | KAV_ICANON | KAV_ISIG | KAV_IEXTEN);
		t.c_cflag = (t.c_cflag & ~KAV_CSIZE) | KAV_CS8;
	}

	if ((ret = kav_cfsetispeed(&t, baud)) < 0) {
		KAV_ERR("CFG: %d ISPD", ret);
		return ret;
	}

	if ((ret = kav_cfsetospeed(&t, baud)) < 0) {
		KAV_ERR("CFG: %d OSPD", ret);
		return ret;
	}

	if ((ret = kav_tcsetattr(fd, KAV_TCSANOW, &t)) < 0) {
		KAV_ERR("baud %d ATTR", ret);
		return ret;
	}

	return 0;
}

// Takes the driver off its queue (no run left behind) and closes its port.
void stop_and_close(kav::ScheduledWorkItem &item, int *fd);

struct Args {
	const char *port{nullptr};
	uint8_t rotation{25};   // downward facing
	const char *verb{nullptr};
	bool bad_option{false};
};

// -d PORT and -R ROTATION (0..25), then the verb.
Args parse(int argc, char *argv[], const char *default_port);

} // namespace serial_rangefinder

namespace serial_rangefinder
{

// start (a second one only warns), stop and status of a driver kept in one instance pointer.
template <class T>
int run_verb(T *&dev, const Args &a, const char *no_port_text, void (*usage)())
{
	if (a.bad_option || a.verb == nullptr) {
		usage();
		return -1;
	}

	if (strcmp(a.verb, "start") == 0) {
		if (dev != nullptr) {
			KAV_WARN("already started");
			return 0;
		}

		if (a.port == nullptr || a.port[0] == '\0') {
			KAV_ERR("%s", no_port_text);
			usage();
			return -1;
		}

		dev = new (std::nothrow) T(a.port, a.rotation);

		if (dev == nullptr || dev->init() != 0) {
			delete dev;
			dev = nullptr;
			return -1;
		}

		return 0;
	}

	if (strcmp(a.verb, "stop") == 0) {
		delete dev;
		dev = nullptr;
		return 0;
	}

	if (strcmp(a.verb, "status") == 0) {
		if (dev == nullptr) {
			KAV_ERR("driver not running");
			return -1;
		}

		dev->print_info();
		return 0;
	}

	usage();
	return -1;
}

} // namespace serial_rangefinder
