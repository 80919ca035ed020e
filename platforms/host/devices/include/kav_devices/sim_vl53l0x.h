#pragma once
// A simulated ST VL53L0X time-of-flight sensor on I2C (8-bit registers, auto-increment): the
// reference-SPAD handshake at 0x83 and the SPAD information at 0x92, the reference SPAD map at 0xB0,
// a start (bit 0 of 0x00) that measures the world's distance into the range result (mm, big-endian,
// 0x1E) and raises the interrupt status at 0x13 until cleared through 0x0B. Beyond its range the
// result reads 8190 (no target).

#include <kav_devices/range_measurement.h>
#include <kav_devices/register_chip.h>

namespace kav::devices
{

class SimVl53l0x : public I2cRegisterChip
{
public:
	static constexpr uint8_t kAddress = 0x29;

	SimVl53l0x();

	// Test hooks (big lock held): the true distance (NaN: the world's); a stuck chip never finishes
	// the SPAD handshake or a measurement.
	void set_distance(double m) { _range.set_distance(m); }
	void set_stuck(bool stuck) { _stuck = stuck; }
	unsigned starts() const { return _starts; }

private:
	void written(uint8_t reg, uint8_t value) override;

	RangeMeasurement _range;
	bool _stuck{false};
	unsigned _starts{0};
};

} // namespace kav::devices
