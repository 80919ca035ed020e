/*
 * Brings up the chip over I2C and then runs single-shot range measurements from a scheduled work
 * item. The probe does the whole bring-up, blocking on bounded polls: it saves the stop variable,
 * selects the reference SPADs, writes the tuning table and runs two calibrations, in that order.
 * After that RunImpl() drives measure() and collect() without blocking: while the chip is busy,
 * measure() reschedules itself and leaves its progress in the member flags. Failed transfers are
 * counted in _comms_errors by whichever helper made them.
 */
#include "VL53L0X.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

namespace
{
using RegisterValue = VL53L0X::RegisterValue;

// the chip maker's tuning settings, written in this order
constexpr RegisterValue kTuning[] = {
	{0xFF, 0x01}, {0x00, 0x00}, {0xFF, 0x00}, {0x09, 0x00}, {0x10, 0x00}, {0x11, 0x00}, {0x24, 0x01}, {0x25, 0xFF},
	{0x75, 0x00}, {0xFF, 0x01}, {0x4E, 0x2C}, {0x48, 0x00}, {0x30, 0x20}, {0xFF, 0x00}, {0x30, 0x09}, {0x54, 0x00},
	{0x31, 0x04}, {0x32, 0x03}, {0x40, 0x83}, {0x46, 0x25}, {0x60, 0x00}, {0x27, 0x00}, {0x50, 0x06}, {0x51, 0x00},
	{0x52, 0x96}, {0x56, 0x08}, {0x57, 0x30}, {0x61, 0x00}, {0x62, 0x00}, {0x64, 0x00}, {0x65, 0x00}, {0x66, 0xA0},
	{0xFF, 0x01}, {0x22, 0x32}, {0x47, 0x14}, {0x49, 0xFF}, {0x4A, 0x00}, {0xFF, 0x00}, {0x7A, 0x0A}, {0x7B, 0x00},
	{0x78, 0x21}, {0xFF, 0x01}, {0x23, 0x34}, {0x42, 0x00}, {0x44, 0xFF}, {0x45, 0x26}, {0x46, 0x05}, {0x40, 0x40},
	{0x0E, 0x06}, {0x20, 0x1A}, {0x43, 0x40}, {0xFF, 0x00}, {0x34, 0x03}, {0x35, 0x44}, {0xFF, 0x01}, {0x31, 0x04},
	{0x4B, 0x09}, {0x4C, 0x05}, {0x4D, 0x04}, {0xFF, 0x00}, {0x44, 0x00}, {0x45, 0x20}, {0x47, 0x08}, {0x48, 0x28},
	{0x67, 0x00}, {0x70, 0x04}, {0x71, 0x01}, {0x72, 0xFE}, {0x76, 0x00}, {0x77, 0x00}, {0xFF, 0x01}, {0x0D, 0x01},
	{0xFF, 0x00}, {0x80, 0x01}, {0x01, 0xF8}, {0xFF, 0x01}, {0x8E, 0x01}, {0x00, 0x01}, {0xFF, 0x00}, {0x80, 0x00},
};
// Catches a dropped or added pair at compile time; it can't notice a changed order, which matters
// because the 0xFF writes switch what the following addresses refer to.
static_assert(sizeof(kTuning) / sizeof(kTuning[0]) == 80, "80 tuning writes");

// The range lies ten bytes further on, at 0x14 + 10 = 0x1E.
constexpr uint8_t kResultRangeStatus = 0x14;
constexpr uint8_t kResultRange = kResultRangeStatus + 10;   // the range in mm, big-endian
// Serves both as the reported maximum and as the cut-off in collect().
constexpr float kMaxDistance = 2.f;
} // namespace

VL53L0X::VL53L0X(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config),
	_kav_rangefinder(get_device_id(), uint8_t(config.rotation))
{
	_kav_rangefinder.set_device_type(kDeviceType);
	_kav_rangefinder.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_LASER);
	_kav_rangefinder.set_min_distance(0.f);
	_kav_rangefinder.set_max_distance(kMaxDistance);
	_kav_rangefinder.set_fov(0.4363f);   // 25 degrees
	_retries = 1;
}

