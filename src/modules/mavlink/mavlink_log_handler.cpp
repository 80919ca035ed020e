#include "mavlink_log_handler.h"

#include "mavlink_main.h"

#include <kav_os/fs.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace
{

constexpr unsigned kEntryRoom = 27;          // one LOG_ENTRY frame
constexpr unsigned kDataRoom = 110;          // one LOG_DATA frame
constexpr unsigned kMaxDataPerCall = 2405;
constexpr unsigned kMaxListBytesPerCall = 262144;
constexpr uint16_t kNoEntry = 0xFFFF;
constexpr int kMaxEraseDepth = 3;
constexpr size_t kLineMax = 320;

// One line of the file from pos (without its newline) into buf; the bytes it takes with the newline,
// 0 at the end of the file.
int read_line(int fd, int pos, char *buf, size_t size)
{
	if (kav_lseek(fd, pos, KAV_SEEK_SET) < 0) {
		return 0;
	}

	const kav_ssize_t n = kav_read(fd, buf, size - 1);

	if (n <= 0) {
		return 0;
	}

	buf[n] = '\0';
	char *nl = static_cast<char *>(memchr(buf, '\n', size_t(n)));

	if (nl == nullptr) {
		return int(n);   // the last line without its newline, or a line too long: taken whole
	}

	*nl = '\0';
	return int(nl - buf) + 1;
}

// Removes what lies below path, to depth levels of folders, and the folder itself when emptied.
void remove_tree(const char *path, int depth)
{
	kav_dir_t *dir = kav_opendir(path);

	if (dir == nullptr) {
		return;
	}

	char child[256];
	kav_dirent *e;

	while ((e = kav_readdir(dir)) != nullptr) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
			continue;
		}

		const int n = snprintf(child, sizeof(child), "%s/%s", path, e->d_name);

		if (n <= 0 || size_t(n) >= sizeof(child)) {
			continue;
		}

		if (e->d_type == KAV_DT_DIR) {
			if (depth > 1) {
				remove_tree(child, depth - 1);
				kav_rmdir(child);
			}

		} else {
			kav_unlink(child);
		}
	}

	kav_closedir(dir);
}

} // namespace

MavlinkLogHandler::MavlinkLogHandler(const MavlinkLinkPort &port) : _port(port)
{
	set_instance(0);
	_create_file_perf = perf_alloc(PC_ELAPSED, "mavlink: create file");
	_listing_perf = perf_alloc(PC_ELAPSED, "mavlink: listing");
	reset_current_entry();
}

MavlinkLogHandler::~MavlinkLogHandler()
{
	close_current_entry();

	if (_logs_listed) {
		kav_unlink(_list_file);
		kav_unlink(_tmp_file);
	}

	perf_free(_create_file_perf);
	perf_free(_listing_perf);
}

void MavlinkLogHandler::set_instance(int instance)
{
	snprintf(_list_file, sizeof(_list_file), "/fs/microsd/logdata%d.txt", instance);
	snprintf(_tmp_file, sizeof(_tmp_file), "/fs/microsd/$log$%d.txt", instance);
}

bool MavlinkLogHandler::for_this_system(uint8_t target_system) const
{
	return target_system == 0 || target_system == mavlink_system.sysid;
}

void MavlinkLogHandler::handle_message(const mav::message_s &msg, uint8_t gcs_sysid, uint8_t gcs_compid)
{
	switch (msg.msgid) {
	case mav::log_request_list_s::MSG_ID: handle_log_request_list(msg); break;

	case mav::log_request_data_s::MSG_ID: handle_log_request_data(msg); break;

	case mav::log_erase_s::MSG_ID: handle_log_erase(msg, gcs_sysid, gcs_compid); break;

	case mav::log_request_end_s::MSG_ID: {
			mav::log_request_end_s req;
			mav::decode(msg, req);

			if (for_this_system(req.target_system)) {
				_state = LogHandlerState::Idle;
			}
		}
		break;

	default: break;
	}
}

void MavlinkLogHandler::send()
{
	switch (_state) {
	case LogHandlerState::Idle: state_idle(); break;

	case LogHandlerState::Listing: state_listing(); break;

	case LogHandlerState::SendingData: state_sending_data(); break;
	}
}

void MavlinkLogHandler::handle_log_request_list(const mav::message_s &msg)
{
	mav::log_request_list_s req;
	mav::decode(msg, req);

	if (!for_this_system(req.target_system)) {
		return;
	}

	perf_begin(_create_file_perf);
	create_log_list_file();
	perf_end(_create_file_perf);

	_list_request.first_id = req.start;
	_list_request.last_id = req.end == 0xFFFF ? uint16_t(_num_logs) : req.end;
	_list_request.current_id = 0;
	_list_request.file_index = 0;
	_logs_listed = true;
	_state = LogHandlerState::Listing;
}

