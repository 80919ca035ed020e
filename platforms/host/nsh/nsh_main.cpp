// The shell's entries: the console shell, and sessions on a descriptor.

#include <kav_host/nsh_hooks.h>
#include <nshlib/nshlib.h>

#include "line_reader.h"

#include <kav_os/fs.h>
#include "shell.h"

namespace
{
bool g_trace_script = false;
} // namespace

extern "C" void nsh_trace_start_script(int on)
{
	g_trace_script = on != 0;
}

extern "C" int nsh_main(int argc, char *argv[])
{
	kav::nsh::Shell shell;

	if (argc > 1) {
		shell.set_xtrace(g_trace_script);
		shell.run_script(argv[1]);
		shell.set_xtrace(false);
	}

	return shell.run_session(kav::nsh::HostLineReader::terminal());
}

extern "C" int nsh_session(int fd)
{
	kav::nsh::Shell shell;

	if (fd < 0) {
		return shell.run_session(kav::nsh::HostLineReader::terminal());
	}

	// the console's input ends the image: a session on another device ends with it
	const int console = kav_driver_exists("/dev/console") ? kav_open("/dev/console", KAV_O_RDONLY | KAV_O_NONBLOCK) : -1;
	kav::nsh::FdLineReader reader(fd, console);
	const int ret = shell.run_session(reader);

	if (console >= 0) {
		kav_close(console);
	}

	return ret;
}
