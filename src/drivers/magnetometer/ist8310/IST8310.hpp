#pragma once
// iSentek IST8310 magnetometer on I2C: single measurements started every 20 ms.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>

#include "../register_table/RegisterTableMag.hpp"

namespace iSentek_IST8310
{
enum class Register : uint8_t {
	WAI = 0x00,
	STAT1 = 0x02,
	DATAXL = 0x03,
	CNTL1 = 0x0A,
	CNTL2 = 0x0B,
	CNTL3 = 0x0D,
	AVGCNTL = 0x41,
	PDCNTL = 0x42,
};

constexpr uint8_t I2C_ADDRESS_DEFAULT = 0x0E;
constexpr uint8_t DEVICE_TYPE = 0x06;
constexpr uint8_t Device_ID = 0x10;
constexpr uint8_t Device_ID_2 = 0xA3;   // a later revision

constexpr uint8_t STAT1_DRDY = 0x01;
constexpr uint8_t CNTL1_MODE_SINGLE_MEASUREMENT = 0x01;
constexpr uint8_t CNTL2_SRST = 0x01;
} // namespace iSentek_IST8310

enum class IST8310_STATE : uint8_t { RESET = 0, WAIT_FOR_RESET = 1, CONFIGURE = 2, MEASURE = 3, READ = 4 };

class IST8310 : public RegisterTableMagDriver<IST8310, IST8310_STATE>
{
public:
	using STATE = IST8310_STATE;

	explicit IST8310(const I2CSPIDriverConfig &config);

	static void print_usage();

	void RunImpl();

protected:
	int probe() override;

private:
	uint8_t RegisterRead(iSentek_IST8310::Register reg) { return RegisterTableMag::RegisterRead(uint8_t(reg)); }
	int RegisterWrite(iSentek_IST8310::Register reg, uint8_t value) { return RegisterTableMag::RegisterWrite(uint8_t(reg), value); }
	bool IsIST8310(uint8_t wai) const { return wai == iSentek_IST8310::Device_ID || wai == iSentek_IST8310::Device_ID_2; }
};