void MavlinkLogHandler::create_log_list_file()
{
	kav_unlink(_list_file);
	_num_logs = 0;

	kav_dir_t *root = kav_opendir(kLogRoot);

	if (root == nullptr) {
		return;
	}

	const int out = kav_open(_tmp_file, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);

	if (out < 0) {
		kav_closedir(root);
		return;
	}

	char dir_path[256];
	char file_path[256];
	char line[300];
	kav_dirent *d;

	while ((d = kav_readdir(root)) != nullptr) {
		if (d->d_type != KAV_DT_DIR || strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) {
			continue;
		}

		const int dn = snprintf(dir_path, sizeof(dir_path), "%s/%s", kLogRoot, d->d_name);

		if (dn <= 0 || size_t(dn) >= sizeof(dir_path)) {
			continue;
		}

		kav_dir_t *dir = kav_opendir(dir_path);

		if (dir == nullptr) {
			continue;
		}

		kav_dirent *f;

		while ((f = kav_readdir(dir)) != nullptr) {
			if (f->d_type != KAV_DT_REG) {
				continue;
			}

			const int fn = snprintf(file_path, sizeof(file_path), "%s/%s", dir_path, f->d_name);
			kav_statbuf st{};

			if (fn <= 0 || size_t(fn) >= sizeof(file_path) || kav_stat(file_path, &st) != 0) {
				continue;
			}

			const int ln = snprintf(line, sizeof(line), "%u %u %s\n", unsigned(st.mtime), unsigned(st.st_size), file_path);

			if (ln > 0 && size_t(ln) < sizeof(line) && kav_write(out, line, size_t(ln)) == ln) {
				_num_logs++;
			}
		}

		kav_closedir(dir);
	}

	kav_closedir(root);
	kav_close(out);

	if (kav_rename(_tmp_file, _list_file) != 0) {
		_num_logs = 0;
	}
}

void MavlinkLogHandler::state_listing()
{
	if (_port.free_tx_bytes() < kEntryRoom) {
		return;
	}

	const int fd = kav_open(_list_file, KAV_O_RDONLY);

	if (fd < 0) {
		return;
	}

	perf_begin(_listing_perf);
	char line[kLineMax];
	unsigned sent_bytes = 0;
	bool end_of_file = false;

	while (_port.free_tx_bytes() >= kEntryRoom && sent_bytes < kMaxListBytesPerCall) {
		const int used = read_line(fd, _list_request.file_index, line, sizeof(line));

		if (used == 0) {
			end_of_file = true;
			break;
		}

		_list_request.file_index += used;
		unsigned long time_utc = 0;
		unsigned long size = 0;

		if (sscanf(line, "%lu %lu %*s", &time_utc, &size) != 2) {
			continue;   // garbled: skipped without an id
		}

		if (_list_request.current_id < _list_request.first_id) {
			_list_request.current_id++;
			continue;
		}

		mav::log_entry_s entry{};
		entry.id = _list_request.current_id;
		entry.num_logs = uint16_t(_num_logs);
		entry.last_log_num = _list_request.last_id;
		entry.time_utc = uint32_t(time_utc);
		entry.size = uint32_t(size);
		_port.send_msg(entry);
		_list_request.current_id++;
		sent_bytes += sizeof(entry);
	}

	kav_close(fd);
	perf_end(_listing_perf);

	if (end_of_file) {
		_list_request.current_id = 0;
		_list_request.file_index = 0;
		_state = LogHandlerState::Idle;
	}
}

int MavlinkLogHandler::log_entry_from_id(uint16_t id, uint32_t &time_utc, uint32_t &size, char *path,
		size_t path_size)
{
	const int fd = kav_open(_list_file, KAV_O_RDONLY);

	if (fd < 0) {
		return -ENOENT;
	}

	char line[kLineMax];
	int pos = 0;
	int index = 0;
	int ret = -ENOENT;

	for (int used; (used = read_line(fd, pos, line, sizeof(line))) > 0; pos += used) {
		unsigned long t = 0;
		unsigned long s = 0;
		char p[256];

		if (sscanf(line, "%lu %lu %255s", &t, &s, p) != 3) {
			continue;
		}

		if (index++ == id) {
			time_utc = uint32_t(t);
			size = uint32_t(s);
			snprintf(path, path_size, "%s", p);
			ret = 0;
			break;
		}
	}

	kav_close(fd);
	return ret;
}

