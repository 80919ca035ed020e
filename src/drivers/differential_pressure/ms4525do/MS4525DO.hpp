#pragma once
// TE MS4525DO airspeed sensor on I2C: a measurement request, then two reads of pressure and
// temperature (fresh, then stale) that must agree; one sample every 12 ms.

#include <differential_pressure_publish.hpp>
#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/differential_pressure.h>

class MS4525DO : public device::I2C, public I2CSPIDriver<MS4525DO>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x28;
	static constexpr uint8_t kDeviceType = 0x48;

	explicit MS4525DO(const I2CSPIDriverConfig &config);
	~MS4525DO() override;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	enum class STATE : uint8_t { MEASURE = 0, READ = 1 };

	enum STATUS : uint8_t { Normal_Operation = 0, Reserved = 1, Stale_Data = 2, Fault_Detected = 3 };

	int measure();

	STATE _state{STATE::MEASURE};
	hrt_abstime _timestamp_sample{0};
	vIDI::PublicationMulti<differential_pressure_s> _differential_pressure_pub{ORB_ID(differential_pressure)};
	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, MODULE_NAME ": read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, MODULE_NAME ": communication errors")};
	perf_counter_t _fault_perf{perf_alloc(PC_COUNT, MODULE_NAME ": fault detected")};
};
