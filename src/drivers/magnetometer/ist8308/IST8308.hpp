#pragma once
// iSentek IST8308 magnetometer on I2C: continuous measurement at 50 Hz, read every 20 ms.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>

#include "../register_table/RegisterTableMag.hpp"

namespace iSentek_IST8308
{
enum class Register : uint8_t {
	WAI = 0x00,
	STAT = 0x10,
	DATAXL = 0x11,
	ACTR = 0x20,
	CNTL1 = 0x30,
	CNTL2 = 0x31,
	CNTL3 = 0x32,
	CNTL4 = 0x34,
	OSRCNTL = 0x41,
};

constexpr uint8_t I2C_ADDRESS_DEFAULT = 0x0C;
constexpr uint8_t DEVICE_TYPE = 0x0B;
constexpr uint8_t Device_ID = 0x08;

constexpr uint8_t STAT_DRDY = 0x01;
constexpr uint8_t CNTL3_SRST = 0x01;
} // namespace iSentek_IST8308

enum class IST8308_STATE : uint8_t { RESET = 0, WAIT_FOR_RESET = 1, CONFIGURE = 2, READ = 3 };

class IST8308 : public RegisterTableMagDriver<IST8308, IST8308_STATE>
{
public:
	using STATE = IST8308_STATE;

	explicit IST8308(const I2CSPIDriverConfig &config);

	static void print_usage();

	void RunImpl();

protected:
	int probe() override;

private:
	uint8_t RegisterRead(iSentek_IST8308::Register reg) { return RegisterTableMag::RegisterRead(uint8_t(reg)); }
	int RegisterWrite(iSentek_IST8308::Register reg, uint8_t value) { return RegisterTableMag::RegisterWrite(uint8_t(reg), value); }
};