void MavlinkLogHandler::handle_log_request_data(const mav::message_s &msg)
{
	mav::log_request_data_s req;
	mav::decode(msg, req);

	if (!for_this_system(req.target_system)) {
		return;
	}

	if (!_logs_listed || req.id >= _num_logs) {
		_state = LogHandlerState::Idle;
		return;
	}

	if (req.id != _current_entry.id || _current_entry.fd < 0) {
		close_current_entry();
		uint32_t time_utc = 0;
		uint32_t size = 0;

		if (log_entry_from_id(req.id, time_utc, size, _current_entry.filepath, sizeof(_current_entry.filepath)) != 0) {
			_state = LogHandlerState::Idle;
			return;
		}

		const int fd = kav_open(_current_entry.filepath, KAV_O_RDONLY);

		if (fd < 0) {
			reset_current_entry();
			return;
		}

		// the size as it is now (the list may be older than the file)
		kav_statbuf st{};
		_current_entry.size_bytes = kav_stat(_current_entry.filepath, &st) == 0 ? uint32_t(st.st_size) : size;
		_current_entry.fd = fd;
		_current_entry.id = req.id;
		_current_entry.time_utc = time_utc;
	}

	if (req.ofs < _current_entry.size_bytes) {
		_entry_request.id = req.id;
		_entry_request.start_offset = req.ofs;
		_entry_request.byte_count = req.count;
		_current_entry.offset = req.ofs;
		_file_send_finished = false;
		_reader.invalidate();   // the file may have grown or changed since the last request
		_state = LogHandlerState::SendingData;

	} else {
		_state = LogHandlerState::Idle;
	}
}

void MavlinkLogHandler::state_sending_data()
{
	// offset + count saturates instead of wrapping: 0xFFFFFFFF runs to the end
	const uint32_t start = _entry_request.start_offset;
	const uint32_t end = _entry_request.byte_count > UINT32_MAX - start ? UINT32_MAX : start + _entry_request.byte_count;

	for (unsigned i = 0; i < kMaxDataPerCall; ++i) {
		if (_current_entry.offset >= end || _file_send_finished) {
			_state = LogHandlerState::Idle;
			return;
		}

		if (_port.free_tx_bytes() < kDataRoom) {
			return;
		}

		mav::log_data_s data{};
		const uint32_t left = _current_entry.size_bytes - _current_entry.offset;
		const size_t want = left < sizeof(data.data) ? left : sizeof(data.data);
		const kav_ssize_t n = _reader.read(_current_entry.fd, _current_entry.offset, data.data, want);

		if (n < 0 && _reader.failure() == MavlinkFileReader::Failure::Seek) {
			close_current_entry();
			_state = LogHandlerState::Idle;
			return;
		}

		if (n <= 0) {
			_file_send_finished = true;
			continue;
		}

		data.id = _current_entry.id;
		data.ofs = _current_entry.offset;
		data.count = uint8_t(n);
		_port.send_msg(data);
		_current_entry.offset += uint32_t(n);

		if (_current_entry.offset >= _current_entry.size_bytes) {
			_file_send_finished = true;
		}
	}
}

void MavlinkLogHandler::state_idle()
{
	_reader.release();   // read ahead only while sending

	if (_current_entry.fd >= 0 && _file_send_finished) {
		close_current_entry();
		_entry_request = LogEntryRequest{};
	}
}

void MavlinkLogHandler::close_current_entry()
{
	if (_current_entry.fd >= 0) {
		kav_close(_current_entry.fd);
	}

	_reader.release();
	reset_current_entry();
}

void MavlinkLogHandler::reset_current_entry()
{
	_current_entry.id = kNoEntry;
	_current_entry.time_utc = 0;
	_current_entry.size_bytes = 0;
	_current_entry.fd = -1;
	_current_entry.filepath[0] = '\0';
	_current_entry.offset = 0;
}

void MavlinkLogHandler::handle_log_erase(const mav::message_s &msg, uint8_t gcs_sysid, uint8_t gcs_compid)
{
	mav::log_erase_s req;
	mav::decode(msg, req);

	if (!for_this_system(req.target_system) || gcs_sysid == 0 || msg.sysid != gcs_sysid || msg.compid != gcs_compid) {
		return;
	}

	vehicle_status_s status{};
	logger_status_s logger{};

	if ((_vehicle_status_sub.copy(&status) && status.arming_state == vehicle_status_s::ARMING_STATE_ARMED) ||
	    (_logger_status_sub.copy(&logger) && logger.is_logging)) {
		return;   // never while armed or while a log is being written
	}

	close_current_entry();
	_state = LogHandlerState::Idle;
	kav_unlink(_list_file);
	kav_unlink(_tmp_file);
	_num_logs = 0;
	remove_tree(kLogRoot, kMaxEraseDepth);
}
