#pragma once
// Simulated RGB LED chips on I2C, their registers decoded to the colour the LED shows:
// - TCA62724 (0x55): writes of (sub-address, value) pairs, 0x81..0x83 the 4-bit PWM of blue, green
//   and red, 0x84 the settings (bit 1 enable, bit 0 not power-save); a read returns two status bytes
//   (settings in bits 5..4 and red of the first, green and blue nibbles of the second).

#include <kav_chip/i2c_model.h>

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

} // namespace kav::devices
