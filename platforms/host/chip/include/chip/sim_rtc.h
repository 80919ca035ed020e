#pragma once
// Persistence of the simulated backup registers: they survive a reset of the image (a restart of the
// host process) when backed by a file.

namespace kav::chip
{
// Loads the registers from the file (zeros when absent) and writes every change back to it.
void set_backup_register_file(const char *path);
unsigned backup_register(int n);
// Writes a register as the backup domain's owner would (the boot loader clearing its word).
void set_backup_register(int n, unsigned value);
} // namespace kav::chip
