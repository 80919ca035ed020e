#pragma once
// Layouts of the three counter kinds.

#include "perf_counter.h"

struct perf_ctr_header {
	struct perf_ctr_header *link;    // next counter in the global list
	enum perf_counter_type type;
	const char *name;
};

struct perf_ctr_count {
	struct perf_ctr_header hdr;
	uint64_t event_count;
};

struct perf_ctr_elapsed {
	struct perf_ctr_header hdr;
	uint64_t event_count;
	uint64_t time_start;    // 0: no section open
	uint64_t time_total;
	uint32_t time_least;
	uint32_t time_most;
	float mean;             // seconds
	float M2;               // sum of squared deviations, seconds squared
};

struct perf_ctr_interval {
	struct perf_ctr_header hdr;
	uint64_t event_count;
	uint64_t time_event;
	uint64_t time_first;
	uint64_t time_last;
	uint32_t time_least;
	uint32_t time_most;
	float mean;             // seconds
	float M2;               // seconds squared
};
