/*
 * Drives an RM3100 through a bus interface object that the driver owns and deletes. After the self
 * test, init writes the measuring setup and schedules RunImpl at a fixed interval. Each run reads
 * the three axes in one block, turns away failed, floating or repeated data and publishes the
 * rest. A failure count links the runs: failures raise it, published samples lower it, and above
 * the limit the setup is written again.
 */
#include "RM3100.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

namespace
{
constexpr uint32_t kIntervalUs = 13000;         // about 77 Hz, just above the chip's 75 Hz
constexpr hrt_abstime kSelfTestTimeoutUs = 26000;
constexpr uint32_t kSelfTestPollUs = 500;       // between reads of the status while it runs
constexpr int32_t kMaxFailures = 10;
constexpr float kGaussPerCount = 1.f / 7500.f;   // at 200 cycles
} // namespace

RM3100::RM3100(device::Device *interface, const I2CSPIDriverConfig &config) :
	I2CSPIDriver(config),
	_kav_mag(interface->get_device_id(), config.rotation),
	_interface(interface)
{
	_kav_mag.set_scale(kGaussPerCount);
}

RM3100::~RM3100()
{
	perf_free(_reset_perf);
	perf_free(_range_error_perf);
	perf_free(_bad_transfer_perf);
	delete _interface;
}

int RM3100::write_reg(uint8_t reg, uint8_t value)
{
	return _interface->write(reg, &value, 1);
}

int RM3100::read_reg(uint8_t reg, uint8_t &value)
{
	return _interface->read(reg, &value, 1);
}

int RM3100::init()
{
	if (self_test() != 0) {
		KAV_ERR("self test failed");
	}

	set_default_register_values();
	ScheduleOnInterval(kIntervalUs, 0);
	return 0;
}

int RM3100::self_test()
{
	// one measurement of all axes with the self test on, continuous mode off
	const uint8_t steps[][2] = {
		{rm3100::ADDR_CMM, 0x70}, {rm3100::ADDR_HSHAKE, 0x08}, {rm3100::ADDR_BIST, 0x8f}, {rm3100::ADDR_POLL, 0x70},
	};

	// The order matters: POLL comes last because it starts the measurement, which must find the
	// self test already on.
	for (const auto &s : steps) {
		const int ret = write_reg(s[0], s[1]);

		if (ret < 0) {
			return ret;
		}
	}

	const hrt_abstime start = hrt_absolute_time();
	uint8_t result = 0;

	for (;;) {
		if (hrt_elapsed_time(&start) >= kSelfTestTimeoutUs) {
			KAV_ERR("built-in self test incomplete");
			return -1;
		}

		uint8_t status = 0;
		int ret = read_reg(rm3100::ADDR_STATUS, status);

		if (ret < 0) {
			return ret;
		}

		// Both top bits are needed, first in the status and then in the self-test register. Until
		// then the loop polls on, and the time-out above ends it.
		if (status & 0x80) {
			ret = read_reg(rm3100::ADDR_BIST, result);

			if (ret < 0) {
				return ret;
			}

			if (result & 0x80) {
				break;
			}
		}

		kav_usleep(kSelfTestPollUs);
	}

	// bits 4, 5, 6: x, y, z passed
	const bool x = result & 0x10, y = result & 0x20, z = result & 0x40;

	// 0xF0 passes, while 0xB0 lacks 0x40 and so reports z as failed.
	if (!x || !y || !z) {
		KAV_ERR("built-in self test failed: 0x%2X x:%s y:%s z:%s", unsigned(result), x ? "Pass" : "Fail",
			y ? "Pass" : "Fail", z ? "Pass" : "Fail");
		return -1;
	}

	if (write_reg(rm3100::ADDR_BIST, 0x00) < 0) {
		KAV_ERR("Failed to disable built-in self test");
	}

	return 0;
}

void RM3100::set_default_register_values()
{
	perf_count(_reset_perf);
	// One 16-bit count, high byte first: 0x00c8 is 200. kGaussPerCount holds for this count, so
	// the two must change together.
	uint8_t cycles[2] {0x00, 0xc8};   // 200 cycles

	const uint8_t cycle_registers[] {rm3100::ADDR_CCX, rm3100::ADDR_CCY, rm3100::ADDR_CCZ};

	for (uint8_t reg : cycle_registers) {
		_interface->write(reg, cycles, sizeof(cycles));
	}

	write_reg(rm3100::ADDR_HSHAKE, 0x0b);
	write_reg(rm3100::ADDR_CMM, 0x71);
	write_reg(rm3100::ADDR_TMRC, 0x95);
	// self_test can return early with the self test still on, so it is switched off here too.
	write_reg(rm3100::ADDR_BIST, 0x00);
}

void RM3100::RunImpl()
{
	// Taken at the start of the run after the eleventh net failure. That run reads nothing, and
	// the count starts again from zero.
	if (_failure_count > kMaxFailures) {
		_failure_count = 0;
		set_default_register_values();
		ScheduleOnInterval(kIntervalUs, 0);
		return;
	}

	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t buf[9] {};

	if (_interface->read(rm3100::ADDR_MX, buf, sizeof(buf)) < 0) {
		perf_count(_bad_transfer_perf);
		_failure_count++;
		return;
	}

	// a chip that does not drive the bus reads all ones
	bool floating = true;

	for (uint8_t b : buf) {
		floating = floating && b == 0xff;
	}

	// Nine bytes of 0xff would decode to -1 on each axis, which looks like a real reading, so they
	// are caught before decoding.
	if (floating) {
		perf_count(_bad_transfer_perf);
		_failure_count++;
		return;
	}

	int32_t raw[3];

	for (int axis = 0; axis < 3; axis++) {
		// The first byte is the highest. FF FF FE makes 0xFFFFFE; flipping the top bit gives
		// 0x7FFFFE, and taking off 0x800000 leaves -2.
		const uint32_t u = (uint32_t(buf[3 * axis]) << 16) | (uint32_t(buf[3 * axis + 1]) << 8) | buf[3 * axis + 2];
		// sign extension from 24 bits
		raw[axis] = int32_t(u ^ 0x800000u) - 0x800000;

		if (raw[axis] < -8388608 || raw[axis] > 8388607) {
			perf_count(_range_error_perf);
			_failure_count++;
			return;
		}
	}

	// Reading slightly faster than the chip measures makes a repeat normal now and then, and the
	// next published sample takes that failure off the count again.
	if (raw[0] == _raw_data_prev[0] && raw[1] == _raw_data_prev[1] && raw[2] == _raw_data_prev[2]) {
		// the chip has not measured since the last read
		_failure_count++;
		return;
	}

	_kav_mag.set_error_count(uint32_t(perf_event_count(_bad_transfer_perf) + perf_event_count(_range_error_perf)));
	_kav_mag.update(timestamp_sample, float(raw[0]), float(raw[1]), float(raw[2]));

	for (int axis = 0; axis < 3; axis++) {
		_raw_data_prev[axis] = raw[axis];
	}

	if (_failure_count > 0) {
		_failure_count--;
	}
}

void RM3100::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_reset_perf);
	perf_print_counter(_range_error_perf);
	perf_print_counter(_bad_transfer_perf);
}
