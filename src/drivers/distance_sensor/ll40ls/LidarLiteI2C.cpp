#include "LidarLiteI2C.hpp"

#include <kav_platform_common/log.h>
#include <kav_os/time.h>

#include <stdio.h>

namespace
{
constexpr hrt_abstime kCollectTimeoutUs = 100000;   // a reading may still be pending until then
constexpr hrt_abstime kGiveUpUs = 200000;
constexpr uint16_t kZeroResetCount = 20;
constexpr float kMinDistance = 0.05f;
constexpr float kMaxDistance = 25.f;
constexpr float kFov = 0.008f;
} // namespace

LidarLiteI2C::LidarLiteI2C(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config),
	_kav_rangefinder(get_device_id(), uint8_t(config.rotation))
{
	_kav_rangefinder.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_LASER);
	_kav_rangefinder.set_min_distance(kMinDistance);
	_kav_rangefinder.set_max_distance(kMaxDistance);
	_kav_rangefinder.set_fov(kFov);
}

LidarLiteI2C::~LidarLiteI2C()
{
	perf_free(_sample_perf);
	perf_free(_comms_errors);
	perf_free(_sensor_resets);
	perf_free(_sensor_zero_resets);
}

int LidarLiteI2C::init()
{
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	_kav_rangefinder.set_device_id(get_device_id());
	_kav_rangefinder.set_device_type(kDeviceType);
	_collect_phase = false;
	ScheduleNow();
	return 0;
}

int LidarLiteI2C::read_register(uint8_t reg, uint8_t &value)
{
	return transfer(&reg, 1, &value, 1);
}

int LidarLiteI2C::write_register(uint8_t reg, uint8_t value)
{
	const uint8_t cmd[2] = {reg, value};
	return transfer(cmd, 2, nullptr, 0);
}

int LidarLiteI2C::probe()
{
	const uint8_t addresses[] = {LL40LS_BASEADDR, LL40LS_BASEADDR_OLD};

	for (const uint8_t address : addresses) {
		set_device_address(address);

		if (read_register(0xE1, _hw_version) == 0 && read_register(0x30, _sw_version) == 0 && _hw_version != 0) {
			uint8_t id[4] {};

			if (read_register(0x16, id[0]) == 0 && read_register(0x17, id[1]) == 0 && read_register(0x18, id[2]) == 0
			    && read_register(0x19, id[3]) == 0) {
				_unit_id = uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
			}

			_kav_rangefinder.set_max_distance(10.f);
			_model = Model::v4;
			return 0;
		}

		if (read_register(0x41, _hw_version) != 0 || read_register(0x4F, _sw_version) != 0) {
			continue;
		}

		uint8_t id_high = 0;
		uint8_t id_low = 0;

		if (read_register(0x16, id_high) == 0 && read_register(0x17, id_low) == 0) {
			_unit_id = uint32_t(id_high) << 8 | id_low;
		}

		if (_unit_id != 0) {
			if (_hw_version != 0) {
				_kav_rangefinder.set_max_distance(35.f);

			} else {
				_model = Model::v3hp;
			}
		}

		_retries = 1;
		return 0;
	}

	return -EIO;
}

void LidarLiteI2C::count_comms_error()
{
	perf_count(_comms_errors);

	if (perf_event_count(_comms_errors) % 10 == 0) {
		perf_count(_sensor_resets);
		reset_sensor();
	}
}

int LidarLiteI2C::measure()
{
	if (_pause_measurements) {
		return -EBUSY;
	}

	const int ret = write_register(LL40LS_MSRREG_RESET, LL40LS_MSRREG_ACQUIRE);

	if (ret != 0) {
		count_comms_error();
		return ret;
	}

	_acquire_time_usec = hrt_absolute_time();
	return 0;
}

int LidarLiteI2C::reset_sensor()
{
	kav_usleep(15000);
	int ret = write_register(0x02, LL40LS_SIG_COUNT_VAL_MAX);

	if (ret != 0) {
		return ret;
	}

	kav_usleep(15000);
	ret = write_register(LL40LS_MSRREG_RESET, 0x00);

	if (ret != 0) {
		kav_usleep(15000);
		uint8_t count = 0;
		ret = read_register(0x02, count);

		if (ret != 0 || count != 0x80) {
			KAV_INFO("Error: ll40ls reset failure. Exiting!\n");
			exit_and_cleanup();
			return ret != 0 ? ret : -EIO;
		}
	}

	kav_usleep(50000);
	ret = write_register(0x02, LL40LS_SIG_COUNT_VAL_MAX);

	if (ret == 0) {
		kav_usleep(1000);
	}

	return ret;
}

