#pragma once
// High-resolution timer: the system's microsecond clock and timer callouts.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Microseconds since the timer was started at boot.
typedef uint64_t hrt_abstime;

typedef void (*hrt_callout)(void *arg);

// A scheduled callout, owned by its user.
typedef struct hrt_call {
	hrt_abstime deadline;        // 0: not queued
	hrt_abstime period;          // 0: one-shot
	hrt_callout callout;
	void *arg;
	unsigned slot;               // the time base's: where it is queued
} hrt_call;

void hrt_init(void);

hrt_abstime hrt_absolute_time(void);
// Stores the current time with interrupts masked (an untorn 64-bit store).
void hrt_store_absolute_time(volatile hrt_abstime *t);

// Time since then, or 0 when then lies in the future.
static inline hrt_abstime hrt_elapsed_time(const hrt_abstime *then)
{
	const hrt_abstime now = hrt_absolute_time();
	return now > *then ? now - *then : 0;
}

void hrt_call_after(struct hrt_call *entry, hrt_abstime delay, hrt_callout callout, void *arg);
void hrt_call_at(struct hrt_call *entry, hrt_abstime calltime, hrt_callout callout, void *arg);
void hrt_call_every(struct hrt_call *entry, hrt_abstime delay, hrt_abstime interval, hrt_callout callout, void *arg);
void hrt_cancel(struct hrt_call *entry);
bool hrt_called(struct hrt_call *entry);

// Interrupt latency histogram: counters[i] counts latencies <= buckets[i]; the last counter those above.
#define HRT_LATENCY_BUCKET_COUNT 8
extern const uint16_t latency_bucket_count;
extern const uint16_t latency_buckets[HRT_LATENCY_BUCKET_COUNT];
extern uint32_t latency_counters[HRT_LATENCY_BUCKET_COUNT + 1];

#ifdef __cplusplus
}
#endif
