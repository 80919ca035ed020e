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
// Prints the buffer, oldest first; with follow keeps printing new text (does not return).
void kav_console_buffer_print(bool follow);
// Stores text in the ring (what the device's write does before echoing it).
void kav_console_buffer_write(const char *buffer, size_t len);

#ifdef __cplusplus
}
#endif
