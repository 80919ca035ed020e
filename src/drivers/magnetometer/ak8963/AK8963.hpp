#pragma once
// AKM AK8963 magnetometer on I2C: the fuse ROM's sensitivity adjustments read once, then continuous
// measurement at 100 Hz in 16-bit output, read every 10 ms.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>

#include "../register_table/RegisterTableMag.hpp"

namespace AKM_AK8963
{
enum class Register : uint8_t {
	WIA = 0x00,
	ST1 = 0x02,
	HXL = 0x03,
	ST2 = 0x09,
	CNTL1 = 0x0A,
	CNTL2 = 0x0B,
	ASAX = 0x10,
};

constexpr uint8_t I2C_ADDRESS_DEFAULT = 0x0C;
constexpr uint8_t DEVICE_TYPE = 0x04;
constexpr uint8_t Company_ID = 0x48;

constexpr uint8_t ST1_DRDY = 0x01;
constexpr uint8_t ST2_HOFL = 0x08;
constexpr uint8_t ST2_BITM = 0x10;
constexpr uint8_t CNTL1_BIT_16 = 0x10;
constexpr uint8_t CNTL1_CONTINUOUS_MODE_2 = 0x06;   // 100 Hz
constexpr uint8_t CNTL1_FUSE_ROM_ACCESS = 0x0F;
constexpr uint8_t CNTL2_SRST = 0x01;

// The factor of one fuse-ROM adjustment byte, 1 + (ASA - 128) / 256; false for 0 and 255 (not
// programmed, or not read).
bool sensitivity_from_asa(uint8_t asa, float *factor);
} // namespace AKM_AK8963

enum class AK8963_STATE : uint8_t {
	RESET = 0, WAIT_FOR_RESET = 1, READ_SENSITIVITY_ADJUSTMENTS = 2, CONFIGURE = 3, READ = 4
};

class AK8963 : public RegisterTableMagDriver<AK8963, AK8963_STATE>
{
public:
	using STATE = AK8963_STATE;

	explicit AK8963(const I2CSPIDriverConfig &config);
	~AK8963() override;

	static void print_usage();
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	uint8_t RegisterRead(AKM_AK8963::Register reg) { return RegisterTableMag::RegisterRead(uint8_t(reg)); }
	int RegisterWrite(AKM_AK8963::Register reg, uint8_t value) { return RegisterTableMag::RegisterWrite(uint8_t(reg), value); }
	void ReadSensitivityAdjustments();

	perf_counter_t _magnetic_sensor_overflow_perf{perf_alloc(PC_COUNT, "ak8963: magnetic sensor overflow")};
	bool _sensitivity_adjustments_loaded{false};
	float _sensitivity[3] {1.f, 1.f, 1.f};
};
