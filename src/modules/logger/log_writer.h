#pragma once
// The logger's writer facade over the file back end and the MAVLink back end: which back ends exist,
// which receive the following records, and the log states of both.

#include "log_writer_file.h"
#include "log_writer_mavlink.h"

namespace kav::logger
{

class LogWriter
{
public:
	static constexpr uint8_t BackendFile = 1;
	static constexpr uint8_t BackendMavlink = 2;
	static constexpr uint8_t BackendAll = BackendFile | BackendMavlink;

	LogWriter(uint8_t backend, size_t file_buffer_size);
	~LogWriter();

	// Starts the file back end's writer thread; false on failure (or when a back end could not be made).
	bool init();
	void thread_stop();

	uint8_t backend() const { return _backend; }

	// Full: the full file log or the MAVLink stream runs; mission: the mission file log runs.
	bool is_started(LogType type) const;
	bool is_started(LogType type, uint8_t backend) const;

	bool start_log_file(LogType type, const char *filename);
	void stop_log_file(LogType type);
	void start_log_mavlink();
	void stop_log_mavlink();

	// With lock() held. 0; -1 when the file buffer had no room; -2 when the MAVLink stream failed.
	int write_message(LogType type, const void *data, size_t size, hrt_abstime dropout_start = 0);

	void select_write_backend(uint8_t backend);

	void set_need_reliable_transfer(bool need);
	bool need_reliable_transfer() const;
	bool had_file_write_error() const { return _file && _file->had_write_error(); }

	// The file back end's mutex and condition (nothing without a file back end).
	void lock() { if (_file) { _file->lock(); } }
	void unlock() { if (_file) { _file->unlock(); } }
	void notify() { if (_file) { _file->notify(); } }

	// The file back end, or null.
	LogWriterFile *file() { return _file; }

private:
	LogWriterFile *_file{nullptr};
	LogWriterMavlink *_mavlink{nullptr};
	LogWriterFile *_file_for_write{nullptr};
	LogWriterMavlink *_mavlink_for_write{nullptr};
	uint8_t _backend;
	bool _alloc_failed{false};
};

} // namespace kav::logger
