#pragma once
// The vehicle side of the MAVLink file transfer protocol (FILE_TRANSFER_PROTOCOL): listing, reading
// (single reads and streamed bursts), writing on the SD card, removing, renaming, truncating and
// checksumming files. One server per link, one session per server.

#include "mavlink_file_reader.h"
#include "mavlink_link_port.h"

#include <mavlink_channel.h>
#include <mavlink_messages.h>

#include <drivers/drv_hrt.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/logger_status.h>

#include <cstddef>
#include <cstdint>

class MavlinkFTP
{
public:
	enum Opcode : uint8_t {
		kCmdNone = 0,
		kCmdTerminateSession = 1,
		kCmdResetSessions = 2,
		kCmdListDirectory = 3,
		kCmdOpenFileRO = 4,
		kCmdReadFile = 5,
		kCmdCreateFile = 6,
		kCmdWriteFile = 7,
		kCmdRemoveFile = 8,
		kCmdCreateDirectory = 9,
		kCmdRemoveDirectory = 10,
		kCmdOpenFileWO = 11,
		kCmdTruncateFile = 12,
		kCmdRename = 13,
		kCmdCalcFileCRC32 = 14,
		kCmdBurstReadFile = 15,
		kRspAck = 128,
		kRspNak = 129,
	};

	enum ErrorCode : uint8_t {
		kErrNone = 0,
		kErrFail = 1,
		kErrFailErrno = 2,
		kErrInvalidDataSize = 3,
		kErrInvalidSession = 4,
		kErrNoSessionsAvailable = 5,
		kErrEOF = 6,
		kErrUnknownCommand = 7,
		kErrFailFileExists = 8,
		kErrFailFileProtected = 9,
		kErrFileNotFound = 10,
	};

	static constexpr unsigned kDataMax = 239;

	// The payload of a FILE_TRANSFER_PROTOCOL message (little-endian, no padding before data).
	struct PayloadHeader {
		uint16_t seq_number;
		uint8_t session;
		uint8_t opcode;
		uint8_t size;
		uint8_t req_opcode;
		uint8_t burst_complete;
		uint8_t padding;
		uint32_t offset;
		uint8_t data[kDataMax];
	};

	explicit MavlinkFTP(const MavlinkLinkPort &port) : _port(port) {}
	~MavlinkFTP();
	MavlinkFTP(const MavlinkFTP &) = delete;
	MavlinkFTP &operator=(const MavlinkFTP &) = delete;

	void handle_message(const mav::message_s &msg);
	// Periodic work: buffer release, session time-out, burst streaming.
	void send();

	// The card's root (tests put it elsewhere only through the mount table, so this stays fixed).
	static constexpr const char *kCardRoot = "/fs/microsd";

private:
	struct SessionInfo {
		int fd{-1};
		uint32_t file_size{0};
		bool stream_download{false};
		uint32_t stream_offset{0};
		uint16_t stream_seq_number{0};
		uint8_t stream_target_system_id{0};
		uint8_t stream_target_component_id{0};
		unsigned stream_chunk_transmitted{0};
		uint8_t owner_system_id{0};
		uint8_t owner_component_id{0};
		char path[256] {};
	};

	void _process_request(mav::file_transfer_protocol_s &msg, uint8_t sysid, uint8_t compid);
	void _reply(mav::file_transfer_protocol_s &msg);
	bool _ensure_buffers();
	void _free_buffers();
	void _close_session();
	bool _owns_session(uint8_t sysid, uint8_t compid) const;

	ErrorCode _copy_path(char *dst, size_t dst_size, const uint8_t *src, size_t len);
	ErrorCode _validatePath(const char *path);
	ErrorCode _validatePathIsWritable(const char *path);

	ErrorCode _workList(PayloadHeader &payload);
	ErrorCode _workOpen(PayloadHeader &payload, int oflag, uint8_t sysid, uint8_t compid);
	ErrorCode _workRead(PayloadHeader &payload);
	ErrorCode _workBurst(PayloadHeader &payload, uint8_t sysid, uint8_t compid);
	ErrorCode _workWrite(PayloadHeader &payload);
	ErrorCode _workReset(PayloadHeader &payload, uint8_t sysid, uint8_t compid);
	// The checked path of a command in _work_buffer1 (writable too when asked).
	ErrorCode _workPath(PayloadHeader &payload, bool writable);
	ErrorCode _workRemove(PayloadHeader &payload, bool directory);
	ErrorCode _workTruncateFile(PayloadHeader &payload);
	ErrorCode _workRename(PayloadHeader &payload);
	ErrorCode _workCreateDirectory(PayloadHeader &payload);
	ErrorCode _workCalcFileCRC32(PayloadHeader &payload);

	int _copy_file(const char *src_path, const char *dst_path, uint32_t length);
	void _send_burst_packets();

	const MavlinkLinkPort _port;
	SessionInfo _session_info{};
	char *_work_buffer1{nullptr};      // the path of the current command
	uint8_t *_work_buffer2{nullptr};   // second path, listing entry, copy buffer
	static constexpr size_t kWorkBuffer1Len = kDataMax + 1;
	static constexpr size_t kWorkBuffer2Len = 256;
	hrt_abstime _last_work_buffer_access{0};
	bool _last_reply_valid{false};
	uint8_t _last_reply[19] {};
	uint8_t _last_reply_system{0};
	uint8_t _last_reply_component{0};
	int _our_errno{0};
	MavlinkFileReader _reader;   // the burst's pieces
	vIDI::Subscription _logger_status_sub{ORB_ID(logger_status)};
	bool _logging{false};
};
