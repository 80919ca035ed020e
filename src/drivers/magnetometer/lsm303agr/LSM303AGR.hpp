#pragma once
// ST LSM303AGR magnetometer on SPI: single measurements started and collected at 100 Hz; a self test
// at start whose result is only reported.

#include "../mag_bus/mag_bus.hpp"

#include <drivers/drv_hrt.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <perf/perf_counter.h>

#include <stdint.h>

namespace lsm303agr
{
constexpr uint8_t kDeviceType = 0x62;

constexpr uint8_t ADDR_WHO_AM_I_M = 0x4F;
constexpr uint8_t ADDR_CFG_REG_A_M = 0x60;
constexpr uint8_t ADDR_CFG_REG_B_M = 0x61;
constexpr uint8_t ADDR_CFG_REG_C_M = 0x62;
constexpr uint8_t ADDR_STATUS_REG_M = 0x67;
constexpr uint8_t ADDR_OUTX_L_REG_M = 0x68;

constexpr uint8_t WHO_AM_I_M = 0x40;
constexpr uint8_t STATUS_ZYXDA = 0x08;
constexpr uint8_t CFG_REG_A_SINGLE_100HZ = 0x0D;

constexpr float kGaussPerCount = 0.0015f;
} // namespace lsm303agr

class LSM303AGR : public device::SPI, public I2CSPIDriver<LSM303AGR>
{
public:
	explicit LSM303AGR(const I2CSPIDriverConfig &config);
	~LSM303AGR() override;

	static void print_usage();

	int init() override;
	// One register: a two-byte transfer of the register with the read bit and a dummy byte; 0 when
	// the transfer failed (counted as "bad_reg").
	uint8_t read_reg(unsigned reg) override;
	int write_reg(unsigned reg, uint8_t value) override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	void reset();
	int measure();
	int collect();
	void self_test();
	// 50 readings of the status and the outputs; the per-axis sums (16-bit wrap-around).
	void sum_readings(uint16_t sums[3], uint8_t &status);
	// The six output registers, one at a time.
	void read_outputs(uint8_t out[6]);

	KAVMagnetometer _kav_mag;
	bool _collect_phase{false};
	uint32_t _measure_interval{0};

	perf_counter_t _mag_sample_perf{perf_alloc(PC_ELAPSED, MODULE_NAME ": mag_read")};
	perf_counter_t _bad_registers{perf_alloc(PC_COUNT, MODULE_NAME ": bad_reg")};
	perf_counter_t _bad_values{perf_alloc(PC_COUNT, MODULE_NAME ": bad_val")};
};
