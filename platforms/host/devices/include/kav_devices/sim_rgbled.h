#pragma once
// Simulated RGB LED chips on I2C, their registers decoded to the colour the LED shows:
// - TCA62724 (0x55): writes of (sub-address, value) pairs, 0x81..0x83 the 4-bit PWM of blue, green
//   and red, 0x84 the settings (bit 1 enable, bit 0 not power-save); a read returns two status bytes
//   (settings in bits 5..4 and red of the first, green and blue nibbles of the second);
// - IS31FL3195 (0x54): registers with auto-increment, product id 0xA8 at 0x00, 0x01 the shutdown
//   control (bit 0 normal operation, bits 4..6 OUT1..OUT3 on), the PWM of OUT1..OUT3 at 0x10, 0x21,
//   0x32, shown once 0xC5 is written to 0x50 (colour update);
// - LP5562 (0x30): registers with auto-increment, 0x0F reading 0xAF after reset, 0x00 bit 6 chip
//   enable, the PWM of blue, green and red at 0x02..0x04 (shown while 0x70 maps them to PWM, 0x00),
//   their currents at 0x05..0x07 in 0.1 mA;
// - NCP5623C (0x39 or 0x38): every byte a command (bits 7..5) with a 5-bit value: 0x20 the LED
//   current, 0x40, 0x60, 0x80 the PWM of outputs 1..3;
// - AW2023 (0x45): registers with auto-increment, id 0x09 at 0x00, 0x01 bit 0 the chip on, 0x30
//   the channel enables (bit 2 red, bit 1 green, bit 0 blue).

#include <kav_chip/i2c_model.h>
#include <kav_devices/register_chip.h>

#include <cstddef>
#include <cstdint>

namespace kav::devices
{

// The light of an LED: each channel's share of full scale (0..1), all 0 while it is off.
struct LedLight {
	double r;
	double g;
	double b;
};

class SimTca62724 : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x55;

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;

	LedLight shown() const;
	// The last 4-bit level written to red, green and blue.
	uint8_t pwm(int channel) const { return _pwm[channel]; }

private:
	uint8_t _pwm[3] {};    // red, green, blue
	uint8_t _settings{0};
};

class SimIs31fl3195 : public I2cRegisterChip
{
public:
	static constexpr uint8_t kAddress = 0x54;

	SimIs31fl3195() { regs[0x00] = 0xA8; }

	bool write(const uint8_t *data, size_t len) override;

	// The share of full scale each output OUT1..OUT3 shows.
	double output(int out) const;

private:
	uint8_t _latched[3] {};
};

class SimLp5562 : public I2cRegisterChip
{
public:
	static constexpr uint8_t kAddress = 0x30;

	SimLp5562() { regs[0x0F] = 0xAF; }

	LedLight shown() const;
};

class SimNcp5623c : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x39;

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *, size_t) override { return false; }

	// The share of full scale output 1..3 (index 0..2) shows, 0 without LED current.
	double output(int out) const { return _current == 0 ? 0.0 : _pwm[out] / 31.0; }

private:
	uint8_t _pwm[3] {};
	uint8_t _current{0};
};

class SimAw2023 : public I2cRegisterChip
{
public:
	static constexpr uint8_t kAddress = 0x45;

	SimAw2023() { regs[0x00] = 0x09; }

	LedLight shown() const;
};

} // namespace kav::devices
