// The buzzer on the simulated TIM2: the note's square wave on its pin only while it plays.

#include <gtest/gtest.h>

#include <kav_arch/tone_alarm.h>

#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/timer_model.h>
#include <kav_os/kav_os.h>

namespace
{

constexpr uint32_t kPin = GPIO_PORTA | GPIO_PIN15;

TEST(ToneAlarm, NotesOnThePin)
{
	hrt_init();
	ToneAlarmInterface::init();
	kav::chip::pin_probe_reset();
	kav_usleep(10000);
	kav::chip::PinProbe p;
	EXPECT_FALSE(kav::chip::pin_probe(kPin, p));   // silent: the pin is a plain output

	struct Case {
		unsigned frequency;
		double period_us;
	};

	for (const Case c : {Case{1000, 1000.0}, Case{440, 1e6 / 440.0}, Case{100, 10000.0}}) {
		kav::chip::pin_probe_reset();
		ToneAlarmInterface::start_note(c.frequency);
		kav_usleep(100000);
		ASSERT_TRUE(kav::chip::pin_probe(kPin, p)) << c.frequency;
		EXPECT_NEAR(p.period_us, c.period_us, 1.0) << c.frequency;
		EXPECT_NEAR(p.high_us, c.period_us / 2.0, 1.0) << c.frequency;
	}

	ToneAlarmInterface::stop_note();
	kav::chip::pin_probe(kPin, p);
	const uint32_t pulses = p.pulses;
	kav_usleep(50000);
	kav::chip::pin_probe(kPin, p);
	EXPECT_EQ(p.pulses, pulses);
}

} // namespace
