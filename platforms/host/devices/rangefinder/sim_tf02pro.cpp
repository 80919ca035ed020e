/*
 * Emulates a rangefinder that answers reads with a nine-byte frame of distance, strength and
 * temperature, in millimetres or centimetres as chosen by a command gathered in write().
 */
#include <kav_devices/sim_tf02pro.h>

#include <algorithm>

namespace kav::devices
{

SimTf02Pro::SimTf02Pro() : _range(RangeModel{0.001, 0.1, 45.0, 0.00025, 0x7F02u}) {}

bool SimTf02Pro::write(const uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len && _nbytes < sizeof(_command); i++) {
		_command[_nbytes++] = data[i];
	}

	if (_nbytes == sizeof(_command) && _command[0] == 0x5A && _command[1] == 0x05 && _command[2] == 0x00) {
		// For the millimetre command the last byte must be 0x5A + 0x05 + 0x00 + 0x06 = 0x65; a
		// mismatch leaves the unit as it was.
		const uint8_t sum = uint8_t(_command[0] + _command[1] + _command[2] + _command[3]);

		if (sum == _command[4] && (_command[3] == 0x01 || _command[3] == 0x06)) {
			_mm = _command[3] == 0x06;
		}
	}

	return true;
}

bool SimTf02Pro::read(uint8_t *data, size_t len)
{
	const double d = _range.measure();
	const bool seen = std::isfinite(d);
	// Counts are millimetres at the 0.001 m resolution: 1.5 m gives 1500, or 150 in centimetres.
	// No target gives 0.
	const uint32_t dist = seen ? (_mm ? _range.counts(d, 0xFFFF) : uint32_t(std::round(d * 100.0))) : 0;
	const uint16_t strength = uint16_t(_strength >= 0 ? _strength : (seen ? 2000 : 20));
	const uint16_t temperature = 8 * (25 + 256);   // 25 degC in the frame's scale
	uint8_t frame[9] = {0x59, 0x59, uint8_t(dist), uint8_t(dist >> 8), uint8_t(strength), uint8_t(strength >> 8),
			    uint8_t(temperature), uint8_t(temperature >> 8), 0
			   };

	for (int i = 0; i < 8; i++) {
		frame[8] = uint8_t(frame[8] + frame[i]);
	}

	for (size_t i = 0; i < len; i++) {
		data[i] = i < sizeof(frame) ? frame[i] : 0;
	}

	return true;
}

} // namespace kav::devices
