/*
 * Runs single-shot measurements on the chip and publishes them in gauss. init() sets the range,
 * reads configuration A and schedules the first run; RunImpl() then alternates between starting a
 * conversion and collecting it 6666 us later. _range_bits and _conf_reg remember the two
 * configuration registers, and check_registers() writes them back when the chip disagrees.
 * _comms_errors counts failed transfers and out-of-range samples alike and goes out with the
 * samples as their error count.
 */
#include "HMC5883.hpp"

#include <kav_platform_common/log.h>

#include <errno.h>

namespace
{
constexpr uint32_t kConversionIntervalUs = 6666;   // 150 Hz
constexpr int16_t kMaxCount = 2048;                 // the chip reads -4096 on an overflow
constexpr uint8_t kTemperatureEvery = 10;           // samples between temperature reads
constexpr uint8_t kTemperatureMaxErrors = 10;

// A row's index is the gain code written to configuration B, so the rows can't be reordered. up_to
// only decides which row a request selects and may exceed range_ga: asking for 2 gauss gives the
// 1.9 gauss row.
struct Range {
	float up_to;       // gauss
	float range_ga;
	uint16_t counts_per_gauss;
};

// Configuration B gain bits 0..7 (the last also for anything above).
constexpr Range kRanges[] = {
	{0.88f, 0.88f, 1370}, {1.3f, 1.3f, 1090}, {2.f, 1.9f, 820}, {3.f, 2.5f, 660},
	{4.f, 4.f, 440}, {4.7f, 4.7f, 390}, {5.6f, 5.6f, 330}, {1e9f, 8.1f, 230},
};

int16_t be16(const uint8_t *p)
{
	return int16_t(uint16_t((p[0] << 8) | p[1]));
}
} // namespace

HMC5883::HMC5883(device::Device *interface, const I2CSPIDriverConfig &config) :
	I2CSPIDriver(config),
	_kav_mag(interface->get_device_id(), config.rotation),
	_interface(interface),
	_temperature_compensation(config.custom1 != 0)
{
}

HMC5883::~HMC5883()
{
	perf_free(_sample_perf);
	perf_free(_comms_errors);
	perf_free(_range_errors);
	perf_free(_conf_errors);
	delete _interface;
}

