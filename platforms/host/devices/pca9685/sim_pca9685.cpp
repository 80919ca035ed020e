/*
 * Models a PWM chip as a register file behind I2C and works out the pulses that its outputs would
 * show. Writes set a register pointer and go through write_reg(), which applies the chip's side
 * effects; reads continue from the same pointer. output() derives the waveform from the registers
 * when asked, so no pulse is simulated by itself.
 */
#include <kav_devices/sim_pca9685.h>

#include <kav_host/lockstep.h>

#include <algorithm>

namespace kav::devices
{
namespace
{
constexpr uint8_t kRestart = 0x80, kAi = 0x20, kSleep = 0x10, kFull = 0x10;
constexpr uint8_t kLastLed = 0x45;
constexpr double kOscillatorHz = 25e6;
} // namespace

SimPca9685::SimPca9685()
{
	power_on_reset();
}

void SimPca9685::power_on_reset()
{
	std::fill(std::begin(_regs), std::end(_regs), uint8_t(0));
	_regs[MODE1] = 0x11;   // sleep, all-call
	_regs[MODE2] = 0x04;
	_regs[0x02] = 0xE2;    // sub-addresses and all-call address
	_regs[0x03] = 0xE4;
	_regs[0x04] = 0xE8;
	_regs[0x05] = 0xE0;

	for (int ch = 0; ch < kChannels; ch++) {
		_regs[LED0_ON_L + 4 * ch + 3] = kFull;
	}

	_regs[PRE_SCALE] = 0x1E;
}

// Without auto-increment the pointer stays put. With it, the last LED register wraps to 0, while
// the fourth ALL_LED register and other addresses above the LEDs hold.
uint8_t SimPca9685::next(uint8_t reg) const
{
	if (!(_regs[MODE1] & kAi)) {
		return reg;
	}

	if (reg == kLastLed) {
		return 0;
	}

	if (reg >= ALL_LED_ON_L && reg < ALL_LED_ON_L + 3) {
		return uint8_t(reg + 1);
	}

	return reg < kLastLed ? uint8_t(reg + 1) : reg;
}

bool SimPca9685::channels_running() const
{
	for (int ch = 0; ch < kChannels; ch++) {
		if (counts(ch) != 0) {
			return true;
		}
	}

	return false;
}

void SimPca9685::write_reg(uint8_t reg, uint8_t value)
{
	if (reg == MODE1) {
		const uint8_t old = _regs[MODE1];
		// With a channel on, writing 0x30 over 0x20 stores 0xB0: asleep, restart pending. Writing
		// 0x20 wakes it as 0xA0, and writing 0xA0 then clears the bit, leaving 0x20.
		uint8_t restart = old & kRestart;

		if (!(old & kSleep) && (value & kSleep) && channels_running()) {
			restart = kRestart;   // the channels stop and can be restarted

		} else if ((value & kRestart) && !(old & kSleep)) {
			restart = 0;          // writing 1 restarts the channels once the oscillator runs
		}

		if ((old & kSleep) && !(value & kSleep)) {
			// Pulses are counted from this moment.
			_awake_since_us = kav::host::now();
		}

		_regs[MODE1] = uint8_t((value & ~kRestart) | restart);

	} else if (reg == PRE_SCALE) {
		// The prescaler changes only during sleep, and values below 3 become 3.
		if (_regs[MODE1] & kSleep) {
			_regs[PRE_SCALE] = std::max<uint8_t>(value, 3);
		}

	} else if (reg >= ALL_LED_ON_L && reg <= ALL_LED_ON_L + 3) {
		for (int ch = 0; ch < kChannels; ch++) {
			_regs[LED0_ON_L + 4 * ch + (reg - ALL_LED_ON_L)] = value;
		}

	} else if (reg <= kLastLed || reg == 0xFF) {
		_regs[reg] = value;
	}
}

bool SimPca9685::write(const uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; ++i) {
		if (!_in_write) {
			// _in_write lasts across calls, so one message may arrive in pieces with the register
			// address only at its start.
			_pointer = data[i];
			_in_write = true;
			continue;
		}

		write_reg(_pointer, data[i]);
		_pointer = next(_pointer);
	}

	return true;
}

bool SimPca9685::read(uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; ++i) {
		// the ALL_LED registers read zero
		data[i] = (_pointer >= ALL_LED_ON_L && _pointer <= ALL_LED_ON_L + 3) ? 0 : _regs[_pointer];
		_pointer = next(_pointer);
	}

	return true;
}

// High time in counts, from 0 (off) to 4096 (constantly on).
uint16_t SimPca9685::counts(int channel) const
{
	const uint8_t *led = &_regs[LED0_ON_L + 4 * channel];

	if (led[3] & kFull) {
		return 0;   // full off wins over full on
	}

	if (led[1] & kFull) {
		return 4096;
	}

	const int on = led[0] | ((led[1] & 0x0F) << 8);
	const int off = led[2] | ((led[3] & 0x0F) << 8);
	// Adding 4096 handles a pulse that spans the period's end: on 4000, off 100 gives 196.
	return uint16_t((off - on + 4096) % 4096);
}

bool SimPca9685::output(int channel, uint64_t now_us, kav::chip::PinProbe &out) const
{
	out = kav::chip::PinProbe{};
	const uint16_t high = counts(channel);

	// The time check also keeps the unsigned subtraction below from wrapping.
	if ((_regs[MODE1] & kSleep) || high == 0 || now_us < _awake_since_us) {
		return false;
	}

	// A prescale of 30 gives 4096 * 31 / 25 MHz = 5079.04 us. 12000 us after waking, the third
	// pulse has begun, and its rise was at about 10158 us.
	out.period_us = 1e6 * 4096.0 * (double(_regs[PRE_SCALE]) + 1.0) / kOscillatorHz;
	out.high_us = out.period_us * double(high) / 4096.0;
	out.pulses = uint32_t(double(now_us - _awake_since_us) / out.period_us) + 1;
	out.last_rise_us = _awake_since_us + uint64_t(double(out.pulses - 1) * out.period_us);
	return true;
}

} // namespace kav::devices
