/*
 * Simulates several LED driver chips by decoding bus writes into channel values and scaling them
 * to fractions from 0 to 1, with the enable bits deciding whether a channel is lit.
 */
#include <kav_devices/sim_rgbled.h>

namespace kav::devices
{

bool SimTca62724::write(const uint8_t *data, size_t len)
{
	// Bytes come as register and value pairs; a trailing odd byte is ignored.
	for (size_t i = 0; i + 1 < len; i += 2) {
		const uint8_t value = data[i + 1] & 0x0F;

		switch (data[i] & 0x8F) {
		case 0x81: _pwm[2] = value; break;

		case 0x82: _pwm[1] = value; break;

		case 0x83: _pwm[0] = value; break;

		case 0x84: _settings = data[i + 1] & 0x03; break;

		default: break;
		}
	}

	return true;
}

bool SimTca62724::read(uint8_t *data, size_t len)
{
	// Two channels share a byte: settings 3 with _pwm {5, 9, 2} reads back as 0x35, 0x92.
	const uint8_t status[2] = {uint8_t((_settings << 4) | _pwm[0]), uint8_t((_pwm[1] << 4) | _pwm[2])};

	for (size_t i = 0; i < len; i++) {
		data[i] = i < 2 ? status[i] : 0;
	}

	return true;
}

LedLight SimTca62724::shown() const
{
	if ((_settings & 0x03) != 0x03) {
		return {0.0, 0.0, 0.0};
	}

	return {_pwm[0] / 15.0, _pwm[1] / 15.0, _pwm[2] / 15.0};
}

bool SimIs31fl3195::write(const uint8_t *data, size_t len)
{
	I2cRegisterChip::write(data, len);

	// New levels stay invisible to output() until 0xC5 arrives here. Clearing the register makes
	// the latch one-shot, so later writes don't repeat it.
	if (regs[0x50] == 0xC5) {
		regs[0x50] = 0;
		_latched[0] = regs[0x10];
		_latched[1] = regs[0x21];
		_latched[2] = regs[0x32];
	}

	return true;
}

double SimIs31fl3195::output(int out) const
{
	// Bit 0 enables the whole chip, and bits 4 to 6 enable outputs 0 to 2.
	const bool on = (regs[0x01] & 0x01) != 0 && (regs[0x01] & (0x10 << out)) != 0;
	return on ? _latched[out] / 255.0 : 0.0;
}

LedLight SimLp5562::shown() const
{
	if ((regs[0x00] & 0x40) == 0 || regs[0x70] != 0) {
		return {0.0, 0.0, 0.0};
	}

	return {regs[0x04] / 255.0, regs[0x03] / 255.0, regs[0x02] / 255.0};
}

bool SimNcp5623c::write(const uint8_t *data, size_t len)
{
	// Each byte is a full command, with the target in the top three bits: 0x5F sets _pwm[0] to 31.
	for (size_t i = 0; i < len; i++) {
		const uint8_t value = data[i] & 0x1F;

		switch (data[i] & 0xE0) {
		case 0x20: _current = value; break;

		case 0x40: _pwm[0] = value; break;

		case 0x60: _pwm[1] = value; break;

		case 0x80: _pwm[2] = value; break;

		default: break;
		}
	}

	return true;
}

LedLight SimAw2023::shown() const
{
	const uint8_t on = (regs[0x01] & 0x01) != 0 ? regs[0x30] : 0;
	return {(on & 0x04) ? 1.0 : 0.0, (on & 0x02) ? 1.0 : 0.0, (on & 0x01) ? 1.0 : 0.0};
}

} // namespace kav::devices
