#pragma once
// TCA62724-type RGB LED on I2C: 4-bit PWM per channel, the status colour of LED 0.

#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/led/led_controller.h>

class RGBLED : public device::I2C, public I2CSPIDriver<RGBLED>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x55;
	static constexpr uint8_t kDeviceType = 0x7A;

	explicit RGBLED(const I2CSPIDriverConfig &config);
	~RGBLED() override = default;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int send_led_enable(bool enable);
	int send_led_rgb();
	int get(bool &on, bool &powersave, uint8_t &r, uint8_t &g, uint8_t &b);

	LedController _led_controller;
	float _brightness{1.f};
	uint8_t _r{0};
	uint8_t _g{0};
	uint8_t _b{0};
	bool _leds_enabled{true};
};
