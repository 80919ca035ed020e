/*
 * Binds the shared register-table driver to one chip through its register addresses, its identity
 * and its status bits. The base class keeps the state, the timing and the failure count, while
 * RunImpl decides what each state does on the bus. The two private wrappers hide the base
 * versions, so a bare number does not compile as a register there.
 */
#pragma once
// QST QMC5883P magnetometer on I2C: continuous measurement at 200 Hz, read every 20 ms.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>

#include "../register_table/RegisterTableMag.hpp"

namespace QST_QMC5883P
{
enum class Register : uint8_t {
	CHIP_ID = 0x00,
	X_LSB = 0x01,
	STATUS = 0x09,
	CNTL1 = 0x0A,
	CNTL2 = 0x0B,
	REG_29 = 0x29,
};

constexpr uint8_t I2C_ADDRESS_DEFAULT = 0x2C;
constexpr uint8_t DEVICE_TYPE = 0x0F;
constexpr uint8_t Chip_ID = 0x80;

constexpr uint8_t STATUS_DRDY = 0x01;
constexpr uint8_t STATUS_OVL = 0x02;
} // namespace QST_QMC5883P

enum class QMC5883P_STATE : uint8_t { RESET = 0, WAIT_FOR_RESET = 1, CONFIGURE = 2, READ = 3 };

class QMC5883P : public RegisterTableMagDriver<QMC5883P, QMC5883P_STATE>
{
public:
	using STATE = QMC5883P_STATE;

	explicit QMC5883P(const I2CSPIDriverConfig &config);

	static void print_usage();
	void RunImpl();

protected:
	int probe() override;

private:
	uint8_t RegisterRead(QST_QMC5883P::Register reg) { return RegisterTableMag::RegisterRead(uint8_t(reg)); }
	int RegisterWrite(QST_QMC5883P::Register reg, uint8_t value) { return RegisterTableMag::RegisterWrite(uint8_t(reg), value); }
};
