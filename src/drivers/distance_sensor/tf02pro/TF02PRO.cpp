/*
 * Drives an I2C rangefinder in a repeating cycle: each RunImpl() reads the frame asked for by the
 * command before it, then sends the next one. _collect_phase holds the state between runs. It is
 * false until RunImpl() has sent a command, and a failed read clears it, so the run 5 us later
 * sends a new command without reading first.
 */
#include "TF02PRO.hpp"

#include <kav_os/time.h>

namespace
{
constexpr hrt_abstime kRestartUs = 5;
constexpr uint16_t kMinStrength = 60;
constexpr uint16_t kMaxDistanceMm = 44999;
} // namespace

TF02PRO::TF02PRO(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config),
	_kav_rangefinder(get_device_id(), uint8_t(config.rotation))
{
	_kav_rangefinder.set_device_type(kDeviceType);
	_kav_rangefinder.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_LASER);
	_kav_rangefinder.set_min_distance(0.1f);
	_kav_rangefinder.set_max_distance(35.f);
	_kav_rangefinder.set_fov(0.05236f);   // 3 degrees
}

TF02PRO::~TF02PRO()
{
	perf_free(_comms_errors);
	perf_free(_sample_perf);
}

int TF02PRO::init()
{
	int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	kav_usleep(100000);
	// This command doubles as a presence check: if the transfer fails, init() fails and nothing is
	// scheduled. Its frame is not read, as the first RunImpl() sends another command.
	ret = measure();

	if (ret == 0) {
		ScheduleDelayed(kRestartUs);
	}

	return ret;
}

int TF02PRO::measure()
{
	// the distance in millimetres
	const uint8_t cmd[5] = {0x5A, 0x05, 0x00, 0x06, 0x65};
	const int ret = transfer(cmd, sizeof(cmd), nullptr, 0);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

int TF02PRO::collect()
{
	perf_begin(_sample_perf);
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t frame[9] {};
	const int ret = transfer(nullptr, 0, frame, sizeof(frame));

	if (ret != 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return ret;
	}

	// a frame without its header or with a wrong checksum is no reading
	uint8_t sum = 0;

	for (int i = 0; i < 8; i++) {
		sum = uint8_t(sum + frame[i]);
	}

	if (frame[0] != 0x59 || frame[1] != 0x59 || sum != frame[8]) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return -EIO;
	}

	// Low byte first: 0x39 then 0x30 gives 0x3039 = 12345 mm, published as 12.345 m.
	const uint16_t distance_mm = uint16_t(frame[3] << 8 | frame[2]);
	const uint16_t strength = uint16_t(frame[5] << 8 | frame[4]);

	// A dropped sample still returns 0, so the normal interval goes on and no error is counted.
	if (strength >= kMinStrength && distance_mm <= kMaxDistanceMm) {
		_kav_rangefinder.update(timestamp_sample, distance_mm * 0.001f);
	}

	perf_end(_sample_perf);
	return 0;
}

void TF02PRO::RunImpl()
{
	if (_collect_phase && collect() != 0) {
		_collect_phase = false;
		ScheduleDelayed(kRestartUs);
		return;
	}

	measure();
	_collect_phase = true;
	ScheduleDelayed(_interval);
}

void TF02PRO::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
}
