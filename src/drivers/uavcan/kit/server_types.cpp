// Layouts of the server data types (see server_types.h).

#include "server_types.h"

#include "bit_codec.h"

#include <errno.h>
#include <kav_platform_common/posix_string.h>

namespace uavcan
{

namespace
{

// A path to the payload's end (no length prefix: the last field); -EBADMSG over 200 bytes or with a NUL.
int readTailPath(BitReader &r, char *out)
{
	size_t n = 0;
	uint64_t c;

	while (r.bitsLeft() >= 8) {
		r.read(c, 8);

		// Checked before the store, so a 201st byte is never written. A NUL is refused because the
		// C string would end earlier than the path that was sent.
		if (n >= MaxFilePath || c == 0) {
			return -EBADMSG;
		}

		out[n++] = char(c);
	}

	// n is at most 200, so out needs MaxFilePath + 1 bytes. An empty payload gives an empty path.
	out[n] = '\0';
	return 0;
}

} // namespace

int encode(const Allocation &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// The 7-bit id and the flag share the first byte, which leaves the unique id byte-aligned. Its
	// length is checked first to keep the loop inside the array.
	bool ok = m.unique_id_len <= 16 && w.write(m.node_id & 0x7f, 7) && w.write(m.first_part_of_unique_id ? 1 : 0, 1);

	for (unsigned i = 0; ok && i < m.unique_id_len; i++) {
		ok = w.write(m.unique_id[i], 8);
	}

	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, Allocation &out)
{
	BitReader r(buf, len);
	uint64_t id, first, c;

	// 17 is the first byte plus 16 id bytes; this limit alone keeps the loop below inside
	// unique_id.
	if (len < 1 || len > 17 || !r.read(id, 7) || !r.read(first, 1)) {
		return -EBADMSG;
	}

	out.node_id = uint8_t(id);
	out.first_part_of_unique_id = first != 0;
	out.unique_id_len = 0;

	while (r.bitsLeft() >= 8) {
		r.read(c, 8);
		out.unique_id[out.unique_id_len++] = uint8_t(c);
	}

	return 0;
}

int encode(const BeginFirmwareUpdateRequest &m, uint8_t *buf, size_t capacity)
{
	// Looks one byte past the limit, so a result of 201 tells a too long path from one of exactly
	// 200.
	const size_t n = strnlen(m.path, MaxFilePath + 1);

	if (n > MaxFilePath || capacity < n + 1) {
		return -EMSGSIZE;
	}

	buf[0] = m.source_node_id;
	memcpy(buf + 1, m.path, n);
	return int(n + 1);
}

int decode(const uint8_t *buf, size_t len, BeginFirmwareUpdateResponse &out)
{
	// The optional message is checked for length and then dropped.
	if (len < 1 || len > 1 + 127) {
		return -EBADMSG;
	}

	out.error = buf[0];
	return 0;
}

int decode(const uint8_t *buf, size_t len, FileGetInfoRequest &out)
{
	BitReader r(buf, len);
	return readTailPath(r, out.path);
}

int encode(const FileGetInfoResponse &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// The cast to uint16_t stops a negative error from widening with ones above its 16 bits: -1 is
	// passed as 0xffff.
	const bool ok = w.write(m.size & ((1ull << 40) - 1), 40) && w.write(uint16_t(m.error), 16) && w.write(m.entry_type, 8);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, FileReadRequest &out)
{
	BitReader r(buf, len);

	if (!r.read(out.offset, 40)) {
		return -EBADMSG;
	}

	// The offset takes 5 bytes, and everything behind it is the path.
	return readTailPath(r, out.path);
}

int encode(const FileReadResponse &m, uint8_t *buf, size_t capacity)
{
	if (m.len > FileReadResponse::MaxData || capacity < size_t(m.len) + 2) {
		return -EMSGSIZE;
	}

	// The low byte goes first, so error 2 is sent as 02 00.
	buf[0] = uint8_t(uint16_t(m.error));
	buf[1] = uint8_t(uint16_t(m.error) >> 8);
	memcpy(buf + 2, m.data, m.len);
	return int(m.len) + 2;
}

} // namespace uavcan
