#pragma once
// AF9838 magnetometer on I2C: a measurement started on one 10 ms cycle and read on the next, so a
// sample every 20 ms, published in gauss.

#include "../mag_bus/mag_bus.hpp"

#include <drivers/drv_hrt.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>

#include <stdint.h>

namespace af9838
{
constexpr uint8_t kDeviceType = 0x10;
constexpr uint8_t kI2cAddress = 0x0C;

constexpr uint8_t ADDR_PCODE = 0x00;
constexpr uint8_t ADDR_DATA_X_L = 0x03;
constexpr uint8_t ADDR_CONTROL = 0x0A;
constexpr uint8_t ADDR_RESET = 0x11;

constexpr uint8_t CONTROL_MEASURE = 0x01;
constexpr uint8_t CONTROL_BISC = 0x09;   // a measurement with the built-in self calibration
constexpr uint8_t RESET_SOFT = 0x81;
} // namespace af9838

class AF9838_Driver : public device::I2C, public I2CSPIDriver<AF9838_Driver>
{
public:
	explicit AF9838_Driver(const I2CSPIDriverConfig &config);
	~AF9838_Driver() override = default;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int RegisterRead(uint8_t reg, uint8_t *data, unsigned count);
	int RegisterWrite(uint8_t reg, uint8_t value);
	int configure();
	void cycle(hrt_abstime now);

	KAVMagnetometer _kav_mag;
	const bool _quiet;              // -q: the start says nothing
	hrt_abstime _last_run{0};
	uint32_t _measure_interval_us{0};
	bool _running{false};
	bool _waiting_data{false};
	hrt_abstime _last_trigger{0};
	bool _in_cycle{false};          // a run inside the cycle (this instance's)
};
