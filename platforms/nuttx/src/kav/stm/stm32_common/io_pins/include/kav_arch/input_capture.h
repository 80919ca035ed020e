/*
 * Declares how a driver takes a timer channel for edge capture, tunes its filter and edge, and
 * reads its statistics. up_input_capture_set comes first, as the filter, trigger and callback
 * calls return -ENXIO on a channel that is not in a capture mode.
 */
#pragma once
// Input capture on the timer channels: edge times and levels delivered to a callback.

#include <drivers/drv_hrt.h>

#include <stdint.h>

// Range checks compare against Both, so it has to stay the highest value.
typedef enum input_capture_edge {
	Disabled = 0,
	Rising = 1,
	Falling = 2,
	Both = 3
} input_capture_edge;

// Runs in the timer interrupt, so it must be short and must not block.
typedef void (*capture_callback_t)(void *context, uint32_t chan_index, hrt_abstime edge_time, uint32_t edge_state,
				   uint32_t overflow);

typedef struct input_capture_stats_t {
	uint32_t edges;
	uint32_t overflows;
	uint32_t last_edge;
	hrt_abstime last_time;
	// The largest value seen since the statistics were last cleared.
	uint16_t latency;
} input_capture_stats_t;

#ifdef __cplusplus
extern "C" {
#endif

int up_input_capture_set(unsigned channel, input_capture_edge edge, unsigned filter, capture_callback_t callback,
			 void *context);
int up_input_capture_get_filter(unsigned channel, unsigned *filter);
int up_input_capture_set_filter(unsigned channel, unsigned filter);
int up_input_capture_get_trigger(unsigned channel, input_capture_edge *edge);
int up_input_capture_set_trigger(unsigned channel, input_capture_edge edge);
int up_input_capture_get_callback(unsigned channel, capture_callback_t *callback, void **context);
int up_input_capture_set_callback(unsigned channel, capture_callback_t callback, void *context);
int up_input_capture_get_stats(unsigned channel, input_capture_stats_t *stats, bool clear);

#ifdef __cplusplus
}
#endif
