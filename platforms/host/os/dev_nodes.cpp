// The device nodes every NuttX board has: /dev/null, and /dev/console on the host's terminal.

#include <kav_host/host_input.h>

#include <cstdio>

namespace kav::host
{

namespace
{

// Non-null only while both nodes are registered, which makes it the guard against double
// registration.
HostInput *g_console_input = nullptr;

kav_ssize_t null_read(struct file *, char *, size_t)
{
	return 0;
}

kav_ssize_t null_write(struct file *, const char *, size_t len)
{
	return kav_ssize_t(len);
}

// The null device never blocks, so a requested read or write is ready at setup and posts the
// semaphore once. Teardown has nothing to undo.
int null_poll(struct file *, struct kav_pollfd *fds, bool setup)
{
	const pollevent_t e = fds->events & (KAV_POLLIN | KAV_POLLOUT);

	if (setup && e) {
		fds->revents |= e;
		kav_sem_post(fds->sem);
	}

	return 0;
}

// The private pointer is the input given to register_console(), which must therefore outlive the
// registration.
HostInput &input_of(struct file *filep)
{
	return *static_cast<HostInput *>(filep->f_inode->i_private);
}

kav_ssize_t console_read(struct file *filep, char *buffer, size_t len)
{
	return input_of(filep).read(buffer, len, (filep->f_oflags & KAV_O_NONBLOCK) != 0);
}

kav_ssize_t console_write(struct file *, const char *buffer, size_t len)
{
	const size_t n = fwrite(buffer, 1, len, stdout);
	// Flushed at each write, so that text without a newline appears at once and is not lost in the
	// buffer if the process dies.
	fflush(stdout);
	return kav_ssize_t(n);
}

int console_poll(struct file *filep, struct kav_pollfd *fds, bool setup)
{
	return input_of(filep).poll(fds, setup);
}

const kav_file_operations kNullOps = {nullptr, nullptr, null_read, null_write, nullptr, nullptr, null_poll};
const kav_file_operations kConsoleOps = {nullptr, nullptr, console_read, console_write, nullptr, nullptr, console_poll};

} // namespace

// Registers both nodes or neither: when the console fails, /dev/null is removed again and the
// console's error is returned.
int register_console(HostInput &input)
{
	if (g_console_input != nullptr) {
		return -EEXIST;
	}

	int r = kav_register_driver("/dev/null", &kNullOps, 0666, nullptr);

	if (r == 0) {
		r = kav_register_driver("/dev/console", &kConsoleOps, 0666, &input);

		if (r < 0) {
			kav_unregister_driver("/dev/null");
		}
	}

	if (r == 0) {
		g_console_input = &input;
	}

	return r;
}

// Does nothing when no console is registered, so a repeated call is harmless.
void unregister_console()
{
	if (g_console_input != nullptr) {
		kav_unregister_driver("/dev/console");
		kav_unregister_driver("/dev/null");
		g_console_input = nullptr;
	}
}

} // namespace kav::host
