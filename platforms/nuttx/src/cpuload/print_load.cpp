// The task list with CPU and stack use.

#include <cpuload/print_load.h>

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <kav_os/pthread.h>
#include <kav_os/task_stack.h>
#include <kav_platform_common/board_dma_alloc.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{

// Formats a task list from a snapshot of the CPU load table and hands each finished line to a
// callback. init_print_load records the run time of each slot as a baseline; print_load_buffer
// reports the difference since then and moves the baseline on, so a print_load_s has to be
// initialised first and kept between calls. TableCopy holds a mutex for the whole of a call,
// callbacks included, so callers take turns. print_load supplies a callback that writes to a
// descriptor or to the task's stdout.
constexpr int kNameWidth = 24;
constexpr unsigned kIdleStackSize = 768;

// A copy of the table taken in one piece, too big for small task stacks: one at a time.
class TableCopy
{
public:
	// The lock stays held until the destructor runs, because the static table would otherwise be
	// overwritten while a caller still reads it.
	TableCopy()
	{
		kav_mutex_lock(&_lock);
		cpuload_copy(&_table);
	}

	~TableCopy() { kav_mutex_unlock(&_lock); }

	// A copied object would unlock the mutex a second time.
	TableCopy(const TableCopy &) = delete;
	TableCopy &operator=(const TableCopy &) = delete;

	const system_load_s &table() const { return _table; }
	uint64_t runtime(int i) const { return _table.tasks[i].valid ? _table.tasks[i].total_runtime : 0; }

private:
	static system_load_s _table;
	static kav_mutex_t _lock;
};

system_load_s TableCopy::_table;
kav_mutex_t TableCopy::_lock = KAV_MUTEX_INITIALIZER;

struct Stack {
	unsigned size;
	unsigned free;
};

// Falls back to the declared size, with nothing counted as used, when measuring fails or reports
// more used than size; that check also keeps size - used from wrapping around.
Stack stack_of(const system_load_taskinfo_s &slot)
{
	if (slot.tcb.pid == CPULOAD_IDLE_PID) {
		return {kIdleStackSize, kIdleStackSize};
	}

	size_t size = 0;
	size_t used = 0;

	if (kav_task_stack_usage(slot.tcb.pid, &size, &used) == 0 && used <= size) {
		return {unsigned(size), unsigned(size - used)};
	}

	// not measurable (a thread the stand-in did not start)
	const unsigned declared = slot.tcb.stack_size > 0 ? unsigned(slot.tcb.stack_size) : 0;
	return {declared, declared};
}

struct Line {
	char *buffer;
	int length;
	void (*cb)(void *);
	void *user;

	// A line longer than the buffer is cut. The next call overwrites the buffer, so cb has to
	// consume the text before it returns.
	void print(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list ap;
		va_start(ap, fmt);
		vsnprintf(buffer, size_t(length), fmt, ap);
		va_end(ap);
		cb(user);
	}
};

struct FdWriter {
	int fd;
	const char *prefix;
	char *buffer;
};

void write_line(void *user)
{
	FdWriter *w = static_cast<FdWriter *>(user);
	// The longest line from print_load fits: 139 characters of text, 3 of prefix and the newline
	// make 143.
	char line[160];
	const int n = snprintf(line, sizeof(line), "%s%s\n", w->prefix, w->buffer);

	if (n <= 0) {
		return;
	}

	const size_t len = size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1;

	if (w->fd == 1) {
		kav_task_stdout_write(line, len);

	} else {
		kav_write(w->fd, line, len);
	}
}

} // namespace

