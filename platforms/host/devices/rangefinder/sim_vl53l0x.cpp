#include <kav_devices/sim_vl53l0x.h>

namespace kav::devices
{

SimVl53l0x::SimVl53l0x() : _range(RangeModel{0.001, 0.03, 2.0, 0.00025, 0x53u})
{
	regs[0x91] = 0x3C;   // the stop variable
	regs[0x92] = 0x86;   // 6 reference SPADs of the aperture type

	for (int i = 0; i < 6; i++) {
		regs[0xB0 + i] = 0xFF;
	}
}

void SimVl53l0x::written(uint8_t reg, uint8_t value)
{
	if (reg == 0x83 && value == 0x00 && !_stuck) {
		regs[0x83] = 0x10;   // SPAD information ready

	} else if (reg == 0x00 && (value & 0x01) != 0) {
		regs[0x00] = uint8_t(value & ~0x01);   // started at once
		_starts++;

		if (!_stuck) {
			const double d = _range.measure();
			const uint32_t mm = std::isfinite(d) ? _range.counts(d, 8190) : 8190;
			regs[0x1E] = uint8_t(mm >> 8);
			regs[0x1F] = uint8_t(mm);
			regs[0x13] = 0x04;   // new sample ready (the calibration's finishes the same way)
		}

	} else if (reg == 0x0B && value == 0x01) {
		regs[0x13] = 0x00;
	}
}

} // namespace kav::devices
