// The shell task on pipes.

#include "mavlink_shell.h"

#include <kav_os/fs.h>
#include <kav_os/task.h>
#include <kav_os/termios.h>
#include <kav_platform_common/log.h>
#include <nshlib/nshlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

MavlinkShell::~MavlinkShell()
{
	KAV_INFO("Stopping mavlink shell");

	// the shell sees the end of its input and exits
	if (_to_shell_fd >= 0) {
		kav_close(_to_shell_fd);
	}

	if (_from_shell_fd >= 0) {
		kav_close(_from_shell_fd);
	}
}

int MavlinkShell::shell_main(int argc, char *argv[])
{
	if (argc < 3) {
		return 1;
	}

	const int in = atoi(argv[1]);
	const int out = atoi(argv[2]);
	kav_task_set_stdout(out);
	const int ret = nsh_session(in);
	kav_task_set_stdout(-1);
	kav_close(in);
	kav_close(out);

	if (ret < 0) {
		KAV_ERR("Mavlink shell failed: %d%s", ret, ret == -ENOMEM ? " (out of memory)" : "");
	}

	return ret < 0 ? 1 : 0;
}

int MavlinkShell::start()
{
	KAV_INFO("Starting mavlink shell");
	int to_shell[2], from_shell[2];
	int r = kav_pipe(to_shell);

	if (r < 0) {
		return r;
	}

	r = kav_pipe(from_shell);

	if (r < 0) {
		kav_close(to_shell[0]);
		kav_close(to_shell[1]);
		return r;
	}

	_to_shell_fd = to_shell[1];
	_from_shell_fd = from_shell[0];
	_shell_fds[0] = to_shell[0];
	_shell_fds[1] = from_shell[1];
	// the task owns its two ends from here
	char in[12], out[12];
	snprintf(in, sizeof(in), "%d", _shell_fds[0]);
	snprintf(out, sizeof(out), "%d", _shell_fds[1]);
	char *const argv[] {in, out, nullptr};   // the task gets its name as argv[0]
	_task = kav_task_create("mavlink_shell", 100, 2048, shell_main, argv);

	if (_task < 0) {
		kav_close(_shell_fds[0]);
		kav_close(_shell_fds[1]);
		return _task;
	}

	_shell_fds[0] = _shell_fds[1] = -1;
	return 0;
}

int MavlinkShell::write(const uint8_t *buffer, size_t len)
{
	return int(kav_write(_to_shell_fd, buffer, len));
}

int MavlinkShell::read(uint8_t *buffer, size_t len)
{
	return int(kav_read(_from_shell_fd, buffer, len));
}

size_t MavlinkShell::available()
{
	int n = 0;
	return kav_ioctl(_from_shell_fd, KAV_FIONREAD, (unsigned long)&n) == 0 && n > 0 ? size_t(n) : 0;
}
