/*
 * RunImpl(), called by a timer, picks up the conversion an earlier run started and then starts the
 * next, so it does not wait for the chip to convert. The config register supplies both the
 * finished flag and the number of the converted input, so no copy of that number is kept. A bit
 * mask collects the inputs that have a value; when it is full, the shared report is published and
 * the mask cleared. A separate counter decides when a silent chip is logged as lost or ready
 * again.
 */
#include "ADS1115.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>

namespace
{
constexpr uint8_t kConversion = 0, kConfig = 1, kLoThresh = 2, kHiThresh = 3;
constexpr uint8_t kReadyMax = 20;
} // namespace

ADS1115::ADS1115(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
	_adc_report.device_id = get_device_id();
	_adc_report.resolution = 32768;
	_adc_report.v_ref = 6.144f;

	// -1 marks an entry without an input; entries 0 to 3 get their number with their first value.
	for (auto &c : _adc_report.channel_id) {
		c = -1;
	}
}

ADS1115::~ADS1115()
{
	perf_free(_cycle_perf);
	perf_free(_comms_errors);
}

int ADS1115::read_regs(uint8_t reg, uint8_t *data, unsigned count)
{
	return transfer(&reg, 1, data, count);
}

int ADS1115::write_regs(uint8_t reg, const uint8_t *data, unsigned count)
{
	uint8_t buf[3] {reg, 0, 0};

	for (unsigned i = 0; i < count && i < 2; i++) {
		buf[1 + i] = data[i];
	}

	return transfer(buf, count + 1, nullptr, 0);
}

// Nothing in this driver writes the threshold registers, so their reset values 0x8000 and 0x7fff
// still identify the chip when the driver is started again.
int ADS1115::probe()
{
	uint8_t lo[2] {}, hi[2] {};
	int ret = read_regs(kLoThresh, lo, 2);

	if (ret != 0) {
		if (_debug_enabled) { KAV_INFO_RAW("%s lo_thresh read failed (%i)\n", get_name(), ret); }

		return -EIO;
	}

	ret = read_regs(kHiThresh, hi, 2);

	if (ret != 0) {
		if (_debug_enabled) { KAV_INFO_RAW("%s hi_thresh read failed (%i)\n", get_name(), ret); }

		return -EIO;
	}

	// the reset values of the thresholds
	if (lo[0] == 0x80 && lo[1] == 0x00 && hi[0] == 0x7f && hi[1] == 0xff) {
		return 0;
	}

	if (_debug_enabled) { KAV_INFO_RAW("%s ADS1115 not found\n", get_name()); }

	return -EIO;
}

int ADS1115::init()
{
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	start_conversion(Channel::A0);
	ScheduleOnInterval(kIntervalUs, kIntervalUs);
	return 0;
}

int ADS1115::start_conversion(Channel c)
{
	// start, input c against ground, +-6.144 V, single shot; 250 samples/s, comparator off
	const uint8_t config[2] {uint8_t(uint8_t(c) | 0x81), 0xa3};
	return write_regs(kConfig, config, 2);
}

void ADS1115::RunImpl()
{
	if (should_exit()) {
		KAV_INFO("stopping");
		return;
	}

	perf_begin(_cycle_perf);
	uint8_t config = 0;

	if (read_regs(kConfig, &config, 1) != 0) {
		// From a full count of 20 the message comes at the 20th failed run in a row, about 250 ms,
		// and only once, since the counter then rests at 0.
		if (_ready_counter == 1) {
			KAV_ERR("ADS1115: device lost");
		}

		if (_ready_counter > 0) {
			_ready_counter--;
		}

		perf_count(_comms_errors);
		start_conversion(Channel::A0);
		perf_end(_cycle_perf);
		return;
	}

	// Bit 7 reads 0 during a conversion; at 250 samples/s that is about 4 ms, well inside the 12.5
	// ms interval.
	if (!(config & 0x80)) {
		// not finished within the interval: the pass starts over
		perf_count(_comms_errors);
		start_conversion(Channel::A0);
		perf_end(_cycle_perf);
		return;
	}

	if (_ready_counter == 0) {
		KAV_INFO("ADS1115: reported ready");
	}

	if (_ready_counter < kReadyMax) {
		_ready_counter++;
	}

	uint8_t value[2] {};

	// After a failure here no mask bit is set, so an input still without a value stays due.
	if (read_regs(kConfig, &config, 1) != 0 || read_regs(kConversion, value, 2) != 0) {
		perf_count(_comms_errors);

	} else {
		// The input is in bits 4 and 5: A2 reads back as 0xe1, and (0xe1 >> 4) & 3 is 2.
		const int n = (config >> 4) & 3;
		_adc_report.channel_id[n] = int16_t(n);
		_adc_report.raw_data[n] = int16_t((value[0] << 8) | value[1]);
		_channel_cycle_mask |= uint8_t(1u << n);
	}

	// the lowest input still without a value in this pass
	Channel next = Channel::A0;
	const Channel inputs[4] {Channel::A0, Channel::A1, Channel::A2, Channel::A3};

	for (int i = 0; i < 4; i++) {
		if (!(_channel_cycle_mask & (1u << i))) {
			next = inputs[i];
			break;
		}
	}

	// With a full mask the loop finds nothing and next stays A0, which opens the following pass.
	start_conversion(next);

	if (_channel_cycle_mask == 0xf) {
		_channel_cycle_mask = 0;
		_adc_report.timestamp = hrt_absolute_time();
		_to_adc_report.publish(_adc_report);
	}

	perf_end(_cycle_perf);
}

void ADS1115::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_cycle_perf);
	perf_print_counter(_comms_errors);
}

void ADS1115::print_usage()
{
	PRINT_MODULE_USAGE_NAME("ads1115", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("adc");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int ads1115_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = ADS1115::kDefaultAddress;
	cli.default_i2c_frequency = 400000;
	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		ADS1115::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, ADS1115::kDeviceType);
	return ADS1115::run_default_verb(verb, cli, iterator);
}
