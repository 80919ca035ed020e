#pragma once
// The file back end of the logger: a ring buffer per log type that a low-priority writer thread
// empties onto the card in large blocks.

#include "log_files.h"

#include <drivers/drv_hrt.h>
#include <kav_os/pthread.h>
#include <perf/perf_counter.h>

#include <atomic>
#include <stddef.h>
#include <stdint.h>

namespace kav::logger
{

class LogFileBuffer
{
public:
	LogFileBuffer(size_t requested_size, size_t minimum_size, size_t minimum_block, const char *perf_write,
		      const char *perf_fsync);
	~LogFileBuffer();

	// Opens the file exclusively (an existing log is never overwritten) and resets the ring; 0 or negative.
	int start_log(const char *filename);
	void close_file();
	void reset() { _total_written = 0; _head = 0; _count = 0; }

	// Appends one record (after a DROPOUT record while a dropout runs); 0, or -1 when it does not fit.
	int write(const void *data, size_t size, hrt_abstime dropout_start);

	// The next contiguous readable block; its length (is_part set when the data wraps).
	size_t get_read_ptr(const uint8_t **ptr, bool *is_part) const;
	void mark_read(size_t n) { _count -= n; _total_written += n; }

	size_t available() const { return _buffer_size - _count; }
	size_t count() const { return _count; }
	size_t buffer_size() const { return _buffer_size; }
	size_t minimum_block() const { return _minimum_block; }
	size_t total_written() const { return _total_written; }
	int fd() const { return _fd; }

	bool _should_run{false};
	std::atomic<bool> _had_write_error{false};
	perf_counter_t _perf_write;
	perf_counter_t _perf_fsync;

private:
	void append(const void *data, size_t size);

	size_t _buffer_size;
	const size_t _minimum_block;
	int _fd{-1};
	uint8_t *_buffer{nullptr};
	size_t _head{0};
	size_t _count{0};
	size_t _total_written{0};
};

class LogWriterFile
{
public:
	static constexpr size_t MIN_WRITE_CHUNK = 4096;

	explicit LogWriterFile(size_t buffer_size);
	~LogWriterFile();

	// Starts the writer thread; false on failure.
	bool init();
	void thread_stop();

	// crash_file: where the full log's name is stored for the crash handler (null: not stored).
	bool start_log(LogType type, const char *filename, const char *crash_file = "/fs/bbr3");
	void stop_log(LogType type);
	bool is_started(LogType type) const { return _buffers[int(type)]._should_run; }
	// True once both files are closed again.
	bool is_closed(LogType type);

	// With the mutex held (lock()). 0, or -1 when the buffer has no room.
	int write_message(LogType type, const void *data, size_t size, hrt_abstime dropout_start = 0);

	void lock() { kav_mutex_lock(&_mtx); }
	void unlock() { kav_mutex_unlock(&_mtx); }
	void notify() { kav_cond_broadcast(&_cv); }

	// Leaving reliable mode (mutex held) waits until the writer has made room for ordinary records.
	void set_need_reliable_transfer(bool need);
	bool need_reliable_transfer() const { return _need_reliable_transfer; }
	bool had_write_error() const { return _buffers[0]._had_write_error; }

	LogFileBuffer &buffer(LogType type) { return _buffers[int(type)]; }
	// The writer thread's task id (valid after init()).
	int thread_id() const { return int(_thread); }

private:
	static void *run_helper(void *self);
	void run();
	// Writes one block with a retry; the bytes written or negative.
	int write_block(LogFileBuffer &b, const uint8_t *data, size_t len, bool sync);
	// With the mutex held: wakes the writer and sleeps (mutex released) until need bytes are free;
	// false when the log stopped meanwhile.
	bool wait_for_room(LogFileBuffer &b, size_t need);

	LogFileBuffer _buffers[2];
	std::atomic<bool> _exit_thread{false};
	bool _need_reliable_transfer{false};
	std::atomic<bool> _want_fsync{false};
	kav_mutex_t _mtx;
	kav_cond_t _cv;
	kav_pthread_t _thread{};
	bool _thread_running{false};
};

} // namespace kav::logger
