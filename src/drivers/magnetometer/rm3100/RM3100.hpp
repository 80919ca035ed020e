#pragma once
// PNI RM3100 magnetometer on SPI or I2C: a self test at start, then continuous measurement read on a
// fixed interval, with stale-data detection and a rewrite of the registers after repeated failures.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <perf/perf_counter.h>

#include <stdint.h>

namespace rm3100
{

constexpr uint8_t kDeviceType = 0x07;
constexpr uint8_t kI2cAddress = 0x20;

// Registers.
constexpr uint8_t ADDR_POLL = 0x00;
constexpr uint8_t ADDR_CMM = 0x01;
constexpr uint8_t ADDR_CCX = 0x04;
constexpr uint8_t ADDR_CCY = 0x06;
constexpr uint8_t ADDR_CCZ = 0x08;
constexpr uint8_t ADDR_TMRC = 0x0b;
constexpr uint8_t ADDR_MX = 0x24;
constexpr uint8_t ADDR_BIST = 0x33;
constexpr uint8_t ADDR_STATUS = 0x34;
constexpr uint8_t ADDR_HSHAKE = 0x35;
constexpr uint8_t ADDR_REVID = 0x36;

constexpr uint8_t REVID = 0x22;
constexpr unsigned kMaxTransfer = 32;   // address byte included

// The bus objects (device::SPI or device::I2C, register reads and writes); null on allocation failure.
device::Device *RM3100_SPI_interface(int bus, uint32_t devid, int bus_frequency, enum spi_mode_e spi_mode);
device::Device *RM3100_I2C_interface(int bus, int bus_frequency);

} // namespace rm3100

class RM3100 : public I2CSPIDriver<RM3100>
{
public:
	RM3100(device::Device *interface, const I2CSPIDriverConfig &config);
	~RM3100() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init();
	void print_status() override;
	void RunImpl();

	// The self test: 0, or -1 (failed or incomplete), or a bus error.
	int self_test();

private:
	void set_default_register_values();
	int write_reg(uint8_t reg, uint8_t value);
	int read_reg(uint8_t reg, uint8_t &value);

	KAVMagnetometer _kav_mag;
	device::Device *_interface;
	perf_counter_t _reset_perf{perf_alloc(PC_COUNT, MODULE_NAME ": reset")};
	perf_counter_t _range_error_perf{perf_alloc(PC_COUNT, MODULE_NAME ": range error")};
	perf_counter_t _bad_transfer_perf{perf_alloc(PC_COUNT, MODULE_NAME ": bad transfer")};
	int32_t _raw_data_prev[3] {};
	int32_t _failure_count{0};
};
