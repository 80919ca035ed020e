#include "LIS3MDL.hpp"

#include <kav_platform_common/log.h>

#include <errno.h>

namespace
{
constexpr uint32_t kMeasureIntervalUs = 12500;   // 80 Hz

struct Range {
	unsigned up_to;   // gauss
	float range_ga;
	uint16_t counts_per_gauss;
};

constexpr Range kRanges[] = {{4, 4.f, 6842}, {8, 8.f, 3421}, {12, 12.f, 2281}, {~0u, 16.f, 1711}};

int16_t le16(const uint8_t *p)
{
	return int16_t(uint16_t(p[0] | (p[1] << 8)));
}
} // namespace

LIS3MDL::LIS3MDL(device::Device *interface, const I2CSPIDriverConfig &config) :
	I2CSPIDriver(config),
	_kav_mag(interface->get_device_id(), config.rotation),
	_interface(interface)
{
}

LIS3MDL::~LIS3MDL()
{
	perf_free(_sample_perf);
	perf_free(_comms_errors);
	perf_free(_conf_errors);
	perf_free(_range_errors);
	delete _interface;
}

int LIS3MDL::write_reg(uint8_t reg, uint8_t value)
{
	return _interface->write(reg, &value, 1);
}

int LIS3MDL::set_default_register_values()
{
	const uint8_t defaults[][2] = {
		{lis3mdl::ADDR_CTRL_REG1, 0xFC},   // temperature, ultra-high performance, 80 Hz
		{lis3mdl::ADDR_CTRL_REG2, 0x00},
		{lis3mdl::ADDR_CTRL_REG3, 0x00},   // continuous
		{lis3mdl::ADDR_CTRL_REG4, 0x0C},
		{lis3mdl::ADDR_CTRL_REG5, 0x00},
	};
	int ret = 0;

	for (const auto &d : defaults) {
		if (write_reg(d[0], d[1]) != 0) {
			ret = -EIO;
		}
	}

	return ret;
}

int LIS3MDL::set_range(unsigned range)
{
	uint8_t bits = 0;

	while (range > kRanges[bits].up_to) {
		bits++;
	}

	_range_bits = bits;
	_range_ga = kRanges[bits].range_ga;
	_kav_mag.set_scale(1.f / float(kRanges[bits].counts_per_gauss));
	uint8_t back = 0;

	if (write_reg(lis3mdl::ADDR_CTRL_REG2, uint8_t(bits << 5)) != 0
	    || _interface->read(lis3mdl::ADDR_CTRL_REG2, &back, 1) != 0 || back != uint8_t(bits << 5)) {
		return -1;
	}

	return 0;
}

int LIS3MDL::reset()
{
	set_default_register_values();
	return set_range(unsigned(_range_ga));
}

int LIS3MDL::init()
{
	reset();
	_measure_interval = kMeasureIntervalUs;
	start();
	return 0;
}

void LIS3MDL::start()
{
	set_default_register_values();
	_continuous_mode_set = false;
	ScheduleNow();
}

void LIS3MDL::custom_method(const BusCLIArguments &cli)
{
	(void)cli;
	reset();
}

void LIS3MDL::RunImpl()
{
	if (collect() != 0) {
		// configure again; the next try after an interval, so that a silent chip does not hold the queue
		set_default_register_values();
		_continuous_mode_set = false;
		ScheduleDelayed(_measure_interval);
		return;
	}

	measure();
	ScheduleDelayed(_measure_interval);
}

int LIS3MDL::measure()
{
	int ret = 0;

	if (_mode == SINGLE) {
		ret = write_reg(lis3mdl::ADDR_CTRL_REG3, 0x01);
		_continuous_mode_set = false;

	} else if (!_continuous_mode_set) {
		ret = write_reg(lis3mdl::ADDR_CTRL_REG3, 0x00);
		_continuous_mode_set = ret == 0;
	}

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

int LIS3MDL::collect()
{
	perf_begin(_sample_perf);
	_kav_mag.set_error_count(uint32_t(perf_event_count(_comms_errors)));
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t data[6] {};
	uint8_t temperature[2] {};

	if (_interface->read(lis3mdl::ADDR_OUT_X_L, data, sizeof(data)) != 0
	    || _interface->read(lis3mdl::ADDR_OUT_TEMP_L, temperature, sizeof(temperature)) != 0) {
		perf_count(_comms_errors);
		perf_cancel(_sample_perf);
		return -EIO;
	}

	_kav_mag.set_temperature(float(le16(temperature)) / 8.f + 25.f);
	_kav_mag.update(timestamp_sample, float(le16(data)), float(le16(data + 2)), float(le16(data + 4)));
	perf_end(_sample_perf);
	return 0;
}

void LIS3MDL::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
	KAV_INFO_RAW("poll interval:  %u\n", unsigned(_measure_interval));
}
