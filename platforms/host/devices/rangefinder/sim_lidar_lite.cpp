#include <kav_devices/sim_lidar_lite.h>

#include <algorithm>

namespace kav::devices
{
namespace
{
// v4 reaches 10 m, the others 35 m (v3hp 40 m); distance in centimetres
RangeModel range_model(SimLidarLite::Variant v)
{
	const double max = v == SimLidarLite::Variant::V4 ? 10.0 : (v == SimLidarLite::Variant::V3hp ? 40.0 : 35.0);
	return RangeModel{0.01, 0.05, max, 0.0025, 0x11401500u + unsigned(v)};
}
} // namespace

SimLidarLite::SimLidarLite(Variant variant) : _variant(variant), _range(range_model(variant))
{
	regs[0x02] = 0x80;   // acquisition count, as after a reset

	if (variant == Variant::V4) {
		regs[0xE1] = 0x08;
		regs[0x30] = 0x02;
		regs[0x16] = 0x78;
		regs[0x17] = 0x56;
		regs[0x18] = 0x34;
		regs[0x19] = 0x12;

	} else {
		regs[0x41] = variant == Variant::V3 ? 0x15 : 0x00;
		regs[0x4F] = 0x03;
		regs[0x16] = 0x12;
		regs[0x17] = 0x34;
	}
}

void SimLidarLite::written(uint8_t reg, uint8_t value)
{
	if (reg == 0x00 && value == 0x04) {
		acquire();

	} else if (reg == 0x00 && value == 0x00) {
		regs[0x02] = 0x80;   // reset
		_resets++;
	}
}

void SimLidarLite::acquire()
{
	_acquisitions++;
	const double d = _range.measure();
	const bool seen = std::isfinite(d);
	const uint32_t cm = _zero ? 0 : (seen ? _range.counts(d, 0x7FFF) : 1);
	// the echo weakens with the distance
	const double share = seen ? std::min(d / _range.model().max_m, 1.0) : 1.0;
	const int strength = _strength >= 0 ? _strength : (seen ? int(255 - 150 * share) : 10);
	const int peak = _peak >= 0 ? _peak : (seen ? int(234 - 90 * share) : 100);
	regs[0x0E] = uint8_t(strength);
	regs[0x0C] = uint8_t(peak);

	if (_variant == Variant::V4) {
		regs[0x10] = uint8_t(cm);
		regs[0x11] = uint8_t(cm >> 8);

	} else {
		// the same bytes read through the auto-incrementing address 0x8F
		regs[0x0F] = regs[0x8F] = uint8_t(cm >> 8);
		regs[0x10] = regs[0x90] = uint8_t(cm);
	}
}

} // namespace kav::devices
