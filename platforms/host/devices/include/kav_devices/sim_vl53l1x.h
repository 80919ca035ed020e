#pragma once
// A simulated ST VL53L1X time-of-flight sensor on I2C: 16-bit register addresses (high byte first),
// auto-increment. Its own address at 0x0001; ranging started and stopped through 0x0087; a
// measurement every inter-measurement period (0x006C over the oscillator value of 0x00DE and 1.075)
// raises the data-ready bit of 0x0031 (active as the polarity bit 4 of 0x0030 says) until the
// interrupt is cleared through 0x0086; then the range status (0x0089: 9 valid, 4 no target) and the
// distance (mm, 0x0096) of the world.

#include <kav_devices/range_measurement.h>

#include <kav_chip/i2c_model.h>

#include <cstdint>

namespace kav::devices
{

class SimVl53l1x : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x29;
	static constexpr uint16_t kSize = 0x0200;

	SimVl53l1x();

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _nbytes = 0; }

	// Test hooks (big lock held).
	void set_distance(double m) { _range.set_distance(m); }
	// The range status register of the next measurements (-1: the model's own).
	void set_range_status(int status) { _range_status = status; }
	// A stuck chip never has data ready.
	void set_stuck(bool stuck) { _stuck = stuck; }
	uint8_t byte(uint16_t addr) const { return _regs[addr % kSize]; }
	uint16_t word(uint16_t addr) const { return uint16_t(byte(addr) << 8 | byte(uint16_t(addr + 1))); }
	void set_word(uint16_t addr, uint16_t v)
	{
		_regs[addr % kSize] = uint8_t(v >> 8);
		_regs[(addr + 1) % kSize] = uint8_t(v);
	}
	bool ranging() const { return _ranging; }
	// ROI centres written, in order.
	unsigned roi_writes() const { return _roi_writes; }

private:
	void written(uint16_t addr, uint8_t value);
	uint8_t value(uint16_t addr);
	uint64_t period_us() const;
	bool data_ready() const;

	RangeMeasurement _range;
	uint8_t _regs[kSize] {};
	uint16_t _pointer{0};
	size_t _nbytes{0};
	bool _ranging{false};
	bool _stuck{false};
	int _range_status{-1};
	uint64_t _ready_at{0};
	unsigned _roi_writes{0};
};

} // namespace kav::devices
