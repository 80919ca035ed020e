#pragma once
// IS31FL3195 RGB LED driver on I2C: 8-bit channels on outputs chosen by -o, a current band by -i.

#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/led/led_controller.h>

class RGBLED_IS31FL3195 : public device::I2C, public I2CSPIDriver<RGBLED_IS31FL3195>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x54;
	static constexpr uint8_t kDeviceType = 0xBF;

	// custom1: the output assignment, custom2: the current band in thousandths
	explicit RGBLED_IS31FL3195(const I2CSPIDriverConfig &config);
	~RGBLED_IS31FL3195() override = default;

	static void print_usage();

	int init() override;
	void RunImpl();

	// The band code of a current band 0..1: (band x 4) - 1, kept in 0..3.
	static uint8_t band_code(float band);

protected:
	int probe() override;

private:
	int send_led_enable(bool enable);
	int send_led_rgb();
	int set_reg(uint8_t reg, uint8_t value);

	LedController _led_controller;
	float _brightness{1.f};
	uint8_t _r{0};
	uint8_t _g{0};
	uint8_t _b{0};
	bool _leds_enabled{true};
	uint8_t _red_output;
	uint8_t _green_output;
	uint8_t _blue_output;
	uint8_t _current_band;
};
