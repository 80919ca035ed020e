/*
 * Buffers log records in memory and writes them to files from a separate thread, so that callers
 * normally need not wait for the card. Each log type has a ring buffer with its own file; one
 * mutex guards both, and one condition wakes the thread. write_message appends, run takes the
 * oldest stretch, writes it with the mutex released and then marks it read. Stopping only clears
 * _should_run: the thread writes out what is left and closes the file, which the next start_log of
 * that type waits for.
 */
#include "log_writer_file.h"

#include "record_builder.h"

#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace kav::logger
{

namespace
{

constexpr size_t CRASH_NAME_MAX = 64;

// Stores the log's name (with its NUL) for the crash handler; 0 or negative.
int register_crash_file(const char *crash_file, const char *filename)
{
	const size_t len = strlen(filename);

	if (len >= CRASH_NAME_MAX) {
		KAV_ERR("RUzi file name too long (%s, %i>=%i)\n", filename, int(len), int(CRASH_NAME_MAX));
		return -EINVAL;
	}

	const int fd = kav_open(crash_file, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);

	if (fd < 0) { return fd; }

	const kav_ssize_t n = kav_write(fd, filename, len + 1);
	kav_close(fd);
	return n == kav_ssize_t(len + 1) ? 0 : (n < 0 ? int(n) : -EIO);
}

} // namespace

LogFileBuffer::LogFileBuffer(size_t requested_size, size_t minimum_size, size_t minimum_block, const char *perf_write,
			     const char *perf_fsync) :
	_perf_write(perf_alloc(PC_ELAPSED, perf_write)),
	_perf_fsync(perf_alloc(PC_ELAPSED, perf_fsync)),
	_buffer_size(requested_size > minimum_size ? requested_size : minimum_size),
	_minimum_block(minimum_block)
{
}

LogFileBuffer::~LogFileBuffer()
{
	close_file();
	free(_buffer);
	perf_free(_perf_write);
	perf_free(_perf_fsync);
}

int LogFileBuffer::start_log(const char *filename)
{
	// Created exclusively: a name that exists already is never overwritten.
	_fd = kav_open(filename, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_EXCL, 0666);

	if (_fd < 0) {
		const int err = _fd;
		KAV_ERR("Can't open log file %s, errno: %d", filename, -err);
		_fd = -1;
		return err;
	}

	_had_write_error = false;

	if (!_buffer) {
		// aligned_alloc wants a size that is a multiple of the alignment: 300 is rounded up to
		// 320, of which _buffer_size bytes are used. The buffer stays allocated for later logs.
		_buffer = static_cast<uint8_t *>(aligned_alloc(32, (_buffer_size + 31) & ~size_t(31)));

		if (!_buffer) {
			KAV_ERR("Can't create log buffer");
			close_file();
			return -ENOMEM;
		}
	}

	reset();
	_should_run = true;
	return 0;
}

void LogFileBuffer::close_file()
{
	if (_fd < 0) { return; }

	const int r = kav_close(_fd);
	_fd = -1;

	if (r != 0) {
		KAV_WARN("closing log file failed (%i)", r);

	} else {
		KAV_INFO("closed logfile, bytes written: %zu", _total_written);
	}
}

// The caller must have checked the room. A record that passes the end is split: with a size of 300
// and _head at 290, 25 bytes go as 10 to the end and 15 to the start, and _head becomes 15.
void LogFileBuffer::append(const void *data, size_t size)
{
	const uint8_t *p = static_cast<const uint8_t *>(data);
	const size_t first = size < _buffer_size - _head ? size : _buffer_size - _head;
	memcpy(_buffer + _head, p, first);
	memcpy(_buffer, p + first, size - first);
	_head = (_head + size) % _buffer_size;
	_count += size;
}

int LogFileBuffer::write(const void *data, size_t size, hrt_abstime dropout_start)
{
	// A log that is not running drops the record and reports success, so no loss is signalled.
	if (!_should_run) { return 0; }

	if (dropout_start) {
		const hrt_abstime now = hrt_absolute_time();
		const uint64_t ms = now > dropout_start ? (now - dropout_start) / 1000 : 0;
		const uint32_t lost = ms > 0xffffffffu ? 0xffffffffu : uint32_t(ms);
		uint8_t dropouts[5 * 70];   // enough for 4.2 hours of loss
		const int n = build_dropouts(dropouts, sizeof(dropouts), lost);

		// The gap marker and the record go in together or not at all.
		if (n < 0 || available() < size + size_t(n)) { return -1; }

		append(dropouts, size_t(n));

	} else if (available() < size) {
		return -1;
	}

	append(data, size);
	return 0;
}

size_t LogFileBuffer::get_read_ptr(const uint8_t **ptr, bool *is_part) const
{
	// Adding _buffer_size keeps the unsigned difference from going below 0. With a size of 300,
	// _head at 15 and _count at 25, start is 290: this read gives 10 bytes with is_part set, and
	// the 15 at the start are left for the next.
	const size_t start = (_head + _buffer_size - _count) % _buffer_size;
	*ptr = _buffer + start;

	if (start + _count <= _buffer_size) {
		*is_part = false;
		return _count;
	}

	*is_part = true;
	return _buffer_size - start;
}

LogWriterFile::LogWriterFile(size_t buffer_size) :
	_buffers{
	{buffer_size, 4396, MIN_WRITE_CHUNK, "logger_sd_write", "logger_sd_fsync"},
	{300, 1, 1, "logger_sd_write_mission", "logger_sd_fsync_mission"}}
{
	kav_mutex_init(&_mtx, 0);
	kav_cond_init(&_cv, KAV_CLOCK_MONOTONIC);
}

LogWriterFile::~LogWriterFile()
{
	// The thread uses the mutex and the condition, so it must have ended before they are
	// destroyed.
	thread_stop();
	kav_cond_destroy(&_cv);
	kav_mutex_destroy(&_mtx);
}

bool LogWriterFile::init()
{
	kav_pthread_attr_t attr;
	kav_pthread_attr_init(&attr);
	kav_sched_param param{60};
	kav_pthread_attr_setschedparam(&attr, &param);
	kav_pthread_attr_setstacksize(&attr, 1170);
	_exit_thread = false;
	const int r = kav_pthread_create(&_thread, &attr, run_helper, this);
	kav_pthread_attr_destroy(&attr);

	if (r != 0) {
		KAV_ERR("failed to create writer thread (%i)", r);
		return false;
	}

	_thread_running = true;
	return true;
}

void LogWriterFile::thread_stop()
{
	if (!_thread_running) { return; }

	lock();
	// Both logs are stopped as well, because run leaves its inner loop only once both files are
	// closed; the join therefore waits until the remaining data has been dealt with.
	_exit_thread = true;
	_buffers[0]._should_run = false;
	_buffers[1]._should_run = false;
	notify();
	unlock();

	const int r = kav_pthread_join(_thread, nullptr);

	if (r != 0) { KAV_WARN("join failed: %d", r); }

	_thread_running = false;
}

bool LogWriterFile::is_closed(LogType type)
{
	lock();
	const bool closed = _buffers[int(type)].fd() < 0;
	unlock();
	return closed;
}

bool LogWriterFile::start_log(LogType type, const char *filename, const char *crash_file)
{
	// The thread must first finish the previous log of this type. The mutex must not be held here,
	// and a log still running needs a stop_log before, or the wait goes on.
	while (!is_closed(type)) { kav_usleep(5000); }

	if (type == LogType::Full && crash_file) {
		const int r = register_crash_file(crash_file, filename);

		if (r < 0) {
			// Only a name that is too long refuses the log; after other failures it is still
			// recorded.
			if (r == -EINVAL) { return false; }

			KAV_ERR("Failed to register RUzi file to the hardfault handler (%i)", r);
		}
	}

	lock();
	const int r = _buffers[int(type)].start_log(filename);
	unlock();

	if (r < 0) { return false; }

	KAV_INFO("Opened %s log file: %s", type == LogType::Full ? "full" : "mission", filename);
	notify();
	return true;
}

void LogWriterFile::stop_log(LogType type)
{
	lock();
	_buffers[int(type)]._should_run = false;
	notify();
	unlock();
}

int LogWriterFile::write_message(LogType type, const void *data, size_t size, hrt_abstime dropout_start)
{
	LogFileBuffer &b = _buffers[int(type)];

	if (!_need_reliable_transfer) {
		return b.write(data, size, dropout_start);
	}

	// Reliable: wait for room; drop what is left if the log stops.
	if (dropout_start) {
		if (!wait_for_room(b, 5 * dropout_records(uint32_t((hrt_absolute_time() - dropout_start) / 1000)) + 1)) { return 0; }

		uint8_t dropouts[5 * 70];
		const int n = build_dropouts(dropouts, sizeof(dropouts),
					     uint32_t((hrt_absolute_time() - dropout_start) / 1000));

		if (n > 0) { b.write(dropouts, size_t(n), 0); }
	}

	const uint8_t *p = static_cast<const uint8_t *>(data);

	while (size > 0) {
		// A piece larger than the buffer would never find room, so long records are cut: 700 bytes
		// go into a buffer of 300 as 300, 300 and 100.
		const size_t piece = size < b.buffer_size() ? size : b.buffer_size();

		if (!wait_for_room(b, piece)) { return 0; }

		b.write(p, piece, 0);
		p += piece;
		size -= piece;
	}

	return 0;
}

// Must be called with the mutex held and returns with it held, but releases it meanwhile, as the
// thread needs it to free room. State read before the call may have changed; false means the log
// has stopped.
bool LogWriterFile::wait_for_room(LogFileBuffer &b, size_t need)
{
	while (b._should_run && b.available() < need) {
		notify();
		unlock();
		kav_usleep(3000);
		lock();
	}

	return b._should_run;
}

void LogWriterFile::set_need_reliable_transfer(bool need)
{
	if (!need && _need_reliable_transfer) {
		_want_fsync = true;

		// What the reliable records left goes to the card first, so that the data that follows at
		// once is not refused for want of room. The writer takes whole blocks only: room beyond the
		// last partial block is all that can be waited for.
		for (LogFileBuffer &b : _buffers) {
			if (b.buffer_size() > b.minimum_block()) { wait_for_room(b, b.buffer_size() - b.minimum_block()); }
		}
	}

	_need_reliable_transfer = need;
}

void *LogWriterFile::run_helper(void *self)
{
	kav_pthread_setname("log_writer_file");
	static_cast<LogWriterFile *>(self)->run();
	return nullptr;
}

// Runs without the mutex. A failed write is tried once more after 10 ms; the result is the byte
// count or the second error.
int LogWriterFile::write_block(LogFileBuffer &b, const uint8_t *data, size_t len, bool sync)
{
	perf_begin(b._perf_write);
	kav_ssize_t n = kav_write(b.fd(), data, len);
	perf_end(b._perf_write);

	if (n >= 0 && sync) {
		perf_begin(b._perf_fsync);
		kav_fsync(b.fd());
		perf_end(b._perf_fsync);
	}

	if (n < 0) {
		KAV_ERR("write failed errno:%i (%s), retrying", int(-n), strerror(int(-n)));
		kav_usleep(10000);
		n = kav_write(b.fd(), data, len);

		if (n >= 0 && sync) { kav_fsync(b.fd()); }
	}

	return int(n);
}

void LogWriterFile::run()
{
	while (!_exit_thread) {
		lock();

		while (!_exit_thread && _buffers[0].fd() < 0 && _buffers[1].fd() < 0) {
			kav_cond_wait(&_cv, &_mtx);
		}

		hrt_abstime last_sync = hrt_absolute_time();
		unsigned passes = 0;

		while (_buffers[0].fd() >= 0 || _buffers[1].fd() >= 0) {
			bool sync_due = ++passes > 99 || hrt_elapsed_time(&last_sync) > 1000000 || _want_fsync;
			_want_fsync = false;

			if (sync_due) {
				last_sync = hrt_absolute_time();
				passes = 0;
			}

			bool pending = false;   // a stopped log still has data to write

			for (int i = 1; i >= 0; i--) {
				LogFileBuffer &b = _buffers[i];

				if (b.fd() < 0) { continue; }

				const uint8_t *ptr = nullptr;
				bool is_part = false;
				const size_t available = b.get_read_ptr(&ptr, &is_part);

				// While the log runs, small amounts are left to gather up to minimum_block. A part
				// that reaches the buffer's end is written however short, since waiting would not
				// make it longer.
				if (!is_part && available < b.minimum_block()) {
					if (b._should_run) {
						if (sync_due) {
							const int fd = b.fd();
							unlock();
							kav_fsync(fd);
							lock();
						}

						continue;
					}

					if (available == 0) {
						b.close_file();
						b.reset();
						continue;
					}
				}

				// Records can be appended during the slow write; the bytes being written stay
				// untouched because they count as used until mark_read.
				unlock();
				const int written = write_block(b, ptr, available, sync_due);
				lock();

				if (written < 0) {
					KAV_ERR("write failed (%i)", written);
					b._had_write_error = true;
					b._should_run = false;
					b.close_file();
					b.reset();
					continue;
				}

				b.mark_read(size_t(written));

				// More can be handled at once: a stopped log to finish, or the data at the
				// buffer's start. Waiting for a notify here could leave it lying.
				if (!b._should_run || is_part) { pending = true; }
			}

			if (_buffers[0].fd() < 0 && _buffers[1].fd() < 0) { break; }

			if (!pending) { kav_cond_wait(&_cv, &_mtx); }
		}

		unlock();
	}
}

} // namespace kav::logger
