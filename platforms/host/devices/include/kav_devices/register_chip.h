#pragma once
// A chip with a map of 8-bit registers, on I2C (first written byte selects the register) or on SPI
// (first byte: register, bit 7 set for a read); both auto-increment. The base of the test chips and
// of simple sensors.

#include <kav_chip/i2c_model.h>
#include <kav_chip/spi_model.h>

#include <cstdint>

namespace kav::devices
{

class RegisterChip
{
public:
	// Register values (the chip's own view; change only with the big lock held while attached).
	uint8_t regs[256] {};
	// Registers written by the bus, in order (for tests).
	unsigned writes{0};

protected:
	void write_reg(uint8_t reg, uint8_t value)
	{
		regs[reg] = value;
		writes++;
	}
};

class I2cRegisterChip : public RegisterChip, public kav::chip::I2cDevice
{
public:
	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _in_write = false; }

protected:
	// Hooks of a chip that acts on its registers: after a register was written, before one is read.
	virtual void written(uint8_t reg, uint8_t value) { (void)reg; (void)value; }
	virtual void reading(uint8_t reg) { (void)reg; }

private:
	uint8_t _pointer{0};
	bool _in_write{false};
};

class SpiRegisterChip : public RegisterChip, public kav::chip::SpiDevice
{
public:
	void select(bool active) override { _first = active; }
	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override;

	// Fastest clock the chip follows; above it the chip answers zeros.
	uint32_t max_frequency{10000000};
	// Last bus settings seen (for tests).
	kav::chip::SpiSettings last_settings{};

private:
	bool _first{false};
	bool _read{false};
	uint8_t _pointer{0};
};

} // namespace kav::devices
