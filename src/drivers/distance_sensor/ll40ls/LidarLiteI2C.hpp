#pragma once
// Garmin LIDAR-Lite v3, v3hp and v4 on I2C: an acquisition every 10 ms, collected 10 ms later, with
// the signal quality of the model; resets after every tenth communication error and after 20 zero
// readings in a row.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <perf/perf_counter.h>

static constexpr uint8_t LL40LS_BASEADDR = 0x62;
static constexpr uint8_t LL40LS_BASEADDR_OLD = 0x42;
static constexpr uint8_t LL40LS_MSRREG_RESET = 0x00;
static constexpr uint8_t LL40LS_MSRREG_ACQUIRE = 0x04;
static constexpr uint8_t LL40LS_SIG_COUNT_VAL_MAX = 0xFF;

class LidarLiteI2C : public device::I2C, public I2CSPIDriver<LidarLiteI2C>
{
public:
	static constexpr uint8_t kDeviceType = 0x70;
	static constexpr hrt_abstime kConversionIntervalUs = 10000;

	enum class Model : uint8_t { Generic = 0, v3hp = 1, v4 = 2 };

	LidarLiteI2C(const I2CSPIDriverConfig &config);
	~LidarLiteI2C() override;

	static void print_usage();

	int init() override;
	void custom_method(const BusCLIArguments &cli) override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int read_register(uint8_t reg, uint8_t &value);
	int write_register(uint8_t reg, uint8_t value);
	int measure();
	int collect();
	// A comms error; every tenth resets the sensor.
	void count_comms_error();
	int reset_sensor();
	// Signal quality of a reading of the model (0..100, -1 unrated); 0 or a negative errno.
	int quality(uint16_t distance_cm, int8_t &quality);
	void print_registers();

	bool _collect_phase{false};
	bool _pause_measurements{false};
	Model _model{Model::Generic};
	uint8_t _hw_version{0};
	uint8_t _sw_version{0};
	uint32_t _unit_id{0};
	uint16_t _zero_counter{0};
	hrt_abstime _acquire_time_usec{0};

	KAVRangefinder _kav_rangefinder;

	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "ll40ls: read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "ll40ls: comms errors")};
	perf_counter_t _sensor_resets{perf_alloc(PC_COUNT, "ll40ls: resets")};
	perf_counter_t _sensor_zero_resets{perf_alloc(PC_COUNT, "ll40ls: zero resets")};
};