VL53L0X::~VL53L0X()
{
	perf_free(_comms_errors);
	perf_free(_sample_perf);
}

int VL53L0X::init()
{
	// The bring-up is reached through probe(), so the first run is scheduled only once the base
	// class reports success.
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	ScheduleNow();
	return 0;
}

int VL53L0X::readRegister(uint8_t reg, uint8_t &value)
{
	return readRegisterMulti(reg, &value, 1);
}

int VL53L0X::readRegisterMulti(uint8_t reg, uint8_t *buffer, uint8_t length)
{
	// A read is two transfers: the first sets the chip's register pointer, the second fetches from
	// it. If the first fails the buffer is left as it was, which is why callers preset their
	// variables to 0, and a failed read adds one error rather than two.
	int ret = transfer(&reg, 1, nullptr, 0);

	if (ret == 0) {
		ret = transfer(nullptr, 0, buffer, length);
	}

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

int VL53L0X::writeRegister(uint8_t reg, uint8_t value)
{
	return writeRegisterMulti(reg, &value, 1);
}

int VL53L0X::writeRegisterMulti(uint8_t reg, const uint8_t *data, uint8_t length)
{
	// The upper bound matches cmd below: one register byte plus at most six data bytes, the size
	// of the SPAD map.
	if (length < 1 || length > 6) {
		KAV_INFO_RAW("%s VL53L0X::writeRegisterMulti length out of range\n", get_name());
		return -EINVAL;
	}

	uint8_t cmd[7] {reg};

	for (uint8_t i = 0; i < length; i++) {
		cmd[1 + i] = data[i];
	}

	const int ret = transfer(cmd, unsigned(length + 1), nullptr, 0);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

int VL53L0X::writeRegisters(const RegisterValue *list, size_t count)
{
	int ret = 0;

	for (size_t i = 0; i < count; i++) {
		const int r = writeRegister(list[i].reg, list[i].value);
		// Keeps the first error but goes on writing, so the entries at the end of a list that
		// switch the page back are still sent.
		ret = ret != 0 ? ret : r;
	}

	return ret;
}

int VL53L0X::changeRegister(uint8_t reg, uint8_t set, uint8_t clear)
{
	uint8_t value = 0;
	const int ret = readRegister(reg, value);
	// A failed read skips the write, so the preset 0 never overwrites the register. Clearing comes
	// last and wins for a bit named in both masks. For example, 0x11 with clear 0x10 becomes 0x01.
	return ret != 0 ? ret : writeRegister(reg, uint8_t((value | set) & ~clear));
}

int VL53L0X::waitForBits(uint8_t reg, uint8_t bits)
{
	// A failed read counts as not ready and uses up one poll. With 100 sleeps of 1 ms the wait
	// gives up after a little over 100 ms; it blocks the caller, so only the bring-up uses it.
	for (int poll = 0; poll < kMaxPolls; poll++) {
		uint8_t value = 0;

		if (readRegister(reg, value) == 0 && (value & bits) != 0) {
			return 0;
		}

		kav_usleep(kPollUs);
	}

	return -ETIMEDOUT;
}

int VL53L0X::probe()
{
	return sensorInit();
}

int VL53L0X::sensorInit()
{
	// the first part: the chip must answer every transfer
	uint8_t value = 0;
	// From here each step runs only if all earlier ones succeeded, so an absent chip is given up
	// on at the first transfer.
	int ret = readRegister(0x89, value);
	ret = ret != 0 ? ret : writeRegister(0x89, uint8_t(value | 0x01));
	const RegisterValue enter[] = {{0x88, 0x00}, {0x80, 0x01}, {0xFF, 0x01}, {0x00, 0x00}};
	ret = ret != 0 ? ret : writeRegisters(enter, 4);
	// Readable only between the enter and leave sequences; measure() writes this value back to
	// 0x91 at each start.
	ret = ret != 0 ? ret : readRegister(0x91, _stop_variable);
	const RegisterValue leave[] = {{0x00, 0x01}, {0xFF, 0x00}, {0x80, 0x00}};
	ret = ret != 0 ? ret : writeRegisters(leave, 3);

	if (ret != 0) {
		return -EIO;
	}

	// later failures are counted; only a handshake that never ends fails the start
	changeRegister(0x60, 0x12, 0);
	const uint8_t rate_limit[2] = {0x19, 0x99};
	writeRegisterMulti(0x44, rate_limit, 2);
	writeRegister(0x01, 0xFF);

	if (spadCalibration() != 0) {
		return -EIO;
	}

	// Follows the SPAD selection and precedes the reference calibrations, which therefore run with
	// the tuned settings.
	writeRegisters(kTuning, sizeof(kTuning) / sizeof(kTuning[0]));

	// interrupt on a new sample
	writeRegister(0x0A, 0x04);
	changeRegister(0x84, 0, 0x10);
	writeRegister(0x0B, 0x01);

	// reference calibration: VHV, then phase
	writeRegister(0x01, 0xE8);
	// Register 0x01 selects the steps to run: 0x01 alone for the first calibration, 0x02 alone for
	// the second.
	writeRegister(0x01, 0x01);

	if (singleRefCalibration(0x40) != 0) {
		return -EIO;
	}

	writeRegister(0x01, 0x02);

	if (singleRefCalibration(0x00) != 0) {
		return -EIO;
	}

	// The calibrations leave a single step selected, so the full selection is restored before any
	// measurement.
	writeRegister(0x01, 0xE8);
	return 0;
}

// Asks the chip how many reference SPADs it needs and of which type, then trims the chip's own
// SPAD map to that number and writes it back.
int VL53L0X::spadCalibration()
{
	const RegisterValue start[] = {{0x80, 0x01}, {0xFF, 0x01}, {0x00, 0x00}, {0xFF, 0x06}};
	writeRegisters(start, 4);
	changeRegister(0x83, 0x04, 0);
	const RegisterValue request[] = {{0xFF, 0x07}, {0x81, 0x01}, {0x80, 0x01}, {0x94, 0x6B}, {0x83, 0x00}};
	writeRegisters(request, 5);

	// The request ended by writing 0 to 0x83, so any bit that appears there now is the chip's
	// answer.
	if (waitForBits(0x83, 0xFF) != 0) {
		return -ETIMEDOUT;
	}

	writeRegister(0x83, 0x01);
	uint8_t info = 0;
	readRegister(0x92, info);
	// The low seven bits are the count and the top bit the type: 0x86 means 6 SPADs of the
	// aperture type.
	const uint8_t spad_count = info & 0x7F;
	const bool aperture = (info & 0x80) != 0;
	const RegisterValue page[] = {{0x81, 0x00}, {0xFF, 0x06}};
	writeRegisters(page, 2);
	changeRegister(0x83, 0, 0x04);
	const RegisterValue end[] = {{0xFF, 0x01}, {0x00, 0x01}, {0xFF, 0x00}, {0x80, 0x00}};
	writeRegisters(end, 4);

	uint8_t map[6] {};
	readRegisterMulti(0xB0, map, sizeof(map));
	const RegisterValue reference[] = {{0xFF, 0x01}, {0x4F, 0x00}, {0x4E, 0x2C}, {0xFF, 0x00}, {0xB6, 0xB4}};
	writeRegisters(reference, 5);

	// the aperture SPADs start at 12; enable the first spad_count of those that are there
	const uint8_t first_spad = aperture ? 12 : 0;
	uint8_t enabled = 0;

	// SPAD i is bit i % 8 of byte i / 8, lowest bit first. With 6 aperture SPADs and a map full of
	// ones, 0 to 11 are cleared, 12 to 17 stay and the rest are cleared, giving 00 F0 03 00 00 00.
	for (uint8_t i = 0; i < 48; i++) {
		const uint8_t bit = uint8_t(1u << (i % 8));

		if (i < first_spad || enabled == spad_count) {
			// Only SPADs present in the map are counted, so if 13 were missing in that example the
			// last one kept would be 18.
			map[i / 8] = uint8_t(map[i / 8] & ~bit);

		} else if (map[i / 8] & bit) {
			enabled++;
		}
	}

	writeRegisterMulti(0xB0, map, sizeof(map));
	return 0;
}

int VL53L0X::singleRefCalibration(uint8_t byte)
{
	// The argument is combined with the start bit: 0x40 starts with 0x41, 0x00 with 0x01.
	writeRegister(0x00, uint8_t(byte | 0x01));

	if (waitForBits(0x13, 0x07) != 0) {
		return -ETIMEDOUT;
	}

	// Clears the finished state, so that the wait of the next calibration does not end on this
	// one's result.
	writeRegister(0x0B, 0x01);
	writeRegister(0x00, 0x00);
	return 0;
}

// One step of the measurement, without sleeping: each return of 1 has already scheduled the next
// run.
int VL53L0X::measure()
{
	uint8_t wait = 0;

	if (_new_measurement) {
		// Cleared before the writes, so a rerun while the chip is busy does not start a second
		// measurement.
		_new_measurement = false;
		// The first seven writes restore the stop variable on its own page and return to the
		// normal one; the last pair is the start itself.
		const RegisterValue start[] = {{0x80, 0x01}, {0xFF, 0x01}, {0x00, 0x00}, {0x91, _stop_variable}, {0x00, 0x01},
			{0xFF, 0x00}, {0x80, 0x00}, {0x00, 0x01}
		};
		writeRegisters(start, 8);
		readRegister(0x00, wait);

		if (wait & 0x01) {
			ScheduleDelayed(kPollUs);
			return 1;
		}

		_measurement_started = true;
	}

	if (!_collect_phase && !_measurement_started) {
		readRegister(0x00, wait);

		if (wait & 0x01) {
			ScheduleDelayed(kPollUs);
			return 1;
		}

		_measurement_started = true;
	}

	uint8_t system_start = 0;
	readRegister(0x13, system_start);

	// A failed read leaves 0 here, which looks like no data yet, so it is simply tried again in 1
	// ms.
	if ((system_start & 0x07) == 0) {
		ScheduleDelayed(kPollUs);
		return 1;
	}

	_collect_phase = true;
	// Only the register address is sent here; collect() reads the two bytes, so no other register
	// access may come between them.
	const uint8_t cmd = kResultRange;
	const int ret = transfer(&cmd, 1, nullptr, 0);

	if (ret != 0) {
		perf_count(_comms_errors);
		KAV_INFO_RAW("%s i2c::transfer returned %d\n", get_name(), ret);
	}

	return 0;
}

int VL53L0X::collect()
{
	perf_begin(_sample_perf);
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t val[2] {};
	const int ret = transfer(nullptr, 0, val, 2);

	if (ret != 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return ret;
	}

	// The bytes 0x07 0xD0 are 2000 mm, or 2.0 m, which is still published; 0x07 0xD1 is 2001 mm
	// and is dropped, not clamped.
	const float distance_m = float(uint16_t(val[0] << 8 | val[1])) * 0.001f;

	if (distance_m <= kMaxDistance) {
		_kav_rangefinder.update(timestamp_sample, distance_m);
	}

	perf_end(_sample_perf);
	return 0;
}

void VL53L0X::RunImpl()
{
	if (measure() != 0) {
		return;
	}

	if (_collect_phase) {
		// Both flags change before the read, so a failed collect() costs one sample and the next
		// run still starts a new measurement.
		_collect_phase = false;
		_new_measurement = true;
		collect();
		// The 50 ms run from the end of the collection, so the real period also includes the
		// measuring time.
		ScheduleDelayed(kMeasurementIntervalUs);
	}
}

void VL53L0X::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
}
