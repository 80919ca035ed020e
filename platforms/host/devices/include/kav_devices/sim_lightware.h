#pragma once
// A simulated LightWare laser rangefinder on I2C. In its first (legacy) protocol a read gives the
// distance in centimetres, big-endian, and a write of register 5 switches the laser; a write of
// {120, 0xAA, 0xAA} turns on the binary protocol (LW20/SF30/GRF): the first written byte selects a
// register, 0 reads the product name (16 bytes), 44 the distance record (12 bytes: the distance in
// centimetres, little-endian, at bytes 4..5 and the signal strength in per cent at byte 8; on a GRF
// the distance in decimetres at bytes 0..1), 50 switches the laser.

#include <kav_devices/range_measurement.h>

#include <kav_chip/i2c_model.h>

#include <string>
#include <vector>

namespace kav::devices
{

class SimLightware : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x66;

	// product: "" for a legacy-only part (SF10/SF11), else the name the binary protocol reports
	// ("LW20", "SF30", "GRF250", ...); max_m: its range.
	SimLightware(const char *product, double max_m);

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _in_write = false; }

	// Test hooks (big lock held).
	void set_distance(double m) { _range.set_distance(m); }
	bool laser_on() const { return _laser; }
	bool binary() const { return _binary; }
	// Bytes of the write transactions, in order.
	const std::vector<std::vector<uint8_t>> &writes() const { return _writes; }

private:
	bool grf() const { return _product.rfind("GRF", 0) == 0; }

	std::string _product;
	RangeMeasurement _range;
	bool _binary{false};
	bool _laser{true};
	bool _in_write{false};
	uint8_t _register{0};
	std::vector<std::vector<uint8_t>> _writes;
};

} // namespace kav::devices
