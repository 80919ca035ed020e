// Remote-parameter services (see param_types.h).

#include "param_types.h"

#include "bit_codec.h"

#include <errno.h>
#include <kav_platform_common/posix_string.h>

namespace uavcan
{

namespace
{

// A union: its tag (3 bits for Value, 2 for NumericValue), then the chosen field.
bool writeValue(BitWriter &w, const ParamValue &v, bool numeric)
{
	const unsigned tag_bits = numeric ? 2 : 3;
	// NumericValue has no Boolean or String, so those kinds go out as Empty. String, being 4,
	// would not even fit the 2-bit tag.
	const uint8_t kind = (numeric && v.kind > ParamValue::Real) ? uint8_t(ParamValue::Empty) : v.kind;

	if (!w.write(kind, tag_bits)) {
		return false;
	}

	switch (kind) {
	case ParamValue::Integer: return w.write(signedBits(v.integer_value, 64), 64);

	case ParamValue::Real: {
			uint32_t f;
			// memcpy carries over the float's bit pattern without converting its value.
			memcpy(&f, &v.real_value, 4);
			return w.write(f, 32);
		}

	case ParamValue::Boolean: return w.write(v.boolean_value, 8);

	case ParamValue::String: {
			// The length comes from the terminator, at most 128 characters; string_len is not
			// consulted and the NUL is not sent.
			const size_t n = strnlen(v.string_value, 128);
			bool ok = w.write(n, 8);

			for (size_t i = 0; ok && i < n; i++) {
				ok = w.write(uint8_t(v.string_value[i]), 8);
			}

			return ok;
		}

	default: return true;
	}
}

bool readValue(BitReader &r, ParamValue &v, bool numeric)
{
	uint64_t tag, x;

	// Three bits can hold 5 to 7 and two bits can hold 3, none of which is a kind here, so such
	// tags are refused.
	if (!r.read(tag, numeric ? 2 : 3) || tag > (numeric ? 2u : 4u)) {
		return false;
	}

	// Clears what an earlier decode left in v. The zeroed string_value also supplies the
	// terminator after the characters copied below.
	v = ParamValue{};
	v.kind = uint8_t(tag);

	switch (tag) {
	case ParamValue::Integer:
		if (!r.read(x, 64)) { return false; }

		v.integer_value = int64_t(x);
		return true;

	case ParamValue::Real: {
			if (!r.read(x, 32)) { return false; }

			const uint32_t f = uint32_t(x);
			memcpy(&v.real_value, &f, 4);
			return true;
		}

	case ParamValue::Boolean:
		if (!r.read(x, 8)) { return false; }

		v.boolean_value = uint8_t(x);
		return true;

	case ParamValue::String:
		// A length of 128 at most leaves room for the NUL in the 129-byte array. Checking bitsLeft
		// first means the reads in the loop cannot run short: a length of 50 with one byte left is
		// refused here.
		if (!r.read(x, 8) || x > 128 || r.bitsLeft() < x * 8) { return false; }

		v.string_len = uint8_t(x);

		for (unsigned i = 0; i < v.string_len; i++) {
			uint64_t c;
			r.read(c, 8);
			v.string_value[i] = char(c);
		}

		return true;

	default: return true;
	}
}

// The name as the last field: its bytes to the payload's end.
bool writeTailName(BitWriter &w, const char *name)
{
	bool ok = true;

	// No length is sent, so the name has to be the last thing written. It ends at the NUL or after
	// 92 characters.
	for (size_t i = 0; ok && i < 92 && name[i] != '\0'; i++) {
		ok = w.write(uint8_t(name[i]), 8);
	}

	return ok;
}

bool readTailName(BitReader &r, char *name)
{
	uint64_t c;
	size_t n = 0;

	// Fewer than 8 remaining bits are taken as padding and ignored.
	while (r.bitsLeft() >= 8) {
		// A 93rd character is refused, which keeps name[92] free for the terminator.
		if (n >= 92) {
			return false;
		}

		r.read(c, 8);
		name[n++] = char(c);
	}

	name[n] = '\0';
	return true;
}

} // namespace

int encode(const GetSetRequest &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// The 13 index bits and the 3-bit tag make 16, so the value's content starts at byte 2. Higher
	// index bits are cut off by the mask.
	const bool ok = w.write(m.index & 0x1fff, 13) && writeValue(w, m.value, false) && writeTailName(w, m.name);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, GetSetRequest &out)
{
	BitReader r(buf, len);
	uint64_t index;

	// The value and name are decoded straight into out, so a failure can leave them changed; index
	// is stored only on success.
	if (!r.read(index, 13) || !readValue(r, out.value, false) || !readTailName(r, out.name)) {
		return -EBADMSG;
	}

	out.index = uint16_t(index);
	return 0;
}

int encode(const GetSetResponse &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// The padding fills each tag up to a byte, 5 + 3 or 6 + 2 bits, so every field and the name
	// start on a byte boundary. Four Empty values and no name take 4 bytes.
	const bool ok = w.write(0, 5) && writeValue(w, m.value, false) && w.write(0, 5) && writeValue(w, m.default_value, false)
			&& w.write(0, 6) && writeValue(w, m.max_value, true) && w.write(0, 6) && writeValue(w, m.min_value, true)
			&& writeTailName(w, m.name);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, GetSetResponse &out)
{
	BitReader r(buf, len);
	uint64_t pad;
	// The padding is skipped without checking its bits. The order must mirror the encoder, with
	// max_value ahead of min_value.
	const bool ok = r.read(pad, 5) && readValue(r, out.value, false) && r.read(pad, 5)
			&& readValue(r, out.default_value, false) && r.read(pad, 6) && readValue(r, out.max_value, true)
			&& r.read(pad, 6) && readValue(r, out.min_value, true) && readTailName(r, out.name);
	return ok ? 0 : -EBADMSG;
}

int encode(const ExecuteOpcodeRequest &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// 8 + 48 bits give 7 bytes.
	return w.write(m.opcode, 8) && w.write(signedBits(m.argument, 48), 48) ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, ExecuteOpcodeRequest &out)
{
	BitReader r(buf, len);
	uint64_t op, arg;

	if (!r.read(op, 8) || !r.read(arg, 48)) {
		return -EBADMSG;
	}

	out.opcode = uint8_t(op);
	// Bit 47 is the sign: 48 one bits become -1, not 281474976710655.
	out.argument = signExtend(arg, 48);
	return 0;
}

int encode(const ExecuteOpcodeResponse &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// 49 bits take 7 bytes, with the ok flag in the top bit of the last one.
	return w.write(signedBits(m.argument, 48), 48) && w.write(m.ok ? 1 : 0, 1) ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, ExecuteOpcodeResponse &out)
{
	BitReader r(buf, len);
	uint64_t arg, ok;

	if (!r.read(arg, 48) || !r.read(ok, 1)) {
		return -EBADMSG;
	}

	out.argument = signExtend(arg, 48);
	out.ok = ok != 0;
	return 0;
}

int encode(const RestartNodeRequest &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// Only the low 40 bits are sent, 5 bytes in all.
	return w.write(m.magic_number & 0xffffffffffull, 40) ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, RestartNodeResponse &out)
{
	BitReader r(buf, len);
	uint64_t ok;

	// One bit is enough; whatever follows it is ignored.
	if (!r.read(ok, 1)) {
		return -EBADMSG;
	}

	out.ok = ok != 0;
	return 0;
}

} // namespace uavcan
