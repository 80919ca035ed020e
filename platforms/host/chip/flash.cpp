// Program flash: the boot-loader sector, memory-mapped for reading, and the option control register.

#include <chip/stm32_flash.h>
#include <kav_chip/flash_model.h>

#include "peripheral.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kav::chip
{

namespace
{

// Simulates a single flash sector and its option register, with faults that can be switched on.
// The program-memory calls at the end erase and program the sector, while two peripherals mapped
// at start-up let register-bus accesses read it and work the option lock. All of them go to one
// shared Flash object, whose methods guard its state with their own mutex, not the big lock.
constexpr uint32_t kOptcrShipped = 0x0fffaaedu;   // locked, brown-out reset off

class Flash
{
public:
	Flash() { reset(); }

	void reset()
	{
		std::lock_guard<std::mutex> lk(_m);
		memset(_sector, 0xff, sizeof(_sector));
		_faults = FlashFaults{};
		_erases = 0;
		_bank_locked = true;
		_optcr = kOptcrShipped;
		_key_step = 0;
	}

	void set_faults(const FlashFaults &f)
	{
		std::lock_guard<std::mutex> lk(_m);
		_faults = f;
	}

	// Erases the one sector there is, block 0, and returns its size; other blocks give -EFAULT. An
	// injected failure leaves the contents alone and returns 0, not a negative code.
	kav_ssize_t erase(size_t block)
	{
		std::lock_guard<std::mutex> lk(_m);

		if (block != 0) {
			return -EFAULT;
		}

		// Counted before the fault check, so failed attempts show in the count too.
		_erases++;

		if (_faults.erase_fails) {
			return 0;
		}

		memset(_sector, 0xff, sizeof(_sector));
		return kav_ssize_t(sizeof(_sector));
	}

	// Takes an absolute address, not an offset, and returns the bytes programmed. That is less
	// than count when the injected limit is lower.
	kav_ssize_t program(size_t addr, const void *buf, size_t count)
	{
		std::lock_guard<std::mutex> lk(_m);

		if (addr < STM32_FLASH_SECTOR0_BASE || addr - STM32_FLASH_SECTOR0_BASE + count > sizeof(_sector)) {
			return -EFAULT;
		}

		_bank_locked = false;
		const size_t offset = addr - STM32_FLASH_SECTOR0_BASE;
		const size_t n = count < _faults.program_limit ? count : _faults.program_limit;
		const uint8_t *src = static_cast<const uint8_t *>(buf);

		for (size_t i = 0; i < n; i++) {
			// The stuck byte keeps its old value but still counts as programmed, so only reading
			// back reveals it.
			if (long(offset + i) != _faults.stuck_byte) {
				// Programming 0x3c over 0xf0 leaves 0x30; getting a bit back to 1 takes an erase.
				_sector[offset + i] &= src[i];   // programming only clears bits
			}
		}

		return kav_ssize_t(n);
	}

	void lock()
	{
		std::lock_guard<std::mutex> lk(_m);
		_bank_locked = true;
	}

	uint32_t read_word(uint32_t offset)
	{
		std::lock_guard<std::mutex> lk(_m);
		uint32_t w = 0;

		// A word not wholly inside the sector reads as 0.
		if (offset + 4 <= sizeof(_sector)) {
			memcpy(&w, &_sector[offset], 4);
		}

		return w;
	}

	uint32_t read_reg(uint32_t offset)
	{
		std::lock_guard<std::mutex> lk(_m);
		return offset == STM32_FLASH_OPTCR - STM32_FLASH_REGS_BASE ? _optcr : 0;
	}

	// Option writes take effect only after both keys arrive in order. A value out of turn restarts
	// the sequence, so key 1 sent twice and then key 2 does not unlock.
	void write_reg(uint32_t offset, uint32_t value)
	{
		std::lock_guard<std::mutex> lk(_m);

		if (offset == STM32_FLASH_OPTKEYR - STM32_FLASH_REGS_BASE) {
			if (_key_step == 0 && value == FLASH_OPTKEY1) {
				_key_step = 1;

			} else if (_key_step == 1 && value == FLASH_OPTKEY2) {
				_key_step = 0;

				if (!_faults.option_lock_stuck) {
					_optcr &= ~FLASH_OPTCR_OPTLOCK;
				}

			} else {
				_key_step = 0;
			}

		} else if (offset == STM32_FLASH_OPTCR - STM32_FLASH_REGS_BASE && (_optcr & FLASH_OPTCR_OPTLOCK) == 0) {
			// the start bit programs the option bytes and clears itself
			_optcr = value & ~FLASH_OPTCR_OPTSTRT;
		}
	}

	std::mutex _m;
	uint8_t _sector[STM32_FLASH_SECTOR0_SIZE];
	FlashFaults _faults;
	unsigned _erases{0};
	bool _bank_locked{true};
	uint32_t _optcr{kOptcrShipped};
	int _key_step{0};
};

Flash &flash()
{
	// Allocated and never freed, so it can still be used while other static objects are destroyed.
	static Flash *f = new Flash();
	return *f;
}

class SectorWindow : public Peripheral
{
public:
	uint32_t read(uint32_t offset) override { return flash().read_word(offset); }
	void write(uint32_t, uint32_t) override {}   // flash is programmed, not stored to
};

class FlashRegisters : public Peripheral
{
public:
	uint32_t read(uint32_t offset) override { return flash().read_reg(offset); }
	void write(uint32_t offset, uint32_t value) override { flash().write_reg(offset, value); }
};

// The initialiser runs for its effect: it maps both windows during static initialisation. The
// objects are static because the mapping is given their addresses.
const bool g_mapped = [] {
	static SectorWindow window;
	static FlashRegisters registers;
	map_peripheral(STM32_FLASH_SECTOR0_BASE, STM32_FLASH_SECTOR0_SIZE, &window);
	map_peripheral(STM32_FLASH_REGS_BASE, 0x20, &registers);
	return true;
}();

} // namespace

void flash_reset() { flash().reset(); }
void flash_set_faults(const FlashFaults &faults) { flash().set_faults(faults); }
// Points at the live array, so later erases and programs show through it.
const uint8_t *flash_sector() { return flash()._sector; }
unsigned flash_erase_count() { return flash()._erases; }
bool flash_bank_locked() { return flash()._bank_locked; }
uint32_t flash_option_register() { return flash()._optcr; }

} // namespace kav::chip

extern "C" {

kav_ssize_t up_progmem_eraseblock(size_t block)
{
	return kav::chip::flash().erase(block);
}

kav_ssize_t up_progmem_write(size_t addr, const void *buf, size_t count)
{
	return kav::chip::flash().program(addr, buf, count);
}

size_t up_progmem_pagesize(size_t)
{
	return STM32_FLASH_PAGE_SIZE;
}

void stm32h7_flash_lock(size_t)
{
	kav::chip::flash().lock();
}

} // extern "C"
