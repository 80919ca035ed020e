#pragma once
// A simulated Garmin LIDAR-Lite on I2C (8-bit registers, the first written byte selects one; bit 7
// of it auto-increments on v3): an acquisition command (0x04 to register 0x00) measures the world's
// distance; v3 and v3hp give it big-endian at 0x0F (read as 0x8F) with the signal strength (0x0E) and
// peak (0x0C), v4 little-endian at 0x10. Identity: v4 answers its hardware version at 0xE1, v3 at
// 0x41, v3hp reads 0 there; each has a unit id at 0x16.

#include <kav_devices/range_measurement.h>
#include <kav_devices/register_chip.h>

namespace kav::devices
{

class SimLidarLite : public I2cRegisterChip
{
public:
	enum class Variant { V3, V3hp, V4 };
	static constexpr uint8_t kAddress = 0x62;

	explicit SimLidarLite(Variant variant);

	// Test hooks (big lock held): the true distance (NaN: the world's); the strength and peak of the
	// next acquisitions (-1: the model's own).
	void set_distance(double m) { _range.set_distance(m); }
	void set_signal(int strength, int peak)
	{
		_strength = strength;
		_peak = peak;
	}
	// A faulty sensor's readings of 0 cm.
	void set_zero_readings(bool zero) { _zero = zero; }
	unsigned acquisitions() const { return _acquisitions; }
	unsigned resets() const { return _resets; }

private:
	void written(uint8_t reg, uint8_t value) override;
	void acquire();

	Variant _variant;
	RangeMeasurement _range;
	int _strength{-1};
	int _peak{-1};
	bool _zero{false};
	unsigned _acquisitions{0};
	unsigned _resets{0};
};

} // namespace kav::devices
