#pragma once
// The HoTT serial line: 19200 baud on a single wire, and the helpers both tasks use on it.

#include <kav_platform_common/atomic.h>

#include <stddef.h>
#include <stdint.h>

// Opens and sets up the port; the descriptor, or a negative value (said why).
int open_uart(const char *device);

// Waits up to timeout_ms for a byte and reads it; true when one came.
bool read_byte(int uart, int timeout_ms, uint8_t *b);

// Writes bytes one by one with delay_us after each, then reads back their echo from the shared wire.
void send_with_echo(int uart, const uint8_t *buffer, size_t size, uint32_t delay_us);

// A HoTT task's shell command: start, stop and status through its flags.
struct HottTask {
	const char *name;
	int stack_size;
	int (*entry)(int argc, char *argv[]);
	const char *usage;
	kav::atomic_bool *running;
	kav::atomic_bool *should_exit;
	void (*print_status)();   // while running
};
int hott_task_command(const HottTask &task, int argc, char *argv[]);

// -d/--device among the words, or def; null when the option has no value.
const char *device_option(int argc, char *argv[], const char *def);
