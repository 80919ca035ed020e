#include "LightwareLaserSerial.hpp"

#include <serial_rangefinder.h>

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <errno.h>
#include <string.h>

namespace
{
struct Model {
	bool binary;
	float min_m;
	float max_m;
	uint32_t interval_us;
};

// SENS_EN_SF0X 1..8
constexpr Model kModels[] {
	{false, 0.3f, 40.f, 83334},    // SF02
	{false, 0.01f, 25.f, 31250},   // SF10/a
	{false, 0.01f, 50.f, 31250},   // SF10/b
	{false, 0.01f, 100.f, 62500},  // SF10/c
	{false, 0.2f, 120.f, 50000},   // SF11/c
	{true, 0.2f, 50.f, 25641},     // SF30/b
	{true, 0.2f, 100.f, 25641},    // SF30/c
	{false, 0.2f, 100.f, 50000},   // LW20/c
};

constexpr uint32_t kRetryUs = 8336;
constexpr hrt_abstime kQuietBootUs = 5000000;
constexpr unsigned kReportedFailures = 4;
} // namespace

LightwareLaserSerial::LightwareLaserSerial(const char *port, uint8_t rotation) :
	ScheduledWorkItem(MODULE_NAME, kav::serial_port_to_wq(port)),
	_kav_rangefinder(serial_rangefinder::device_id(port, kDeviceType), rotation)
{
	strncpy(_port, port, sizeof(_port) - 1);
	_kav_rangefinder.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_LASER);
}

LightwareLaserSerial::~LightwareLaserSerial()
{
	serial_rangefinder::stop_and_close(*this, &_fd);

	perf_free(_sample_perf);
	perf_free(_comms_errors);
}

int LightwareLaserSerial::init()
{
	int32_t model = 1;
	param_get(param_find("SENS_EN_SF0X"), &model);

	if (model < 1 || model > int32_t(sizeof(kModels) / sizeof(kModels[0]))) {
		KAV_ERR("invalid HW model %li.", (long)model);
		return -1;
	}

	const Model &m = kModels[model - 1];
	_model = model;
	_simple_serial = m.binary;
	_interval = m.interval_us;
	_kav_rangefinder.set_min_distance(m.min_m);
	_kav_rangefinder.set_max_distance(m.max_m);
	_collect_phase = false;
	ScheduleNow();
	return 0;
}

int LightwareLaserSerial::open_port()
{
	_fd = kav_open(_port, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (_fd < 0) {
		KAV_ERR("open failed (%i)", errno);
		return -1;
	}

	const uint32_t baud = _model < 5 ? 9600 : 115200;

	if (serial_rangefinder::configure(_fd, baud, serial_rangefinder::Line::Plain) != 0) {
		kav_close(_fd);
		_fd = -1;
		return -1;
	}

	if (_model == 8) {
		// LW20/c: leave its start-up menu for the serial output
		const char wake[] = "www\r\n";
		kav_write(_fd, wake, sizeof(wake) - 1);
	}

	return 0;
}

void LightwareLaserSerial::Run()
{
	if (_fd < 0) {
		if (_open_failed || open_port() != 0) {
			_open_failed = true;   // logged once; the driver stays idle
			return;
		}
	}

	if (_collect_phase) {
		const int ret = collect();

		if (ret == -EAGAIN) {
			ScheduleDelayed(kRetryUs);
			return;
		}

		if (ret != 0) {
			if (hrt_absolute_time() > kQuietBootUs && _consecutive_fail_count <= kReportedFailures) {
				KAV_ERR("collection error #%u", _consecutive_fail_count);
			}

			_consecutive_fail_count++;

		} else {
			_consecutive_fail_count = 0;
		}

		_collect_phase = false;
	}

	if (measure() != 0) {
		perf_count(_comms_errors);
	}

	_collect_phase = true;
	ScheduleDelayed(_interval);
}

int LightwareLaserSerial::measure()
{
	const char cmd = 'd';
	return kav_write(_fd, &cmd, 1) == 1 ? 0 : -1;
}

int LightwareLaserSerial::binary_parser(uint8_t c, int *high, float *distance)
{
	if (c & 0x80) {
		*high = c & 0x7F;
		return -1;
	}

	if (*high < 0) {
		return -1;
	}

	*distance = float(*high) * 1.28f + float(c) * 0.01f;
	*high = -1;
	return 0;
}

int LightwareLaserSerial::collect()
{
	perf_begin(_sample_perf);
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t buf[10] {};
	const int n = int(kav_read(_fd, buf, 9));

	if (n < 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return hrt_elapsed_time(&_last_read) > 2 * hrt_abstime(_interval) ? -EIO : -EAGAIN;
	}

	if (n == 0) {
		perf_end(_sample_perf);
		return -EAGAIN;
	}

	_last_read = hrt_absolute_time();
	bool valid = false;
	float distance = 0.f;

	for (int i = 0; i < n; i++) {
		float d = 0.f;
		const int ret = _simple_serial ? binary_parser(buf[i], &_binary_high, &d)
				: lightware_parser(char(buf[i]), _linebuf, &_linebuf_index, &_parse_state, &d);

		if (ret == 0) {
			distance = d;
			valid = true;
		}
	}

	perf_end(_sample_perf);

	if (!valid) {
		return -EAGAIN;
	}

	_kav_rangefinder.update(timestamp_sample, distance, -1);
	return 0;
}

void LightwareLaserSerial::print_info()
{
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
}