int HMC5883::write_reg(uint8_t reg, uint8_t value)
{
	const int ret = _interface->write(reg, &value, 1);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

int HMC5883::read_reg(uint8_t reg, uint8_t &value)
{
	const int ret = _interface->read(reg, &value, 1);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

int HMC5883::set_range(unsigned range)
{
	const float r = float(range);
	uint8_t bits = 0;

	if (r >= kRanges[0].up_to) {
		bits = 1;

		// A request of 3 passes 1.3 and 2 and stops at bits 3, so 0x60 is written and 660 counts
		// make a gauss. Anything above 5.6 stops at 7.
		while (bits < 7 && r > kRanges[bits].up_to) {
			bits++;
		}
	}

	_range_bits = bits;
	_range_ga = kRanges[bits].range_ga;
	_kav_mag.set_scale(1.f / float(kRanges[bits].counts_per_gauss));

	int ret = write_reg(hmc5883::ADDR_CONF_B, uint8_t(bits << 5));

	if (ret != 0) {
		return ret;
	}

	uint8_t back = 0;
	ret = read_reg(hmc5883::ADDR_CONF_B, back);

	if (ret != 0) {
		return ret;
	}

	return back == uint8_t(bits << 5) ? 0 : -EIO;
}

int HMC5883::reset()
{
	// Rounding turns the initial 1.9 into 2, which selects the 1.9 gauss row again; truncation
	// would ask for 1 and get the 1.3 gauss row.
	return set_range(unsigned(_range_ga + 0.5f));
}

int HMC5883::init()
{
	int ret = reset();

	if (ret == 0) {
		ret = read_reg(hmc5883::ADDR_CONF_A, _conf_reg);
	}

	if (ret != 0) {
		return ret;
	}

	_measure_interval = kConversionIntervalUs;
	ScheduleNow();

	if (_temperature_compensation && set_temperature_compensation(true) != 0) {
		KAV_WARN("temperature compensation failed");
	}

	return 0;
}

int HMC5883::set_temperature_compensation(bool enable)
{
	uint8_t conf = 0;

	if (read_reg(hmc5883::ADDR_CONF_A, conf) != 0) {
		return -EIO;
	}

	conf = enable ? uint8_t(conf | hmc5883::CONF_A_TEMP_COMP) : uint8_t(conf & ~hmc5883::CONF_A_TEMP_COMP);

	if (write_reg(hmc5883::ADDR_CONF_A, conf) != 0) {
		return -EIO;
	}

	uint8_t back = 0;

	if (read_reg(hmc5883::ADDR_CONF_A, back) != 0) {
		return -EIO;
	}

	// Keeps what the chip reports, even on a mismatch, so check_registers() compares with the
	// register's real content and collect() reads temperatures only if the bit was seen set.
	_conf_reg = back;
	return back == conf ? 0 : -EIO;
}

void HMC5883::RunImpl()
{
	if (_collect_phase) {
		_collect_phase = false;

		if (collect() != 0) {
			ScheduleNow();   // start over with a fresh measurement
			return;
		}

		// The conversion time is already part of the interval, so only the rest is waited for. At
		// the 6666 us that init() sets there is no rest, and the next measurement starts in this
		// same run.
		if (_measure_interval > kConversionIntervalUs) {
			ScheduleDelayed(_measure_interval - kConversionIntervalUs);
			return;
		}
	}

	// a failed start is not collected: the data registers still hold the last sample
	_collect_phase = measure() == 0;
	ScheduleDelayed(kConversionIntervalUs);
}

int HMC5883::measure()
{
	return write_reg(hmc5883::ADDR_MODE, hmc5883::MODE_SINGLE);
}

int HMC5883::collect()
{
	perf_begin(_sample_perf);
	_kav_mag.set_error_count(uint32_t(perf_event_count(_comms_errors)));
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t buf[6] {};

	if (_interface->read(hmc5883::ADDR_DATA_OUT_X_MSB, buf, sizeof(buf)) != 0) {
		perf_count(_comms_errors);
		perf_cancel(_sample_perf);
		return -EIO;
	}

	// X, Z, Y
	int16_t x = be16(buf), z = be16(buf + 2), y = be16(buf + 4);

	if (x > kMaxCount || x < -kMaxCount || y > kMaxCount || y < -kMaxCount || z > kMaxCount || z < -kMaxCount) {
		perf_count(_comms_errors);
		perf_cancel(_sample_perf);
		return 0;
	}

	if (_conf_reg & hmc5883::CONF_A_TEMP_COMP) {
		read_temperature();
	}

	// Counts of X 100, Y 200, Z 300 are published as -200, 100, 300 on an external bus and as 200,
	// -100, 300 on an internal one.
	if (!_interface->external()) {
		x = int16_t(-x);
		y = int16_t(-y);
	}

	_kav_mag.update(timestamp_sample, float(-y), float(x), float(z));
	perf_end(_sample_perf);
	check_registers(perf_event_count(_sample_perf));
	return 0;
}

void HMC5883::read_temperature()
{
	// Ten calls only count and the eleventh reads. The counter is cleared before the read, so a
	// failed read is tried again eleven samples later.
	if (_temperature_counter++ < kTemperatureEvery) {
		return;
	}

	_temperature_counter = 0;
	uint8_t buf[2] {};

	if (_interface->read(hmc5883::ADDR_TEMP_OUT_MSB, buf, sizeof(buf)) == 0) {
		_temperature_error_count = 0;
		_kav_mag.set_temperature(float(be16(buf)) / 128.f + 25.f);
		return;
	}

	perf_count(_comms_errors);

	if (++_temperature_error_count >= kTemperatureMaxErrors) {
		KAV_WARN("temperature reads failing: compensation off");
		_temperature_error_count = 0;
		set_temperature_compensation(false);
	}
}

void HMC5883::check_registers(uint64_t reads)
{
	// The two checks sit 128 samples apart, so no sample pays for both, and each register is
	// looked at once in 256 samples, about every 1.7 s.
	if (reads % 256 == 0) {
		uint8_t range = 0;

		if (read_reg(hmc5883::ADDR_CONF_B, range) == 0 && range != uint8_t(_range_bits << 5)) {
			perf_count(_range_errors);
			write_reg(hmc5883::ADDR_CONF_B, uint8_t(_range_bits << 5));
		}

	} else if (reads % 256 == 128) {
		uint8_t conf = 0;

		if (read_reg(hmc5883::ADDR_CONF_A, conf) == 0 && conf != _conf_reg) {
			perf_count(_conf_errors);
			write_reg(hmc5883::ADDR_CONF_A, _conf_reg);
		}
	}
}

void HMC5883::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
	KAV_INFO_RAW("interval:  %u us\n", unsigned(_measure_interval));
}
