#pragma once
// The console ring buffer: the last 4095 bytes everything printed on the console.

#include <stddef.h>

#define CONSOLE_BUFFER_SIZE 4096
#define CONSOLE_BUFFER_DEVICE "/dev/console_buf"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the console buffer device; 0 or a negative errno.
int kav_console_buffer_init(void);
int kav_console_buffer_size(void);
// Copies from *offset (-1: the oldest byte) up to the newest; returns the count and advances *offset.
int kav_console_buffer_read(char *buffer, int length, int *offset);
// Prints the buffer as it is, once, oldest first; with follow keeps printing what others add (does not
// return). Printed onto the ring itself, the text goes to the serial console only, not into the ring again.
void kav_console_buffer_print(bool follow);
// The same; with stop (may be null: no follow) follows until stop(arg) returns true.
void kav_console_buffer_print_until(bool (*stop)(void *arg), void *arg);
// Stores text in the ring (what the device's write does before echoing it).
void kav_console_buffer_write(const char *buffer, size_t len);

#ifdef __cplusplus
}
#endif
