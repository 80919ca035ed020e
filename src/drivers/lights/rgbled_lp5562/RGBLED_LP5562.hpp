#pragma once
// LP5562 RGB LED driver on I2C: 8-bit channels at the brightness, the LED current set by -u.

#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/led/led_controller.h>

class RGBLED_LP5562 : public device::I2C, public I2CSPIDriver<RGBLED_LP5562>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x30;
	static constexpr uint8_t kDeviceType = 0xC0;

	// custom1: the LED current in 0.1 mA
	explicit RGBLED_LP5562(const I2CSPIDriverConfig &config);
	~RGBLED_LP5562() override = default;

	static void print_usage();

	int init() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int set_regs(uint8_t reg, const uint8_t *data, unsigned len);
	int send_led_rgb(uint8_t r, uint8_t g, uint8_t b);

	LedController _led_controller;
	uint8_t _current;
};
