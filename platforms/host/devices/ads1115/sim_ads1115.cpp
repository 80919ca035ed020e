/*
 * Models an analog-to-digital converter on an I2C bus as four 16-bit registers, a register pointer
 * and one timed conversion. No event is scheduled: write() and read() take the current time and
 * first let advance() complete a conversion that has come due. A config write starts a conversion,
 * and the input voltage is taken when the conversion is found finished, not when it began.
 */
#include <kav_devices/sim_ads1115.h>

#include <kav_host/lockstep.h>

#include <algorithm>
#include <cmath>

namespace kav::devices
{
namespace
{
constexpr uint8_t CONVERSION = 0, CONFIG = 1, LO_THRESH = 2, HI_THRESH = 3;
constexpr uint16_t kOs = 0x8000;   // write: start a conversion; read: not converting
} // namespace

SimAds1115::SimAds1115()
{
	_regs[CONFIG] = 0x8583;
	_regs[LO_THRESH] = 0x8000;
	_regs[HI_THRESH] = 0x7fff;
}

double SimAds1115::full_scale() const
{
	// The gain code is in bits 11 to 9: the reset value 0x8583 gives code 2, so 2.048 V.
	static constexpr double kRange[8] = {6.144, 4.096, 2.048, 1.024, 0.512, 0.256, 0.256, 0.256};
	return kRange[(_regs[CONFIG] >> 9) & 7];
}

double SimAds1115::conversion_us() const
{
	static constexpr double kRate[8] = {8, 16, 32, 64, 128, 250, 475, 860};
	return 1e6 / kRate[(_regs[CONFIG] >> 5) & 7];
}

int16_t SimAds1115::counts(double volts) const
{
	// With 2.048 V full scale, 1.024 V gives 16384. An input of 2.048 V would give 32768, which
	// int16_t can't hold, so it is clamped to 32767.
	return int16_t(std::clamp(std::round(volts / full_scale() * 32768.0), -32768.0, 32767.0));
}

void SimAds1115::advance(uint64_t now_us)
{
	if (_converting && !_stuck && double(now_us) >= _conversion_end_us) {
		_converting = false;
		_regs[CONVERSION] = uint16_t(counts(_inputs[_converting_input]));
		_regs[CONFIG] |= kOs;
		_conversions++;
	}
}

void SimAds1115::write_register(uint8_t r, uint16_t value, uint64_t now_us)
{
	if (r == CONFIG) {
		// kOs is stored clear, so a reader sees a conversion in progress until advance() sets the
		// bit again.
		_regs[CONFIG] = uint16_t(value & 0x7fff);
		const int mux = (value >> 12) & 7;

		// single shot, an input against ground (multiplexer 4..7)
		if ((value & kOs) && (value & 0x0100) && mux >= 4) {
			_converting = true;
			_converting_input = mux - 4;
			_conversion_end_us = double(now_us) + conversion_us();

		} else if (!_converting) {
			_regs[CONFIG] |= kOs;
		}

	} else if (r == LO_THRESH || r == HI_THRESH) {
		_regs[r] = value;
	}
}

bool SimAds1115::write(const uint8_t *data, size_t len)
{
	const uint64_t now = kav::host::now();
	advance(now);

	for (size_t i = 0; i < len; ++i) {
		if (!_in_write) {
			_pointer = data[i] & 3;
			_in_write = true;
			_nbytes = 0;
			_read_pos = 0;
			continue;
		}

		_bytes[_nbytes++] = data[i];

		if (_nbytes == 2) {
			write_register(_pointer, uint16_t((_bytes[0] << 8) | _bytes[1]), now);
			_nbytes = 0;
		}
	}

	return true;
}

bool SimAds1115::read(uint8_t *data, size_t len)
{
	advance(kav::host::now());

	for (size_t i = 0; i < len; ++i, ++_read_pos) {
		const uint16_t v = _regs[_pointer];
		data[i] = (_read_pos % 2 == 0) ? uint8_t(v >> 8) : uint8_t(v);
	}

	return true;
}

} // namespace kav::devices
