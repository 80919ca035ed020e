#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xrce_agent
{

// Plain little-endian CDR over a byte range: each primitive aligned to its size, counted from the
// range's first byte. A read past the end, or a string without its NUL, clears ok() and reads zeros
// from then on.
class CdrReader
{
public:
	CdrReader(const uint8_t *data, size_t len) : _data(data), _len(len) {}

	uint8_t u8();
	uint16_t u16();
	uint32_t u32();
	int16_t i16() { return int16_t(u16()); }
	int32_t i32() { return int32_t(u32()); }
	bool boolean() { return u8() != 0; }

	// Object ids and request ids: 2 octets, most significant first, no alignment.
	uint16_t id16();

	// n raw octets into out (no alignment); false (and !ok()) when fewer remain.
	bool octets(uint8_t *out, size_t n);

	// A CDR string: uint32 length counting the NUL, the bytes, the NUL.
	std::string string();

	// An optional member's presence flag.
	bool optional() { return boolean(); }

	void align(size_t n);
	bool ok() const { return _ok; }
	size_t position() const { return _pos; }
	size_t remaining() const { return _ok ? _len - _pos : 0; }
	const uint8_t *here() const { return _data + _pos; }

	// Skips n octets (no alignment).
	void skip(size_t n);

private:
	bool need(size_t n);

	const uint8_t *_data;
	size_t _len;
	size_t _pos{0};
	bool _ok{true};
};

// The writer's counterpart, appending to a byte vector; alignment counted from the vector's start
// at construction.
class CdrWriter
{
public:
	explicit CdrWriter(std::vector<uint8_t> &out) : _out(out), _origin(out.size()) {}

	void u8(uint8_t v) { _out.push_back(v); }
	void u16(uint16_t v);
	void u32(uint32_t v);
	void i16(int16_t v) { u16(uint16_t(v)); }
	void i32(int32_t v) { u32(uint32_t(v)); }
	void boolean(bool v) { u8(v ? 1 : 0); }
	void id16(uint16_t v);
	void octets(const uint8_t *data, size_t n);
	void string(const std::string &s);
	void align(size_t n);

private:
	std::vector<uint8_t> &_out;
	const size_t _origin;
};

} // namespace xrce_agent
