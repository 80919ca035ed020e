#pragma once

#include <cstddef>
#include <cstdint>

namespace vIDI
{

// The format of every message structure, heatshrink-compressed (window 8 bits,
// look-ahead 4 bits). Expanded, the table is a sequence of entries:
//   uint8 n, n x uint16 ORB_ID (little-endian) of the topics using the structure,
//   uint8 m, m x uint16 ORB_ID of a topic of the nested structure (m is 0 or 1),
//   the NUL-terminated fields "type name;" in memory order, padding included,
//   where type is a byte 0x82..0x8D or a nested structure name, optionally
//   followed by "[N]" for an array.
extern const uint8_t compressed_fields[];

const uint8_t *orb_compressed_message_formats();
size_t orb_compressed_message_formats_size();

// Window and look-ahead sizes of the compressed table, in bits.
static constexpr uint8_t MESSAGE_FORMATS_WINDOW_BITS = 8;
static constexpr uint8_t MESSAGE_FORMATS_LOOKAHEAD_BITS = 4;

} // namespace vIDI
