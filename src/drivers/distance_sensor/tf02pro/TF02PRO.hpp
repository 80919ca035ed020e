#pragma once
// Benewake TF02 Pro on I2C: a measure command (distance in millimetres) and the 9-byte frame read
// 100 ms later; weak or too far samples are dropped, frames without header or checksum counted.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <perf/perf_counter.h>

class TF02PRO : public device::I2C, public I2CSPIDriver<TF02PRO>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x10;
	static constexpr uint8_t kDeviceType = 0xE0;

	TF02PRO(const I2CSPIDriverConfig &config);
	~TF02PRO() override;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

private:
	int measure();
	int collect();

	KAVRangefinder _kav_rangefinder;
	hrt_abstime _interval{100000};
	bool _collect_phase{false};

	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "tf02pro: com_err")};
	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "tf02pro: read")};
};
