/*
 * Simulates a three-axis magnetometer with polled, continuous and self-test operation. Register
 * accesses from SPI or I2C call advance() first, which finishes a due poll or takes the latest
 * continuous sample, so the registers catch up with the host clock on access. Samples come from
 * the simulated world's field, scaled by the cycle counts held in the registers, and raise a
 * data-ready flag that reading the results clears.
 */
#include <kav_devices/sim_rm3100.h>

#include <kav_host/lockstep.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>

namespace kav::devices
{
namespace
{

constexpr uint8_t POLL = 0x00;
constexpr uint8_t CMM = 0x01;
constexpr uint8_t CCX = 0x04;
constexpr uint8_t TMRC = 0x0b;
constexpr uint8_t MX = 0x24;
constexpr uint8_t MZ_END = 0x2c;
constexpr uint8_t BIST = 0x33;
constexpr uint8_t STATUS = 0x34;
constexpr uint8_t HSHAKE = 0x35;
constexpr uint8_t REVID = 0x36;

constexpr uint8_t kDataReady = 0x80;
constexpr uint8_t kSelfTestEnable = 0x80;
constexpr double kPollUs = 2000.0;   // three axes at 200 cycles

} // namespace

Eigen::Matrix3d SimRm3100::board_mounting()
{
	return Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();   // upside down: x stays
}

SimRm3100::SimRm3100(const Eigen::Matrix3d &sensor_from_body) : _sensor_from_body(sensor_from_body)
{
	// Cycle counts are high byte first, so 0x00, 0xc8 is 200 on each axis.
	for (int axis = 0; axis < 3; axis++) {
		_regs[CCX + 2 * axis] = 0x00;
		_regs[CCX + 2 * axis + 1] = 0xc8;
	}

	_regs[TMRC] = 0x96;
	_regs[HSHAKE] = 0x1b;
	_regs[REVID] = kRevision;
}

Eigen::Vector3d SimRm3100::true_field(uint64_t time_us) const
{
	return _soft_iron * (_sensor_from_body * kav::world::World::instance().truth(time_us).magnetic_field_body)
	       + _hard_iron;
}

// Gain is proportional to the cycle count: 200 cycles give kCountsPerGauss and 100 give half of
// it.
double SimRm3100::counts_per_gauss(int axis) const
{
	const unsigned cycles = unsigned(_regs[CCX + 2 * axis] << 8) | _regs[CCX + 2 * axis + 1];
	return kCountsPerGauss * double(cycles) / 200.0;
}

// The power-on value 0x96 is step 4, giving 16/600 s, about 26667 us or 37.5 Hz.
double SimRm3100::period_us() const
{
	// 0x92 is 600 Hz, each step up halves the rate; faster settings run at 600 Hz
	const int step = std::clamp(int(_regs[TMRC]) - 0x92, 0, 13);
	return 1e6 / 600.0 * double(1 << step);
}

void SimRm3100::measure(uint64_t at_us)
{
	const Eigen::Vector3d b = true_field(at_us);
	_measurements++;

	for (int axis = 0; axis < 3; axis++) {
		double v = b(axis);

		if (_noise > 0.0) {
			v += std::normal_distribution<double>(0.0, _noise)(_random);
		}

		// Clamped to the signed 24-bit range before the cast, so a strong field saturates and does
		// not wrap. The mask then keeps the two's complement form: -1 is stored as FF FF FF, high
		// byte first.
		const int32_t counts = int32_t(std::clamp(std::round(v * counts_per_gauss(axis)), -8388608.0, 8388607.0));
		const uint32_t raw = uint32_t(counts) & 0xffffffu;
		_regs[MX + 3 * axis] = uint8_t(raw >> 16);
		_regs[MX + 3 * axis + 1] = uint8_t(raw >> 8);
		_regs[MX + 3 * axis + 2] = uint8_t(raw);
	}

	_regs[STATUS] |= kDataReady;
}

void SimRm3100::advance(uint64_t now_us)
{
	const double now = double(now_us);
	const bool self_test = (_regs[BIST] & kSelfTestEnable) != 0;

	// With SelfTestIncomplete the poll stays pending, so neither its data-ready flag nor its pass
	// bits appear.
	if (_poll_pending && now >= _poll_end_us && !(self_test && _fault == Fault::SelfTestIncomplete)) {
		_poll_pending = false;
		// Stamped with the time the poll ended, not the time of the access that noticed it.
		measure(uint64_t(_poll_end_us));

		if (self_test) {
			_self_tests++;
			const uint8_t pass = (_fault == Fault::SelfTestFail) ? _self_test_pass : 0x7;
			// Pass bits go into bits 4 to 6 and the rest of the register is kept: a full pass of
			// 0x7 sets 0x70.
			_regs[BIST] = uint8_t((_regs[BIST] & 0x8f) | ((pass & 0x7) << 4));
		}
	}

	// The origin check keeps a negative difference from being converted to an unsigned count.
	if (_continuous && _fault != Fault::Stale && now >= _origin_us) {
		const uint64_t n = uint64_t((now - _origin_us) / period_us());

		// Only the newest due sample is taken; periods that passed without an access are skipped.
		if (n > _done) {
			_done = n;
			measure(uint64_t(_origin_us + double(n) * period_us()));
		}
	}
}

uint8_t SimRm3100::read_register(uint8_t reg, uint64_t now_us)
{
	// The transfer loops pass one fixed time for all their bytes, so a burst read does not mix two
	// samples.
	advance(now_us);

	if (reg == REVID && _fault == Fault::WrongRevision) {
		return kWrongRevision;
	}

	const uint8_t value = _regs[reg];

	// Reading any one result byte is enough to clear data-ready.
	if (reg >= MX && reg <= MZ_END) {
		_regs[STATUS] &= uint8_t(~kDataReady);
	}

	return value;
}

void SimRm3100::write_register(uint8_t reg, uint8_t value, uint64_t now_us)
{
	// Due samples are taken with the old settings before the write changes them.
	advance(now_us);

	switch (reg) {
	case POLL:
		_regs[POLL] = value & 0x70;

		if (value & 0x70) {
			_poll_pending = true;
			_poll_end_us = double(now_us) + kPollUs;
			// Dropped so that the flag, once set again, belongs to a sample taken after this
			// request.
			_regs[STATUS] &= uint8_t(~kDataReady);
		}

		break;

	case CMM:
		_regs[CMM] = value & 0x7d;
		_continuous = (value & 0x01) != 0;
		// Every write here restarts the sample timing, even if continuous mode was already on.
		_origin_us = double(now_us);
		_done = 0;
		break;

	case BIST:
		_regs[BIST] = value & 0x8f;   // the pass bits are the chip's
		break;

	case STATUS:
	case REVID:
		break;   // read-only

	default:
		if (reg < 0x40) {
			_regs[reg] = value;
		}

		break;
	}
}

void SimRm3100::select(bool active)
{
	_first = active;
}

void SimRm3100::transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len)
{
	(void)settings;
	const uint64_t now = kav::host::now();

	for (size_t i = 0; i < len; ++i) {
		if (_first) {
			_first = false;
			// Bit 7 of the first byte selects a read: 0xB4 reads from 0x34.
			_read = (tx[i] & 0x80) != 0;
			_pointer = tx[i] & 0x7f;
			rx[i] = 0;
			continue;
		}

		if (_read) {
			rx[i] = read_register(_pointer, now);

		} else {
			rx[i] = 0;
			write_register(_pointer, tx[i], now);
		}

		_pointer = uint8_t((_pointer + 1) & 0x7f);
	}
}

bool SimRm3100::write(const uint8_t *data, size_t len)
{
	const uint64_t now = kav::host::now();

	for (size_t i = 0; i < len; ++i) {
		// Only the first byte of a write is an address. The pointer it sets also serves a
		// following read(), which sends no address of its own.
		if (!_in_write) {
			_pointer = data[i] & 0x7f;
			_in_write = true;

		} else {
			write_register(_pointer, data[i], now);
			_pointer = uint8_t((_pointer + 1) & 0x7f);
		}
	}

	return true;
}

bool SimRm3100::read(uint8_t *data, size_t len)
{
	const uint64_t now = kav::host::now();

	for (size_t i = 0; i < len; ++i) {
		data[i] = read_register(_pointer, now);
		_pointer = uint8_t((_pointer + 1) & 0x7f);
	}

	return true;
}

} // namespace kav::devices
