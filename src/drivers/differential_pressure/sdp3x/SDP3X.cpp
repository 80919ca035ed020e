#include "SDP3X.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <new>

namespace
{
constexpr uint16_t kStopContinuous = 0x3FF9;
constexpr uint16_t kStartContinuous = 0x3615;   // differential pressure, temperature compensated, averaged
constexpr uint32_t kIntervalUs = 10000;
constexpr uint32_t kRetryUs = 300000;
} // namespace

uint8_t sdp3x_crc(const uint8_t *data, size_t len)
{
	uint8_t crc = 0xFF;

	for (size_t i = 0; i < len; i++) {
		crc ^= data[i];

		for (int bit = 0; bit < 8; bit++) {
			crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x31) : uint8_t(crc << 1);
		}
	}

	return crc;
}

SDP3X::SDP3X(const I2CSPIDriverConfig &config, bool keep_retrying) :
	I2C(config),
	I2CSPIDriver(config),
	_keep_retrying(keep_retrying)
{
	set_device_type(kDeviceTypeSdp31);
}

SDP3X::~SDP3X()
{
	perf_free(_sample_perf);
	perf_free(_comms_errors);
}

I2CSPIDriverBase *SDP3X::instantiate(const I2CSPIDriverConfig &config, int)
{
	SDP3X *instance = new (std::nothrow) SDP3X(config, config.keep_running);

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return nullptr;
	}

	if (instance->init() != 0) {
		delete instance;
		return nullptr;
	}

	return instance;
}

int SDP3X::write_command(uint16_t command)
{
	const uint8_t bytes[2] {uint8_t(command >> 8), uint8_t(command)};
	return transfer(bytes, 2, nullptr, 0);
}

int SDP3X::configure()
{
	int ret = write_command(kStopContinuous);

	if (ret == 0) {
		kav_usleep(500);
		ret = write_command(kStartContinuous);
	}

	if (ret != 0) {
		perf_count(_comms_errors);

		if (_debug_enabled) { KAV_INFO_RAW("%s config failed\n", get_name()); }

		_state = State::RequireConfig;
		return ret;
	}

	_state = State::Configuring;
	return 0;
}

int SDP3X::probe()
{
	_retries = 1;

	if (configure() == 0) {
		return 0;
	}

	if (_keep_retrying) {
		KAV_INFO("no sensor found, but will keep retrying");
		return 0;
	}

	return -EIO;
}

int SDP3X::init()
{
	return differential_pressure_start(*this, _debug_enabled);
}

bool SDP3X::words_of(const uint8_t *data, int n, int16_t *words)
{
	for (int i = 0; i < n; i++) {
		const uint8_t *w = data + 3 * i;

		if (sdp3x_crc(w, 2) != w[2]) {
			return false;
		}

		words[i] = int16_t((w[0] << 8) | w[1]);
	}

	return true;
}

int SDP3X::read_scale()
{
	uint8_t data[9] {};

	if (transfer(nullptr, 0, data, sizeof(data)) != 0) {
		KAV_DEBUG("get scale failed");
		perf_count(_comms_errors);
		return -EIO;
	}

	int16_t words[3];

	if (!words_of(data, 3, words)) {
		perf_count(_comms_errors);
		return -EIO;
	}

	_scale = uint16_t(words[2]);

	switch (_scale) {
	case 240: set_device_type(kDeviceTypeSdp32); break;

	case 20: set_device_type(kDeviceTypeSdp33); break;

	default: set_device_type(kDeviceTypeSdp31); break;
	}

	return 0;
}

int SDP3X::collect()
{
	perf_begin(_sample_perf);
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t data[6] {};

	if (transfer(nullptr, 0, data, sizeof(data)) != 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);

		if (_debug_enabled) { KAV_INFO_RAW("%s measure error\n", get_name()); }

		_state = State::RequireConfig;
		return -EIO;
	}

	int16_t words[2];

	if (!words_of(data, 2, words) || _scale == 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return -EIO;
	}

	publish_differential_pressure(_differential_pressure_pub, timestamp_sample, get_device_id(),
				      float(words[0]) / float(_scale), float(words[1]) * 0.005f,
				      uint32_t(perf_event_count(_comms_errors)));
	perf_end(_sample_perf);
	return 0;
}

void SDP3X::RunImpl()
{
	if (should_exit()) {
		return;
	}

	switch (_state) {
	case State::RequireConfig:
		if (configure() != 0) {
			ScheduleDelayed(kRetryUs);
			return;
		}

		break;

	case State::Configuring:
		_state = read_scale() == 0 ? State::Running : State::RequireConfig;
		break;

	case State::Running:
		collect();
		break;
	}

	ScheduleDelayed(kIntervalUs);
}

void SDP3X::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
}

void SDP3X::print_usage()
{
	PRINT_MODULE_USAGE_NAME("sdp3x", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("airspeed_sensor");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_PARAMS_I2C_KEEP_RUNNING_FLAG();
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int sdp3x_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = SDP3X::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	cli.support_keep_running = true;
	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		SDP3X::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, SDP3X::kDeviceTypeSdp31);
	return SDP3X::run_default_verb(verb, cli, iterator);
}
