#pragma once
// MEMSIC MMC5983MA magnetometer on I2C or SPI: pairs of single measurements, one after a SET pulse
// and one after a RESET pulse, whose difference cancels the bridge offset; about 100 samples a second.

#include "../mag_bus/mag_bus.hpp"

#include <drivers/drv_hrt.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <perf/perf_counter.h>

#include <stdint.h>

namespace mmc5983ma
{
constexpr uint8_t kDeviceType = 0x0D;
constexpr uint8_t kI2cAddress = 0x30;

constexpr uint8_t ADDR_XOUT0 = 0x00;
constexpr uint8_t ADDR_STATUS = 0x08;
constexpr uint8_t ADDR_CONTROL0 = 0x09;
constexpr uint8_t ADDR_CONTROL1 = 0x0A;
constexpr uint8_t ADDR_CONTROL2 = 0x0B;

constexpr uint8_t STATUS_MEAS_M_DONE = 0x01;
constexpr uint8_t CONTROL0_MEASURE_AFTER_SET = 0x09;     // TM_M | SET
constexpr uint8_t CONTROL0_MEASURE_AFTER_RESET = 0x11;   // TM_M | RESET

inline constexpr mag_bus::Identity kIdentity{0x2F, 1, {0x30}};

// One measurement's output registers: Xout0, Xout1, Yout0, Yout1, Zout0, Zout1, XYZout2, Tout.
struct Record {
	uint8_t bytes[8];
};

// The field (gauss) from a SET and a RESET record.
void field_from_records(const Record &set, const Record &reset, float &x, float &y, float &z);
} // namespace mmc5983ma

class MMC5983MA_I2C : public mag_bus::RegisterI2C
{
public:
	explicit MMC5983MA_I2C(const I2CSPIDriverConfig &config) : RegisterI2C(config, mmc5983ma::kIdentity) {}
};

class MMC5983MA_SPI : public mag_bus::RegisterSPI
{
public:
	explicit MMC5983MA_SPI(const I2CSPIDriverConfig &config) : RegisterSPI(config, mmc5983ma::kIdentity) {}
};

class MMC5983MA : public I2CSPIDriver<MMC5983MA>
{
public:
	enum class State : uint8_t { Measure = 0, Collect = 1 };

	MMC5983MA(device::Device *interface, const I2CSPIDriverConfig &config);
	~MMC5983MA() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init();
	void print_status() override;
	void RunImpl();

private:
	void measure();
	void collect();
	void publish();
	// A failed transfer: counted, the pair started over after a pause.
	void fail();

	KAVMagnetometer _kav_mag;
	device::Device *_interface;
	State _state{State::Measure};
	uint8_t _sample_index{0};
	uint8_t _collect_retries{0};
	mmc5983ma::Record _measurements[2] {};

	perf_counter_t _reads{perf_alloc(PC_COUNT, MODULE_NAME "_read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, MODULE_NAME "_comms_errors")};
};
