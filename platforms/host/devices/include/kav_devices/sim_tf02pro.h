#pragma once
// A simulated Benewake TF02 Pro on I2C: a 5-byte command frame 0x5A, 0x05, 0x00, unit, checksum
// chooses the output (1: centimetres, 6: millimetres); a read gives the 9-byte data frame 0x59 0x59,
// distance and signal strength (little-endian), temperature and checksum. Beyond its range (45 m on
// a bright target) the strength falls below 60.

#include <kav_devices/range_measurement.h>

#include <kav_chip/i2c_model.h>

namespace kav::devices
{

class SimTf02Pro : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x10;

	SimTf02Pro();

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _nbytes = 0; }

	// Test hooks (big lock held): the true distance (NaN: the world's); the strength of the next
	// frames (-1: the model's own).
	void set_distance(double m) { _range.set_distance(m); }
	void set_strength(int strength) { _strength = strength; }
	bool millimetres() const { return _mm; }

private:
	RangeMeasurement _range;
	int _strength{-1};
	bool _mm{false};
	uint8_t _command[5] {};
	size_t _nbytes{0};
};

} // namespace kav::devices
