/*
 * Serialises log records into a buffer owned by the caller; no state is kept between calls. Apart
 * from the file header, a record starts in begin(), which checks the space, writes the size and
 * type bytes and returns the total length that the builder later hands back. The builder then
 * fills in the payload at fixed offsets from byte 3 on. Keyed records first format a "type name"
 * key in a local array, because the key's length is part of the payload size begin() needs. Limits
 * are checked before anything is written, and errors come back as negative errno values.
 */
#include "record_builder.h"

#include <kav_platform_common/log.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace kav::logger
{

namespace
{

// Shifting out single bytes gives little endian on any host and puts no alignment demand on p,
// which matters because fields start at odd offsets such as buf + 3. 0x0103 is stored as 03 01.
void put_u16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

void put_u32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++) { p[i] = uint8_t(v >> (8 * i)); }
}

void put_u64(uint8_t *p, uint64_t v)
{
	for (int i = 0; i < 8; i++) { p[i] = uint8_t(v >> (8 * i)); }
}

// Writes the record header; the record's total length or -ENOSPC.
int begin(uint8_t *buf, size_t cap, RUziMessageType type, size_t payload)
{
	// payload excludes the header, since that is what the 16-bit size field holds. Testing it
	// against 0xffff first also keeps the addition that follows from overflowing. On failure buf
	// is left untouched.
	if (payload > 0xffff || payload + RECORD_HEADER_SIZE > cap) {
		return -ENOSPC;
	}

	put_u16(buf, uint16_t(payload));
	buf[2] = uint8_t(type);
	return int(payload + RECORD_HEADER_SIZE);
}

// INFO with a prepared key; value_limit is the limit of key and value together.
int info_record(uint8_t *buf, size_t cap, const char *key, size_t key_len, const uint8_t *value, size_t len)
{
	// The key length is stored in one byte, hence the bound of 255. Neither limit depends on cap:
	// breaking one gives -E2BIG, while a buffer that is too small gives -ENOSPC from begin().
	if (key_len > 255 || key_len + len > INFO_MAX) {
		return -E2BIG;
	}

	// The extra 1 is the key length byte. Key and value follow it without a separator or
	// terminator, so a reader finds the value only through that length.
	const int total = begin(buf, cap, RUziMessageType::INFO, 1 + key_len + len);

	if (total < 0) { return total; }

	buf[3] = uint8_t(key_len);
	memcpy(buf + 4, key, key_len);
	memcpy(buf + 4 + key_len, value, len);
	return total;
}

// Shared by the fixed-width integer builders, which pass the value already encoded as
// little-endian bytes. type must name the same width as len, because the key is the only
// description of the value in the record.
int info_int(uint8_t *buf, size_t cap, const char *type, const char *name, const uint8_t *value, size_t len)
{
	char key[256];
	const int key_len = snprintf(key, sizeof(key), "%s %s", type, name);

	// snprintf returns the length the full text would have had, so a result of sizeof(key) or more
	// means the key was cut.
	if (key_len < 0 || size_t(key_len) >= sizeof(key)) { return -E2BIG; }

	return info_record(buf, cap, key, size_t(key_len), value, len);
}

// Same scheme as info_record(), but with a continuation byte ahead of the key length, which moves
// the key to offset 5 and makes the fixed part of the payload 2 bytes.
int info_multiple(uint8_t *buf, size_t cap, bool is_continued, const char *key, size_t key_len, const uint8_t *value,
		  size_t len)
{
	if (key_len > 255 || key_len + len > INFO_MULTIPLE_MAX) {
		return -E2BIG;
	}

	const int total = begin(buf, cap, RUziMessageType::INFO_MULTIPLE, 2 + key_len + len);

	if (total < 0) { return total; }

	buf[3] = is_continued ? 1 : 0;
	buf[4] = uint8_t(key_len);
	memcpy(buf + 5, key, key_len);
	memcpy(buf + 5 + key_len, value, len);
	return total;
}

// "int32_t NAME" or "float NAME"; the key length or -E2BIG.
int parameter_key(char *key, size_t size, const char *name, bool is_float)
{
	const int key_len = snprintf(key, size, "%s %s", is_float ? "float" : "int32_t", name);
	return (key_len < 0 || size_t(key_len) >= size) ? -E2BIG : key_len;
}

} // namespace

// The one builder that bypasses begin(): the file header has no size or type field. Seven magic
// bytes, one version byte and the 8-byte timestamp make up the 16 bytes.
int build_file_header(uint8_t *buf, size_t cap, hrt_abstime timestamp)
{
	if (cap < FILE_HEADER_SIZE) { return -ENOSPC; }

	memcpy(buf, FILE_MAGIC, sizeof(FILE_MAGIC));
	buf[7] = FILE_FORMAT_VERSION;
	put_u64(buf + 8, timestamp);
	return int(FILE_HEADER_SIZE);
}

