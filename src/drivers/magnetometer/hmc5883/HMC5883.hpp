#pragma once
// Honeywell HMC5883 magnetometer on I2C or SPI: single measurements started and collected at 150 Hz,
// optional temperature compensation, the range and configuration registers re-checked while running.

#include "../mag_bus/mag_bus.hpp"

#include <drivers/drv_hrt.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <perf/perf_counter.h>

#include <stdint.h>

namespace hmc5883
{
constexpr uint8_t kDeviceType = 0x01;
constexpr uint8_t kI2cAddress = 0x1E;

constexpr uint8_t ADDR_CONF_A = 0x00;
constexpr uint8_t ADDR_CONF_B = 0x01;
constexpr uint8_t ADDR_MODE = 0x02;
constexpr uint8_t ADDR_DATA_OUT_X_MSB = 0x03;
constexpr uint8_t ADDR_TEMP_OUT_MSB = 0x31;

constexpr uint8_t CONF_A_TEMP_COMP = 0x80;
constexpr uint8_t MODE_SINGLE = 0x01;

inline constexpr mag_bus::Identity kIdentity{10, 3, {'H', '4', '3'}};
} // namespace hmc5883

class HMC5883_I2C : public mag_bus::RegisterI2C
{
public:
	explicit HMC5883_I2C(const I2CSPIDriverConfig &config) : RegisterI2C(config, hmc5883::kIdentity) {}
};

class HMC5883_SPI : public mag_bus::RegisterSPI
{
public:
	explicit HMC5883_SPI(const I2CSPIDriverConfig &config) : RegisterSPI(config, hmc5883::kIdentity) {}
};

class HMC5883 : public I2CSPIDriver<HMC5883>
{
public:
	// config.custom1: enable the temperature compensation after start ("-T").
	HMC5883(device::Device *interface, const I2CSPIDriverConfig &config);
	~HMC5883() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init();
	void print_status() override;
	void RunImpl();

	// Range (whole gauss, rounded up to the next the chip has): configuration B written and read back.
	// 0, -EIO on a mismatch, or a bus error.
	int set_range(unsigned range);

private:
	int reset();
	int measure();
	int collect();
	int write_reg(uint8_t reg, uint8_t value);
	int read_reg(uint8_t reg, uint8_t &value);
	int set_temperature_compensation(bool enable);
	void read_temperature();
	void check_registers(uint64_t reads);

	KAVMagnetometer _kav_mag;
	device::Device *_interface;
	const bool _temperature_compensation;
	uint32_t _measure_interval{0};
	float _range_ga{1.9f};
	bool _collect_phase{false};
	uint8_t _range_bits{0};
	uint8_t _conf_reg{0};
	uint8_t _temperature_counter{0};
	uint8_t _temperature_error_count{0};

	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, MODULE_NAME ": read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, MODULE_NAME ": com_err")};
	perf_counter_t _range_errors{perf_alloc(PC_COUNT, MODULE_NAME ": rng_err")};
	perf_counter_t _conf_errors{perf_alloc(PC_COUNT, MODULE_NAME ": conf_err")};
};
