#pragma once
// Layouts of the DroneCAN types the bus servers speak: dynamic node-id allocation, the firmware-update
// request and the file services GetInfo and Read. Encoders return the byte count or -EMSGSIZE,
// decoders 0 or -EBADMSG (a payload longer than the type allows is bad).

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

// uavcan.protocol.dynamic_node_id.Allocation: uint7 node_id, bool first_part_of_unique_id, uint8[<=16] unique_id.
struct Allocation {
	static constexpr unsigned MaxUniqueIdPerAnonymous = 6;   // what fits a single anonymous frame
	uint8_t node_id{0};
	bool first_part_of_unique_id{false};
	uint8_t unique_id[16] {};
	uint8_t unique_id_len{0};
};

// uavcan.protocol.file.Path: uint8[<=200] path.
static constexpr size_t MaxFilePath = 200;

// uavcan.protocol.file.BeginFirmwareUpdate request: uint8 source_node_id, Path image_file_remote_path.
struct BeginFirmwareUpdateRequest {
	uint8_t source_node_id{0};
	char path[MaxFilePath + 1] {};
};

// Response: uint8 error (0 OK, 1 INVALID_MODE, 2 IN_PROGRESS, 255 UNKNOWN), uint8[<=127] optional_error_message.
struct BeginFirmwareUpdateResponse {
	static constexpr uint8_t ErrorOk = 0;
	static constexpr uint8_t ErrorInProgress = 2;
	uint8_t error{0};
};

// uavcan.protocol.file.GetInfo request: Path path.
struct FileGetInfoRequest {
	char path[MaxFilePath + 1] {};
};

// Response: uint40 size, Error (int16 value), EntryType (uint8 flags).
struct FileGetInfoResponse {
	static constexpr uint8_t FlagFile = 1;
	static constexpr uint8_t FlagDirectory = 2;
	static constexpr uint8_t FlagReadable = 8;
	uint64_t size{0};
	int16_t error{0};
	uint8_t entry_type{0};
};

// uavcan.protocol.file.Read request: uint40 offset, Path path.
struct FileReadRequest {
	uint64_t offset{0};
	char path[MaxFilePath + 1] {};
};

// Response: Error (int16 value), uint8[<=256] data; fewer than 256 bytes mark the file's end.
struct FileReadResponse {
	static constexpr size_t MaxData = 256;
	int16_t error{0};
	uint8_t data[MaxData] {};
	uint16_t len{0};
};

int encode(const Allocation &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, Allocation &out);
int encode(const BeginFirmwareUpdateRequest &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, BeginFirmwareUpdateResponse &out);
int decode(const uint8_t *buf, size_t len, FileGetInfoRequest &out);
int encode(const FileGetInfoResponse &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, FileReadRequest &out);
int encode(const FileReadResponse &m, uint8_t *buf, size_t capacity);

} // namespace uavcan
