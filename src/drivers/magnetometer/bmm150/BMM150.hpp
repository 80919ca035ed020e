#pragma once
// Bosch BMM150 magnetometer on I2C: a self test after each reset, the trim registers read once per
// reset, then normal mode at 20 Hz read every 50 ms and compensated into microtesla.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>

#include "../register_table/RegisterTableMag.hpp"
#include "bmm150_compensation.hpp"

namespace Bosch_BMM150
{
enum class Register : uint8_t {
	CHIP_ID = 0x40,
	DATAX_LSB = 0x42,
	DATAY_LSB = 0x44,
	DATAZ_LSB = 0x46,
	POWER_CONTROL = 0x4B,
	OP_MODE = 0x4C,
	REPXY = 0x51,
	REPZ = 0x52,
	DIG_X1 = 0x5D,
	DIG_Z4_LSB = 0x62,
	DIG_Z2_LSB = 0x68,
};

constexpr uint8_t I2C_ADDRESS_DEFAULT = 0x10;
constexpr uint8_t DEVICE_TYPE = 0x43;
constexpr uint8_t chip_identification_number = 0x32;

constexpr uint8_t POWER_CONTROL_BIT = 0x01;
constexpr uint8_t POWER_CONTROL_SOFT_RESET = 0x82;
constexpr uint8_t OP_MODE_SLEEP = 0x06;
constexpr uint8_t OP_MODE_SELF_TEST = 0x01;
} // namespace Bosch_BMM150

enum class BMM150_STATE : uint8_t {
	RESET = 0, WAIT_FOR_RESET = 1, SELF_TEST_CHECK = 2, READ_TRIM = 3, CONFIGURE = 4, READ = 5
};

class BMM150 : public RegisterTableMagDriver<BMM150, BMM150_STATE>
{
public:
	using STATE = BMM150_STATE;

	explicit BMM150(const I2CSPIDriverConfig &config);
	~BMM150() override;

	static void print_usage();
	void print_status() override;
	void RunImpl();

	// Suspend mode, then RESET after 1 ms.
	void Reset();

protected:
	int probe() override;

private:
	uint8_t RegisterRead(Bosch_BMM150::Register reg) { return RegisterTableMag::RegisterRead(uint8_t(reg)); }
	int RegisterWrite(Bosch_BMM150::Register reg, uint8_t value) { return RegisterTableMag::RegisterWrite(uint8_t(reg), value); }
	void SelfTestCheck(hrt_abstime now);
	bool ReadTrim();
	void Read(hrt_abstime now);

	Bosch_BMM150::trim_registers _trim_data{};
	perf_counter_t _overflow_perf{perf_alloc(PC_COUNT, "bmm150: overflow")};
	perf_counter_t _self_test_failed_perf{perf_alloc(PC_COUNT, "bmm150: self test failed")};
};
