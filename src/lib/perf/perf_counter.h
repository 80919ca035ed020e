#pragma once
// Performance counters: named event counts, section timings and event intervals, kept in one global list.

#include <stddef.h>
#include <stdint.h>

#include <drivers/drv_hrt.h>

#ifdef __cplusplus
extern "C" {
#endif

enum perf_counter_type {
	PC_COUNT = 0,      // counts events
	PC_ELAPSED = 1,    // times sections between perf_begin and perf_end
	PC_INTERVAL = 2,   // measures the time between events
};

struct perf_ctr_header;
typedef struct perf_ctr_header *perf_counter_t;

// Allocates a zeroed counter and puts it at the head of the global list; null for an unknown type or
// without memory. The name is not copied ("module: event").
perf_counter_t perf_alloc(enum perf_counter_type type, const char *name);
void perf_free(perf_counter_t handle);

void perf_count(perf_counter_t handle);
void perf_begin(perf_counter_t handle);
void perf_end(perf_counter_t handle);
void perf_set_elapsed(perf_counter_t handle, int64_t elapsed);
void perf_cancel(perf_counter_t handle);
void perf_count_interval(perf_counter_t handle, hrt_abstime now);
void perf_reset(perf_counter_t handle);
uint64_t perf_event_count(perf_counter_t handle);

void perf_print_counter(perf_counter_t handle);
// Formats the counter's line without newline; always NUL-terminated. Returns the formatter's result.
int perf_print_counter_buffer(char *buffer, int length, perf_counter_t handle);

typedef void (*perf_callback)(perf_counter_t handle, void *user);
// Calls callback for every counter, with the list locked.
void perf_iterate_all(perf_callback callback, void *user);
void perf_print_all(void);
// Resets every counter, then the timer's latency histogram.
void perf_reset_all(void);
void perf_print_latency(void);

#ifdef __cplusplus
}
#endif
