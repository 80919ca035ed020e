/*
 * Passes log control and records on to up to two back ends, file and MAVLink. _file and _mavlink
 * own them for the object's life, while _file_for_write and _mavlink_for_write are borrowed copies
 * that decide where write_message sends a record. Starting, stopping and state queries use the
 * owning pointers, so a changed selection redirects records only. A failed allocation in the
 * constructor is reported by init, which must succeed before use.
 */
#include "log_writer.h"

#include <kav_platform_common/log.h>

#include <new>

namespace kav::logger
{

LogWriter::LogWriter(uint8_t backend, size_t file_buffer_size) : _backend(backend)
{
	if (backend & BackendFile) {
		_file = new (std::nothrow) LogWriterFile(file_buffer_size);

		if (!_file) {
			KAV_ERR("LogWriterFile allocation failed");
			_alloc_failed = true;
		}
	}

	if (backend & BackendMavlink) {
		_mavlink = new (std::nothrow) LogWriterMavlink();

		if (!_mavlink) {
			KAV_ERR("LogWriterMavlink allocation failed");
			_alloc_failed = true;
		}
	}

	select_write_backend(BackendAll);
}

LogWriter::~LogWriter()
{
	delete _file;
	delete _mavlink;
}

bool LogWriter::init()
{
	if (_alloc_failed) { return false; }

	return !_file || _file->init();
}

void LogWriter::thread_stop()
{
	if (_file) { _file->thread_stop(); }
}

bool LogWriter::is_started(LogType type) const
{
	return is_started(type, BackendFile) || is_started(type, BackendMavlink);
}

// With the file bit set only the file back end is asked, so the form above makes two calls instead
// of passing BackendAll. The MAVLink stream carries the full log alone.
bool LogWriter::is_started(LogType type, uint8_t backend) const
{
	if (backend & BackendFile) {
		return _file && _file->is_started(type);
	}

	return type == LogType::Full && _mavlink && _mavlink->is_started();
}

bool LogWriter::start_log_file(LogType type, const char *filename)
{
	return _file && _file->start_log(type, filename);
}

void LogWriter::stop_log_file(LogType type)
{
	if (_file) { _file->stop_log(type); }
}

void LogWriter::start_log_mavlink()
{
	if (_mavlink) { _mavlink->start_log(); }
}

void LogWriter::stop_log_mavlink()
{
	if (_mavlink) { _mavlink->stop_log(); }
}

int LogWriter::write_message(LogType type, const void *data, size_t size, hrt_abstime dropout_start)
{
	int file_result = 0;

	if (_file_for_write) {
		file_result = _file_for_write->write_message(type, data, size, dropout_start);
	}

	int mavlink_result = 0;

	if (type == LogType::Full && _mavlink_for_write) {
		mavlink_result = _mavlink_for_write->write_message(data, size);
	}

	// Both selected back ends have been tried by now; a file error hides a MAVLink one.
	return file_result != 0 ? file_result : mavlink_result;
}

void LogWriter::select_write_backend(uint8_t backend)
{
	_file_for_write = (backend & BackendFile) ? _file : nullptr;
	_mavlink_for_write = (backend & BackendMavlink) ? _mavlink : nullptr;
}

void LogWriter::set_need_reliable_transfer(bool need)
{
	if (_file) { _file->set_need_reliable_transfer(need); }

	if (_mavlink) { _mavlink->set_need_reliable_transfer(need); }
}

bool LogWriter::need_reliable_transfer() const
{
	return (_file && _file->need_reliable_transfer()) || (_mavlink && _mavlink->need_reliable_transfer());
}

} // namespace kav::logger
