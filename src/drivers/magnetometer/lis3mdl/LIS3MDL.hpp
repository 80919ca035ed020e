#pragma once
// ST LIS3MDL magnetometer on I2C or SPI: continuous measurement at 80 Hz (or single measurements)
// collected every 12.5 ms with the temperature; "reset" reapplies the configuration while running.

#include "../mag_bus/mag_bus.hpp"

#include <drivers/drv_hrt.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <perf/perf_counter.h>

#include <stdint.h>

namespace lis3mdl
{
constexpr uint8_t kDeviceType = 0x05;
constexpr uint8_t kI2cAddress = 0x1E;

constexpr uint8_t ADDR_CTRL_REG1 = 0x20;
constexpr uint8_t ADDR_CTRL_REG2 = 0x21;
constexpr uint8_t ADDR_CTRL_REG3 = 0x22;
constexpr uint8_t ADDR_CTRL_REG4 = 0x23;
constexpr uint8_t ADDR_CTRL_REG5 = 0x24;
constexpr uint8_t ADDR_OUT_X_L = 0x28;
constexpr uint8_t ADDR_OUT_TEMP_L = 0x2E;

inline constexpr mag_bus::Identity kIdentity{0x0F, 1, {0x3D}};
} // namespace lis3mdl

class LIS3MDL_I2C : public mag_bus::RegisterI2C
{
public:
	explicit LIS3MDL_I2C(const I2CSPIDriverConfig &config) : RegisterI2C(config, lis3mdl::kIdentity) {}
};

class LIS3MDL_SPI : public mag_bus::RegisterSPI
{
public:
	explicit LIS3MDL_SPI(const I2CSPIDriverConfig &config) : RegisterSPI(config, lis3mdl::kIdentity) {}
};

class LIS3MDL : public I2CSPIDriver<LIS3MDL>
{
public:
	enum OPERATING_MODE : uint8_t { CONTINUOUS = 0, SINGLE = 1 };

	LIS3MDL(device::Device *interface, const I2CSPIDriverConfig &config);
	~LIS3MDL() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	void print_status() override;
	void custom_method(const BusCLIArguments &cli) override;   // "reset"
	virtual int init();
	void RunImpl();

	// Range (gauss, up to 4, 8, 12 or 16): CTRL_REG2 written and read back; 0 or -1.
	int set_range(unsigned range);
	int reset();

private:
	void start();
	int set_default_register_values();
	int measure();
	int collect();
	int write_reg(uint8_t reg, uint8_t value);

	KAVMagnetometer _kav_mag;
	device::Device *_interface;
	bool _continuous_mode_set{false};
	OPERATING_MODE _mode{CONTINUOUS};
	uint32_t _measure_interval{0};
	float _range_ga{4.f};
	uint8_t _range_bits{0};

	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, MODULE_NAME ": read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, MODULE_NAME ": comms_errors")};
	perf_counter_t _conf_errors{perf_alloc(PC_COUNT, MODULE_NAME ": conf_errors")};
	perf_counter_t _range_errors{perf_alloc(PC_COUNT, MODULE_NAME ": range_errors")};
};
