/*
 * Emulates a ranging chip with 16-bit register addresses. Writes set a pointer and then store
 * bytes, and written() acts on the start and clear registers to time the next sample. Reads go
 * through value(), which works out the ready bit from the simulated clock and measures when the
 * range status is read.
 */
#include <kav_devices/sim_vl53l1x.h>

#include <kav_host/lockstep.h>

namespace kav::devices
{
namespace
{
constexpr uint16_t kAddressReg = 0x0001, kPolarity = 0x0030, kStatus = 0x0031, kIntermeasurement = 0x006C,
		   kClear = 0x0086, kStart = 0x0087, kRangeStatus = 0x0089, kDistance = 0x0096, kOscillator = 0x00DE,
		   kRoi = 0x013E;
}

SimVl53l1x::SimVl53l1x() : _range(RangeModel{0.001, 0.04, 4.0, 0.00025, 0x531u})
{
	_regs[kAddressReg] = kAddress;
	set_word(kOscillator, 0x01A0);
}

uint64_t SimVl53l1x::period_us() const
{
	const uint32_t period = uint32_t(word(kIntermeasurement)) << 16 | word(kIntermeasurement + 2);
	const unsigned oscillator = word(kOscillator) & 0x3FF;
	// With the power-on oscillator word 0x01A0 = 416, a period of 44720 gives 44720 / 447.2 = 100
	// ms.
	const double ms = oscillator != 0 ? period / (oscillator * 1.075) : 0.0;
	// unprogrammed (or out of reason): the default timing
	return ms >= 20.0 && ms <= 10000.0 ? uint64_t(ms * 1000.0) : 100000;
}

bool SimVl53l1x::data_ready() const
{
	return _ranging && !_stuck && kav::host::now() >= _ready_at;
}

void SimVl53l1x::written(uint16_t addr, uint8_t v)
{
	if (addr == kStart) {
		_ranging = v == 0x40;
		_ready_at = kav::host::now() + period_us();

	} else if (addr == kClear && v == 0x01) {
		// Clearing starts the wait for the next sample, so ready drops for a full period.
		_ready_at = kav::host::now() + period_us();

	} else if (addr == kRoi) {
		_roi_writes++;
	}
}

uint8_t SimVl53l1x::value(uint16_t addr)
{
	if (addr == kStatus) {
		const bool active_high = (_regs[kPolarity] & 0x10) == 0;
		// The bit follows the pin level: with active-low polarity a ready sample reads 0.
		return uint8_t((data_ready() == active_high) ? 0x01 : 0x00);
	}

	// Only this register takes a new measurement; a read that starts at the distance returns the
	// bytes already stored.
	if (addr == kRangeStatus) {
		// the measurement is read in this order: status, then distance
		const double d = _range.measure();
		const bool seen = std::isfinite(d) && _range.in_range(d);
		const uint32_t mm = seen ? _range.counts(d, 0xFFFF) : 0;
		_regs[kRangeStatus] = uint8_t(_range_status >= 0 ? _range_status : (seen ? 9 : 4));
		_regs[kDistance] = uint8_t(mm >> 8);
		_regs[kDistance + 1] = uint8_t(mm);
	}

	return _regs[addr % kSize];
}

bool SimVl53l1x::write(const uint8_t *data, size_t len)
{
	// _nbytes runs on across calls, so the two address bytes may arrive in separate writes.
	for (size_t i = 0; i < len; i++, _nbytes++) {
		if (_nbytes == 0) {
			_pointer = uint16_t(data[i] << 8);

		} else if (_nbytes == 1) {
			_pointer = uint16_t(_pointer | data[i]);

		} else {
			const uint16_t addr = _pointer++;
			_regs[addr % kSize] = data[i];
			written(addr, data[i]);
		}
	}

	return true;
}

bool SimVl53l1x::read(uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		data[i] = value(_pointer++);
	}

	return true;
}

} // namespace kav::devices
