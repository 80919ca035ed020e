/*
 * Keeps performance counters of three kinds (plain counts, elapsed times and intervals between
 * events) in one linked list, and formats, prints and resets them. Each counter is a zeroed block
 * that begins with a common header, whose type decides which struct the handle is cast to.
 * Functions that take a handle ignore null, and the timing calls also ignore a counter of the
 * wrong kind. perf_begin and perf_end work together through time_start, where 0 means that no
 * measurement is running. Times are kept in microseconds, but the running mean and M2 are in
 * seconds.
 */
#include "perf_counter_types.h"

#include <kav_os/irq.h>
#include <kav_os/pthread.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
constexpr size_t kCounterAlignment = 64;

// every kind keeps its event count at the same place
static_assert(offsetof(perf_ctr_elapsed, event_count) == offsetof(perf_ctr_count, event_count), "count offset");
static_assert(offsetof(perf_ctr_interval, event_count) == offsetof(perf_ctr_count, event_count), "count offset");

perf_ctr_header *perf_counters = nullptr;   // newest first
// Guards the list head and the links only. The counting and timing calls change a counter's fields
// without taking it.
kav_mutex_t perf_counters_mutex = KAV_MUTEX_INITIALIZER;

class ListLock
{
public:
	ListLock() { kav_mutex_lock(&perf_counters_mutex); }
	~ListLock() { kav_mutex_unlock(&perf_counters_mutex); }
	// A copy would unlock the mutex a second time.
	ListLock(const ListLock &) = delete;
	ListLock &operator=(const ListLock &) = delete;
};

uint32_t clamp_u32(uint64_t v)
{
	// Saturates instead of wrapping: 32 bits of microseconds last about 71 minutes, and a longer
	// time stays at the maximum.
	return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

// Welford's running mean and sum of squared deviations; n is the number of samples including x.
void add_sample(float &mean, float &M2, float x, uint64_t n)
{
	// delta uses the old mean, while the factor in the M2 step uses the new one; both are needed.
	// For samples 2 and then 4, delta is 2, the mean becomes 3 and M2 grows by 2 * 1 = 2. n must
	// be at least 1.
	const float delta = x - mean;
	mean += delta / float(n);
	M2 = fmaf(delta, x - mean, M2);
}

// Standard deviation in microseconds; 0 until there are two samples.
double rms_us(float M2, uint64_t count)
{
	// Dividing by count - 1 gives the sample variance, and the check on count avoids a division by
	// zero. M2 is in seconds squared, so the root is scaled by 1e6.
	return count > 1 ? sqrt(double(M2) / double(count - 1)) * 1e6 : 0.0;
}

// Clears the figures but leaves type, name and link alone, so the counter stays in the list and
// usable.
void reset_counter(perf_ctr_header *handle)
{
	switch (handle->type) {
	case PC_COUNT:
		reinterpret_cast<perf_ctr_count *>(handle)->event_count = 0;
		break;

	case PC_ELAPSED: {
			auto *pce = reinterpret_cast<perf_ctr_elapsed *>(handle);
			pce->event_count = 0;
			// Also drops a measurement in progress: the next perf_end finds 0 and counts nothing.
			pce->time_start = 0;
			pce->time_total = 0;
			pce->time_least = 0;
			pce->time_most = 0;
			pce->mean = 0.f;
			pce->M2 = 0.f;
			break;
		}

	case PC_INTERVAL: {
			auto *pci = reinterpret_cast<perf_ctr_interval *>(handle);
			// With the count at 0, the next event is treated as the first again, so the pause
			// around a reset is not taken as an interval.
			pci->event_count = 0;
			pci->time_event = 0;
			pci->time_first = 0;
			pci->time_last = 0;
			pci->time_least = 0;
			pci->time_most = 0;
			pci->mean = 0.f;
			pci->M2 = 0.f;
			break;
		}
	}
}

// The counter's line without newline; interval_unit puts "us" after the interval average.
int format_counter(char *buffer, size_t length, const perf_ctr_header *handle, bool interval_unit)
{
	switch (handle->type) {
	case PC_COUNT:
		return snprintf(buffer, length, "%s: %llu events", handle->name,
				(unsigned long long)__atomic_load_n(&reinterpret_cast<const perf_ctr_count *>(handle)->event_count,
						__ATOMIC_RELAXED));

	case PC_ELAPSED: {
			const auto *pce = reinterpret_cast<const perf_ctr_elapsed *>(handle);
			// Without the check, a counter that has had no events would divide 0 by 0.
			const double avg = pce->event_count ? double(pce->time_total) / double(pce->event_count) : 0.0;
			return snprintf(buffer, length, "%s: %llu events, %lluus elapsed, %.2fus avg, min %luus max %luus %5.3fus rms",
					handle->name, (unsigned long long)pce->event_count, (unsigned long long)pce->time_total, avg,
					(unsigned long)pce->time_least, (unsigned long)pce->time_most, rms_us(pce->M2, pce->event_count));
		}

	case PC_INTERVAL: {
			const auto *pci = reinterpret_cast<const perf_ctr_interval *>(handle);
			const double avg = pci->event_count ? double(pci->time_last - pci->time_first) / double(pci->event_count) : 0.0;
			return snprintf(buffer, length, "%s: %llu events, %.2f%s avg, min %luus max %luus %5.3fus rms",
					handle->name, (unsigned long long)pci->event_count, avg, interval_unit ? "us" : "",
					(unsigned long)pci->time_least, (unsigned long)pci->time_most, rms_us(pci->M2, pci->event_count));
		}
	}

	// Reached only for an unknown type: the caller still gets a terminated, empty string.
	if (length > 0) {
		buffer[0] = '\0';
	}

	return 0;
}

void print_counter(const perf_ctr_header *handle)
{
	// A longer line is cut by snprintf; the newline is added when printing, so it is never lost.
	char line[128];
	format_counter(line, sizeof(line), handle, true);
	KAV_INFO_RAW("%s\n", line);
}
} // namespace

