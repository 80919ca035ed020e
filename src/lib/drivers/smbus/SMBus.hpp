#pragma once
// System Management Bus transactions on an I2C device: words and blocks with the packet error code.

#include <lib/drivers/device/I2C.hpp>
#include <perf/perf_counter.h>

class SMBus : public device::I2C
{
public:
	static constexpr uint8_t kBlockMax = 34;

	SMBus(uint8_t device_type, int bus, uint16_t address);
	~SMBus() override;

	// Word of a command, little-endian, checked against its PEC. 0, -EINVAL on a PEC mismatch (the
	// word is stored anyway), or the transfer's error.
	int read_word(uint8_t cmd, uint16_t &data);
	int write_word(uint8_t cmd, uint16_t data);
	// At most 34 bytes; up to 10 attempts. 0 or -EINVAL.
	int block_write(uint8_t cmd, const void *data, uint8_t byte_count, bool use_pec);
	// Copies at most length (and at most 34) bytes of the block. 0, -EINVAL, -EIO on a PEC mismatch,
	// or the transfer's error.
	int block_read(uint8_t cmd, void *data, uint8_t length, bool use_pec);

	// SMBus packet error code: CRC-8, polynomial 0x07, initial value 0, most significant bit first.
	static uint8_t get_pec(const uint8_t *buffer, uint8_t length);

	// Failed operations so far (the counter "drivers__smbus: errors").
	uint64_t interface_errors() const { return perf_event_count(_interface_errors); }

private:
	uint8_t write_address() const { return uint8_t(get_device_address() << 1); }
	uint8_t read_address() const { return uint8_t((get_device_address() << 1) | 1); }

	perf_counter_t _interface_errors;
};
