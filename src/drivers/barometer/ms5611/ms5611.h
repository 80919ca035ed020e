#pragma once
// MEAS MS5611 / MS5607 barometer on I2C or SPI: the factory PROM with its CRC, conversions on command
// (one temperature, then three pressures, one every 10 ms), and the data sheet's compensation with
// its low-temperature terms, published as sensor_baro.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/sensor_baro.h>

#include <stdint.h>

enum MS56XX_DEVICE_TYPES {
	MS5611_DEVICE = 5611,
	MS5607_DEVICE = 5607,
};

namespace ms5611
{

constexpr uint8_t kDeviceTypeMs5611 = 0x3d;
constexpr uint8_t kDeviceTypeMs5607 = 0x3e;

// Chip commands.
constexpr uint8_t ADDR_RESET_CMD = 0x1e;
constexpr uint8_t ADDR_CMD_CONVERT_D1 = 0x44;   // pressure, oversampling 1024
constexpr uint8_t ADDR_CMD_CONVERT_D2 = 0x54;   // temperature, oversampling 1024
constexpr uint8_t ADDR_DATA = 0x00;
constexpr uint8_t ADDR_PROM_SETUP = 0xa0;       // word n at 0xa0 + 2n

// Interface operations.
constexpr unsigned IOCTL_RESET = 2;
constexpr unsigned IOCTL_MEASURE = 3;

// The 8 PROM words as read from addresses 0..7.
struct prom_s {
	uint16_t factory_setup;
	uint16_t c1_pressure_sens;
	uint16_t c2_pressure_offset;
	uint16_t c3_temp_coeff_pres_sens;
	uint16_t c4_temp_coeff_pres_offset;
	uint16_t c5_reference_temp;
	uint16_t c6_temp_coeff_temp;
	uint16_t serial_and_crc;
};

union prom_u {
	uint16_t c[8];
	prom_s s;
};

static_assert(sizeof(prom_s) == 16, "8 words");

// The CRC-4 of the words against the low nibble of word 7.
bool crc4(const uint16_t n_prom[8]);

// Compensation of one temperature conversion (D2): the terms OFF and SENS for the pressures that
// follow, and the temperature in hundredths of a degree.
struct Compensation {
	int64_t off;
	int64_t sens;
	int32_t temperature;
};
Compensation compensate_temperature(const prom_s &prom, MS56XX_DEVICE_TYPES type, uint32_t d2);
// Pressure (Pa) of a conversion D1.
int32_t compensate_pressure(const Compensation &c, uint32_t d1);

// The bus interfaces (device::I2C or device::SPI); their init() fills prom_buf. Null on allocation
// failure.
device::Device *MS5611_i2c_interface(prom_u &prom_buf, uint32_t devid, int bus, int bus_frequency);
device::Device *MS5611_spi_interface(prom_u &prom_buf, uint32_t devid, int bus, int bus_frequency,
				     enum spi_mode_e spi_mode);

} // namespace ms5611

class MS5611 : public I2CSPIDriver<MS5611>
{
public:
	MS5611(device::Device *interface, ms5611::prom_u &prom_buf, enum MS56XX_DEVICE_TYPES device_type,
	       const I2CSPIDriverConfig &config);
	~MS5611() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init();
	void print_status() override;
	void RunImpl();

private:
	void start();
	int measure();
	int collect();
	void reset_chip();

	vIDI::PublicationMulti<sensor_baro_s> _sensor_baro_pub{ORB_ID(sensor_baro)};
	device::Device *_interface;
	ms5611::prom_s _prom;
	enum MS56XX_DEVICE_TYPES _device_type;
	bool _collect_phase{false};
	unsigned _measure_phase{0};
	int64_t _OFF{0};
	int64_t _SENS{0};
	bool _initialized{false};
	float _last_pressure{NAN};
	float _last_temperature{NAN};

	perf_counter_t _sample_perf;
	perf_counter_t _measure_perf;
	perf_counter_t _comms_errors;
};
