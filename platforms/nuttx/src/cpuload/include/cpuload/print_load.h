#pragma once
// The task list with CPU and stack use, as `top` and the logger print it.

#include <stddef.h>
#include <stdint.h>

#include <cpuload/cpuload.h>

struct print_load_s {
	uint64_t total_user_time;
	int running_count;
	int blocked_count;
	uint64_t new_time;
	uint64_t interval_start_time;
	uint64_t last_times[CPULOAD_MAX_TASKS];
	float interval_time_us;
};

#ifdef __cplusplus
extern "C" {
#endif

// Starts monitoring and clears the printer's state.
void init_print_load(struct print_load_s *s);

// Formats the list one line at a time into buffer and calls cb(user) after each line.
void print_load_buffer(char *buffer, int buffer_length, void (*cb)(void *user), void *user, struct print_load_s *s);

// Prints the list to fd; on the console (1) with cursor-home and clear-line sequences.
void print_load(int fd, struct print_load_s *s);

// The name of a task state in the list.
const char *print_load_state_name(int state);

#ifdef __cplusplus
}
#endif