int build_flag_bits(uint8_t *buf, size_t cap)
{
	const int total = begin(buf, cap, RUziMessageType::FLAG_BITS, sizeof(ruzi_message_flag_bits_s) - RECORD_HEADER_SIZE);

	if (total < 0) { return total; }

	// Clears all 40 payload bytes, so the remaining flags and the appended offsets read as zero.
	// It has to run before the flag below is set, or it would erase it.
	memset(buf + RECORD_HEADER_SIZE, 0, size_t(total) - RECORD_HEADER_SIZE);
	buf[3] = 0x01;   // parameter-default records present
	return total;
}

// The value's length goes into the key as an array size, so the value needs no terminator.
// "sys_name" with "KAV" gives the 16-character key "char[3] sys_name" and a payload of 1 + 16 + 3
// = 20 bytes.
int build_info_string(uint8_t *buf, size_t cap, const char *name, const char *value)
{
	const size_t len = strlen(value);
	char key[256];
	const int key_len = snprintf(key, sizeof(key), "char[%zu] %s", len, name);

	if (key_len < 0 || size_t(key_len) >= sizeof(key)) { return -E2BIG; }

	return info_record(buf, cap, key, size_t(key_len), reinterpret_cast<const uint8_t *>(value), len);
}

int build_info_int32(uint8_t *buf, size_t cap, const char *name, int32_t value)
{
	uint8_t v[4];
	// The conversion to unsigned keeps the two's complement pattern: -3600 is stored as f0 f1 ff
	// ff.
	put_u32(v, uint32_t(value));
	return info_int(buf, cap, "int32_t", name, v, sizeof(v));
}

int build_info_uint32(uint8_t *buf, size_t cap, const char *name, uint32_t value)
{
	uint8_t v[4];
	put_u32(v, value);
	return info_int(buf, cap, "uint32_t", name, v, sizeof(v));
}

int build_info_uint64(uint8_t *buf, size_t cap, const char *name, uint64_t value)
{
	uint8_t v[8];
	put_u64(v, value);
	return info_int(buf, cap, "uint64_t", name, v, sizeof(v));
}

int build_info_multiple_string(uint8_t *buf, size_t cap, bool is_continued, const char *name, const char *value,
			       size_t len)
{
	char key[256];
	const int key_len = snprintf(key, sizeof(key), "char[%zu] %s", len, name);

	// info_multiple() enforces the same total limit but silently; testing it here as well lets the
	// message name the key.
	if (key_len < 0 || size_t(key_len) >= sizeof(key) || size_t(key_len) + len > INFO_MULTIPLE_MAX) {
		KAV_ERR("info_multiple str too long (%u), key=%s", unsigned(len), name);
		return -E2BIG;
	}

	return info_multiple(buf, cap, is_continued, key, size_t(key_len), reinterpret_cast<const uint8_t *>(value), len);
}

// Here the size limit is left to info_multiple(), so an oversized piece returns -E2BIG without a
// printed message.
int build_info_multiple_bytes(uint8_t *buf, size_t cap, bool is_continued, const char *name, const uint8_t *data,
			      size_t len)
{
	char key[256];
	const int key_len = snprintf(key, sizeof(key), "uint8_t[%i] %s", int(len), name);

	if (key_len < 0 || size_t(key_len) >= sizeof(key)) { return -E2BIG; }

	return info_multiple(buf, cap, is_continued, key, size_t(key_len), data, len);
}

int build_parameter(uint8_t *buf, size_t cap, const char *name, bool is_float, uint32_t value_bits)
{
	char key[256];
	const int key_len = parameter_key(key, sizeof(key), name, is_float);

	if (key_len < 0) { return key_len; }

	// The 5 covers the key length byte and the 4-byte value. The key array holds at most 255
	// characters plus the terminator, so key_len fits its byte.
	const int total = begin(buf, cap, RUziMessageType::PARAMETER, size_t(key_len) + 5);

	if (total < 0) { return total; }

	buf[3] = uint8_t(key_len);
	memcpy(buf + 4, key, size_t(key_len));
	put_u32(buf + 4 + key_len, value_bits);
	return total;
}

int build_parameter_default(uint8_t *buf, size_t cap, uint8_t default_types, const char *name, bool is_float,
			    uint32_t value_bits)
{
	char key[256];
	const int key_len = parameter_key(key, sizeof(key), name, is_float);

	if (key_len < 0) { return key_len; }

	// One byte more than a PARAMETER record: default_types comes first and shifts the key length
	// and key by one.
	const int total = begin(buf, cap, RUziMessageType::PARAMETER_DEFAULT, size_t(key_len) + 6);

	if (total < 0) { return total; }

	buf[3] = default_types;
	buf[4] = uint8_t(key_len);
	memcpy(buf + 5, key, size_t(key_len));
	put_u32(buf + 5 + key_len, value_bits);
	return total;
}

