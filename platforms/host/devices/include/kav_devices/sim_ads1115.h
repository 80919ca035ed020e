#pragma once
// A simulated TI ADS1115 on I2C: the conversion, configuration and threshold registers (16 bits, most
// significant byte first, the first written byte is the pointer), single-shot conversions of an input
// against ground at the programmed rate and range, and the ready bit.

#include <kav_chip/i2c_model.h>

#include <cstddef>
#include <cstdint>

namespace kav::devices
{

class SimAds1115 : public kav::chip::I2cDevice
{
public:
	SimAds1115();

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _in_write = false; }

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	void set_input(int input, double volts) { _inputs[input & 3] = volts; }
	// Conversions never finish (a stuck converter), or work again.
	void set_stuck(bool stuck) { _stuck = stuck; }
	uint16_t reg(int r) const { return _regs[r & 3]; }
	unsigned conversions() const { return _conversions; }
	// Counts of a voltage at the range of the current configuration.
	int16_t counts(double volts) const;

private:
	void advance(uint64_t now_us);
	void write_register(uint8_t r, uint16_t value, uint64_t now_us);
	double full_scale() const;
	double conversion_us() const;

	uint16_t _regs[4] {};
	double _inputs[4] {};
	uint8_t _pointer{0};
	bool _in_write{false};
	uint8_t _bytes[2] {};
	size_t _nbytes{0};
	bool _converting{false};
	double _conversion_end_us{0};
	int _converting_input{0};
	bool _stuck{false};
	unsigned _conversions{0};
	size_t _read_pos{0};
};

} // namespace kav::devices
