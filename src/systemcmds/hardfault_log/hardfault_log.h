#pragma once
// The hardfault_log command and the commit of a crash record to the SD card and the last flight log.

#define HARDFAULT_REPORT_DIR "/fs/microsd"

// Writes the report fault_<time>.log, appends it to the last flight log and deletes the record. A
// record whose report could not be written is kept. 0, or a negative errno.
int hardfault_commit(const char *caller);

// Appends the report open at report_fd to the flight log named in /fs/bbr3.
int hardfault_append_to_ruzi(const char *caller, int report_fd);

extern "C" int hardfault_log_main(int argc, char *argv[]);
