/*
 * Simulates a magnetometer whose register layout, modes, ranges and special behaviour come from a
 * MagPart table and its optional hooks. SPI and I2C transactions both start by calling advance()
 * with the host clock, which takes whatever measurement has come due and leaves it in the register
 * array; the bytes that follow then read or write at a moving pointer. A write to the mode
 * register restarts the measurement timing, so samples are counted from that moment. Register
 * reads and writes share one path through bus_read() and bus_write(), where the hooks, reset and
 * write protection apply.
 */
#include <kav_devices/sim_register_mag.h>

#include <kav_host/lockstep.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace kav::devices
{
namespace
{

// Each entry is a 1-based body axis with a sign, so it must be ±1 to ±3: {2, -1, 3} makes slot 0
// read +Y, slot 1 read -X and slot 2 read +Z.
Eigen::Matrix3d axis_matrix(const int8_t (&map)[3])
{
	Eigen::Matrix3d m = Eigen::Matrix3d::Zero();

	for (int slot = 0; slot < 3; slot++) {
		m(slot, std::abs(map[slot]) - 1) = map[slot] < 0 ? -1.0 : 1.0;
	}

	return m;
}

} // namespace

// The generator is seeded from the part name, so two instances of one part draw the same noise
// sequence within a run.
SimRegisterMag::SimRegisterMag(const MagPart &part, const Eigen::Matrix3d &board_from_body) :
	_part(part),
	_chip_from_body(axis_matrix(part.axis_map) * board_from_body),
	_noise(part.noise_gauss),
	_random(uint32_t(std::hash<std::string> {}(part.name)))
{
	for (const MagRegisterValue &v : part.power_on) {
		_power_on[v.reg] = v.value;
	}

	std::copy_n(part.otp.begin(), std::min(part.otp.size(), std::size(otp)), otp);
	// Needs _power_on filled first, since reset() copies it into the live registers.
	reset();
	// reset() counts itself, so the count is zeroed here to leave out the one from construction.
	_resets = 0;
}

void SimRegisterMag::set_power_on(uint8_t reg, uint8_t value)
{
	// Both copies are changed so that the value shows at once and also survives a later reset().
	_power_on[reg] = value;
	_regs[reg] = value;
}

void SimRegisterMag::reset()
{
	memcpy(_regs, _power_on, sizeof(_regs));
	_continuous = false;
	_single_pending = false;
	_resets++;

	if (_part.hooks.reset) {
		_part.hooks.reset(*this);
	}
}

Eigen::Vector3d SimRegisterMag::true_field(uint64_t time_us) const
{
	return _chip_from_body * kav::world::World::instance().truth(time_us).magnetic_field_body;
}

double SimRegisterMag::counts_per_gauss() const
{
	// A range_mask of 0 means a fixed range, so the first entry applies; a register value that
	// matches no entry also falls back to the first.
	for (const MagRange &r : _part.ranges) {
		if (_part.range_mask == 0 || (_regs[_part.range_reg] & _part.range_mask) == r.value) {
			return r.counts_per_gauss;
		}
	}

	return _part.ranges.empty() ? 1.0 : _part.ranges[0].counts_per_gauss;
}

const MagMode *SimRegisterMag::mode() const
{
	for (const MagMode &m : _part.modes) {
		if ((_regs[_part.mode_reg] & _part.mode_mask) == m.value) {
			return &m;
		}
	}

	return nullptr;
}

// A mode with a period runs continuously, one with period 0 takes a single sample after single_us,
// and an unmatched mode value stops both.
void SimRegisterMag::restart_mode(uint64_t now_us)
{
	const MagMode *m = mode();
	_continuous = m != nullptr && m->period_us > 0;
	_single_pending = m != nullptr && m->period_us == 0;
	_origin_us = double(now_us);
	_done = 0;
	_single_end_us = double(now_us) + _part.single_us;
}

void SimRegisterMag::measure(uint64_t at_us)
{
	Eigen::Vector3d field = true_field(at_us) + _offset;

	if (_part.self_test_bit != 0 && (_regs[_part.self_test_reg] & _part.self_test_bit) && _fault != Fault::SelfTestFail) {
		field += Eigen::Vector3d::Constant(_part.self_test_gauss);
	}

	if (_noise > 0.0) {
		for (int axis = 0; axis < 3; axis++) {
			field(axis) += std::normal_distribution<double>(0.0, _noise)(_random);
		}
	}

	bool overflow = false;

	// An encode hook that returns true replaces the default scaling below, yet its overflow result
	// still drives the overflow bit.
	if (_part.hooks.encode == nullptr || !_part.hooks.encode(*this, field, &overflow)) {
		const double gain = counts_per_gauss();

		for (int slot = 0; slot < 3; slot++) {
			double c = std::round(field(slot) * gain);

			// The negative limit reaches one count further, as in two's complement: with
			// full_scale 32767, -32768 still fits. Beyond the limits a nonzero overflow_value is
			// stored for either sign, otherwise the count is clamped.
			if (c > _part.full_scale || c < -_part.full_scale - 1) {
				overflow = true;
				c = _part.overflow_value != 0 ? double(_part.overflow_value) :
				    std::clamp(c, -double(_part.full_scale) - 1.0, double(_part.full_scale));
			}

			// Going through int16_t keeps the sign bits: -2 becomes 0xFFFE, stored as FE FF in
			// little-endian order.
			const uint16_t raw = uint16_t(int16_t(c));
			uint8_t *p = _regs + uint8_t(_part.data_reg + 2 * slot);
			p[_part.big_endian ? 1 : 0] = uint8_t(raw);
			p[_part.big_endian ? 0 : 1] = uint8_t(raw >> 8);
		}
	}

	_regs[_part.drdy_reg] |= _part.drdy_bit;

	if (_part.ovf_bit != 0) {
		_regs[_part.ovf_reg] = uint8_t(overflow ? (_regs[_part.ovf_reg] | _part.ovf_bit) :
					       (_regs[_part.ovf_reg] & ~_part.ovf_bit));
	}

	_measurements++;
}

void SimRegisterMag::advance(uint64_t now_us)
{
	// The hook runs before the Stale check, so it still sees time pass while measurements are
	// frozen.
	if (_part.hooks.advance) {
		_part.hooks.advance(*this, now_us);
	}

	if (_fault == Fault::Stale) {
		return;
	}

	const double now = double(now_us);
	const MagMode *m = mode();

	if (_continuous && m != nullptr && m->period_us > 0) {
		// Periods are counted from the origin so that rounding does not add up. Missed samples are
		// skipped: with origin 0, period 10000 and now 35000, n is 3 and one measurement is taken
		// for time 30000.
		const uint64_t n = uint64_t((now - _origin_us) / m->period_us);

		if (n > _done) {
			_done = n;
			measure(uint64_t(_origin_us + double(n) * m->period_us));
		}
	}

	if (_single_pending && now >= _single_end_us) {
		_single_pending = false;
		measure(uint64_t(_single_end_us));
		_regs[_part.mode_reg] &= uint8_t(~_part.mode_mask);   // back to idle
	}
}

bool SimRegisterMag::writable(uint8_t reg) const
{
	return std::find(_part.writable.begin(), _part.writable.end(), reg) != _part.writable.end();
}

uint8_t SimRegisterMag::bus_read(uint8_t reg)
{
	// Taken before data-ready is cleared, so a read that clears the flag can still return it set.
	uint8_t value = _regs[reg];

	if (_part.hooks.read) {
		value = _part.hooks.read(*this, reg, value);
	}

	if (_part.drdy_bit != 0 && reg == _part.drdy_clear_reg) {
		_regs[_part.drdy_reg] &= uint8_t(~_part.drdy_bit);
	}

	return value;
}

void SimRegisterMag::bus_write(uint8_t reg, uint8_t value, uint64_t now_us)
{
	if (_part.hooks.write && _part.hooks.write(*this, reg, value, now_us)) {
		return;
	}

	// Tested before writable(), so the reset register need not be in the writable list.
	if (_part.reset_bits != 0 && reg == _part.reset_reg && (value & _part.reset_bits)) {
		reset();
		return;
	}

	if (!writable(reg)) {
		return;
	}

	_regs[reg] = value;

	if (reg == _part.mode_reg) {
		restart_mode(now_us);
	}
}

void SimRegisterMag::select(bool active)
{
	_first = active;
}

void SimRegisterMag::transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len)
{
	(void)settings;
	const uint64_t now = kav::host::now();

	for (size_t i = 0; i < len; ++i) {
		if (_first) {
			_first = false;
			// Advancing once per selection keeps a burst read of all axes within one sample.
			advance(now);
			_read = (tx[i] & 0x80) != 0;
			const uint8_t bit = _part.spi_increment_bit;
			// With an increment bit of 0x40, command 0xE8 is a read from 0x28 with increment;
			// without such a bit the pointer always increments.
			_pointer = bit ? uint8_t(tx[i] & 0x7f & ~bit) : uint8_t(tx[i] & 0x7f);
			_increment = bit == 0 || (tx[i] & bit) != 0;
			rx[i] = 0;
			continue;
		}

		if (_read) {
			rx[i] = bus_read(_pointer);

		} else {
			rx[i] = 0;
			bus_write(_pointer, tx[i], now);
		}

		_pointer = uint8_t(_pointer + (_increment ? 1 : 0));
	}
}

bool SimRegisterMag::write(const uint8_t *data, size_t len)
{
	const uint64_t now = kav::host::now();

	for (size_t i = 0; i < len; ++i) {
		// The flag outlives the call, so a write split over several calls goes on as data and is
		// not taken for a new address.
		if (!_in_write) {
			advance(now);
			const uint8_t bit = _part.i2c_increment_bit;
			_pointer = bit ? uint8_t(data[i] & ~bit) : data[i];
			_increment = bit == 0 || (data[i] & bit) != 0;
			_in_write = true;
			continue;
		}

		bus_write(_pointer, data[i], now);
		_pointer = uint8_t(_pointer + (_increment ? 1 : 0));
	}

	return true;
}

bool SimRegisterMag::read(uint8_t *data, size_t len)
{
	advance(kav::host::now());

	for (size_t i = 0; i < len; ++i) {
		// Dummy bytes come first in each read call and leave the pointer where it was.
		if (i < _part.i2c_dummy_bytes) {
			data[i] = 0;
			continue;
		}

		data[i] = bus_read(_pointer);
		_pointer = uint8_t(_pointer + (_increment ? 1 : 0));
	}

	return true;
}

} // namespace kav::devices
