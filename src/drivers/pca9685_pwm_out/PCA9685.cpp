/*
 * Drives the PWM chip through short register transfers and keeps one piece of state, the real
 * output frequency, which turns microseconds into counts. The expected order is configure(), which
 * leaves the chip asleep, then updateFreq(), then wake(), and only then channel counts. A later
 * change of frequency needs enterSleep() first. registers_check() compares the mode registers with
 * what this sequence leaves behind.
 */
#include "PCA9685.h"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <math.h>

namespace drv_pca9685_pwm
{

PCA9685::PCA9685(int bus, int addr) :
	I2C(kDeviceType, MODULE_NAME, bus, uint16_t(addr), kFrequency)
{
}

int PCA9685::init()
{
	return I2C::init();
}

int PCA9685::probe()
{
	// Only the register pointer is sent, so probing changes no setting. A chip that does not
	// answer costs ten tries with 10 ms after each, about 100 ms.
	const uint8_t pointer = PCA9685_MODE1;

	for (int attempt = 0; attempt < 10; attempt++) {
		if (transfer(&pointer, 1, nullptr, 0) == 0) {
			return 0;
		}

		kav_usleep(10000);
	}

	return -1;
}

int PCA9685::readReg(uint8_t reg, uint8_t &value)
{
	return transfer(&reg, 1, &value, 1);
}

int PCA9685::writeReg(uint8_t reg, uint8_t value)
{
	const uint8_t buf[2] = {reg, value};
	return transfer(buf, sizeof(buf), nullptr, 0);
}

int PCA9685::configure()
{
	// Sleep comes first because the chip accepts a new prescaler only while its oscillator is off.
	// Auto-increment is needed by the multi-byte channel writes.
	int ret = writeReg(PCA9685_MODE1, MODE1_AI | MODE1_SLEEP);

	if (ret == 0) {
		ret = writeReg(PCA9685_MODE2, MODE2_OUTDRV);
	}

	return ret;
}

int PCA9685::enterSleep()
{
	return writeReg(PCA9685_MODE1, MODE1_AI | MODE1_SLEEP);
}

int PCA9685::wake()
{
	uint8_t mode1 = 0;

	if (readReg(PCA9685_MODE1, mode1) != 0 || writeReg(PCA9685_MODE1, uint8_t(mode1 & ~MODE1_SLEEP)) != 0) {
		return -1;
	}

	kav_usleep(500);   // the oscillator's start-up

	// mode1 still holds the value read before waking, so this write happens only if RESTART was
	// set then.
	if ((mode1 & MODE1_RESTART) && writeReg(PCA9685_MODE1, uint8_t((mode1 & ~MODE1_SLEEP) | MODE1_RESTART)) != 0) {
		return -1;
	}

	if (readReg(PCA9685_MODE1, mode1) != 0 || (mode1 & (MODE1_SLEEP | MODE1_RESTART))) {
		return -1;
	}

	return 0;
}

int PCA9685::updateFreq(float freq)
{
	// For 50 Hz, 25 MHz / 4096 / 50 = 122.07 rounds to 122. The register takes 121 and the real
	// frequency is 50.03 Hz.
	const float p = roundf(PCA9685_CLOCK_FREQ / float(PCA9685_FULL_COUNT) / freq);

	// The negated comparison also turns away NaN. A frequency of 0 gives infinity and ends in the
	// next check, so the cast to uint8_t below stays in range.
	if (!(p - 1.f >= float(PCA9685_PRESCALE_MIN))) {
		KAV_ERR("frequency too high");
		return -1;
	}

	if (p - 1.f > float(PCA9685_PRESCALE_MAX)) {
		KAV_ERR("frequency too low");
		return -1;
	}

	currentFreq = PCA9685_CLOCK_FREQ / (float(PCA9685_FULL_COUNT) * p);
	KAV_INFO("PCA9685 PWM frequency: target=%.2f real=%.2f", (double)freq, (double)currentFreq);
	return setDivider(uint8_t(p - 1.f));
}

int PCA9685::setDivider(uint8_t value)
{
	return writeReg(PCA9685_PRE_SCALE, value);
}

uint16_t PCA9685::countsOf(float us) const
{
	// Uses the real frequency, not the requested one: 1500 us at 50.03 Hz gives 307 counts. Before
	// the first updateFreq() the frequency is 0 and so is the result.
	const float counts = roundf(us * currentFreq * float(PCA9685_FULL_COUNT) * 0.000001f);

	// a pulse as long as the period or longer is fully on, never a wrapped count
	if (!(counts > 0.f)) {
		return 0;
	}

	return counts >= float(PCA9685_FULL_COUNT) ? PCA9685_FULL_COUNT : uint16_t(counts);
}

int PCA9685::setAllPWM(uint16_t us)
{
	const uint16_t counts = countsOf(us);
	uint8_t buf[5] = {PCA9685_ALL_LED_ON_L, 0, 0, uint8_t(counts & 0xff), uint8_t(counts >> 8)};

	if (counts == 0) {
		buf[4] = LED_FULL;

	} else if (counts >= PCA9685_FULL_COUNT) {
		// Full scale needs its own case: 4096 >> 8 is 0x10, which in the OFF high byte is the
		// fully-off bit. That byte is therefore cleared and the bit goes into the ON high byte.
		buf[2] = LED_FULL;
		buf[4] = 0;
	}

	return transfer(buf, sizeof(buf), nullptr, 0);
}

int PCA9685::updateRAW(const uint16_t *counts, unsigned n)
{
	return writePWM(0, counts, n);
}

int PCA9685::writePWM(uint8_t first_channel, const uint16_t *counts, unsigned n)
{
	if (first_channel + n > PCA9685_PWM_CHANNEL_COUNT) {
		return -EINVAL;
	}

	uint8_t buf[1 + 4 * PCA9685_PWM_CHANNEL_COUNT] {};
	// Each channel has four registers, ON low, ON high, OFF low and OFF high, so channel 3 starts
	// at 0x06 + 12 = 0x12. Auto-increment lets one transfer fill consecutive channels.
	buf[0] = uint8_t(PCA9685_LED0_ON_L + 4 * first_channel);

	for (unsigned i = 0; i < n; i++) {
		uint8_t *led = &buf[1 + 4 * i];

		if (counts[i] == 0) {
			led[3] = LED_FULL;

		} else if (counts[i] == PCA9685_FULL_COUNT) {
			led[1] = LED_FULL;

		} else {
			// The pulse starts at count 0 and ends at the OFF count: 307 is 0x133, sent as 0x33
			// and 0x01.
			led[2] = uint8_t(counts[i] & 0xff);
			led[3] = uint8_t(counts[i] >> 8);
		}
	}

	return transfer(buf, 1 + 4 * n, nullptr, 0);
}

int PCA9685::registers_check()
{
	const uint8_t pointer = PCA9685_MODE1;
	uint8_t modes[2] {};

	if (transfer(&pointer, 1, modes, 2) != 0) {
		return -EIO;
	}

	// EXTCLK is masked out, so either state of it passes. A chip that is asleep reads 0x30 instead
	// of 0x20 and counts as changed, so the check suits only an awake chip.
	if ((modes[0] & ~MODE1_EXTCLK) != MODE1_AI || modes[1] != MODE2_OUTDRV) {
		return -EFAULT;
	}

	return 0;
}

} // namespace drv_pca9685_pwm
