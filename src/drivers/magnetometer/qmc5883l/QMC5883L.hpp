#pragma once
// QST QMC5883L magnetometer on I2C: continuous measurement at 50 Hz, read every 20 ms; a sample
// that repeats the last one is stale.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>

#include "../register_table/RegisterTableMag.hpp"

namespace QST_QMC5883L
{
enum class Register : uint8_t {
	X_LSB = 0x00,
	STATUS = 0x06,
	CNTL1 = 0x09,
	CNTL2 = 0x0A,
	SET_RESET_PERIOD = 0x0B,
	CHIP_ID = 0x0D,
};

constexpr uint8_t I2C_ADDRESS_DEFAULT = 0x0D;
constexpr uint8_t DEVICE_TYPE = 0x08;
constexpr uint8_t Chip_ID = 0xFF;

constexpr uint8_t STATUS_OVL = 0x02;
constexpr uint8_t CNTL2_SOFT_RST = 0x80;
} // namespace QST_QMC5883L

enum class QMC5883L_STATE : uint8_t { RESET = 0, WAIT_FOR_RESET = 1, CONFIGURE = 2, READ = 3 };

class QMC5883L : public RegisterTableMagDriver<QMC5883L, QMC5883L_STATE>
{
public:
	using STATE = QMC5883L_STATE;

	explicit QMC5883L(const I2CSPIDriverConfig &config);

	static void print_usage();
	void RunImpl();

protected:
	int probe() override;

private:
	uint8_t RegisterRead(QST_QMC5883L::Register reg) { return RegisterTableMag::RegisterRead(uint8_t(reg)); }
	int RegisterWrite(QST_QMC5883L::Register reg, uint8_t value) { return RegisterTableMag::RegisterWrite(uint8_t(reg), value); }

	int16_t _prev_data[3] {};
};
