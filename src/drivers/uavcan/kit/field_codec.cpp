// Table-driven message packing (see field_codec.h).

#include "field_codec.h"

#include "bit_codec.h"
#include "data_types.h"

#include <errno.h>
#include <kav_platform_common/posix_string.h>

namespace uavcan
{

namespace
{

// Packs and unpacks message structs by walking a table of fields, so a message needs only a Layout
// and no code of its own. Encoding loads each element from its struct offset, clamps or converts
// it to the wire width and appends the bits; decoding runs the same walk in reverse. Both
// directions copy the low bytes of a 64-bit value, which relies on a little-endian host.
uint64_t loadUnsigned(const uint8_t *p, uint8_t size)
{
	uint64_t v = 0;
	memcpy(&v, p, size);   // little-endian host
	return v;
}

int64_t loadSigned(const uint8_t *p, uint8_t size)
{
	return signExtend(loadUnsigned(p, size), size * 8u);
}

} // namespace

int encodeFields(const Layout &layout, const void *msg, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	const uint8_t *base = static_cast<const uint8_t *>(msg);

	for (unsigned i = 0; i < layout.count; i++) {
		const Field &f = layout.fields[i];

		for (unsigned e = 0; e < f.count; e++) {
			const uint8_t *p = base + f.offset + e * f.size;
			uint64_t v = 0;
			float fl = 0.f;

			if (f.kind == FieldKind::Float16 || f.kind == FieldKind::Float32) {
				memcpy(&fl, p, 4);
			}

			switch (f.kind) {
			case FieldKind::Unsigned: {
					// Shifting a 64-bit value by 64 is undefined, hence the separate case for full
					// width.
					const uint64_t hi = f.bits == 64 ? ~0ull : (1ull << f.bits) - 1;
					v = loadUnsigned(p, f.size);
					v = v > hi ? hi : v;
					break;
				}

			case FieldKind::Signed: {
					// For 9 bits hi is 255 and the lowest value is -hi - 1 = -256, so 300 is sent
					// as 255.
					const int64_t hi = (int64_t(1) << (f.bits - 1)) - 1;
					const int64_t s = loadSigned(p, f.size);
					v = signedBits(s > hi ? hi : s < -hi - 1 ? -hi - 1 : s, f.bits);
					break;
				}

			case FieldKind::Float16: v = floatToHalf(fl); break;

			case FieldKind::Float32: {
					uint32_t u;
					memcpy(&u, &fl, 4);
					v = u;
					break;
				}

			// v is still 0 here, so padding goes out as zero bits.
			case FieldKind::Void: break;
			}

			if (!w.write(v, f.bits)) {
				return -EMSGSIZE;
			}
		}
	}

	return int(w.bytes());
}

// Fields are stored as they are read, so after -EBADMSG msg may be partly overwritten. Bytes
// beyond the layout are ignored.
int decodeFields(const Layout &layout, const uint8_t *buf, size_t len, void *msg)
{
	BitReader r(buf, len);
	uint8_t *base = static_cast<uint8_t *>(msg);

	for (unsigned i = 0; i < layout.count; i++) {
		const Field &f = layout.fields[i];

		for (unsigned e = 0; e < f.count; e++) {
			uint8_t *p = base + f.offset + e * f.size;
			uint64_t v;

			if (!r.read(v, f.bits)) {
				return -EBADMSG;
			}

			switch (f.kind) {
			case FieldKind::Signed: {
					const int64_t s = signExtend(v, f.bits);
					memcpy(p, &s, f.size);   // its low bytes
					break;
				}

			case FieldKind::Unsigned: memcpy(p, &v, f.size); break;

			case FieldKind::Float16: {
					const float fl = halfToFloat(uint16_t(v));
					memcpy(p, &fl, 4);
					break;
				}

			case FieldKind::Float32: {
					const uint32_t u = uint32_t(v);
					memcpy(p, &u, 4);
					break;
				}

			case FieldKind::Void: break;
			}
		}
	}

	return 0;
}

} // namespace uavcan
