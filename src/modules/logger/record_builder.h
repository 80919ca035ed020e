#pragma once
// Builders of the log records: each writes one complete record (header included) into a caller
// buffer and returns its length, or a negative errno code when it does not fit or breaks a limit.

#include "messages.h"

#include <drivers/drv_hrt.h>

namespace kav::logger
{

int build_file_header(uint8_t *buf, size_t cap, hrt_abstime timestamp);
// Flag bits of this system: the log carries parameter-default records, nothing incompatible.
int build_flag_bits(uint8_t *buf, size_t cap);

int build_info_string(uint8_t *buf, size_t cap, const char *name, const char *value);
int build_info_int32(uint8_t *buf, size_t cap, const char *name, int32_t value);
int build_info_uint32(uint8_t *buf, size_t cap, const char *name, uint32_t value);
int build_info_uint64(uint8_t *buf, size_t cap, const char *name, uint64_t value);

// One piece of a text value; -E2BIG (with the error printed) when key and value exceed the limit.
int build_info_multiple_string(uint8_t *buf, size_t cap, bool is_continued, const char *name, const char *value,
			       size_t len);
// One piece of file contents, keyed "uint8_t[len] name".
int build_info_multiple_bytes(uint8_t *buf, size_t cap, bool is_continued, const char *name, const uint8_t *data,
			      size_t len);

// value_bits: the 32-bit pattern of the int32 or float value.
int build_parameter(uint8_t *buf, size_t cap, const char *name, bool is_float, uint32_t value_bits);
int build_parameter_default(uint8_t *buf, size_t cap, uint8_t default_types, const char *name, bool is_float,
			    uint32_t value_bits);

int build_add_logged(uint8_t *buf, size_t cap, uint8_t multi_id, uint16_t msg_id, const char *topic_name);
int build_data(uint8_t *buf, size_t cap, uint16_t msg_id, const void *record, size_t size_no_padding);
// severity 0..7; the text is cut to its limit.
int build_logging(uint8_t *buf, size_t cap, uint8_t severity, hrt_abstime timestamp, const char *text);
int build_sync(uint8_t *buf, size_t cap);
// duration in milliseconds, at most 65535 per record (see dropout_records()).
int build_dropout(uint8_t *buf, size_t cap, uint16_t duration_ms);
// Writes as many dropout records as a loss of duration_ms needs; the bytes written or -ENOSPC.
int build_dropouts(uint8_t *buf, size_t cap, uint32_t duration_ms);
// Records needed for a loss of duration_ms.
unsigned dropout_records(uint32_t duration_ms);

// The PARAMETER_DEFAULT records of a parameter with current value v, current-setup default d and
// system default s (32-bit patterns): up to two (type, value) pairs; the count.
struct ParameterDefault {
	uint8_t types;
	uint32_t value_bits;
};
unsigned parameter_defaults(uint32_t v, uint32_t d, uint32_t s, ParameterDefault out[2]);

} // namespace kav::logger