extern "C" {

// Only the name pointer is kept, so the string must outlive the counter. Returns null for an
// unknown type or when memory runs out, which the other functions accept as a handle.
perf_counter_t perf_alloc(enum perf_counter_type type, const char *name)
{
	size_t size = 0;

	switch (type) {
	case PC_COUNT: size = sizeof(perf_ctr_count); break;

	case PC_ELAPSED: size = sizeof(perf_ctr_elapsed); break;

	case PC_INTERVAL: size = sizeof(perf_ctr_interval); break;

	default: return nullptr;
	}

	// a counter starts a cache line of its own: perf_begin/perf_end touch one line, not two
	size = (size + kCounterAlignment - 1) / kCounterAlignment * kCounterAlignment;
	// aligned_alloc wants a size that is a multiple of the alignment, hence the rounding above: 72
	// bytes would become 128.
	auto *handle = static_cast<perf_ctr_header *>(aligned_alloc(kCounterAlignment, size));

	if (handle == nullptr) {
		return nullptr;
	}

	memset(handle, 0, size);

	handle->type = type;
	handle->name = name;

	// The block is completely filled in before it is linked, because another thread may walk the
	// list as soon as the lock is released.
	ListLock lock;
	handle->link = perf_counters;
	perf_counters = handle;
	return handle;
}

void perf_free(perf_counter_t handle)
{
	if (handle == nullptr) {
		return;
	}

	{
		ListLock lock;

		// p points at the link that leads to the current counter, so removing the head needs no
		// special case.
		for (perf_ctr_header **p = &perf_counters; *p != nullptr; p = &(*p)->link) {
			if (*p == handle) {
				*p = handle->link;
				break;
			}
		}
	}

	// Freed only once it is out of the list, so no walk can still reach it. The caller must make
	// sure that nobody uses the handle any more.
	free(handle);
}

void perf_count(perf_counter_t handle)
{
	if (handle == nullptr) {
		return;
	}

	if (handle->type == PC_COUNT) {
		// counted from any thread (the parameter store counts its reads from every caller)
		__atomic_fetch_add(&reinterpret_cast<perf_ctr_count *>(handle)->event_count, 1, __ATOMIC_RELAXED);

	} else if (handle->type == PC_INTERVAL) {
		// Intervals use this clock, whereas perf_begin and perf_end use kav_elapsed_clock_us.
		// Callers that pass their own time to perf_count_interval must not mix clocks on one
		// counter.
		perf_count_interval(handle, hrt_absolute_time());
	}
}

void perf_begin(perf_counter_t handle)
{
	if (handle != nullptr && handle->type == PC_ELAPSED) {
		// There is one start time per counter, so a second begin before the end replaces the
		// first.
		reinterpret_cast<perf_ctr_elapsed *>(handle)->time_start = kav_elapsed_clock_us();
	}
}

void perf_end(perf_counter_t handle)
{
	if (handle == nullptr || handle->type != PC_ELAPSED) {
		return;
	}

	const auto *pce = reinterpret_cast<perf_ctr_elapsed *>(handle);

	// Zero means never begun, cancelled or already ended, and nothing is counted.
	if (pce->time_start != 0) {
		const hrt_abstime now = kav_elapsed_clock_us();
		// If the clock has not moved forward, the time is taken as 0; the unsigned subtraction
		// would otherwise wrap to a huge value.
		perf_set_elapsed(handle, now > pce->time_start ? int64_t(now - pce->time_start) : 0);
	}
}

void perf_set_elapsed(perf_counter_t handle, int64_t elapsed)
{
	if (handle == nullptr || handle->type != PC_ELAPSED || elapsed < 0) {
		return;
	}

	auto *pce = reinterpret_cast<perf_ctr_elapsed *>(handle);
	// Only the minimum and maximum are limited to 32 bits; the total takes the full value.
	const uint32_t e32 = clamp_u32(uint64_t(elapsed));
	// Raised before add_sample, which expects a number that includes the new sample.
	pce->event_count++;
	pce->time_total += uint64_t(elapsed);

	// 0 stands for no minimum yet, so the first sample is always taken.
	if (pce->time_least > e32 || pce->time_least == 0) {
		pce->time_least = e32;
	}

	if (pce->time_most < e32) {
		pce->time_most = e32;
	}

	// Ends the measurement, so a second perf_end without a new begin adds nothing.
	pce->time_start = 0;
	add_sample(pce->mean, pce->M2, float(elapsed) * 1e-6f, pce->event_count);
}

void perf_cancel(perf_counter_t handle)
{
	if (handle != nullptr && handle->type == PC_ELAPSED) {
		// Abandons the running measurement without counting it, for example on an error path that
		// should not affect the statistics.
		reinterpret_cast<perf_ctr_elapsed *>(handle)->time_start = 0;
	}
}

void perf_count_interval(perf_counter_t handle, hrt_abstime now)
{
	if (handle == nullptr || handle->type != PC_INTERVAL) {
		return;
	}

	auto *pci = reinterpret_cast<perf_ctr_interval *>(handle);

	// The first event has no interval, the second sets the statistics directly, and later ones
	// update them. Events at 100, 150 and 230 give an interval of 50 as both minimum and maximum,
	// then 80 as the new maximum.
	if (pci->event_count == 0) {
		pci->time_first = now;

	} else if (pci->event_count == 1) {
		const uint32_t interval = clamp_u32(now - pci->time_last);
		pci->time_least = interval;
		pci->time_most = interval;
		pci->M2 = 0.f;
		pci->mean = float(interval) * 1e-6f;

	} else {
		const uint32_t interval = uint32_t(now - pci->time_last);

		if (interval < pci->time_least) {
			pci->time_least = interval;
		}

		if (interval > pci->time_most) {
			pci->time_most = interval;
		}

		// event_count has not been raised yet, so it equals the number of intervals including this
		// one: 2 at the third event.
		add_sample(pci->mean, pci->M2, float(now - pci->time_last) * 1e-6f, pci->event_count);
	}

	// Stored for the first event too, as the start of the next interval. The differences are
	// unsigned, so now must not lie before the previous event.
	pci->time_last = now;
	pci->event_count++;
}

void perf_reset(perf_counter_t handle)
{
	if (handle != nullptr) {
		reset_counter(handle);
	}
}

uint64_t perf_event_count(perf_counter_t handle)
{
	if (handle == nullptr) {
		return 0;
	}

	// the same place in every kind perf_alloc makes: no look at the type
	const auto *count = reinterpret_cast<const uint64_t *>(reinterpret_cast<const char *>(handle)
			    + offsetof(perf_ctr_count, event_count));
	return __atomic_load_n(count, __ATOMIC_RELAXED);
}

void perf_print_counter(perf_counter_t handle)
{
	if (handle != nullptr) {
		print_counter(handle);
	}
}

int perf_print_counter_buffer(char *buffer, int length, perf_counter_t handle)
{
	if (handle == nullptr || buffer == nullptr || length <= 0) {
		return 0;
	}

	// Leaves out the unit after the interval average. The result is the length the full line
	// needs, so a value of length or more means the text was cut.
	const int n = format_counter(buffer, size_t(length), handle, false);
	buffer[length - 1] = '\0';
	return n;
}

void perf_iterate_all(perf_callback callback, void *user)
{
	if (callback == nullptr) {
		return;
	}

	// Held while the callbacks run, so a callback must not call perf_alloc, perf_free or another
	// function that takes this lock.
	ListLock lock;

	for (perf_ctr_header *h = perf_counters; h != nullptr; h = h->link) {
		callback(h, user);
	}
}

void perf_print_all(void)
{
	ListLock lock;

	for (const perf_ctr_header *h = perf_counters; h != nullptr; h = h->link) {
		print_counter(h);
	}
}

void perf_reset_all(void)
{
	{
		// The inner block releases the mutex before the critical section starts, so the two are
		// never held together.
		ListLock lock;

		for (perf_ctr_header *h = perf_counters; h != nullptr; h = h->link) {
			reset_counter(h);
		}
	}

	const irqstate_t flags = kav_enter_critical_section();

	// The loop includes the index HRT_LATENCY_BUCKET_COUNT because one extra counter holds the
	// latencies above the last bucket limit.
	for (unsigned i = 0; i <= HRT_LATENCY_BUCKET_COUNT; ++i) {
		latency_counters[i] = 0;
	}

	kav_leave_critical_section(flags);
}

void perf_print_latency(void)
{
	KAV_INFO_RAW("bucket [us] : events\n");

	for (unsigned i = 0; i < HRT_LATENCY_BUCKET_COUNT; ++i) {
		KAV_INFO_RAW("       %4i : %li\n", int(latency_buckets[i]), long(latency_counters[i]));
	}

	// The extra counter has no limit of its own, so it is printed with the last bucket's limit as
	// "greater than".
	KAV_INFO_RAW(" >%4u : %lu\n", unsigned(latency_buckets[HRT_LATENCY_BUCKET_COUNT - 1]),
		     (unsigned long)latency_counters[HRT_LATENCY_BUCKET_COUNT]);
}

} // extern "C"
