#pragma once
// AW2023 RGB LED driver on I2C: each channel switched on or off by the colour.

#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/led/led_controller.h>

class RGBLED_AW2023 : public device::I2C, public I2CSPIDriver<RGBLED_AW2023>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x45;
	static constexpr uint8_t kDeviceType = 0xE9;

	explicit RGBLED_AW2023(const I2CSPIDriverConfig &config);
	~RGBLED_AW2023() override = default;

	static void print_usage();

	int init() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int set_reg(uint8_t reg, uint8_t value);

	LedController _led_controller;
	bool _led_opened{false};
};
