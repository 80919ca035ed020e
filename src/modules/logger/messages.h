#pragma once
// Byte layout of the log records. Every record after the file header starts with a 3-byte header
// (payload size, type); all fields are little endian and packed.

#include <stddef.h>
#include <stdint.h>

namespace kav::logger
{

enum class RUziMessageType : uint8_t {
	FORMAT = 'F',
	DATA = 'D',
	INFO = 'I',
	INFO_MULTIPLE = 'M',
	PARAMETER = 'P',
	PARAMETER_DEFAULT = 'Q',
	ADD_LOGGED_MSG = 'A',
	REMOVE_LOGGED_MSG = 'R',
	SYNC = 'S',
	DROPOUT = 'O',
	LOGGING = 'L',
	LOGGING_TAGGED = 'C',
	FLAG_BITS = 'B',
};

enum ruzi_parameter_default_type_t : uint8_t {
	system = 1,
	current_setup = 2,
};

static constexpr size_t RECORD_HEADER_SIZE = 3;
static constexpr size_t FILE_HEADER_SIZE = 16;
static constexpr uint8_t FILE_FORMAT_VERSION = 1;
static constexpr uint8_t FILE_MAGIC[7] = {0x55, 0x4C, 0x6F, 0x67, 0x01, 0x12, 0x35};
static constexpr uint8_t SYNC_MAGIC[8] = {0x2F, 0x73, 0x13, 0x20, 0x25, 0x0C, 0xBB, 0x12};

static constexpr size_t FORMAT_MAX = 1600;          // characters of one format text
static constexpr size_t INFO_MAX = 254;             // key and value of an INFO record
static constexpr size_t INFO_MULTIPLE_MAX = 1199;   // key and value of an INFO_MULTIPLE record
static constexpr size_t LOGGING_TEXT_MAX = 127;     // characters of a console text
static constexpr uint8_t MSG_ID_INVALID = 255;      // no id assigned yet
static constexpr uint16_t MAX_MSG_IDS = 255;

#pragma pack(push, 1)
struct ruzi_file_header_s {
	uint8_t magic[8];
	uint64_t timestamp;
};

struct ruzi_message_header_s {
	uint16_t msg_size;
	uint8_t msg_type;
};

struct ruzi_message_flag_bits_s {
	uint16_t msg_size;
	uint8_t msg_type;
	uint8_t compat_flags[8];
	uint8_t incompat_flags[8];
	uint64_t appended_offsets[3];
};

struct ruzi_message_dropout_s {
	uint16_t msg_size;
	uint8_t msg_type;
	uint16_t duration;
};
#pragma pack(pop)

static_assert(sizeof(ruzi_file_header_s) == 16, "file header layout");
static_assert(sizeof(ruzi_message_flag_bits_s) == 43, "flag bits layout");
static_assert(sizeof(ruzi_message_dropout_s) == 5, "dropout layout");

} // namespace kav::logger
