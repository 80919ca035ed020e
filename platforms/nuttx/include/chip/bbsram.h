#pragma once
// Battery-backed SRAM of the chip, divided into files /fs/bbr0, /fs/bbr1, ... that survive a reset.
// On the stand-in the files are regular files of the file system (mounted at /fs).

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STM32_BBSRAM_SIZE 4096
#define BBSRAM_MAX_FILES 8

// Descriptor of one SRAM file.
struct bbsramd_s {
	uint8_t fileno;
	uint8_t flags;
	uint16_t len;
	struct timespec lastwrite;   // 0 when never written
};

// Creates the files devpath0, devpath1, ... with the sizes of the list (ended by 0; -1 takes the rest
// of the SRAM). Files that exist keep their contents; the last file is created by its first write.
// Returns the number of files or a negative errno.
int stm32_bbsraminitialize(const char *devpath, int *sizes);

// Descriptor of the file at path (one of the SRAM files): 0 or a negative errno.
int stm32_bbsram_getdesc(const char *path, struct bbsramd_s *desc);

// Writes a crash context into SRAM file fileno from the fault handler (async-signal-safe). Returns the
// length written, -ENXIO when the SRAM is not initialised (wiped), -ENOSPC when it does not fit.
int stm32_bbsram_savepanic(int fileno, const uint8_t *context, int length);

#ifdef __cplusplus
}
#endif
