/*
 * Opens the HoTT port, moves bytes over it with time limits and carries out the shell commands of
 * the tasks built on it. The caller owns the descriptor from open_uart() and closes it. Because
 * both directions share the wire, send_with_echo() takes its own bytes back before read_byte() is
 * used for the other side's.
 */
#include "comms.h"

#include <kav_os/fs.h>
#include <kav_os/termios.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/tasks.h>

#include <errno.h>
#include <string.h>

namespace
{
// The echo of a byte is back within its time on the line (0.52 ms at 19200 baud).
constexpr int kEchoTimeoutMs = 20;
} // namespace

int open_uart(const char *device)
{
	const int uart = kav_open(device, KAV_O_RDWR);

	if (uart < 0) {
		KAV_ERR("opening %s", device);
		return -1;
	}

	kav_termios uart_config{};

	if (kav_tcgetattr(uart, &uart_config) < 0) {
		KAV_ERR("%s: %d", device, errno);
		kav_close(uart);
		return -1;
	}

	// With ONLCR set, a 0x0A byte inside a binary message would go out with a carriage return
	// before it.
	uart_config.c_oflag &= ~KAV_ONLCR;

	if (kav_cfsetispeed(&uart_config, KAV_B19200) < 0 || kav_cfsetospeed(&uart_config, KAV_B19200) < 0) {
		KAV_ERR("%s: %d (cfsetispeed, cfsetospeed)", device, errno);
		kav_close(uart);
		return -1;
	}

	if (kav_tcsetattr(uart, KAV_TCSANOW, &uart_config) < 0) {
		KAV_ERR("%s (tcsetattr)", device);
		kav_close(uart);
		return -1;
	}

	kav_ioctl(uart, KAV_TIOCSSINGLEWIRE, KAV_SER_SINGLEWIRE_ENABLED);
	return uart;
}

bool read_byte(int uart, int timeout_ms, uint8_t *b)
{
	kav_pollfd fds{};
	fds.fd = uart;
	fds.events = KAV_POLLIN;
	return kav_poll(&fds, 1, timeout_ms) > 0 && kav_read(uart, b, 1) == 1;
}

void send_with_echo(int uart, const uint8_t *buffer, size_t size, uint32_t delay_us)
{
	for (size_t i = 0; i < size; i++) {
		kav_write(uart, &buffer[i], 1);
		kav_usleep(delay_us);
	}

	// a missing echo (a port not on a single wire) is not waited for long
	uint8_t dummy;

	// The loop ends at the first missing byte, so 45 bytes without echo cost one wait of 20 ms,
	// not 900 ms.
	for (size_t i = 0; i < size && read_byte(uart, kEchoTimeoutMs, &dummy); i++) {}
}

const char *device_option(int argc, char *argv[], const char *def)
{
	for (int i = 0; i < argc; i++) {
		if (strcmp(argv[i], "-d") == 0 || strcmp(argv[i], "--device") == 0) {
			return i + 1 < argc ? argv[i + 1] : nullptr;
		}
	}

	return def;
}

int hott_task_command(const HottTask &task, int argc, char *argv[])
{
	if (argc < 2) {
		KAV_ERR("missing command\n%s", task.usage);
		return 1;
	}

	if (strcmp(argv[1], "start") == 0) {
		if (task.running->load()) {
			KAV_WARN("already running");
			return 0;
		}

		// An earlier stop leaves the flag set, and the new task would leave its loop at once.
		task.should_exit->store(false);

		if (kav_task_spawn_cmd(task.name, SCHED_DEFAULT, 100, task.stack_size, task.entry, argv + 2) < 0) {
			KAV_ERR("task start failed");
			return 1;
		}

		return 0;
	}

	if (strcmp(argv[1], "stop") == 0) {
		// This only asks: the task ends when its loop next tests the flag, and until it clears
		// running a start is answered with "already running".
		task.should_exit->store(true);
		return 0;
	}

	if (strcmp(argv[1], "status") == 0) {
		if (task.running->load()) {
			task.print_status();

		} else {
			KAV_INFO("not started");
		}

		return 0;
	}

	KAV_ERR("unrecognized command\n%s", task.usage);
	return 1;
}
