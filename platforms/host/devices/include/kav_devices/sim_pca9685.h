#pragma once
// A simulated NXP PCA9685 16-channel PWM controller on I2C: MODE1/MODE2, the four LEDn registers per
// channel (full-on and full-off bits), ALL_LED, PRE_SCALE (written only while asleep), register
// auto-increment, the sleep bit that stops the oscillator and the restart bit it sets on running
// channels. Each channel's output, as a pin probe would see it: the period from the 25 MHz oscillator
// and the prescaler, the high time from the on and off counts.

#include <kav_chip/i2c_model.h>
#include <kav_chip/timer_model.h>

#include <cstddef>
#include <cstdint>

namespace kav::devices
{

class SimPca9685 : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x40;
	static constexpr int kChannels = 16;
	static constexpr uint8_t MODE1 = 0x00, MODE2 = 0x01, LED0_ON_L = 0x06, ALL_LED_ON_L = 0xFA, PRE_SCALE = 0xFE;

	SimPca9685();

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _in_write = false; }

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	// A power glitch: every register back to its power-on value.
	void power_on_reset();
	uint8_t reg(uint8_t r) const { return _regs[r]; }
	// The off count of a channel, 4096 when fully on, 0 when fully off (on count 0 assumed).
	uint16_t counts(int channel) const;
	// What a probe on a channel's pin sees at now_us: false while the oscillator sleeps or the channel
	// is fully off (no pulses); a fully-on channel has a high time of one period.
	bool output(int channel, uint64_t now_us, kav::chip::PinProbe &out) const;

private:
	void write_reg(uint8_t reg, uint8_t value);
	uint8_t next(uint8_t reg) const;
	bool channels_running() const;

	uint8_t _regs[256] {};
	uint8_t _pointer{0};
	bool _in_write{false};
	uint64_t _awake_since_us{0};
};

} // namespace kav::devices
