// The shell's entries: the console shell, and sessions on a descriptor.

#include <nshlib/nshlib.h>

#include "line_reader.h"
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

	kav::nsh::FdLineReader reader(fd);
	return shell.run_session(reader);
}
