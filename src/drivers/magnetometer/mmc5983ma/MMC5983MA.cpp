/*
 * Measures the field in pairs and publishes half the difference of the two records. RunImpl
 * alternates between measure, which starts one measurement, and collect, which reads it at least 5
 * ms later. _sample_index tells which half of the pair is in progress and where its record goes,
 * so a publish follows only once slot 1 is filled. Each path schedules the next run itself; a path
 * that did not would stop the driver.
 */
#include "MMC5983MA.hpp"

#include <kav_os/time.h>

namespace
{
constexpr uint32_t kMeasureUs = 5000;        // a measurement at 200 Hz bandwidth takes 4 ms
constexpr uint32_t kRetryUs = 100000;        // after a failed transfer
constexpr uint8_t kMaxCollectRetries = 3;
constexpr float kGaussPerCount = 0.0625f * 0.001f;
constexpr float kNull = 8.f;                 // gauss at the middle of the output range

// Joins an 18-bit count from two whole bytes and two low bits. Byte 6 holds the low bits of all
// three axes: X in bits 7-6, Y in 5-4, Z in 3-2, hence the shift of 6, 4 or 2.
uint32_t axis(const mmc5983ma::Record &r, int i)
{
	const uint8_t low = uint8_t((r.bytes[6] >> (6 - 2 * i)) & 0x03);
	return (uint32_t(r.bytes[2 * i]) << 10) | (uint32_t(r.bytes[2 * i + 1]) << 2) | low;
}

float gauss(const mmc5983ma::Record &r, int i)
{
	return float(axis(r, i)) * kGaussPerCount - kNull;
}
} // namespace

void mmc5983ma::field_from_records(const Record &set, const Record &reset, float &x, float &y, float &z)
{
	// The constant kNull drops out of the difference: counts of 144000 and 128000 are 1 and 0
	// gauss, which gives 0.5. Y is subtracted the other way round, so its sign is opposite to that
	// of X and Z.
	x = (gauss(set, 0) - gauss(reset, 0)) / 2.f;
	y = (gauss(reset, 1) - gauss(set, 1)) / 2.f;
	z = (gauss(set, 2) - gauss(reset, 2)) / 2.f;
}

MMC5983MA::MMC5983MA(device::Device *interface, const I2CSPIDriverConfig &config) :
	I2CSPIDriver(config),
	_kav_mag(interface->get_device_id(), config.rotation),
	_interface(interface)
{
}

MMC5983MA::~MMC5983MA()
{
	perf_free(_reads);
	perf_free(_comms_errors);
	// The bus object handed to the constructor belongs to this driver.
	delete _interface;
}

int MMC5983MA::init()
{
	uint8_t value = 0x80;
	_interface->write(mmc5983ma::ADDR_CONTROL2, &value, 1);
	kav_usleep(20000);
	value = 0x01;   // 200 Hz bandwidth
	_interface->write(mmc5983ma::ADDR_CONTROL1, &value, 1);
	ScheduleNow();
	return 0;
}

void MMC5983MA::fail()
{
	perf_count(_comms_errors);
	_sample_index = 0;
	_state = State::Measure;
	ScheduleDelayed(kRetryUs);
}

void MMC5983MA::RunImpl()
{
	if (_state == State::Measure) {
		measure();

	} else {
		collect();
	}
}

void MMC5983MA::measure()
{
	uint8_t command = _sample_index == 0 ? mmc5983ma::CONTROL0_MEASURE_AFTER_SET : mmc5983ma::CONTROL0_MEASURE_AFTER_RESET;

	// unstarted, the status would still say done for the last measurement
	if (_interface->write(mmc5983ma::ADDR_CONTROL0, &command, 1) != 0) {
		fail();
		return;
	}

	_collect_retries = 0;
	_state = State::Collect;
	ScheduleDelayed(kMeasureUs);
}

void MMC5983MA::collect()
{
	uint8_t status = 0;

	if (_interface->read(mmc5983ma::ADDR_STATUS, &status, 1) != 0) {
		fail();
		return;
	}

	if (!(status & mmc5983ma::STATUS_MEAS_M_DONE)) {
		perf_count(_comms_errors);

		// With a limit of 3, the fourth unfinished look gives up and measures again. _sample_index
		// is kept, so the same half of the pair is repeated and a finished first record is not
		// lost.
		if (++_collect_retries > kMaxCollectRetries) {
			_state = State::Measure;
		}

		ScheduleDelayed(kMeasureUs);
		return;
	}

	if (_interface->read(mmc5983ma::ADDR_XOUT0, _measurements[_sample_index].bytes, sizeof(mmc5983ma::Record)) != 0) {
		fail();
		return;
	}

	if (_sample_index == 1) {
		publish();
		perf_count(_reads);
	}

	// The index goes 0, 1, 0 and the next half starts at once, so a pair costs about two waits of
	// 5 ms.
	_sample_index = uint8_t((_sample_index + 1) % 2);
	_state = State::Measure;
	ScheduleNow();
}

void MMC5983MA::publish()
{
	float x, y, z;
	mmc5983ma::field_from_records(_measurements[0], _measurements[1], x, y, z);
	_kav_mag.update(hrt_absolute_time(), x, y, z);
	_kav_mag.set_error_count(uint32_t(perf_event_count(_comms_errors)));
}

void MMC5983MA::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_reads);
	perf_print_counter(_comms_errors);
}
