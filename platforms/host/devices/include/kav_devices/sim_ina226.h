#pragma once
// A simulated TI INA226 current/voltage monitor on I2C, measuring the world's battery: the registers
// CONFIGURATION through CALIBRATION (16 bits, most significant byte first, the first written byte is
// the pointer), mask/enable, alert limit and the two identity registers. The shunt and bus voltages
// follow the battery's current through the shunt and its terminal voltage while the chip converts
// continuously; CURRENT and POWER follow from CALIBRATION as in the chip.

#include <kav_chip/i2c_model.h>

#include <cstddef>
#include <cstdint>

namespace kav::devices
{

class SimIna226 : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x41;

	explicit SimIna226(double shunt_ohm = 0.0005);

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _in_write = false; }

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	// A register reads with these bits flipped (0: as it is).
	void set_disturbance(uint8_t reg, uint16_t flip) { _flip[index(reg)] = flip; }
	uint16_t reg(uint8_t r) { return value(r); }
	unsigned resets() const { return _resets; }

private:
	static int index(uint8_t reg) { return reg >= 0xFE ? 8 + (reg - 0xFE) : (reg & 7); }
	void reset();
	void convert();
	uint16_t value(uint8_t reg);

	double _shunt_ohm;
	uint16_t _regs[10] {};
	uint16_t _flip[10] {};
	uint8_t _pointer{0};
	bool _in_write{false};
	uint8_t _bytes[2] {};
	size_t _nbytes{0};
	size_t _read_pos{0};
	unsigned _resets{0};
};

} // namespace kav::devices
