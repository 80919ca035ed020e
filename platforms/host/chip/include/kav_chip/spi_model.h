#pragma once
// The outside of the SPI master models: simulated chips attach by bus and chip-select pin; tests
// inject faults and read the transfer log.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav::chip
{

struct SpiSettings {
	uint32_t frequency;   // Hz
	int mode;             // 0..3
	int bits;             // bits per word
};

// A chip on an SPI bus. Calls come with the big lock held.
class SpiDevice
{
public:
	virtual ~SpiDevice() = default;
	// Chip select went active (true) or inactive (false).
	virtual void select(bool active) { (void)active; }
	// Full-duplex bytes while selected: tx is what the master sends, rx what the chip answers.
	virtual void transfer(const SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) = 0;
};

enum class SpiFault {
	None,
	Silent,    // the chip does not drive MISO: the master reads 0xff
	Garbage,   // the answer is replaced by pseudo-random bytes
};

struct SpiLogEntry {
	enum Kind { Lock, Unlock, ChipSelect, Exchange } kind;
	int bus;
	uint32_t pin;                 // ChipSelect: the chip-select pin (port and pin bits)
	bool level;                   // ChipSelect: the new level (low = selected)
	SpiSettings settings;         // Exchange: the bus settings
	std::vector<uint8_t> tx, rx;  // Exchange
	bool irq_masked;              // Exchange: ran with interrupts masked (or in an interrupt)
	bool bus_locked;              // Exchange: the caller held the bus lock
};

// Attaches a chip to a bus (1..6) behind a chip-select pin; 0 or -EINVAL/-EEXIST.
int spi_attach(int bus, uint32_t cs_pin, SpiDevice *device);
void spi_detach(SpiDevice *device);
// Fault of an attached chip for the next `count` exchanges (-1: until changed).
void spi_inject(SpiDevice *device, SpiFault fault, int count = -1);

// The newest exchanges, selects and bus locks (recorded from the start unless switched off).
std::vector<SpiLogEntry> spi_log();
void spi_log_clear();
// Off: nothing is recorded (an image that never reads the log).
void spi_log_enable(bool on);

} // namespace kav::chip
