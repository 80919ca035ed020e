#pragma once
// Fixed-layout DroneCAN messages described as data: each field's wire kind and width, and where its
// value lives in the message struct. One loop packs and unpacks them all.

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

enum class FieldKind : uint8_t { Unsigned, Signed, Float16, Float32, Void };

struct Field {
	FieldKind kind;
	uint8_t bits;      // on the wire, per element
	uint8_t count;     // elements of a fixed array (1 for a scalar)
	uint8_t size;      // bytes of one element in the struct (integers 1, 2, 4, 8; floats 4)
	uint16_t offset;   // of the member in the struct
};

struct Layout {
	const Field *fields;
	uint8_t count;
};

// Byte count (of the whole bits written) or -EMSGSIZE; integers saturate to their width.
int encodeFields(const Layout &layout, const void *msg, uint8_t *buf, size_t capacity);
// 0, or -EBADMSG for a payload shorter than the layout.
int decodeFields(const Layout &layout, const uint8_t *buf, size_t len, void *msg);

} // namespace uavcan

// A member of S: a scalar, a fixed array of n elements, and padding.
#define UAVCAN_FIELD(S, m, kind, bits) {uavcan::FieldKind::kind, bits, 1, uint8_t(sizeof(S::m)), uint16_t(offsetof(S, m))}
#define UAVCAN_ARRAY(S, m, kind, bits, n) {uavcan::FieldKind::kind, bits, n, uint8_t(sizeof(S::m[0])), uint16_t(offsetof(S, m))}
#define UAVCAN_VOID(bits) {uavcan::FieldKind::Void, bits, 1, 0, 0}
#define UAVCAN_LAYOUT(table) uavcan::Layout{table, uint8_t(sizeof(table) / sizeof(table[0]))}
