#pragma once
// AKM AK09916 magnetometer (also the AK09918 and AK09915) on I2C: continuous measurement at 50 Hz,
// read every 20 ms.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>

#include "../register_table/RegisterTableMag.hpp"

namespace AKM_AK09916
{
enum class Register : uint8_t {
	WIA1 = 0x00,
	WIA2 = 0x01,
	ST1 = 0x10,
	HXL = 0x11,
	ST2 = 0x18,
	CNTL2 = 0x31,
	CNTL3 = 0x32,
};

constexpr uint8_t I2C_ADDRESS_DEFAULT = 0x0C;
constexpr uint8_t DEVICE_TYPE = 0x09;
constexpr uint8_t Company_ID = 0x48;

constexpr uint8_t ST1_DRDY = 0x01;
constexpr uint8_t ST2_HOFL = 0x08;
constexpr uint8_t CNTL3_SRST = 0x01;

// The variant, from WIA2.
enum AKTYPE : uint8_t {
	AK09916 = 9,
	AK09918 = 12,
	AK09915 = 16,
};
} // namespace AKM_AK09916

enum class AK09916_STATE : uint8_t { RESET = 0, WAIT_FOR_RESET = 1, CONFIGURE = 2, READ = 3 };

class AK09916 : public RegisterTableMagDriver<AK09916, AK09916_STATE>
{
public:
	using STATE = AK09916_STATE;

	explicit AK09916(const I2CSPIDriverConfig &config);
	~AK09916() override;

	static void print_usage();
	void print_status() override;
	void RunImpl();

	// "AK09916", "AK09918", "AK09915" or "Unknown".
	static const char *variant_name(uint8_t wia2);

protected:
	int probe() override;

private:
	uint8_t RegisterRead(AKM_AK09916::Register reg) { return RegisterTableMag::RegisterRead(uint8_t(reg)); }
	int RegisterWrite(AKM_AK09916::Register reg, uint8_t value) { return RegisterTableMag::RegisterWrite(uint8_t(reg), value); }

	perf_counter_t _magnetic_sensor_overflow_perf{perf_alloc(PC_COUNT, "ak09916: magnetic sensor overflow")};
	uint8_t _device{0};
};
