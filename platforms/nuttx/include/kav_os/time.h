#pragma once
// Clocks and sleeping (on the stand-in, all of it on its virtual clock).

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAV_CLOCK_REALTIME  0
#define KAV_CLOCK_MONOTONIC 1

int kav_clock_gettime(int clock, struct timespec *tp);
// Sets the real-time clock (an offset over the monotonic one).
int kav_clock_settime(int clock, const struct timespec *tp);

// Microseconds since the system started (virtual ones on the stand-in).
uint64_t kav_monotonic_us(void);

// The clock of the performance counters' elapsed times: on the target the timer; here, where virtual
// time stands still while code runs, the host time the calling task has run (microseconds, never 0).
uint64_t kav_elapsed_clock_us(void);

int kav_usleep(uint64_t usec);
int kav_sleep(unsigned seconds);
// Busy delay of the chip: time passes, the caller does not yield to the scheduler.
void kav_up_udelay(uint32_t usec);

// Scheduler clock tick of the kernel work queues.
#define KAV_USEC_PER_TICK 1000

#ifdef __cplusplus
}
#endif
