/*
 * Answers file transfer requests from ground stations: a request is checked, run against the file
 * system and acknowledged or refused with one reply, while a burst read only sets up a stream that
 * send() feeds out as the link has room. One file can be open at a time, owned by the system and
 * component that opened it. Paths are put together in two heap buffers that are allocated on a
 * request and freed by send() after a pause. The last short reply is kept, so that a repeated
 * request gets the same answer without running twice.
 */
#include "mavlink_ftp.h"

#include "mavlink_component_metadata.h"
#include "mavlink_main.h"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Requests and replies are copied as raw bytes between the message and PayloadHeader, so the
// layout must match the wire: 12 header bytes and 239 data bytes fill the 251-byte payload.
static_assert(offsetof(MavlinkFTP::PayloadHeader, offset) == 8, "payload layout");
static_assert(offsetof(MavlinkFTP::PayloadHeader, data) == 12, "payload layout");
static_assert(offsetof(MavlinkFTP::PayloadHeader, data) + MavlinkFTP::kDataMax ==
	      sizeof(mav::file_transfer_protocol_s::payload), "payload size");

namespace
{

constexpr hrt_abstime kBufferRelease = 2000000;
constexpr hrt_abstime kSessionTimeout = 10000000;
// A burst ends with the packet that takes it above this many bytes. With full 239-byte packets
// that is the 147th: 146 carry 34894 bytes, 147 carry 35133.
constexpr unsigned kBurstLimit = 35000;
constexpr unsigned kPacketRoom = 266;   // one full frame
constexpr const char *kTruncTmp = "/fs/microsd/.trunc.tmp";

// Places of the card no ground station writes: what is run, flashed or trusted, and the list files.
constexpr const char *kProtectedOnCard[] = {
	"/fs/microsd/etc", "/fs/microsd/mavlink", "/fs/microsd/ufw", "/fs/microsd/ufw_staging",
	"/fs/microsd/uavcan.db", "/fs/microsd/dataman", "/fs/microsd/.trunc.tmp",
};
// The log download's list files, one pair per link (logdata<n>.txt, $log$<n>.txt).
constexpr const char *kListFilePrefixes[] = {"/fs/microsd/logdata", "/fs/microsd/$log$"};
constexpr const char *kSigningKeyDir = "/fs/microsd/mavlink";
constexpr const char *kLogDir = "/fs/microsd/log";

// The path is dir itself or lies below it.
bool within(const char *path, const char *dir)
{
	// The character after the prefix decides: /fs/microsd/log/a lies in /fs/microsd/log,
	// /fs/microsd/logdata1.txt does not.
	const size_t n = strlen(dir);
	return strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool has_dotdot(const char *path)
{
	for (const char *p = path; (p = strstr(p, "..")) != nullptr; p += 2) {
		// Two dots count only as a whole path component: /a/../b matches, /a..b does not.
		if ((p == path || p[-1] == '/') && (p[2] == '\0' || p[2] == '/')) {
			return true;
		}
	}

	return false;
}

// A co-processor image at the card's root.
bool is_firmware_image(const char *path)
{
	// The path must already be known to start with /fs/microsd/, or this may point past its end.
	const char *name = path + strlen("/fs/microsd/");
	const size_t len = strlen(name);
	return strchr(name, '/') == nullptr && len > 4 && strcmp(name + len - 4, ".bin") == 0;
}

void put_u32(uint8_t *dst, uint32_t v) { memcpy(dst, &v, sizeof(v)); }

} // namespace

MavlinkFTP::~MavlinkFTP()
{
	_close_session();
	_free_buffers();
}

// Also stamps the time that keeps the buffers and the session alive. When just one allocation
// succeeds, that buffer is kept and the next request tries only for the other.
bool MavlinkFTP::_ensure_buffers()
{
	_last_work_buffer_access = hrt_absolute_time();

	if (_work_buffer1 == nullptr) {
		_work_buffer1 = static_cast<char *>(malloc(kWorkBuffer1Len));
	}

	if (_work_buffer2 == nullptr) {
		_work_buffer2 = static_cast<uint8_t *>(malloc(kWorkBuffer2Len));
	}

	return _work_buffer1 != nullptr && _work_buffer2 != nullptr;
}

void MavlinkFTP::_free_buffers()
{
	free(_work_buffer1);
	free(_work_buffer2);
	_work_buffer1 = nullptr;
	_work_buffer2 = nullptr;

	if (!_session_info.stream_download) {
		_reader.release();
	}
}

// Works with no session open too, as in the destructor. Clearing stream_download stops a burst
// half way, and the reader has to drop the closed file's bytes because it matches them by offset
// alone.
void MavlinkFTP::_close_session()
{
	if (_session_info.fd >= 0) {
		kav_close(_session_info.fd);
	}

	_session_info.fd = -1;
	_session_info.stream_download = false;
	_session_info.path[0] = '\0';
	_reader.release();
}

bool MavlinkFTP::_owns_session(uint8_t sysid, uint8_t compid) const
{
	return _session_info.fd >= 0 && _session_info.owner_system_id == sysid &&
	       _session_info.owner_component_id == compid;
}

void MavlinkFTP::handle_message(const mav::message_s &msg)
{
	if (msg.msgid != mav::file_transfer_protocol_s::MSG_ID) {
		return;
	}

	mav::file_transfer_protocol_s ftp;
	mav::decode(msg, ftp);

	if ((ftp.target_system == 0 || ftp.target_system == mavlink_system.sysid) &&
	    (ftp.target_component == 0 || ftp.target_component == mavlink_system.compid)) {
		_process_request(ftp, msg.sysid, msg.compid);
	}
}

// Turns the request into its reply in place: the handlers read their arguments from payload and
// leave their result there, with payload.size as the reply's data length. An error comes back as a
// code, with _our_errno holding the detail for kErrFailErrno.
void MavlinkFTP::_process_request(mav::file_transfer_protocol_s &msg, uint8_t sysid, uint8_t compid)
{
	PayloadHeader payload;
	memcpy(&payload, msg.payload, sizeof(msg.payload));
	ErrorCode err = kErrNone;
	_our_errno = 0;

	if (_logger_status_sub.updated()) {
		logger_status_s status{};

		if (_logger_status_sub.copy(&status)) {
			_logging = status.is_logging && status.type == logger_status_s::LOGGER_TYPE_FULL;
		}
	}

	if (!_ensure_buffers()) {
		KAV_ERR("Failed to allocate buffers");
		_our_errno = ENOMEM;
		err = kErrFailErrno;

	} else if (payload.size >= kDataMax + 1) {
		// The size byte can hold up to 255 while data has room for 239. Refused here, a larger
		// value does not reach a handler's copy or read.
		KAV_WARN("invalid data size: %d", payload.size);
		err = kErrInvalidDataSize;

	} else {
		PayloadHeader cached;
		memcpy(&cached, _last_reply + 3, sizeof(_last_reply) - 3);

		// A reply carries the request's sequence plus one. If request 7 was answered with 8 and
		// the answer got lost, 7 arrives again and 7 + 1 finds the kept 8, so a remove or rename
		// is not run a second time, where it would fail. The cast makes 65535 match 0.
		if (_last_reply_valid && _last_reply_system == sysid && _last_reply_component == compid &&
		    uint16_t(payload.seq_number + 1) == cached.seq_number) {
			memset(msg.payload, 0, sizeof(msg.payload));
			msg.target_network = _last_reply[0];
			msg.target_system = _last_reply[1];
			msg.target_component = _last_reply[2];
			memcpy(msg.payload, _last_reply + 3, sizeof(_last_reply) - 3);
			_port.send_msg(msg);
			return;
		}

		switch (payload.opcode) {
		case kCmdNone: break;

		case kCmdResetSessions: err = _workReset(payload, sysid, compid); break;

		case kCmdListDirectory: err = _workList(payload); break;

		case kCmdOpenFileRO: err = _workOpen(payload, KAV_O_RDONLY, sysid, compid); break;

		case kCmdCreateFile: err = _workOpen(payload, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, sysid, compid); break;

		case kCmdOpenFileWO: err = _workOpen(payload, KAV_O_WRONLY | KAV_O_CREAT, sysid, compid); break;

		case kCmdTerminateSession:
		case kCmdReadFile:
		case kCmdWriteFile:
		case kCmdBurstReadFile:
			// There is one session, numbered 0, and only the sender that opened it can read,
			// write, stream or terminate it.
			if (payload.session != 0 || !_owns_session(sysid, compid)) {
				err = kErrInvalidSession;

			} else if (payload.opcode == kCmdTerminateSession) {
				_close_session();
				payload.size = 0;

			} else if (payload.opcode == kCmdReadFile) {
				err = _workRead(payload);

			} else if (payload.opcode == kCmdWriteFile) {
				err = _workWrite(payload);

			} else {
				err = _workBurst(payload, sysid, compid);
			}

			break;

		case kCmdRemoveFile: err = _workRemove(payload, false); break;

		case kCmdRename: err = _workRename(payload); break;

		case kCmdTruncateFile: err = _workTruncateFile(payload); break;

		case kCmdCreateDirectory: err = _workCreateDirectory(payload); break;

		case kCmdRemoveDirectory: err = _workRemove(payload, true); break;

		case kCmdCalcFileCRC32: err = _workCalcFileCRC32(payload); break;

		default: err = kErrUnknownCommand; break;
		}
	}

	_last_reply_valid = false;
	const bool burst_started = err == kErrNone && payload.opcode == kCmdBurstReadFile;

	// The burst packets from send() are the answer; an acknowledgement here would take the
	// sequence number of the first one.
	if (burst_started) {
		return;
	}

	payload.seq_number++;
	payload.req_opcode = payload.opcode;

	if (err == kErrNone) {
		payload.opcode = kRspAck;

	} else {
		payload.opcode = kRspNak;
		payload.size = 1;

		// These two errors have codes of their own and need one data byte; any other errno travels
		// in the second byte.
		if (err == kErrFailErrno && _our_errno == EEXIST) {
			err = kErrFailFileExists;

		} else if (err == kErrFailErrno && _our_errno == ENOENT) {
			err = kErrFileNotFound;

		} else if (err == kErrFailErrno) {
			payload.data[1] = uint8_t(_our_errno);
			payload.size = 2;
		}

		payload.data[0] = err;
	}

	msg.target_network = 0;
	msg.target_system = sysid;
	msg.target_component = compid;
	memset(payload.data + payload.size, 0, kDataMax - payload.size);
	memcpy(msg.payload, &payload, sizeof(msg.payload));

	// Short replies are kept: a file size, a checksum, a written count or an error. Longer ones,
	// file data or listings, can simply be produced again. A refusal for lack of a session is left
	// out, so that a repeated open is tried anew once the session has been closed.
	if (payload.size <= 4 && !(payload.opcode == kRspNak && payload.data[0] == kErrNoSessionsAvailable)) {
		_last_reply[0] = msg.target_network;
		_last_reply[1] = msg.target_system;
		_last_reply[2] = msg.target_component;
		memcpy(_last_reply + 3, msg.payload, sizeof(_last_reply) - 3);
		_last_reply_system = sysid;
		_last_reply_component = compid;
		_last_reply_valid = true;
	}

	_reply(msg);
}

void MavlinkFTP::_reply(mav::file_transfer_protocol_s &msg)
{
	_port.send_msg(msg);
}

// src need not end in zero, so the length alone bounds the copy. A len equal to dst_size is
// refused because the terminating zero needs a place.
MavlinkFTP::ErrorCode MavlinkFTP::_copy_path(char *dst, size_t dst_size, const uint8_t *src, size_t len)
{
	// a path holds no zero, fits the buffer and is absolute
	if (len == 0 || len >= dst_size || memchr(src, '\0', len) != nullptr || src[0] != '/') {
		KAV_ERR("FTP: rejecting malformed path");
		return kErrFailFileProtected;
	}

	memcpy(dst, src, len);
	dst[len] = '\0';
	return kErrNone;
}

// Applies to reading as well as writing: the path must lie under the card root or /etc, and the
// signing key directory is refused even for a listing or a checksum.
MavlinkFTP::ErrorCode MavlinkFTP::_validatePath(const char *path)
{
	if (has_dotdot(path)) {
		KAV_ERR("FTP: rejecting path traversal in %s", path);
		return kErrFailFileProtected;
	}

	if (!(within(path, kCardRoot) || within(path, "/etc")) || within(path, kSigningKeyDir)) {
		KAV_ERR("FTP: rejecting path %s", path);
		return kErrFailFileProtected;
	}

	return kErrNone;
}

// Further limits for changes to the card, on paths that have passed _validatePath() before. The
// prefix with its final slash leaves out the card's root itself, and it is tested first because
// is_firmware_image() skips over it.
MavlinkFTP::ErrorCode MavlinkFTP::_validatePathIsWritable(const char *path)
{
	bool ok = strncmp(path, "/fs/microsd/", strlen("/fs/microsd/")) == 0 && strstr(path, "/../") == nullptr &&
		  !is_firmware_image(path) && !(_logging && within(path, kLogDir));

	for (const char *p : kProtectedOnCard) {
		ok = ok && !within(path, p);
	}

	for (const char *p : kListFilePrefixes) {
		ok = ok && strncmp(path, p, strlen(p)) != 0;
	}

	if (!ok) {
		KAV_ERR("Disallowing write to %s", path);
		return kErrFailFileProtected;
	}

	return kErrNone;
}

// Fills the reply with zero-terminated entries: D and a name, F with name, tab and size, or a bare
// S for an entry that is not shown. payload.offset is the number of entries to pass over, so a
// peer asks again with the count it has received until it gets kErrEOF.
MavlinkFTP::ErrorCode MavlinkFTP::_workList(PayloadHeader &payload)
{
	ErrorCode err = _workPath(payload, false);

	if (err != kErrNone) {
		return err;
	}

	kav_dir_t *dp = kav_opendir(_work_buffer1);

	if (dp == nullptr) {
		_our_errno = errno != 0 ? errno : ENOENT;
		return kErrFailErrno;
	}

	unsigned offset = 0;
	err = kErrEOF;

	for (;;) {
		// A null entry means either the end or a failure; only errno tells them apart, so it is
		// cleared before each call.
		errno = 0;
		kav_dirent *entry = kav_readdir(dp);

		if (entry == nullptr) {
			if (errno != 0) {
				_our_errno = errno;
				KAV_WARN("readdir failed: %s", strerror(_our_errno));

				if (offset < kDataMax) {
					payload.data[offset++] = 'S';
				}

				err = kErrFailErrno;
			}

			break;
		}

		if (payload.offset != 0) {
			payload.offset--;
			continue;
		}

		char *text = reinterpret_cast<char *>(_work_buffer2);
		const bool dot = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
		const int pathlen = snprintf(text, kWorkBuffer2Len, "%s/%s", _work_buffer1, entry->d_name);
		// A hidden or special entry still goes out as S: were it dropped, the entry count used as
		// offset would no longer match the directory.
		const bool hidden = pathlen > 0 && size_t(pathlen) < kWorkBuffer2Len && within(text, kSigningKeyDir);
		char type = 'S';
		uint32_t fsize = 0;

		if (!dot && !hidden && entry->d_type == KAV_DT_DIR) {
			type = 'D';

		} else if (!dot && !hidden && entry->d_type == KAV_DT_REG) {
			type = 'F';
			kav_statbuf st{};

			if (pathlen > 0 && size_t(pathlen) < kWorkBuffer2Len && kav_stat(text, &st) == 0) {
				fsize = uint32_t(st.st_size);
			}
		}

		int len = 0;

		if (type == 'D') {
			len = snprintf(text, kWorkBuffer2Len, "D%s", entry->d_name);

		} else if (type == 'F') {
			len = snprintf(text, kWorkBuffer2Len, "F%s\t%lu", entry->d_name, (unsigned long)fsize);

		} else {
			len = snprintf(text, kWorkBuffer2Len, "S");
		}

		if (len < 0 || size_t(len) >= kWorkBuffer2Len) {
			len = 1;
			text[0] = 'S';
		}

		// The + 1 is the terminating zero. An entry that does not fit behind the earlier ones is
		// left for the next request, which starts with it.
		if (offset + unsigned(len) + 1 > kDataMax) {
			break;
		}

		memcpy(payload.data + offset, text, size_t(len) + 1);
		offset += unsigned(len) + 1;
		err = kErrNone;
	}

	kav_closedir(dp);
	payload.size = uint8_t(offset);
	return err;
}

MavlinkFTP::ErrorCode MavlinkFTP::_workOpen(PayloadHeader &payload, int oflag, uint8_t sysid, uint8_t compid)
{
	// Refused even to the sender that holds the session; it has to terminate or reset first.
	if (_session_info.fd >= 0) {
		KAV_ERR("FTP: Open failed - out of sessions");
		return kErrNoSessionsAvailable;
	}

	const ErrorCode err = _workPath(payload, (oflag & KAV_O_WRONLY) != 0);

	if (err != kErrNone) {
		return err;
	}

	uint32_t file_size = 0;
	kav_statbuf st{};

	if (kav_stat(_work_buffer1, &st) == 0) {
		file_size = uint32_t(st.st_size);

	} else if (oflag == KAV_O_RDONLY) {
		_our_errno = errno;
		KAV_ERR("stat failed read: %s", strerror(_our_errno));
		return kErrFailErrno;
	}

	if (oflag == KAV_O_RDONLY && (st.st_mode & KAV_S_IFREG) == 0) {
		_our_errno = EISDIR;
		return kErrFailErrno;
	}

	const int fd = kav_open(_work_buffer1, oflag, 0666);

	if (fd < 0) {
		_our_errno = errno;
		KAV_ERR("open failed: %s", strerror(_our_errno));
		return kErrFailErrno;
	}

	if (oflag & KAV_O_TRUNC) {
		file_size = 0;
	}

	_session_info.fd = fd;
	_session_info.file_size = file_size;
	_session_info.stream_download = false;
	_session_info.owner_system_id = sysid;
	_session_info.owner_component_id = compid;
	// The path is kept because later steps look the file up by name: reads and bursts to notice a
	// removal, writes to check permission again, and a remove request to find the open file.
	strncpy(_session_info.path, _work_buffer1, sizeof(_session_info.path) - 1);
	_session_info.path[sizeof(_session_info.path) - 1] = '\0';

	payload.session = 0;
	payload.size = sizeof(uint32_t);
	put_u32(payload.data, file_size);
	return kErrNone;
}

MavlinkFTP::ErrorCode MavlinkFTP::_workRead(PayloadHeader &payload)
{
	kav_statbuf st{};

	if (kav_stat(_session_info.path, &st) != 0) {
		_our_errno = ENOENT;
		return kErrFailErrno;   // removed while open
	}

	// file_size is from the time of opening, so bytes appended since are not read this way. A
	// burst does not look at it and reads to the actual end.
	if (payload.offset >= _session_info.file_size) {
		KAV_WARN("request past EOF");
		return kErrEOF;
	}

	if (kav_lseek(_session_info.fd, payload.offset, KAV_SEEK_SET) < 0) {
		_our_errno = errno;
		KAV_ERR("seek fail: %s", strerror(_our_errno));
		return kErrFailErrno;
	}

	const kav_ssize_t n = kav_read(_session_info.fd, payload.data, payload.size);

	if (n < 0) {
		_our_errno = errno;
		KAV_ERR("read fail %d, %s", int(n), strerror(_our_errno));
		return kErrFailErrno;
	}

	payload.size = uint8_t(n);
	return kErrNone;
}

// Sends nothing itself. A second request while a stream is running replaces it at the new offset
// and sequence number.
MavlinkFTP::ErrorCode MavlinkFTP::_workBurst(PayloadHeader &payload, uint8_t sysid, uint8_t compid)
{
	_session_info.stream_download = true;
	_reader.invalidate();   // the file may have changed since the last burst
	_session_info.stream_offset = payload.offset;
	_session_info.stream_chunk_transmitted = 0;
	_session_info.stream_seq_number = uint16_t(payload.seq_number + 1);
	_session_info.stream_target_system_id = sysid;
	_session_info.stream_target_component_id = compid;
	return kErrNone;
}

MavlinkFTP::ErrorCode MavlinkFTP::_workWrite(PayloadHeader &payload)
{
	// Checked again although the open did so: logging may have started since, and then the log
	// directory is closed to writes.
	const ErrorCode err = _validatePathIsWritable(_session_info.path);

	if (err != kErrNone) {
		return err;
	}

	if (kav_lseek(_session_info.fd, payload.offset, KAV_SEEK_SET) < 0) {
		_our_errno = errno;
		KAV_ERR("seek fail");
		return kErrFailErrno;
	}

	const kav_ssize_t n = kav_write(_session_info.fd, payload.data, payload.size);

	if (n < 0) {
		_our_errno = errno;
		KAV_ERR("write fail %d, %s", int(n), strerror(_our_errno));
		return kErrFailErrno;
	}

	payload.size = sizeof(uint32_t);
	put_u32(payload.data, uint32_t(n));
	return kErrNone;
}

// A sender that does not own the session gets the same acknowledgement, but the session stays
// open.
MavlinkFTP::ErrorCode MavlinkFTP::_workReset(PayloadHeader &payload, uint8_t sysid, uint8_t compid)
{
	payload.size = 0;

	if (_owns_session(sysid, compid)) {
		_close_session();
	}

	return kErrNone;
}

// Leaves the checked path in _work_buffer1, where the handlers take it from. Must run before
// payload.size or data are changed for the reply, as they hold the path.
MavlinkFTP::ErrorCode MavlinkFTP::_workPath(PayloadHeader &payload, bool writable)
{
	ErrorCode err = _copy_path(_work_buffer1, kWorkBuffer1Len, payload.data, payload.size);

	if (err == kErrNone) {
		err = _validatePath(_work_buffer1);
	}

	if (err == kErrNone && writable) {
		err = _validatePathIsWritable(_work_buffer1);
	}

	return err;
}

MavlinkFTP::ErrorCode MavlinkFTP::_workRemove(PayloadHeader &payload, bool directory)
{
	const ErrorCode err = _workPath(payload, true);

	if (err != kErrNone) {
		return err;
	}

	if (_session_info.fd >= 0 && strcmp(_session_info.path, _work_buffer1) == 0) {
		_close_session();   // the open file goes with it
	}

	if ((directory ? kav_rmdir(_work_buffer1) : kav_unlink(_work_buffer1)) < 0) {
		_our_errno = errno;

		if (directory) {
			KAV_ERR("remove dir failed: %s", strerror(_our_errno));

		} else {
			KAV_ERR("unlink failed: %s", strerror(_our_errno));
		}

		return kErrFailErrno;
	}

	payload.size = 0;
	return kErrNone;
}

MavlinkFTP::ErrorCode MavlinkFTP::_workCreateDirectory(PayloadHeader &payload)
{
	const ErrorCode err = _workPath(payload, true);

	if (err != kErrNone) {
		return err;
	}

	if (kav_mkdir(_work_buffer1, 0777) < 0) {
		_our_errno = errno;
		KAV_ERR("create dir failed: %s", strerror(_our_errno));
		return kErrFailErrno;
	}

	payload.size = 0;
	return kErrNone;
}

MavlinkFTP::ErrorCode MavlinkFTP::_workRename(PayloadHeader &payload)
{
	const uint8_t *zero = static_cast<const uint8_t *>(memchr(payload.data, '\0', payload.size));
	// The data is the old path, a zero and the new path without a closing zero: /a, zero, /b has
	// size 5 and old_len 2, and 5 - 2 - 1 leaves 2 for the new path. Without a zero old_len equals
	// the size and the test below refuses it.
	const size_t old_len = zero != nullptr ? size_t(zero - payload.data) : payload.size;

	if (old_len + 2 >= payload.size) {
		_our_errno = EINVAL;
		return kErrFailErrno;   // no zero between the paths, or no new path
	}

	char *new_path = reinterpret_cast<char *>(_work_buffer2);
	ErrorCode err = _copy_path(_work_buffer1, kWorkBuffer1Len, payload.data, old_len);

	if (err == kErrNone) {
		err = _copy_path(new_path, kWorkBuffer2Len, payload.data + old_len + 1, payload.size - old_len - 1);
	}

	if (err == kErrNone) {
		err = _validatePath(_work_buffer1);
	}

	if (err == kErrNone) {
		err = _validatePath(new_path);
	}

	// moving a file out of a protected place would change what is trusted as well
	if (err == kErrNone) {
		err = _validatePathIsWritable(_work_buffer1);
	}

	if (err == kErrNone) {
		err = _validatePathIsWritable(new_path);
	}

	if (err != kErrNone) {
		return err;
	}

	if (kav_rename(_work_buffer1, new_path) < 0) {
		_our_errno = errno;
		KAV_ERR("rename failed: %d %s", _our_errno, strerror(_our_errno));
		return kErrFailErrno;
	}

	payload.size = 0;
	return kErrNone;
}

// Copies exactly length bytes through _work_buffer2 and returns 0 or a negative errno. The source
// must hold at least that many: an early end counts as -EIO. dst_path is emptied on opening, so it
// must differ from src_path.
int MavlinkFTP::_copy_file(const char *src_path, const char *dst_path, uint32_t length)
{
	const int src = kav_open(src_path, KAV_O_RDONLY);

	if (src < 0) {
		return -errno;
	}

	const int dst = kav_open(dst_path, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);

	if (dst < 0) {
		const int e = errno;
		kav_close(src);
		return -e;
	}

	int ret = 0;

	while (length > 0) {
		const size_t want = length < kWorkBuffer2Len ? length : kWorkBuffer2Len;
		const kav_ssize_t n = kav_read(src, _work_buffer2, want);

		if (n <= 0) {
			KAV_ERR("cp: read");
			ret = n < 0 ? -errno : -EIO;
			break;
		}

		if (kav_write(dst, _work_buffer2, size_t(n)) != n) {
			KAV_ERR("cp: short write");
			ret = -EIO;
			break;
		}

		length -= uint32_t(n);
	}

	kav_close(src);
	kav_close(dst);
	return ret;
}

MavlinkFTP::ErrorCode MavlinkFTP::_workTruncateFile(PayloadHeader &payload)
{
	const ErrorCode err = _workPath(payload, true);

	if (err != kErrNone) {
		return err;
	}

	kav_statbuf st{};

	if (kav_stat(_work_buffer1, &st) < 0) {
		_our_errno = errno;
		KAV_ERR("stat failed: %s", strerror(_our_errno));
		return kErrFailErrno;
	}

	if ((st.st_mode & KAV_S_IFREG) == 0) {
		_our_errno = EISDIR;
		return kErrFailErrno;
	}

	const uint32_t length = payload.offset;
	payload.size = 0;

	if (st.st_size == length) {
		return kErrNone;
	}

	if (length == 0 || length > st.st_size) {
		const int fd = kav_open(_work_buffer1, length == 0 ? KAV_O_WRONLY | KAV_O_TRUNC : KAV_O_WRONLY);

		if (fd < 0) {
			_our_errno = errno;
			KAV_ERR("open failed: %s", strerror(_our_errno));
			return kErrFailErrno;
		}

		int ret = 0;

		if (length > 0) {
			const uint8_t zero = 0;

				_our_errno = errno;
			if (kav_lseek(fd, length - 1, KAV_SEEK_SET) < 0) {
				KAV_ERR("seek failed: %s", strerror(_our_errno));
				ret = -1;

			} else if (kav_write(fd, &zero, 1) != 1) {
				_our_errno = errno;
				KAV_ERR("write 1 failed: %s", strerror(_our_errno));
				ret = -1;
			}
		}

		kav_close(fd);
		return ret == 0 ? kErrNone : kErrFailErrno;
	}

	// shorter: through a copy of the part that stays
	int ret = _copy_file(_work_buffer1, kTruncTmp, length);

	// Opening the original for writing empties it, so this must wait until the shortened copy is
	// complete.
	if (ret == 0) {
		ret = _copy_file(kTruncTmp, _work_buffer1, length);
	}

	// Tried whether or not the copies worked; its error counts only if there was none before, so
	// the first cause is the one reported.
	if (kav_unlink(kTruncTmp) < 0 && ret == 0) {
		ret = -errno;
		KAV_ERR("unlink failed: %s", strerror(-ret));
	}

	if (ret < 0) {
		_our_errno = -ret;
		return kErrFailErrno;
	}

	return kErrNone;
}

// Reads the whole file before replying, so a large file holds up the caller for that long.
MavlinkFTP::ErrorCode MavlinkFTP::_workCalcFileCRC32(PayloadHeader &payload)
{
	const ErrorCode err = _workPath(payload, false);

	if (err != kErrNone) {
		return err;
	}

	uint32_t crc = 0;
	const int r = mavlink_metadata::file_crc32(_work_buffer1, crc);

	if (r < 0) {
		_our_errno = -r;
		return kErrFailErrno;
	}

	payload.size = sizeof(uint32_t);
	put_u32(payload.data, crc);
	return kErrNone;
}

// To be called regularly: besides feeding a burst it is what frees the buffers and closes idle
// sessions.
void MavlinkFTP::send()
{
	const hrt_abstime now = hrt_absolute_time();

	// The session timeout is looked at only once the buffers are gone, which at 2 s comes well
	// before its 10 s. The kept reply goes with the session, since it may be the acknowledgement
	// of an open that no longer holds.
	if (_work_buffer1 != nullptr || _work_buffer2 != nullptr) {
		if (now - _last_work_buffer_access > kBufferRelease) {
			_free_buffers();
		}

	} else if (_session_info.fd >= 0 && now - _last_work_buffer_access > kSessionTimeout) {
		_close_session();
		_last_reply_valid = false;
		KAV_WARN("Session was closed without activity");
	}

	if (_session_info.stream_download) {
		_send_burst_packets();
	}
}

void MavlinkFTP::_send_burst_packets()
{
	if (_port.free_tx_bytes() <= kPacketRoom - 1) {
		return;
	}

	// a file removed during the session ends the stream
	kav_statbuf st{};
	const bool present = kav_stat(_session_info.path, &st) == 0;

	// the free space is asked again after each packet: a port that drains while it is written (USB)
	// has room again, one that does not has a packet's room less
	bool room = true;

	while (room && _session_info.stream_download) {
		mav::file_transfer_protocol_s msg{};
		msg.target_system = _session_info.stream_target_system_id;
		msg.target_component = _session_info.stream_target_component_id;
		PayloadHeader payload{};
		// The first packet takes the burst request's sequence plus one, and each further packet
		// adds one: request 20 gives 21, 22, 23.
		payload.seq_number = _session_info.stream_seq_number++;
		payload.session = 0;
		payload.req_opcode = kCmdBurstReadFile;
		payload.offset = _session_info.stream_offset;

		kav_ssize_t n = -1;
		int e = ENOENT;

		if (!present) {
			// stays n = -1

		} else if ((n = _reader.read(_session_info.fd, payload.offset, payload.data, kDataMax)) < 0) {
			e = int(-n);

			if (_reader.failure() == MavlinkFileReader::Failure::Seek) {
				KAV_WARN("stream download: seek fail");

			} else {
				KAV_WARN("stream download: read fail");
			}
		}

		if (n > 0) {
			payload.opcode = kRspAck;
			payload.size = uint8_t(n);
			_session_info.stream_offset += uint32_t(n);
			_session_info.stream_chunk_transmitted += unsigned(n);

			// The flag tells the peer that this burst is over while the file may go on; the next
			// one needs a new request with the offset reached.
			if (_session_info.stream_chunk_transmitted > kBurstLimit) {
				payload.burst_complete = 1;
				_session_info.stream_download = false;
				_session_info.stream_chunk_transmitted = 0;
			}

		} else {
			// Reached at the end of the file as well as on errors: n == 0 gives kErrEOF, the
			// normal end of a download.
			payload.opcode = kRspNak;
			payload.size = 1;
			payload.data[0] = kErrEOF;

			if (n < 0) {
				payload.data[0] = kErrFailErrno;
				payload.data[1] = uint8_t(e);
				payload.size = 2;
			}

			_session_info.stream_download = false;
		}

		memcpy(msg.payload, &payload, sizeof(msg.payload));
		_port.send_msg(msg);
		room = _port.free_tx_bytes() > kPacketRoom - 1;
	}
}