extern "C" {

const char *print_load_state_name(int state)
{
	switch (state) {
	case CPULOAD_TSTATE_INIT: return "init";
	case CPULOAD_TSTATE_PEND: return "PEND";
	case CPULOAD_TSTATE_READY: return "READY";
	case CPULOAD_TSTATE_RUN: return "RUN";
	case CPULOAD_TSTATE_INACTIVE: return "inact";
	case CPULOAD_TSTATE_WAIT_SEM: return "w:sem";
	case CPULOAD_TSTATE_WAIT_SIG: return "w:sig";
	default: return "ERROR";
	}
}

void init_print_load(print_load_s *s)
{
	cpuload_monitor_start();
	memset(s, 0, sizeof(*s));

	// The first interval starts now, with every run time as it is now: the idle task's time since
	// boot, and the time another user's monitoring counted before, are no part of it.
	TableCopy copy;
	s->new_time = hrt_absolute_time();
	s->interval_start_time = s->new_time;

	for (int i = 0; i < CPULOAD_MAX_TASKS; i++) {
		s->last_times[i] = copy.runtime(i);
	}
}

void print_load_buffer(char *buffer, int buffer_length, void (*cb)(void *user), void *user, print_load_s *s)
{
	TableCopy copy;
	const system_load_s &table = copy.table();
	s->new_time = hrt_absolute_time();
	Line out{buffer, buffer_length, cb, user};
	uint64_t runtimes[CPULOAD_MAX_TASKS];

	for (int i = 0; i < CPULOAD_MAX_TASKS; i++) {
		runtimes[i] = copy.runtime(i);
	}

	if (s->new_time > s->interval_start_time) {
		s->interval_time_us = float(s->new_time - s->interval_start_time);
		out.print("%4s %-*s %8s %6s %11s %10s %-5s %2s", "PID", kNameWidth, "COMMAND", "CPU(ms)", "CPU(%)", "USED/STACK",
			  "PRIO(BASE)", "STATE", "FD");
	}

	s->running_count = 0;
	s->blocked_count = 0;
	s->total_user_time = 0;
	float idle_load = 0.f;

	for (int i = 0; i < CPULOAD_MAX_TASKS; i++) {
		const system_load_taskinfo_s &slot = table.tasks[i];

		if (!slot.valid) {
			continue;
		}

		const Stack stack = stack_of(slot);
		const int state = slot.tcb.state;

		// Relies on the numeric order of the states: a value outside PEND to RUN, unknown ones
		// included, counts as sleeping.
		if (state >= CPULOAD_TSTATE_PEND && state <= CPULOAD_TSTATE_RUN) {
			s->running_count++;

		} else {
			s->blocked_count++;
		}

		float load = 0.f;

		// A slot reused by a new task can hold a smaller run time than before; the comparison
		// keeps the unsigned difference from wrapping and leaves the load at 0.
		if (runtimes[i] > s->last_times[i]) {
			const uint64_t diff = runtimes[i] - s->last_times[i];
			// Both values are in microseconds: 250000 of run time in an interval of 1000000 gives
			// 0.25, printed as 25.000.
			load = s->interval_time_us > 0.f ? float(diff) / s->interval_time_us : 0.f;

			if (slot.tcb.pid != CPULOAD_IDLE_PID) {
				s->total_user_time += diff;
			}
		}

		if (slot.tcb.pid == CPULOAD_IDLE_PID) {
			idle_load = load;
		}

		s->last_times[i] = runtimes[i];

		if (s->interval_time_us > 0.f) {
			char name[kNameWidth + 1];
			strncpy(name, slot.tcb.name, kNameWidth);
			name[kNameWidth] = '\0';
			out.print("%4d %-*s %8d %6.3f %5u/%5u %3u (%3u) " " %-5s %2d", slot.tcb.pid, kNameWidth, name,
				  int(runtimes[i] / 1000), double(load * 100.f), stack.size - stack.free, stack.size,
				  unsigned(slot.tcb.priority), unsigned(slot.tcb.base_priority), print_load_state_name(state),
				  slot.tcb.open_files);
		}
	}

	if (s->interval_time_us > 0.f) {
		float tasks = float(s->total_user_time) / s->interval_time_us;

		// The table and the clock are read one after the other, so the shares can add up to more
		// than 1. With idle 0.70 and tasks 0.35, tasks is cut to 0.30 and sched becomes 0 instead
		// of negative.
		if (tasks > 1.f - idle_load) {
			tasks = 1.f - idle_load;
		}

		const float sched = 1.f - idle_load - tasks;
		out.print("%s", "");
		out.print("Processes: %d total, %d running, %d sleeping", table.total_count, s->running_count, s->blocked_count);
		out.print("CPU usage: %.2f%% tasks, %.2f%% sched, %.2f%% idle", double(tasks * 100.f), double(sched * 100.f),
			  double(idle_load * 100.f));
#ifdef BOARD_DMA_ALLOC_POOL_SIZE
		uint16_t dma_total = 0;
		uint16_t dma_used = 0;
		uint16_t dma_peak = 0;
		board_get_dma_usage(&dma_total, &dma_used, &dma_peak);

		if (dma_total > 0) {
			out.print("DMA Memory: %d total, %d used %d peak", dma_total, dma_used, dma_peak);
		}

#endif
		// The idle total is read from slot 0 directly, not from the slot matched by pid in the
		// loop.
		out.print("Uptime: %.3fs total, %.3fs idle", double(s->new_time) / 1e6, double(runtimes[0]) / 1e6);
	}

	s->interval_start_time = s->new_time;
}

void print_load(int fd, print_load_s *s)
{
	// Going home redraws over the previous list instead of scrolling; the clear sequence before
	// each line removes what a longer old line left behind.
	static const char kHome[] = "\033[H";
	const bool console = fd == 1;

	if (console) {
		kav_task_stdout_write(kHome, sizeof(kHome) - 1);
	}

	char buffer[140];
	FdWriter w{fd, console ? "\033[K" : "", buffer};
	print_load_buffer(buffer, sizeof(buffer), write_line, &w, s);
}

} // extern "C"
