/*
 * Ends the process for a reset; stdio is flushed by hand because _exit skips that, and status
 * picks the exit code.
 */
#include <kav_os/reset.h>

#include <kav_host/file_syncs.h>
#include <kav_host/reset_exit.h>

#include <cstdio>
#include <unistd.h>

extern "C" int kav_up_systemreset(int status)
{
	kav::host::file_syncs_wait();
	fflush(stdout);
	fflush(stderr);
	_exit(status == 1 ? KAV_SYSTEM_RESET_EXIT_BOOTLOADER : status == 2 ? KAV_SYSTEM_RESET_EXIT_ISP
	      : KAV_SYSTEM_RESET_EXIT_NORMAL);
}
