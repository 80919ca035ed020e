#include "sbus.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/termios.h>

int sbus_config(int sbus_fd, bool singlewire)
{
	int ret = -1;

	if (sbus_fd >= 0) {
		kav_termios t{};
		// 100000 baud, even parity, two stop bits; the data bits stay as they are
		kav_tcgetattr(sbus_fd, &t);
		kav_cfsetispeed(&t, 100000);
		kav_cfsetospeed(&t, 100000);
		t.c_cflag |= (KAV_CSTOPB | KAV_PARENB);
		kav_tcsetattr(sbus_fd, KAV_TCSANOW, &t);

		if (singlewire) {
			kav_ioctl(sbus_fd, KAV_TIOCSSINGLEWIRE, KAV_SER_SINGLEWIRE_ENABLED);
		}

		ret = 0;
	}

	sbus_decoder_reset(hrt_absolute_time());
	return ret;
}
