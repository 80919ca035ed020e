/*
 * Alternates pressure and temperature conversions and publishes a compensated pressure after each
 * pressure reading, once a temperature is known. RunImpl first collects the result of the
 * conversion started in the previous run, then starts the next one with _current_cmd, which
 * collect has chosen. Compensation needs the coefficients from the chip's PROM, so nothing is
 * measured until init_ms5525dso has read and checked them.
 */
#include "MS5525DSO.hpp"

#include <drivers/barometer/ms5611/ms5611.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

namespace
{
constexpr uint8_t kCmdReset = 0x1E;
constexpr uint8_t kCmdPromRead = 0xA0;
constexpr uint8_t kCmdAdcRead = 0x00;
// Temperature changes slowly, so ten of eleven conversions go to pressure.
constexpr unsigned kPressuresPerTemperature = 10;
} // namespace

// c[1] to c[6] are the PROM coefficients and c[0] is not used. With d2 equal to c[5] * 128, dT is
// 0 and the temperature 20.00 degC; dT = 100000 with c[6] = 21000 adds 1001, giving 30.01. With dT
// = 0, c[1] = c[2] = 32768 and d1 = 8388608, the pressure is 0.
Ms5525dsoReading ms5525dso_compensate(const uint16_t c[7], uint32_t d1, uint32_t d2)
{
	// each division by a power of two truncates toward zero
	const int64_t tref = int64_t(c[5]) * 128;
	const int64_t dT = int64_t(d2) - tref;
	const int64_t sens = int64_t(c[1]) * 32768 + int64_t(c[3]) * dT / 128;
	const int64_t off = int64_t(c[2]) * 131072 + int64_t(c[4]) * dT / 32;
	// A 24-bit reading times sens needs well over 32 bits, hence int64_t throughout.
	const int64_t p = (int64_t(d1) * sens / 2097152 - off) / 32768;   // 0.0001 psi
	const int64_t temp = 2000 + dT * int64_t(c[6]) / 2097152;         // 0.01 degC
	return Ms5525dsoReading{float(double(p) * 0.0001 * 6894.757), float(temp) * 0.01f};
}

MS5525DSO::MS5525DSO(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
}

MS5525DSO::~MS5525DSO()
{
	perf_free(_sample_perf);
	perf_free(_comms_errors);
}

bool MS5525DSO::init_ms5525dso()
{
	const uint8_t reset = kCmdReset;

	if (transfer(&reset, 1, nullptr, 0) != 0) {
		perf_count(_comms_errors);
		return false;
	}

	// Gives the chip time to finish its reset before the PROM is read.
	kav_usleep(3000);
	uint16_t prom[8] {};
	bool all_zero = true;

	for (uint8_t n = 0; n < 8; n++) {
		// The eight words sit at even commands, 0xA0 to 0xAE.
		const uint8_t command = uint8_t(kCmdPromRead + 2 * n);
		uint8_t word[2] {};

		if (transfer(&command, 1, word, 2) != 0) {
			perf_count(_comms_errors);
			return false;
		}

		prom[n] = uint16_t((word[0] << 8) | word[1]);
		all_zero = all_zero && prom[n] == 0;
	}

	// A PROM of zeros is refused on its own account, before the CRC is looked at.
	if (all_zero) {
		return false;
	}

	if (!ms5611::crc4(prom)) {
		KAV_ERR("CRC mismatch");
		return false;
	}

	C1 = prom[1];
	C2 = prom[2];
	C3 = prom[3];
	C4 = prom[4];
	C5 = prom[5];
	C6 = prom[6];
	Tref = int64_t(C5) * 128;
	// Set only after every check has passed; until then RunImpl keeps calling this method instead
	// of measuring.
	_inited = true;
	return true;
}

// The whole initialisation serves as the probe, so a chip that is found already has its
// coefficients when the first run comes.
int MS5525DSO::probe()
{
	_retries = 1;
	return init_ms5525dso() ? 0 : -EIO;
}

int MS5525DSO::init()
{
	const int ret = differential_pressure_start(*this, _debug_enabled);
	_sensor_ok = ret == 0;
	return ret;
}

int MS5525DSO::measure()
{
	const int ret = transfer(&_current_cmd, 1, nullptr, 0);

	if (ret != 0) {
		perf_count(_comms_errors);

		if (_debug_enabled) { KAV_INFO_RAW("%s measure error\n", get_name()); }
	}

	return ret;
}

// Returns 0, -EAGAIN while no temperature is known, or -EIO; only -EIO makes RunImpl start over at
// once. On -EIO _current_cmd is unchanged, so the same kind of conversion is repeated.
int MS5525DSO::collect()
{
	perf_begin(_sample_perf);
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	const uint8_t command = kCmdAdcRead;
	uint8_t data[3] {};
	const int ret = transfer(&command, 1, data, 3);
	const uint32_t value = (uint32_t(data[0]) << 16) | (uint32_t(data[1]) << 8) | data[2];

	// A reading of 0 is taken as no result and counted like a failed transfer.
	if (ret != 0 || value == 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return -EIO;
	}

	if (_current_cmd == kCmdPressure) {
		D1 = value;

		// The tenth pressure is still published below; only the conversion after it changes to
		// temperature.
		if (++_pressure_count >= kPressuresPerTemperature) {
			_pressure_count = 0;
			_current_cmd = kCmdTemperature;
		}

	} else {
		D2 = value;
		_current_cmd = kCmdPressure;
		perf_end(_sample_perf);
		return 0;
	}

	if (D1 == 0 || D2 == 0) {
		// before the first temperature: nothing to compensate with yet, and no error
		perf_end(_sample_perf);
		return -EAGAIN;
	}

	const uint16_t c[7] {0, C1, C2, C3, C4, C5, C6};
	const Ms5525dsoReading r = ms5525dso_compensate(c, D1, D2);
	publish_differential_pressure(_differential_pressure_pub, timestamp_sample, get_device_id(), r.pressure_pa,
				      r.temperature_c, uint32_t(perf_event_count(_comms_errors)));
	perf_end(_sample_perf);
	return 0;
}

void MS5525DSO::RunImpl()
{
	if (should_exit()) {
		return;
	}

	if (_collect_phase) {
		// Cleared before collecting, so after a failure the next run starts a conversion instead
		// of reading again.
		_collect_phase = false;

		if (collect() == -EIO) {
			// a failed read: the next conversion at once
			ScheduleNow();
			return;
		}
	}

	if (!_inited) {
		// the PROM read is this cycle's measurement: nothing to collect after it
		init_ms5525dso();
		ScheduleDelayed(_measure_interval);
		return;
	}

	// If the command fails, the next run has nothing to collect and simply tries again.
	if (measure() == 0) {
		_collect_phase = true;
	}

	ScheduleDelayed(_conversion_interval);
}

void MS5525DSO::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
}

void MS5525DSO::print_usage()
{
	PRINT_MODULE_USAGE_NAME("ms5525dso", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("airspeed_sensor");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

// The bus defaults to 100 kHz; a command line without a usable verb prints the usage and returns
// -1.
extern "C" int ms5525dso_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = MS5525DSO::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		MS5525DSO::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, MS5525DSO::kDeviceType);
	return MS5525DSO::run_default_verb(verb, cli, iterator);
}
