/*
 * Opens and configures the client's serial line; the steps after the open share one result, so a
 * failure in any of them closes the descriptor before returning.
 */
#include "serial_port.h"

#include <cerrno>

#include <kav_os/fs.h>
#include <kav_os/termios.h>
#include <kav_platform_common/log.h>

namespace uxrce_dds
{

// Exact matches only: 115200 passes, 115201 does not.
bool baudrate_supported(int baudrate)
{
	static constexpr int rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1000000, 1500000,
					2000000, 2500000, 3000000, 3500000, 4000000
				       };

	for (int r : rates) {
		if (r == baudrate) {
			return true;
		}
	}

	return false;
}

int open_serial_port(const char *device, int baudrate, bool flow_control)
{
	const int fd = kav_open(device, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (fd < 0) {
		KAV_ERR("open %s failed (%i)", device, fd);
		return fd;
	}

	int ret = 0;
	kav_termios t{};

	// Checked after the open, so a device that cannot be opened is reported as such even when the
	// rate is wrong too.
	if (!baudrate_supported(baudrate)) {
		KAV_ERR("ERR: unknown baudrate: %d", baudrate);
		ret = -EINVAL;

	} else if ((ret = kav_tcgetattr(fd, &t)) >= 0) {
		// raw: no input translation or flow, no echo, canonical mode or signals, no output processing
		t.c_iflag &= ~(KAV_IGNBRK | KAV_BRKINT | KAV_ICRNL | KAV_INLCR | KAV_PARMRK | KAV_INPCK | KAV_ISTRIP | KAV_IXON);
		t.c_oflag &= ~(KAV_OPOST | KAV_ONLCR);
		t.c_lflag &= ~(KAV_ECHO | KAV_ECHONL | KAV_ICANON | KAV_IEXTEN | KAV_ISIG);
		// The size bits and CRTSCTS are cleared before the next line sets them, so settings left
		// on the port by an earlier user do not mix in.
		t.c_cflag &= ~(KAV_CSTOPB | KAV_PARENB | KAV_CSIZE | KAV_CRTSCTS);
		t.c_cflag |= KAV_CS8 | KAV_CREAD | KAV_CLOCAL | (flow_control ? KAV_CRTSCTS : 0);

		if ((ret = kav_cfsetispeed(&t, kav_speed_t(baudrate))) < 0) {
			KAV_ERR("ERR: %d (cfsetispeed)", ret);

		} else if ((ret = kav_cfsetospeed(&t, kav_speed_t(baudrate))) < 0) {
			KAV_ERR("ERR: %d (cfsetospeed)", ret);

		} else if ((ret = kav_tcsetattr(fd, KAV_TCSANOW, &t)) < 0) {
			KAV_ERR("ERR: %d (tcsetattr)", ret);
		}
	}

	if (ret < 0) {
		kav_close(fd);
		return ret;
	}

	return fd;
}

} // namespace uxrce_dds
