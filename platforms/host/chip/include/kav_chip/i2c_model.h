#pragma once
// The outside of the I2C master models: simulated chips attach by bus and 7-bit address; tests
// inject faults and read the transfer log.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav::chip
{

// A chip on an I2C bus. Calls come with the big lock held; false means the chip did not
// acknowledge a data byte.
class I2cDevice
{
public:
	virtual ~I2cDevice() = default;
	virtual bool write(const uint8_t *data, size_t len) = 0;
	virtual bool read(uint8_t *data, size_t len) = 0;
	// Stop condition at the end of a transaction that addressed the chip.
	virtual void stop() {}
};

enum class I2cFault {
	None,
	Nack,      // the chip does not acknowledge its address
	Garbage,   // read data is replaced by pseudo-random bytes
};

struct I2cLogEntry {
	enum Kind { Transfer, Reset } kind;
	int bus;
	uint16_t addr;                 // Transfer: address of the first message
	uint32_t frequency;            // Transfer: clock of the first message
	int messages;                  // Transfer
	std::vector<uint8_t> written;  // Transfer: bytes of the write messages
	std::vector<uint8_t> read;     // Transfer: bytes of the read messages
	int result;                    // Transfer: what the master returned
};

// Attaches a chip at an address of a bus (1..4); 0 or -EINVAL/-EEXIST.
int i2c_attach(int bus, uint16_t addr, I2cDevice *device);
void i2c_detach(I2cDevice *device);
// Fault at an address for the next `count` transfers that address it (-1: until changed).
void i2c_inject(int bus, uint16_t addr, I2cFault fault, int count = -1);
// A chip holds the bus: every transfer times out until `resets` bus resets have been made.
void i2c_stick(int bus, int resets = 1);

std::vector<I2cLogEntry> i2c_log();
void i2c_log_clear();

} // namespace kav::chip
