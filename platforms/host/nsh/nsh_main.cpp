// The shell's entries: the console shell, and sessions on a descriptor.

#include <nshlib/nshlib.h>

#include "line_reader.h"
#include "shell.h"

extern "C" int nsh_main(int argc, char *argv[])
{
	kav::nsh::Shell shell;

	if (argc > 1) {
		shell.run_script(argv[1]);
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
