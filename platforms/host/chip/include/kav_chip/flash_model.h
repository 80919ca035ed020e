#pragma once
// The outside of the flash model: contents and faults for tests.

#include <cstddef>
#include <cstdint>

namespace kav::chip
{

struct FlashFaults {
	bool erase_fails{false};          // the erase reports no bytes
	size_t program_limit{SIZE_MAX};   // programming stops after this many bytes
	long stuck_byte{-1};              // offset of a byte that stays erased
	bool option_lock_stuck{false};    // the key sequence does not unlock the option register
};

// An erased, locked sector, the option bits as shipped (brown-out level bits set), no faults.
void flash_reset();
void flash_set_faults(const FlashFaults &faults);

const uint8_t *flash_sector();
unsigned flash_erase_count();
bool flash_bank_locked();
uint32_t flash_option_register();

} // namespace kav::chip
