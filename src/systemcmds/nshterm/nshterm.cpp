// nshterm: an interactive shell on a serial device.

#include <kav_os/fs.h>
#include <kav_os/task.h>
#include <kav_os/termios.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <nshlib/nshlib.h>

extern "C" int nshterm_main(int argc, char *argv[])
{
	if (argc < 2) {
		PRINT_MODULE_USAGE_NAME_SIMPLE("nshterm", "system");
		PRINT_MODULE_USAGE_ARG("<file:dev>", "Device on which to start the shell (eg. /dev/ttyACM0)", false);
		return 1;
	}

	const char *device = argv[1];
	const int fd = kav_open(device, KAV_O_RDWR);

	if (fd < 0) {
		KAV_ERR("open %s: %d", device, fd);
		return -1;
	}

	struct kav_termios t {};
	// Reads the present settings first so that the change below keeps the other flags.
	int ret = kav_tcgetattr(fd, &t);

	if (ret < 0) {
		KAV_ERR("get config %s: %d", device, ret);
		kav_close(fd);
		return -1;
	}

	// ONLCR sends each newline as carriage return plus newline, and takes effect just with OPOST
	// set.
	t.c_oflag |= KAV_OPOST | KAV_ONLCR;

	if (kav_tcsetattr(fd, KAV_TCSANOW, &t) < 0) {
		KAV_ERR("set config %s", device);
		kav_close(fd);
		return -1;
	}

	// the session reads and writes the device
	const int console = kav_task_get_stdout();
	kav_task_set_stdout(fd);
	nsh_session(fd);
	// Put back before fd is closed, so stdout does not point at a closed descriptor and the last
	// message reaches the caller's console.
	kav_task_set_stdout(console);
	kav_close(fd);
	KAV_INFO("exiting");
	return 0;
}