int LidarLiteI2C::quality(uint16_t distance_cm, int8_t &quality)
{
	quality = -1;

	if (_model == Model::v4) {
		return 0;
	}

	uint8_t strength = 0;
	int ret = read_register(0x0E, strength);

	if (ret == 0 && _model == Model::v3hp) {
		quality = int8_t(int(strength) > 70 ? (int(strength) - 70) * 100 / 185 : 0);
		return 0;
	}

	uint8_t peak = 0;
	const bool strength_failed = ret != 0;

	if (ret == 0) {
		ret = read_register(0x0C, peak);
	}

	if (ret != 0) {
		if (hrt_elapsed_time(&_acquire_time_usec) > kCollectTimeoutUs) {
			KAV_INFO(strength_failed ? "signal strength read failed" : "peak strength read failed");
			count_comms_error();
		}

		return ret;
	}

	if (strength < 25 || distance_cm * 0.01f < kMinDistance) {
		quality = 0;

	} else {
		quality = int8_t(int(peak) > 135 ? (int(peak) - 135) * 100 / 99 : 0);
	}

	return 0;
}

int LidarLiteI2C::collect()
{
	perf_begin(_sample_perf);
	uint8_t val[2] {};
	const uint8_t reg = _model == Model::v4 ? 0x10 : 0x8F;
	int ret = transfer(&reg, 1, val, 2);
	const uint16_t distance_cm = _model == Model::v4 ? uint16_t(val[1] << 8 | val[0]) : uint16_t(val[0] << 8 | val[1]);
	const bool invalid = (_model == Model::v4 ? val[1] : val[0]) & 0x80;

	if (ret != 0 || invalid) {
		// an invalid distance is a reading not yet there: tried again, never published
		ret = ret != 0 ? ret : -EAGAIN;

		if (hrt_elapsed_time(&_acquire_time_usec) > kCollectTimeoutUs) {
			count_comms_error();
		}

		perf_end(_sample_perf);
		return ret;
	}

	if (distance_cm == 0) {
		if (++_zero_counter >= kZeroResetCount) {
			_zero_counter = 0;
			perf_count(_sensor_zero_resets);
			perf_end(_sample_perf);
			return reset_sensor();
		}

	} else {
		_zero_counter = 0;
	}

	const hrt_abstime timestamp_sample = hrt_absolute_time();
	int8_t signal_quality = -1;
	ret = quality(distance_cm, signal_quality);

	if (ret != 0) {
		perf_end(_sample_perf);
		return ret;
	}

	_kav_rangefinder.update(timestamp_sample, distance_cm * 0.01f, signal_quality);
	perf_end(_sample_perf);
	return 0;
}

void LidarLiteI2C::RunImpl()
{
	if (_collect_phase) {
		if (collect() != 0 && hrt_elapsed_time(&_acquire_time_usec) < kGiveUpUs) {
			ScheduleDelayed(kConversionIntervalUs);
			return;
		}

		_collect_phase = false;
	}

	if (measure() == 0) {
		_collect_phase = true;
	}

	ScheduleDelayed(kConversionIntervalUs);
}

void LidarLiteI2C::custom_method(const BusCLIArguments &cli)
{
	(void)cli;
	print_registers();
}

void LidarLiteI2C::print_registers()
{
	_pause_measurements = true;
	KAV_INFO("registers");
	kav_usleep(50000);

	// a line of the console per 16 registers
	char line[16 * 6 + 1] = "";
	size_t used = 0;

	for (uint8_t reg = 0; reg <= 0x67; reg++) {
		uint8_t value = 0;
		const size_t room = sizeof(line) - used;
		const int n = read_register(reg, value) == 0 ? snprintf(line + used, room, "%02x:%02u", reg, value) :
			      snprintf(line + used, room, "%02x:XX ", reg);
		used += n > 0 && size_t(n) < room ? size_t(n) : 0;

		if ((reg & 0xF) == 0xF) {
			KAV_INFO_RAW("%s\n", line);
			used = 0;
			line[0] = '\0';
		}
	}

	KAV_INFO_RAW("%s\n", line);
	_pause_measurements = false;
}

void LidarLiteI2C::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
	perf_print_counter(_sensor_resets);
	perf_print_counter(_sensor_zero_resets);
	KAV_INFO_RAW("poll interval:  %lu\n", 10000ul);
}
