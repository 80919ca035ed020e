/*
 * Models a power monitor's registers behind a byte stream: a write sets the register pointer and
 * then 16-bit values, a read returns the register at that pointer, high byte first. Nothing
 * converts in the background; reading a measurement register recomputes all four results from the
 * world's truth at that moment.
 */
#include <kav_devices/sim_ina226.h>

#include <kav_host/lockstep.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>

namespace kav::devices
{
namespace
{
constexpr uint8_t CONFIGURATION = 0x00, SHUNTVOLTAGE = 0x01, BUSVOLTAGE = 0x02, POWER = 0x03, CURRENT = 0x04,
		  CALIBRATION = 0x05, MASKENABLE = 0x06, ALERTLIMIT = 0x07, MFG_ID = 0xFE, DIE_ID = 0xFF;
constexpr uint16_t kConfigDefault = 0x4127;
constexpr uint16_t kRst = 0x8000;
constexpr double kShuntLsbV = 2.5e-6;
constexpr double kBusLsbV = 1.25e-3;

int16_t clamp16(double v)
{
	return int16_t(std::clamp(std::round(v), -32768.0, 32767.0));
}
} // namespace

SimIna226::SimIna226(double shunt_ohm) : _shunt_ohm(shunt_ohm)
{
	reset();
	_resets = 0;
}

// Calibration returns to 0, so current and power compute to 0 until it is written again; the
// default mode bits are 7, so conversions run at once.
void SimIna226::reset()
{
	std::fill(std::begin(_regs), std::end(_regs), uint16_t(0));
	_regs[index(CONFIGURATION)] = kConfigDefault;
	_regs[index(MFG_ID)] = 0x5449;
	_regs[index(DIE_ID)] = 0x2260;
	_resets++;
}

void SimIna226::convert()
{
	// continuous shunt and bus conversions (modes 5..7); the others keep the last results
	const uint16_t mode = _regs[index(CONFIGURATION)] & 0x0007;

	if (mode < 5) {
		return;
	}

	const kav::world::Truth t = kav::world::World::instance().truth(kav::host::now());
	const int16_t shunt = clamp16(t.battery_current_a * _shunt_ohm / kShuntLsbV);
	const uint16_t bus = uint16_t(std::clamp(std::round(t.battery_voltage_v / kBusLsbV), 0.0, 32767.0));
	const uint16_t cal = _regs[index(CALIBRATION)];
	// Works on the rounded counts: shunt 4000 (10 mV) with calibration 1024 gives current 2000,
	// and with bus 9600 (12 V) power 960.
	const int16_t current = clamp16(double(shunt) * cal / 2048.0);
	_regs[index(SHUNTVOLTAGE)] = uint16_t(shunt);
	_regs[index(BUSVOLTAGE)] = bus;
	_regs[index(CURRENT)] = uint16_t(current);
	_regs[index(POWER)] = uint16_t(std::clamp(std::fabs(double(current)) * bus / 20000.0, 0.0, 65535.0));
}

uint16_t SimIna226::value(uint8_t reg)
{
	if (reg == SHUNTVOLTAGE || reg == BUSVOLTAGE || reg == CURRENT || reg == POWER) {
		convert();
	}

	// The flip mask changes only the returned value, not the stored register.
	return uint16_t(_regs[index(reg)] ^ _flip[index(reg)]);
}

bool SimIna226::write(const uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; ++i) {
		if (!_in_write) {
			_pointer = data[i];
			_in_write = true;
			_nbytes = 0;
			_read_pos = 0;
			continue;
		}

		_bytes[_nbytes++] = data[i];

		if (_nbytes < 2) {
			continue;
		}

		// The pointer does not advance, so a further byte pair goes to the same register.
		_nbytes = 0;
		const uint16_t v = uint16_t((_bytes[0] << 8) | _bytes[1]);

		if (_pointer == CONFIGURATION) {
			if (v & kRst) {
				reset();

			} else {
				_regs[index(CONFIGURATION)] = uint16_t(v | 0x4000);   // bit 14 reads 1
			}

		} else if (_pointer == CALIBRATION) {
			_regs[index(CALIBRATION)] = uint16_t(v & 0x7FFF);

		} else if (_pointer == MASKENABLE || _pointer == ALERTLIMIT) {
			_regs[index(_pointer)] = v;
		}
	}

	return true;
}

bool SimIna226::read(uint8_t *data, size_t len)
{
	// Fetched once per call, so both bytes of a two-byte read come from one conversion.
	const uint16_t v = value(_pointer);

	for (size_t i = 0; i < len; ++i, ++_read_pos) {
		data[i] = (_read_pos % 2 == 0) ? uint8_t(v >> 8) : uint8_t(v);
	}

	return true;
}

} // namespace kav::devices
