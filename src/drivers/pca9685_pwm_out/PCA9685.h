#pragma once
// NXP PCA9685 16-channel 12-bit PWM controller on I2C: mode set-up, sleep and wake, the output
// frequency through the prescaler, and the on/off counts of the channels.

#include <lib/drivers/device/I2C.hpp>

namespace drv_pca9685_pwm
{

constexpr uint8_t PCA9685_MODE1 = 0x00;
constexpr uint8_t PCA9685_MODE2 = 0x01;
constexpr uint8_t PCA9685_LED0_ON_L = 0x06;
constexpr uint8_t PCA9685_ALL_LED_ON_L = 0xFA;
constexpr uint8_t PCA9685_PRE_SCALE = 0xFE;

constexpr uint8_t MODE1_RESTART = 0x80;
constexpr uint8_t MODE1_EXTCLK = 0x40;
constexpr uint8_t MODE1_AI = 0x20;
constexpr uint8_t MODE1_SLEEP = 0x10;
constexpr uint8_t MODE2_OUTDRV = 0x04;
// bit 4 of ON_H / OFF_H: the channel is fully on / fully off
constexpr uint8_t LED_FULL = 0x10;

constexpr int PCA9685_PWM_CHANNEL_COUNT = 16;
constexpr uint16_t PCA9685_FULL_COUNT = 4096;
constexpr float PCA9685_CLOCK_FREQ = 25000000.f;
constexpr uint8_t PCA9685_PRESCALE_MIN = 3;
constexpr uint8_t PCA9685_PRESCALE_MAX = 255;

class PCA9685 : public device::I2C
{
public:
	static constexpr uint8_t kDeviceType = 105;
	static constexpr uint32_t kFrequency = 400000;

	PCA9685(int bus, int addr);
	~PCA9685() override = default;

	int init() override;

	// MODE1 = auto-increment and sleep, MODE2 = totem-pole outputs.
	int configure();
	int enterSleep();
	// Leaves sleep (restarting the channels when the chip asks for it); -1 when it stays asleep.
	int wake();
	// Prescaler for the nearest frequency the oscillator gives; -1 outside 3..255.
	int updateFreq(float freq);
	int setDivider(uint8_t value);
	// Every channel to the count of us microseconds (0: fully off).
	int setAllPWM(uint16_t us);
	// Channels 0..n-1 to counts 0..4096 (0 fully off, 4096 fully on; callers clamp).
	int updateRAW(const uint16_t *counts, unsigned n);
	// 0, -EIO (transfer failed) or -EFAULT (mode registers changed).
	int registers_check();

	// The counts of a pulse of us microseconds at the current frequency, within 0..4096.
	uint16_t countsOf(float us) const;

	float currentFreq{0.f};

protected:
	int probe() override;

private:
	int writePWM(uint8_t first_channel, const uint16_t *counts, unsigned n);
	int readReg(uint8_t reg, uint8_t &value);
	int writeReg(uint8_t reg, uint8_t value);
};

} // namespace drv_pca9685_pwm
