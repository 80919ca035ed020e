#pragma once
// TE MS5525DSO airspeed sensor on I2C: PROM calibration with its CRC-4, pressure conversions with a
// temperature conversion after every ten, compensated as the data sheet gives; one conversion every 10 ms.

#include <differential_pressure_publish.hpp>
#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/differential_pressure.h>

struct Ms5525dsoReading {
	float pressure_pa;
	float temperature_c;
};

// The data sheet's compensation of raw pressure d1 and temperature d2 with PROM words c[1..6].
Ms5525dsoReading ms5525dso_compensate(const uint16_t c[7], uint32_t d1, uint32_t d2);

class MS5525DSO : public device::I2C, public I2CSPIDriver<MS5525DSO>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x76;
	static constexpr uint8_t kDeviceType = 0x49;

	explicit MS5525DSO(const I2CSPIDriverConfig &config);
	~MS5525DSO() override;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	static constexpr uint8_t kCmdPressure = 0x48;      // highest oversampling
	static constexpr uint8_t kCmdTemperature = 0x58;

	bool init_ms5525dso();
	int measure();
	int collect();

	uint8_t _current_cmd{kCmdPressure};
	unsigned _pressure_count{0};
	uint16_t C1{0}, C2{0}, C3{0}, C4{0}, C5{0}, C6{0};
	int64_t Tref{0};
	uint32_t D1{0};
	uint32_t D2{0};
	bool _inited{false};
	uint32_t _measure_interval{10000};
	uint32_t _conversion_interval{10000};
	bool _sensor_ok{false};
	bool _collect_phase{false};
	vIDI::PublicationMulti<differential_pressure_s> _differential_pressure_pub{ORB_ID(differential_pressure)};
	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, MODULE_NAME ": read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, MODULE_NAME ": communication errors")};
};
