/*
 * Reads a sensor that streams frames over a serial port. init() sets the range limits for the
 * chosen model, configures the port and starts the 7 ms schedule; Run() then opens the port for
 * reading and calls collect(), which feeds the waiting bytes to tfmini_parse(). The parser's state
 * and buffer are members, so a frame split over two runs is still completed.
 */
#include "TFMINI.hpp"

#include <serial_rangefinder.h>

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <errno.h>
#include <string.h>

namespace
{
constexpr uint32_t kIntervalUs = 7000;
constexpr uint32_t kResyncDelayUs = 783;
constexpr hrt_abstime kReadTimeoutUs = 18000;
constexpr uint32_t kBaud = 115200;
} // namespace

TFMINI::TFMINI(const char *port, uint8_t rotation) :
	ScheduledWorkItem(MODULE_NAME, kav::serial_port_to_wq(port)),
	_kav_rangefinder(serial_rangefinder::device_id(port, kDeviceType), rotation)
{
	// The last byte of the zeroed _port is left alone and ends the string; a path is cut at 19
	// characters.
	strncpy(_port, port, sizeof(_port) - 1);
	_kav_rangefinder.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_LASER);
}

TFMINI::~TFMINI()
{
	serial_rangefinder::stop_and_close(*this, &_fd);

	perf_free(_comms_errors);
	perf_free(_sample_perf);
}

int TFMINI::init()
{
	int32_t hw_model = 1;
	param_get(param_find("SENS_TFMINI_HW"), &hw_model);

	switch (hw_model) {
	case 1:   // TFMINI
		_kav_rangefinder.set_min_distance(0.4f);
		_kav_rangefinder.set_max_distance(12.f);
		_kav_rangefinder.set_fov(0.04014f);   // 2.3 degrees
		break;

	case 2:   // ISTRA24
		_kav_rangefinder.set_min_distance(0.3f);
		_kav_rangefinder.set_max_distance(50.f);
		_kav_rangefinder.set_fov(0.f);
		break;

	case 3:   // ISTRA24_100m
		_kav_rangefinder.set_min_distance(0.3f);
		_kav_rangefinder.set_max_distance(100.f);
		_kav_rangefinder.set_fov(0.f);
		break;

	default:
		KAV_ERR("invalid HW model %ld.", (long)hw_model);
		return -1;
	}

	// This descriptor serves only to check and configure the port. _fd stays -1 until Run() opens
	// its own.
	const int fd = kav_open(_port, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (fd < 0) {
		KAV_ERR("Error opening fd");
		return -1;
	}

	const int ret = serial_rangefinder::configure(fd, kBaud, serial_rangefinder::Line::Plain);
	kav_close(fd);

	if (ret != 0) {
		return -1;
	}

	ScheduleOnInterval(kIntervalUs);
	return 0;
}

void TFMINI::Run()
{
	if (_fd < 0) {
		_fd = kav_open(_port, KAV_O_RDWR | KAV_O_NONBLOCK);

		// _fd is still negative here, so the next interval tries the open again.
		if (_fd < 0) {
			return;
		}
	}

	if (collect() == -EAGAIN) {
		// out of step with the sensor's frames: shift the reads a little
		ScheduleClear();
		ScheduleOnInterval(kIntervalUs, kResyncDelayUs);
	}
}

int TFMINI::collect()
{
	int available = 0;

	// An idle port returns 0 rather than -EAGAIN, so silence does not shift the schedule.
	if (kav_ioctl(_fd, KAV_FIONREAD, (unsigned long)&available) < 0 || available <= 0) {
		return 0;
	}

	perf_begin(_sample_perf);
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	bool valid = false;
	float distance = -1.f;

	while (available > 0) {
		char buf[9] {};
		const int n = int(kav_read(_fd, buf, sizeof(buf)));

		if (n < 0) {
			KAV_ERR("read err: %d", n);
			perf_count(_comms_errors);
			perf_end(_sample_perf);

			// Within 18 ms of the last successful read an error only asks for a shifted schedule;
			// after that the pending input is flushed and the error returned.
			if (hrt_elapsed_time(&_last_read) < kReadTimeoutUs) {
				return -EAGAIN;
			}

			kav_ioctl(_fd, KAV_TCFLSH, KAV_TCIFLUSH);
			return n;
		}

		if (n == 0) {
			break;
		}

		_last_read = hrt_absolute_time();
		available -= n;

		for (int i = 0; i < n; i++) {
			float d = 0.f;

			// Several frames can complete in one pass, for example from 18 waiting bytes; the last
			// distance wins and one sample is published.
			if (tfmini_parse(buf[i], _linebuf, &_linebuf_index, &_parse_state, &d) == 0) {
				distance = d;
				valid = true;
			}
		}
	}

	perf_end(_sample_perf);

	// Also reached when a frame is still incomplete or carried no distance, since the parser
	// returns -1 for both.
	if (!valid) {
		return -EAGAIN;
	}

	_kav_rangefinder.update(timestamp_sample, distance, -1);
	return 0;
}

void TFMINI::print_info()
{
	KAV_INFO_RAW("state @ %p\n", this);
	KAV_INFO_RAW("Using port '%s'\n", _port);
	perf_print_counter(_comms_errors);
	perf_print_counter(_sample_perf);
}
