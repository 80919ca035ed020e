#pragma once
// ST VL53L0X time-of-flight rangefinder on I2C: the chip maker's bring-up (reference SPADs, tuning
// table, reference calibration) in the probe, then single measurements every 50 ms.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <perf/perf_counter.h>

class VL53L0X : public device::I2C, public I2CSPIDriver<VL53L0X>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x29;
	static constexpr uint8_t kDeviceType = 0x76;
	static constexpr hrt_abstime kMeasurementIntervalUs = 50000;
	static constexpr hrt_abstime kPollUs = 1000;
	// the chip's handshakes take milliseconds: a chip silent for this long is not one
	static constexpr int kMaxPolls = 100;

	struct RegisterValue {
		uint8_t reg;
		uint8_t value;
	};

	VL53L0X(const I2CSPIDriverConfig &config);
	~VL53L0X() override;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int readRegister(uint8_t reg, uint8_t &value);
	int readRegisterMulti(uint8_t reg, uint8_t *buffer, uint8_t length);
	int writeRegister(uint8_t reg, uint8_t value);
	int writeRegisterMulti(uint8_t reg, const uint8_t *data, uint8_t length);
	// The writes in order; 0, or the first failure (each counted).
	int writeRegisters(const RegisterValue *list, size_t count);
	// Read-modify-write of one register: its bits set, then cleared.
	int changeRegister(uint8_t reg, uint8_t set, uint8_t clear);
	// Polls a register every kPollUs until one of the bits is set; 0, or -ETIMEDOUT at the bound.
	int waitForBits(uint8_t reg, uint8_t bits);

	int sensorInit();
	int spadCalibration();
	int singleRefCalibration(uint8_t byte);
	// 0 when a measurement is being collected, 1 when the chip is still busy (run again in 1 ms).
	int measure();
	int collect();

	KAVRangefinder _kav_rangefinder;
	bool _collect_phase{false};
	bool _measurement_started{false};
	bool _new_measurement{true};
	uint8_t _stop_variable{0};

	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "vl53l0x: com_err")};
	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "vl53l0x: read")};
};
