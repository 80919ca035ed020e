/*
 * Declares the register addresses, the I2C transport that carries the chip's identity, and the
 * scheduled driver on top of it. The driver reaches the transport only through a device::Device
 * pointer, which it owns and deletes. init() has to run first, since it starts the schedule that
 * calls RunImpl().
 */
#pragma once
// ST IIS2MDC magnetometer on I2C: continuous measurement at 100 Hz read every 10 ms when the chip has
// new data, with the temperature.

#include "../mag_bus/mag_bus.hpp"

#include <drivers/drv_hrt.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <perf/perf_counter.h>

#include <stdint.h>

namespace iis2mdc
{
constexpr uint8_t kDeviceType = 0x0E;
constexpr uint8_t kI2cAddress = 0x1E;

constexpr uint8_t ADDR_CFG_REG_A = 0x60;
constexpr uint8_t ADDR_CFG_REG_B = 0x61;
constexpr uint8_t ADDR_CFG_REG_C = 0x62;
constexpr uint8_t ADDR_STATUS_REG = 0x67;
// Start of one eight-byte read: X, Y and Z, then the temperature, each low byte first.
constexpr uint8_t ADDR_OUTX_L_REG = 0x68;

inline constexpr mag_bus::Identity kIdentity{0x4F, 1, {0x40}};
} // namespace iis2mdc

class IIS2MDC_I2C : public mag_bus::RegisterI2C
{
public:
	explicit IIS2MDC_I2C(const I2CSPIDriverConfig &config) : RegisterI2C(config, iis2mdc::kIdentity, 10) {}
};

class IIS2MDC : public I2CSPIDriver<IIS2MDC>
{
public:
	IIS2MDC(device::Device *interface, const I2CSPIDriverConfig &config);
	~IIS2MDC() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init();
	void print_status() override;
	void RunImpl();

private:
	// Built from the constructor's parameter, because _interface is declared later and isn't set
	// yet at that point.
	KAVMagnetometer _kav_mag;
	device::Device *_interface;
	perf_counter_t _reads{perf_alloc(PC_COUNT, MODULE_NAME "_read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, MODULE_NAME "_comms_errors")};
};
