#pragma once
// ST VL53L1X time-of-flight rangefinder on I2C (16-bit register addresses): the chip maker's default
// configuration, long distance mode with a 200 ms budget, timed ranging every 250 ms read every
// 50 ms, alternating between two regions of interest.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <perf/perf_counter.h>

class VL53L1X : public device::I2C, public I2CSPIDriver<VL53L1X>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x29;
	static constexpr uint8_t kDeviceType = 0x91;
	static constexpr hrt_abstime kMeasurementIntervalUs = 50000;
	static constexpr hrt_abstime kPollUs = 1000;
	// the first measurement takes at most a timing budget: a chip silent for this long is not one
	static constexpr int kMaxPolls = 1000;

	VL53L1X(const I2CSPIDriverConfig &config);
	~VL53L1X() override;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

	// The region-of-interest centre's direction from the sensor's axis (rad, about its z axis).
	static float roi_yaw(uint8_t centre);
	// The chip's range-status register through the status table.
	static uint8_t range_status(uint8_t reg);

protected:
	int probe() override;

private:
	int VL53L1_RdByte(uint16_t index, uint8_t &data);
	int VL53L1_RdWord(uint16_t index, uint16_t &data);
	int VL53L1_WrByte(uint16_t index, uint8_t data);
	int VL53L1_WrWord(uint16_t index, uint16_t data);
	int VL53L1_WrDWord(uint16_t index, uint32_t data);
	int writeBytes(uint16_t index, const uint8_t *data, unsigned len);

	int VL53L1X_SensorInit();
	int VL53L1X_StartRanging();
	int VL53L1X_StopRanging();
	int VL53L1X_ClearInterrupt();
	int VL53L1X_SetROICenter(uint8_t zone);
	int VL53L1X_GetDistance(uint16_t &distance_mm);
	int VL53L1X_GetRangeStatus(uint8_t &status);
	int VL53L1X_GetInterruptPolarity(uint8_t &polarity);
	int VL53L1X_CheckForDataReady(uint8_t &ready);
	int VL53L1X_SetInterMeasurementInMs(uint32_t period_ms);
	// Distance mode (1 short, 2 long) and timing budget (ms): 0, 1 for a mode or budget it has no
	// settings for, or a negative errno.
	int VL53L1X_ConfigBig(uint16_t mode, uint16_t budget_ms);
	// Polls data-ready every kPollUs up to kMaxPolls; 0 or -ETIMEDOUT.
	int waitForDataReady();
	void collect();

	uint16_t _distance_mode{2};
	uint8_t _zone_index{0};
	uint8_t _zone_limit{2};
	uint8_t _sensor_orientation;

	KAVRangefinder _kav_rangefinder;

	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "vl53l1x: com_err")};
	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "vl53l1x: read")};
};
