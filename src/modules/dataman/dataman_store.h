#pragma once
// The record layer of the mission store, shared by the file and the RAM back end: the byte layout of
// the store image, record headers with a checksum, and the two slots of each state record.
//
// Image: the records of every item type back to back (type 0 at offset 0, ..., the compatibility
// record at 128516), then the second slots of the three state records (fence, rally points, mission).
// Record header: byte 0 the stored payload length (0 = empty), bytes 1-3 the low 24 bits of the
// payload's CRC-32. A record whose checksum does not match (a write torn by a power cut) never reads
// as valid. A state record is written into the slot that does not hold the newest valid copy, with a
// generation one above in the last payload byte (padding of the record), so a torn write keeps the
// previous state.

#include "dataman.h"

namespace dataman
{

// Storage format version 6 (checksums and state slots) in the upper word.
constexpr uint64_t kCompatKey = 0x000000063828A388ull;
constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kSectorSize = 512;

// Raw byte access to the medium that holds the image. read and write return the bytes moved (a read
// beyond the end of a file moves fewer or none) or a negative value; sync flushes to the medium.
struct Medium {
	void *ctx;
	int (*read)(void *ctx, uint32_t offset, uint8_t *buf, uint32_t len, bool quiet);
	int (*write)(void *ctx, uint32_t offset, const uint8_t *buf, uint32_t len);
	int (*sync)(void *ctx);
};

// Offset of the first record of each item type and the size of the whole image.
struct Layout {
	uint32_t offset[DM_KEY_NUM_KEYS];
	uint32_t second_slot[DM_KEY_NUM_KEYS];   // state records only, else 0
	uint32_t total;

	Layout();

	static uint32_t recordSize(dm_item_t item) { return g_per_item_size[item] + kHeaderSize; }
	static bool isStateRecord(dm_item_t item)
	{
		return item == DM_KEY_SAFE_POINTS_STATE || item == DM_KEY_FENCE_POINTS_STATE || item == DM_KEY_MISSION_STATE;
	}
	static bool inRange(uint8_t item, uint32_t index)
	{
		return item < DM_KEY_NUM_KEYS && index < g_per_item_max_index[item];
	}
};

// The 24-bit checksum of a payload.
uint32_t recordChecksum(const uint8_t *payload, uint32_t length);

class Store
{
public:
	explicit Store(const Medium &medium) : _medium(medium) {}

	// Payload bytes written (count), -1 on a bad type/index or a medium failure, -7 when count exceeds
	// the payload size.
	int write(dm_item_t item, uint32_t index, const void *buf, uint32_t count);

	// Payload length stored (0 for an empty record, buf zeroed), or -1 on a bad type/index, a medium
	// failure, a stored length above count or a record that is not intact; -7 when count exceeds the
	// payload size.
	int read(dm_item_t item, uint32_t index, void *buf, uint32_t count);

	// Empties every record of the type (only the header's length byte): 0, or -1.
	int clear(dm_item_t item);

	// True when the image holds the current compatibility key.
	bool hasValidKey();

	// Empties a new or foreign image and writes the initial state records; the key comes last, so an
	// initialisation cut short is done again at the next start. 0 or -1.
	int format(uint64_t now);

	const Layout &layout() const { return _layout; }

private:
	// Reads one slot: the stored length (0 empty), or -1 when it cannot be read or is not intact.
	int readSlot(uint32_t offset, uint32_t payload_size, uint8_t *payload);
	int writeRecord(uint32_t offset, const uint8_t *payload, uint32_t count);
	int clearRecord(uint32_t offset, bool &end_of_medium);
	// Newest intact slot of a state record: 0 or 1, or -1 when neither holds one.
	int newestSlot(dm_item_t item, uint8_t *payload, uint8_t &generation);

	Medium _medium;
	Layout _layout;
};

} // namespace dataman
