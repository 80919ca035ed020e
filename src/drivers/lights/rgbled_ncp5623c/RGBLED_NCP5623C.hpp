#pragma once
// NCP5623C RGB LED driver on I2C: 5-bit channels by command bytes, outputs chosen by -o.

#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/led/led_controller.h>

class RGBLED_NCP5623C : public device::I2C, public I2CSPIDriver<RGBLED_NCP5623C>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x39;
	static constexpr uint8_t kAlternateAddress = 0x38;
	static constexpr uint8_t kDeviceType = 0x7B;

	// custom1: the output assignment
	explicit RGBLED_NCP5623C(const I2CSPIDriverConfig &config);
	~RGBLED_NCP5623C() override = default;

	static void print_usage();

	int init() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int send_led_rgb();

	LedController _led_controller;
	float _brightness{1.f};
	uint8_t _r{0};
	uint8_t _g{0};
	uint8_t _b{0};
	volatile bool _running{false};
	uint8_t _red;
	uint8_t _green;
	uint8_t _blue;
};
