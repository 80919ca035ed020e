/*
 * Keeps checksummed records at fixed offsets on a medium. A record is a length byte, three
 * checksum bytes and the payload; a length of 0 marks it empty. Ordinary items have one slot each
 * and are overwritten in place. State records have two slots that are written in turn, and the
 * newest intact one wins, so a write cut short leaves the previous state readable. A writer
 * therefore stores the items first and the state record after them, and each write is synced
 * before it reports success.
 */
#include "dataman_store.h"

#include <lib/crc/crc32.h>

#include <string.h>

namespace dataman
{

namespace
{

// The generation of a state record lives in its last payload byte (padding of both record types).
uint8_t &generationByte(dm_item_t item, uint8_t *payload) { return payload[g_per_item_size[item] - 1]; }

// True when generation a is newer than b (serial-number order, so it may wrap).
bool newer(uint8_t a, uint8_t b) { return int8_t(uint8_t(a - b)) > 0; }

// The largest payload is 56 bytes; a larger entry in g_per_item_size needs this raised, as the
// record buffers on the stack have this size.
constexpr uint32_t kMaxRecord = 56 + kHeaderSize;

} // namespace

Layout::Layout()
{
	uint32_t next = 0;

	for (int i = 0; i < DM_KEY_NUM_KEYS; ++i) {
		offset[i] = next;
		next += g_per_item_max_index[i] * recordSize(dm_item_t(i));
	}

	// Second slots go behind all first slots, so they do not shift the offsets computed above.
	for (int i = 0; i < DM_KEY_NUM_KEYS; ++i) {
		second_slot[i] = 0;

		if (isStateRecord(dm_item_t(i))) {
			second_slot[i] = next;
			next += recordSize(dm_item_t(i));
		}
	}

	total = next;
}

// Keeps the low 24 bits of the CRC because the header has three bytes for it.
uint32_t recordChecksum(const uint8_t *payload, uint32_t length)
{
	// Seeded, so that a header of zeros over a payload of zeros is not intact.
	return crc32part(payload, length, uint32_t(kCompatKey)) & 0xFFFFFFu;
}

// Returns the payload length, 0 for an empty record, or -1 when the read fails or the record is
// not intact. payload is written only on a positive result.
int Store::readSlot(uint32_t offset, uint32_t payload_size, uint8_t *payload)
{
	uint8_t record[kMaxRecord];
	const int n = _medium.read(_medium.ctx, offset, record, payload_size + kHeaderSize, false);

	if (n < 0) {
		return -1;
	}

	if (n == 0 || record[0] == 0) {
		return 0;   // never written (beyond the end of the file) or empty
	}

	const uint32_t length = record[0];

	// The length byte may be damaged, so it is checked before it bounds the checksum and the copy.
	// A short read passes if it covers the header and the stated length.
	if (length > payload_size || uint32_t(n) < length + kHeaderSize) {
		return -1;
	}

	const uint32_t stored_sum = uint32_t(record[1]) | (uint32_t(record[2]) << 8) | (uint32_t(record[3]) << 16);

	if (recordChecksum(record + kHeaderSize, length) != stored_sum) {
		return -1;
	}

	memcpy(payload, record + kHeaderSize, length);
	return int(length);
}

int Store::writeRecord(uint32_t offset, const uint8_t *payload, uint32_t count)
{
	uint8_t record[kMaxRecord];
	const uint32_t sum = recordChecksum(payload, count);
	record[0] = uint8_t(count);
	record[1] = uint8_t(sum);
	record[2] = uint8_t(sum >> 8);
	record[3] = uint8_t(sum >> 16);
	memcpy(record + kHeaderSize, payload, count);

	// Header and payload go out in one write. After a shorter payload, old bytes may remain behind
	// it, but the length byte keeps readers from them.
	if (_medium.write(_medium.ctx, offset, record, count + kHeaderSize) != int(count + kHeaderSize)) {
		return -1;
	}

	return _medium.sync(_medium.ctx) == 0 ? int(count) : -1;
}

// Returns 0 or 1 for the slot with the newest full-size copy, or -1 with payload and generation
// untouched.
int Store::newestSlot(dm_item_t item, uint8_t *payload, uint8_t &generation)
{
	const uint32_t size = g_per_item_size[item];
	uint8_t slot[2][kMaxRecord] {};
	const int n0 = readSlot(_layout.offset[item], size, slot[0]);
	const int n1 = readSlot(_layout.second_slot[item], size, slot[1]);
	const bool ok0 = n0 == int(size);
	const bool ok1 = n1 == int(size);
	int best = -1;

	if (ok0 && ok1) {
		// Generations wrap: 0 against 255 gives a difference of 1, so 0 counts as newer. A tie
		// picks slot 0.
		best = newer(generationByte(item, slot[1]), generationByte(item, slot[0])) ? 1 : 0;

	} else if (ok0 || ok1) {
		best = ok0 ? 0 : 1;
	}

	if (best >= 0) {
		memcpy(payload, slot[best], size);
		generation = generationByte(item, slot[best]);
	}

	return best;
}

int Store::write(dm_item_t item, uint32_t index, const void *buf, uint32_t count)
{
	if (!Layout::inRange(item, index)) {
		return -1;
	}

	if (count > g_per_item_size[item]) {
		return -7;
	}

	if (!Layout::isStateRecord(item)) {
		return writeRecord(_layout.offset[item] + index * Layout::recordSize(item), static_cast<const uint8_t *>(buf),
				   count);
	}

	// State record: into the slot that does not hold the newest copy, one generation above it.
	const uint32_t size = g_per_item_size[item];
	uint8_t payload[kMaxRecord] {};
	uint8_t generation = 0;
	const int newest = newestSlot(item, payload, generation);
	// With no intact slot, newest is -1 and the record goes to slot 0 with generation 1.
	const int target = newest == 0 ? 1 : 0;

	memset(payload, 0, size);
	memcpy(payload, buf, count);
	generationByte(item, payload) = uint8_t(generation + 1);

	const uint32_t offset = target == 0 ? _layout.offset[item] : _layout.second_slot[item];
	// The whole payload is stored, zero-filled behind count, but the caller gets its own count
	// back.
	return writeRecord(offset, payload, size) == int(size) ? int(count) : -1;
}

int Store::read(dm_item_t item, uint32_t index, void *buf, uint32_t count)
{
	if (!Layout::inRange(item, index)) {
		return -1;
	}

	if (count > g_per_item_size[item]) {
		return -7;
	}

	uint8_t payload[kMaxRecord] {};
	int length = 0;

	if (Layout::isStateRecord(item)) {
		uint8_t generation = 0;
		length = newestSlot(item, payload, generation) >= 0 ? int(g_per_item_size[item]) : 0;
		// Hides the generation, so the caller sees the padding byte as 0.
		generationByte(item, payload) = 0;

	} else {
		length = readSlot(_layout.offset[item] + index * Layout::recordSize(item), g_per_item_size[item], payload);
	}

	// A buffer smaller than the stored record is refused rather than filled with a cut-off copy.
	if (length < 0 || uint32_t(length) > count) {
		return -1;
	}

	memset(buf, 0, count);
	memcpy(buf, payload, uint32_t(length));
	return length;
}

int Store::clearRecord(uint32_t offset, bool &end_of_medium)
{
	uint8_t length = 0;
	const int n = _medium.read(_medium.ctx, offset, &length, 1, false);

	if (n < 0) {
		return -1;
	}

	if (n == 0) {
		end_of_medium = true;
		return 0;
	}

	// Zeroing the length byte is enough to empty a record, and records already empty cost no
	// write.
	if (length != 0) {
		const uint8_t zero = 0;

		if (_medium.write(_medium.ctx, offset, &zero, 1) != 1) {
			return -1;
		}
	}

	return 0;
}

int Store::clear(dm_item_t item)
{
	if (item >= DM_KEY_NUM_KEYS) {
		return -1;
	}

	int result = 0;
	bool end = false;

	// Stops at the end of the medium, since no later record of this item can exist there.
	for (uint32_t i = 0; i < g_per_item_max_index[item] && !end && result == 0; ++i) {
		result = clearRecord(_layout.offset[item] + i * Layout::recordSize(item), end);
	}

	if (result == 0 && Layout::isStateRecord(item)) {
		end = false;
		result = clearRecord(_layout.second_slot[item], end);
	}

	// One sync covers all cleared records, and it runs even after a failure.
	if (_medium.sync(_medium.ctx) != 0) {
		result = -1;
	}

	return result;
}

// The read is quiet, as a new or foreign file may well fail it.
bool Store::hasValidKey()
{
	uint8_t record[kMaxRecord] {};

	// A foreign image may hold anything here: read the raw key without the record checks.
	if (_medium.read(_medium.ctx, _layout.offset[DM_KEY_COMPAT], record, kHeaderSize + 8, true) != int(kHeaderSize + 8)) {
		return false;
	}

	dataman_compat_s compat{};
	memcpy(&compat, record + kHeaderSize, sizeof(compat));
	return record[0] == sizeof(compat) && compat.key == kCompatKey
	       && recordChecksum(record + kHeaderSize, sizeof(compat)) == (uint32_t(record[1]) | (uint32_t(record[2]) << 8)
			       | (uint32_t(record[3]) << 16));
}

int Store::format(uint64_t now)
{
	// The old key goes first: an image that is half emptied must not look valid.
	if (clear(DM_KEY_COMPAT) != 0) {
		return -1;
	}

	for (int i = DM_KEY_SAFE_POINTS_0; i <= DM_KEY_MISSION_STATE; ++i) {
		if (clear(dm_item_t(i)) != 0) {
			return -1;
		}
	}

	mission_s mission{};
	mission.timestamp = now;
	mission.mission_dataman_id = DM_KEY_WAYPOINTS_OFFBOARD_0;
	mission.fence_dataman_id = DM_KEY_FENCE_POINTS_0;
	mission.safepoint_dataman_id = DM_KEY_SAFE_POINTS_0;

	mission_stats_entry_s fence{};
	fence.dataman_id = DM_KEY_FENCE_POINTS_0;
	mission_stats_entry_s safe{};
	safe.dataman_id = DM_KEY_SAFE_POINTS_0;

	if (write(DM_KEY_MISSION_STATE, 0, &mission, sizeof(mission)) != int(sizeof(mission))
	    || write(DM_KEY_FENCE_POINTS_STATE, 0, &fence, sizeof(fence)) != int(sizeof(fence))
	    || write(DM_KEY_SAFE_POINTS_STATE, 0, &safe, sizeof(safe)) != int(sizeof(safe))) {
		return -1;
	}

	// The key is written last, so a format that ends early leaves an image that hasValidKey()
	// rejects.
	dataman_compat_s compat{kCompatKey};
	const int written = write(DM_KEY_COMPAT, 0, &compat, sizeof(compat));
	return written == int(sizeof(compat)) ? 0 : written;
}

} // namespace dataman
