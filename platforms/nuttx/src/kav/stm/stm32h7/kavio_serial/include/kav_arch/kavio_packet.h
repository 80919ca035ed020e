#pragma once
// The register packet of the I/O co-processor link: count and code, CRC-8, page, offset and up to 32
// little-endian 16-bit registers. Only the first 4 + 2 x count bytes travel and are covered by the CRC.

#include <stddef.h>
#include <stdint.h>

#define PKT_MAX_REGS 32

#pragma pack(push, 1)
struct IOPacket {
	uint8_t count_code;
	uint8_t crc;
	uint8_t page;
	uint8_t offset;
	uint16_t regs[PKT_MAX_REGS];
};
#pragma pack(pop)

static_assert(sizeof(IOPacket) == 68, "the packet is 68 bytes");

#define PKT_CODE_READ    0x00   // request
#define PKT_CODE_WRITE   0x40
#define PKT_CODE_SUCCESS 0x00   // reply
#define PKT_CODE_CORRUPT 0x40   // the co-processor found a CRC error in the request
#define PKT_CODE_ERROR   0x80   // the co-processor refused the access
#define PKT_CODE_MASK    0xc0
#define PKT_COUNT_MASK   0x3f

inline unsigned PKT_COUNT(const IOPacket &pkt)
{
	return pkt.count_code & PKT_COUNT_MASK;
}

inline unsigned PKT_CODE(const IOPacket &pkt)
{
	return pkt.count_code & PKT_CODE_MASK;
}

// Bytes on the line: header and the counted registers.
inline size_t PKT_SIZE(const IOPacket &pkt)
{
	return 4 + 2 * (PKT_COUNT(pkt) > PKT_MAX_REGS ? PKT_MAX_REGS : PKT_COUNT(pkt));
}

// CRC-8 (polynomial 0x07, initial 0, most significant bit first) over len bytes.
uint8_t crc8_kavio(const uint8_t *data, size_t len, uint8_t crc = 0);

// The packet's CRC as sent: over its first PKT_SIZE bytes with the CRC byte taken as 0.
uint8_t crc_packet(const IOPacket *pkt);