int build_add_logged(uint8_t *buf, size_t cap, uint8_t multi_id, uint16_t msg_id, const char *topic_name)
{
	const size_t len = strlen(topic_name);
	// The 3 is multi_id plus the 16-bit msg_id. The topic name is stored without its terminator;
	// its end follows from the record size.
	const int total = begin(buf, cap, RUziMessageType::ADD_LOGGED_MSG, len + 3);

	if (total < 0) { return total; }

	buf[3] = multi_id;
	put_u16(buf + 4, msg_id);
	memcpy(buf + 6, topic_name, len);
	return total;
}

// The caller passes the topic's size without trailing padding; only that many bytes of record are
// read. Three bytes under id 7 become 05 00 'D' 07 00 followed by the data.
int build_data(uint8_t *buf, size_t cap, uint16_t msg_id, const void *record, size_t size_no_padding)
{
	const int total = begin(buf, cap, RUziMessageType::DATA, size_no_padding + 2);

	if (total < 0) { return total; }

	put_u16(buf + 3, msg_id);
	memcpy(buf + 5, record, size_no_padding);
	return total;
}

int build_logging(uint8_t *buf, size_t cap, uint8_t severity, hrt_abstime timestamp, const char *text)
{
	size_t len = strlen(text);

	if (len > LOGGING_TEXT_MAX) { len = LOGGING_TEXT_MAX; }

	const int total = begin(buf, cap, RUziMessageType::LOGGING, len + 9);

	if (total < 0) { return total; }

	// Severity is stored as an ASCII digit; the mask keeps it within '0' to '7'.
	buf[3] = uint8_t('0' + (severity & 7));
	put_u64(buf + 4, timestamp);
	memcpy(buf + 12, text, len);
	return total;
}

int build_sync(uint8_t *buf, size_t cap)
{
	const int total = begin(buf, cap, RUziMessageType::SYNC, sizeof(SYNC_MAGIC));

	if (total < 0) { return total; }

	memcpy(buf + 3, SYNC_MAGIC, sizeof(SYNC_MAGIC));
	return total;
}

int build_dropout(uint8_t *buf, size_t cap, uint16_t duration_ms)
{
	const int total = begin(buf, cap, RUziMessageType::DROPOUT, 2);

	if (total < 0) { return total; }

	put_u16(buf + 3, duration_ms);
	return total;
}

unsigned dropout_records(uint32_t duration_ms)
{
	// Rounds up to whole records: 65535 ms gives 1 and 65536 ms gives 2. Zero still counts as one
	// record, matching the do-while in build_dropouts().
	return duration_ms == 0 ? 1u : unsigned((duration_ms + 0xfffeu) / 0xffffu);
}

int build_dropouts(uint8_t *buf, size_t cap, uint32_t duration_ms)
{
	const size_t need = dropout_records(duration_ms) * sizeof(ruzi_message_dropout_s);

	// Checked before the first write, so a buffer that is too short does not receive part of the
	// series: 65536 ms needs 10 bytes, and a cap of 9 is refused.
	if (need > cap) { return -ENOSPC; }

	size_t pos = 0;

	// Full records come first and the remainder last: 200000 ms becomes three of 65535 and one of
	// 3395. The body runs once even for 0 ms.
	do {
		const uint16_t part = duration_ms > 0xffffu ? uint16_t(0xffff) : uint16_t(duration_ms);
		pos += size_t(build_dropout(buf + pos, cap - pos, part));
		duration_ms -= part;
	} while (duration_ms > 0);

	return int(pos);
}

unsigned parameter_defaults(uint32_t v, uint32_t d, uint32_t s, ParameterDefault out[2])
{
	unsigned n = 0;

	// With different defaults, v can match at most one of them, so one or two entries result,
	// current setup first. A default equal to v is left out: v 6, d 6, s 5 gives only the system
	// entry 5.
	if (d != s) {
		if (v != d) { out[n++] = {ruzi_parameter_default_type_t::current_setup, d}; }

		if (v != s) { out[n++] = {ruzi_parameter_default_type_t::system, s}; }

	} else if (v != d) {
		// Equal defaults share one entry with both type bits set, 1 | 2 = 3. When v equals both,
		// nothing is written and the count is 0.
		out[n++] = {uint8_t(ruzi_parameter_default_type_t::system | ruzi_parameter_default_type_t::current_setup), d};
	}

	return n;
}

} // namespace kav::logger
