/*
 * Measures airspeed pressure in a two-step cycle that RunImpl drives through _state: a request,
 * then 2 ms later two reads, then a pause of 10 ms. A sample is published only if the first read
 * is fresh and the second is the same one marked stale. Bus errors and reported faults go to
 * separate counters, and either way the cycle starts again. The start goes through init, which
 * probes the chip and schedules the first run.
 */
#include "MS4525DO.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

namespace
{
constexpr uint32_t kConversionUs = 2000;   // request to read
constexpr uint32_t kIntervalUs = 10000;    // read to the next request
// Oldest request a reading may belong to; normally it is about 2 ms old.
constexpr hrt_abstime kMaxAgeUs = 20000;

uint8_t status_of(const uint8_t *b) { return b[0] >> 6; }
// Eleven bits: all of the third byte and the top three of the fourth.
uint16_t temperature_of(const uint8_t *b) { return uint16_t((b[2] << 3) | (b[3] >> 5)); }
} // namespace

MS4525DO::MS4525DO(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
}

MS4525DO::~MS4525DO()
{
	perf_free(_sample_perf);
	perf_free(_comms_errors);
	perf_free(_fault_perf);
}

// Accepts the chip once a fresh read is followed by a stale one with the same high temperature
// byte. Up to ten attempts are made, with a pause of 1 ms after a failed transfer.
int MS4525DO::probe()
{
	_retries = 1;

	for (int attempt = 0; attempt < 10; attempt++) {
		uint8_t first[3] {};
		uint8_t second[3] {};

		if (transfer(nullptr, 0, first, 3) != 0 || transfer(nullptr, 0, second, 3) != 0) {
			kav_usleep(1000);
			continue;
		}

		if (status_of(first) == Normal_Operation && status_of(second) == Stale_Data && first[2] == second[2]) {
			return 0;
		}

		KAV_DEBUG("status: %X status: %X", status_of(first), status_of(second));
	}

	return -EIO;
}

int MS4525DO::init()
{
	return differential_pressure_start(*this, _debug_enabled);
}

// Writing a single byte starts a conversion; its result is fetched later by RunImpl.
int MS4525DO::measure()
{
	const uint8_t request = 0;
	return transfer(&request, 1, nullptr, 0);
}

void MS4525DO::RunImpl()
{
	if (should_exit()) {
		return;
	}

	if (_state == STATE::MEASURE) {
		if (measure() == 0) {
			// The sample is dated from the request, not from the read 2 ms later.
			_timestamp_sample = hrt_absolute_time();
			_state = STATE::READ;
			ScheduleDelayed(kConversionUs);

		} else {
			perf_count(_comms_errors);
			ScheduleDelayed(kIntervalUs);
		}

		return;
	}

	perf_begin(_sample_perf);
	uint8_t first[4] {};
	uint8_t second[4] {};
	const bool read_ok = transfer(nullptr, 0, first, 4) == 0 && transfer(nullptr, 0, second, 4) == 0;
	perf_end(_sample_perf);

	if (!read_ok) {
		perf_count(_comms_errors);

	} else {
		// Counted here, while the status test below keeps the reading from being published.
		if (status_of(first) == Fault_Detected || status_of(second) == Fault_Detected) {
			perf_count(_fault_perf);
		}

		// a fresh reading and the same one stale: nothing changed between them
		const bool consistent = status_of(first) == Normal_Operation && status_of(second) == Stale_Data
					&& (first[0] & 0x3f) == (second[0] & 0x3f) && temperature_of(first) == temperature_of(second);
		const hrt_abstime now = hrt_absolute_time();

		if (consistent && now - _timestamp_sample < kMaxAgeUs) {
			// The lower six bits of the first byte and all of the second form a 14-bit count.
			const uint16_t p14 = uint16_t(((first[0] & 0x3f) << 8) | first[1]);
			// Pressure falls as the count rises: 1638.3 gives +1 psi, 8192 about 0 and 14745 about
			// -1 psi.
			const float psi = 1.f + 2.f * (1638.3f - float(p14)) * 7.62986e-5f;
			// 0.0004885198 is 1 / 2047, so the full count spans 200 degrees from -50: 767 gives
			// about 24.9 degC.
			const float temperature = float(temperature_of(first)) * 200.f * 0.0004885198f - 50.f;
			publish_differential_pressure(_differential_pressure_pub, _timestamp_sample, get_device_id(),
						      psi * 6894.757f, temperature, uint32_t(perf_event_count(_comms_errors)));
			_timestamp_sample = 0;
		}
	}

	// Reached after failed and refused reads too, so an error costs one sample and not the cycle.
	_state = STATE::MEASURE;
	ScheduleDelayed(kIntervalUs);
}

void MS4525DO::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
	perf_print_counter(_fault_perf);
}

void MS4525DO::print_usage()
{
	PRINT_MODULE_USAGE_NAME("ms4525do", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("airspeed_sensor");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int ms4525do_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = MS4525DO::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		MS4525DO::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, MS4525DO::kDeviceType);
	return MS4525DO::run_default_verb(verb, cli, iterator);
}
