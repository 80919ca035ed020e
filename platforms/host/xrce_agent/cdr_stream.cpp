/*
 * Decodes and encodes CDR one byte at a time, so neither the host's byte order nor the buffer's
 * alignment matters. Reads pass through need(), whose failure is permanent: a caller can decode a
 * whole message and test ok() once at the end.
 */
#include "cdr_stream.h"

#include <cstring>

namespace xrce_agent
{

// _pos never exceeds _len, so the subtraction cannot wrap, whereas _pos + n could for a huge n
// taken from the input.
bool CdrReader::need(size_t n)
{
	if (!_ok || n > _len - _pos) {
		_ok = false;
		return false;
	}

	return true;
}

void CdrReader::align(size_t n)
{
	// At position 5 with n = 4 this is (4 - 1) % 4 = 3, leading to 8; at position 8 the outer
	// modulo turns 4 into 0.
	const size_t pad = (n - _pos % n) % n;

	if (need(pad)) {
		_pos += pad;
	}
}

void CdrReader::skip(size_t n)
{
	if (need(n)) {
		_pos += n;
	}
}

uint8_t CdrReader::u8()
{
	if (!need(1)) {
		return 0;
	}

	return _data[_pos++];
}

uint16_t CdrReader::u16()
{
	align(2);

	if (!need(2)) {
		return 0;
	}

	const uint16_t v = uint16_t(_data[_pos] | (_data[_pos + 1] << 8));
	_pos += 2;
	return v;
}

uint32_t CdrReader::u32()
{
	align(4);

	if (!need(4)) {
		return 0;
	}

	uint32_t v = 0;

	for (int i = 3; i >= 0; i--) {
		v = (v << 8) | _data[_pos + size_t(i)];
	}

	_pos += 4;
	return v;
}

uint16_t CdrReader::id16()
{
	if (!need(2)) {
		return 0;
	}

	const uint16_t v = uint16_t((_data[_pos] << 8) | _data[_pos + 1]);
	_pos += 2;
	return v;
}

bool CdrReader::octets(uint8_t *out, size_t n)
{
	if (!need(n)) {
		return false;
	}

	memcpy(out, _data + _pos, n);
	_pos += n;
	return true;
}

std::string CdrReader::string()
{
	const uint32_t len = u32();

	// The length counts the NUL, so even an empty string has length 1 and 0 is malformed.
	if (!_ok || len == 0 || !need(len) || _data[_pos + len - 1] != 0) {
		_ok = false;
		return std::string();
	}

	std::string s(reinterpret_cast<const char *>(_data + _pos), len - 1);
	_pos += len;
	return s;
}

void CdrWriter::align(size_t n)
{
	while ((_out.size() - _origin) % n != 0) {
		_out.push_back(0);
	}
}

void CdrWriter::u16(uint16_t v)
{
	align(2);
	_out.push_back(uint8_t(v));
	_out.push_back(uint8_t(v >> 8));
}

void CdrWriter::u32(uint32_t v)
{
	align(4);

	for (int i = 0; i < 4; i++) {
		_out.push_back(uint8_t(v >> (8 * i)));
	}
}

void CdrWriter::id16(uint16_t v)
{
	_out.push_back(uint8_t(v >> 8));
	_out.push_back(uint8_t(v));
}

void CdrWriter::octets(const uint8_t *data, size_t n)
{
	_out.insert(_out.end(), data, data + n);
}

void CdrWriter::string(const std::string &s)
{
	// "abc" is written as length 4, the three letters and the NUL.
	u32(uint32_t(s.size() + 1));
	octets(reinterpret_cast<const uint8_t *>(s.data()), s.size());
	u8(0);
}

} // namespace xrce_agent
