/*
 * Polls a serial radar every 12 ms. Run() opens the port when it has no descriptor, then collect()
 * does a single read and publishes the newest valid frame that latest_frame() finds in it. Each
 * read is judged on its own, as no bytes are carried over to the next.
 */
#include "AerotennaULanding.hpp"

#include <serial_rangefinder.h>

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <string.h>

namespace
{
constexpr uint32_t kIntervalUs = 12000;
constexpr uint8_t kHeader = 0xFE;
constexpr uint32_t kBaud = 115200;
} // namespace

AerotennaULanding::AerotennaULanding(const char *port, uint8_t rotation) :
	ScheduledWorkItem(MODULE_NAME, kav::serial_port_to_wq(port)),
	_kav_rangefinder(serial_rangefinder::device_id(port, kDeviceType), rotation)
{
	strncpy(_port, port, sizeof(_port) - 1);
	_kav_rangefinder.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_RADAR);
	_kav_rangefinder.set_min_distance(0.315f);
	_kav_rangefinder.set_max_distance(50.f);
}

AerotennaULanding::~AerotennaULanding()
{
	serial_rangefinder::stop_and_close(*this, &_file_descriptor);

	perf_free(_comms_errors);
	perf_free(_sample_perf);
}

int AerotennaULanding::init()
{
	// The port is not touched here, so a port that cannot be opened shows up in Run(), which keeps
	// trying.
	ScheduleOnInterval(kIntervalUs);
	return 0;
}

int AerotennaULanding::open_port()
{
	_file_descriptor = kav_open(_port, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (_file_descriptor < 0) {
		KAV_ERR("open failed (%i)", errno);
		return -1;
	}

	kav_termios t{};

	// A path without terminal settings is still accepted and read, just without setting the line.
	if (kav_tcgetattr(_file_descriptor, &t) < 0) {
		KAV_WARN("not a serial device");
		return 0;
	}

	if (serial_rangefinder::configure(_file_descriptor, kBaud, serial_rangefinder::Line::Raw) != 0) {
		kav_close(_file_descriptor);
		// Back to -1 so that the next Run() opens the port again instead of reading a closed
		// descriptor.
		_file_descriptor = -1;
		return -1;
	}

	KAV_INFO("successfully opened UART port %s", _port);
	return 0;
}

void AerotennaULanding::Run()
{
	if (_file_descriptor < 0 && open_port() != 0) {
		return;   // again in the next cycle
	}

	collect();
}

int AerotennaULanding::latest_frame(const uint8_t *buf, int len, float *distance)
{
	// Searching from the end makes the first match the newest frame. With fewer bytes than a
	// frame, i starts negative and the result is -1.
	for (int i = len - int(kFrameBytes); i >= 0; i--) {
		const uint8_t *f = &buf[i];

		// The sum leaves out the header and keeps the low byte: 0x00, 0x2C, 0x01, 0x00 needs
		// checksum 0x2D and gives 300 cm, or 3 m.
		if (f[0] == kHeader && uint8_t(f[1] + f[2] + f[3] + f[4]) == f[5]) {
			*distance = float(uint16_t(f[2] | (f[3] << 8))) * 0.01f;
			return 0;
		}
	}

	return -1;
}

int AerotennaULanding::collect()
{
	perf_begin(_sample_perf);
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	const int n = int(kav_read(_file_descriptor, _buffer, sizeof(_buffer)));

	// The port is non-blocking, so having nothing to read is normal and is not counted as an
	// error.
	if (n <= 0) {
		perf_end(_sample_perf);
		return -EAGAIN;
	}

	float distance = 0.f;

	if (latest_frame(_buffer, n, &distance) != 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return -EIO;
	}

	_kav_rangefinder.update(timestamp_sample, distance, -1);
	perf_end(_sample_perf);
	return 0;
}

void AerotennaULanding::print_info()
{
	perf_print_counter(_comms_errors);
	perf_print_counter(_sample_perf);
}
