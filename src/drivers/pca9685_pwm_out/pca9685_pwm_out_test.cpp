// pca9685_pwm_out against the simulated PCA9685 on I2C bus 1: the prescaler and the counts the
// chip holds for pulse widths and duty values, a pulse past the period, the frequency limits, NACKs
// and a chip that lost its set-up, and the chip left off and asleep at stop.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_pca9685.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/actuator_outputs.h>
#include <vidi/topics/actuator_servos.h>

#include <cmath>
#include <string>

// The tests drive the module through its shell commands, publish arming and servo setpoints, and
// read the result back from a chip model on the simulated bus. The driver works in the background,
// so the tests give it time with kav_usleep() or fly() before they look at registers or pulses.
// The fixture attaches the model before a test and detaches it after the driver has stopped, and
// clears faults, arming and parameters so that none of them reaches the next test.
extern "C" int pca9685_pwm_out_main(int argc, char *argv[]);

using driver_test::contains;
using kav::chip::I2cFault;
using kav::devices::SimPca9685;

namespace
{

constexpr int kBus = 1;
constexpr uint8_t kAddr = SimPca9685::kAddress;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(pca9685_pwm_out_main, "pca9685_pwm_out", line, out);
}

// Returns void because ASSERT_EQ may only be used in a void function. n counts from 1 as the
// parameters do, while the chip model counts from 0: setChannel("DIS", 2, 2200) shows up in
// counts(1).
void setChannel(const char *kind, int n, int32_t value)
{
	ASSERT_EQ(param_test::set_int(("PCA9685_" + std::string(kind) + std::to_string(n)).c_str(), value), 0);
}

class Pca9685Test : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		hrt_init();
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override
	{
		// The model has to be on the bus before "start", which fails when no chip answers at the
		// address.
		ASSERT_EQ(kav::chip::i2c_attach(kBus, kAddr, &_chip), 0);
	}

	void TearDown() override
	{
		// Stopping comes first: the driver still writes to the chip while it shuts down, and _chip
		// goes away with the fixture.
		command("stop");
		// Clears a fault that a test left in place when an assertion ended it early.
		kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);
		kav::chip::i2c_detach(&_chip);
		publishArmed(false);
		driver_test::release_topics({ORB_ID(actuator_outputs)});
		param_test::reset_store();
	}

	void publishArmed(bool armed)
	{
		actuator_armed_s a{};
		a.timestamp = hrt_absolute_time();
		a.armed = armed;
		_armed_pub.publish(a);
	}

	// Servo setpoints every 10 ms for the given time.
	void fly(float servo1, float servo2, hrt_abstime duration)
	{
		const hrt_abstime end = hrt_absolute_time() + duration;

		while (hrt_absolute_time() < end) {
			actuator_servos_s s{};
			s.timestamp = hrt_absolute_time();

			// NAN marks the servos that have no setpoint, so only the first two carry a value.
			for (float &c : s.control) { c = NAN; }

			s.control[0] = servo1;
			s.control[1] = servo2;
			_servos_pub.publish(s);
			kav_usleep(10000);
		}
	}

	uint16_t counts(int channel)
	{
		// The driver uses the model too, so the model is read with the host's big lock held.
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.counts(channel);
	}

	uint8_t reg(uint8_t r)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.reg(r);
	}

	bool output(int channel, kav::chip::PinProbe &p)
	{
		// The time is taken under the same lock as the output, so both belong to one moment.
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.output(channel, kav::host::now(), p);
	}

	std::string status()
	{
		// A command may answer in its output or in the log, so both are joined and the checks need
		// not know which was used.
		std::string out;
		driver_test::LogLines lines;
		command("status", &out);
		return out + lines.text();
	}

	// Servo 1 on channel 1, Motor 1 on channel 2, both set up before the start.
	void startServoAndMotor(std::string *log = nullptr)
	{
		setChannel("FUNC", 1, 201);
		setChannel("FUNC", 2, 101);
		std::string out;
		driver_test::LogLines lines;
		// A failed assertion here leaves only this helper, not the calling test, and *log then
		// stays unset.
		ASSERT_EQ(command("start", &out), 0) << out << lines.text();
		// Leaves the driver time to configure the chip and write the disarmed values.
		kav_usleep(200000);

		if (log != nullptr) {
			*log = out + lines.text();
		}
	}

	SimPca9685 _chip;
	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<actuator_servos_s> _servos_pub{ORB_ID(actuator_servos)};
};

TEST_F(Pca9685Test, FiftyHertzIsPrescaler121AndFifteenHundredMicrosecondsIs307Counts)
{
	std::string log;
	startServoAndMotor(&log);
	EXPECT_TRUE(contains(log, "running on I2C bus 1 address 0x40")) << log;
	EXPECT_TRUE(contains(log, "PCA9685 PWM frequency: target=50.00 real=50.03")) << log;
	// The 25 MHz oscillator over 4096 x 50 Hz is 122.07, rounded to 122, and the register holds
	// one less. The real frequency is then 25 MHz / (4096 x 122) = 50.03 Hz.
	EXPECT_EQ(reg(SimPca9685::PRE_SCALE), 121);
	EXPECT_EQ(reg(SimPca9685::MODE1), 0x20);   // auto-increment, awake
	EXPECT_EQ(reg(SimPca9685::MODE2), 0x04);

	const std::string text = status();
	EXPECT_TRUE(contains(text, "PCA9685 @I2C Bus 1, address 0x40, real frequency 50.03")) << text;

	// disarmed: the motor's 1000 us; armed: the servo's centre 1500 us
	EXPECT_EQ(counts(1), 205);
	publishArmed(true);
	fly(0.f, 0.f, 600000);   // past the ramp after arming
	// One count lasts 122 / 25 = 4.88 us, so 1500 us is 307.4 counts, rounded to 307.
	EXPECT_EQ(counts(0), 307);
	kav::chip::PinProbe p;
	ASSERT_TRUE(output(0, p));
	// 4096 counts of 4.88 us make 19988.5 us; 307 of them make 1498.2 us, within the tolerance of
	// the next check.
	EXPECT_NEAR(p.period_us, 19988.0, 1.0);
	EXPECT_NEAR(p.high_us, 1498.8, 1.0);
	// full servo deflection: 1900 us
	fly(1.f, 0.f, 100000);
	// 1900 / 4.88 = 389.3 counts.
	EXPECT_EQ(counts(0), 389);
	EXPECT_EQ(driver_test::counter("pca9685_pwm_out: comms errors"), 0u);
}

TEST_F(Pca9685Test, AFrequencyChangeInFlightRescalesTheCounts)
{
	startServoAndMotor();
	publishArmed(true);
	fly(0.f, 0.f, 600000);
	ASSERT_EQ(counts(0), 307);
	ASSERT_EQ(param_test::set_float("PCA9685_PWM_FREQ", 100.f), 0);
	fly(0.f, 0.f, 1500000);   // parameter updates are looked at once a second
	// 25 MHz / (4096 x 100 Hz) = 61.04, so 61 less one.
	EXPECT_EQ(reg(SimPca9685::PRE_SCALE), 60);
	// The chip takes a new prescaler only while asleep, so this also shows that it was woken
	// again.
	EXPECT_EQ(reg(SimPca9685::MODE1), 0x20);
	// A count is now 61 / 25 = 2.44 us and 1500 us is 614.8 counts. A driver that kept the old
	// scale would still write 307, half the pulse.
	EXPECT_EQ(counts(0), 615);   // 1500 us at 100.06 Hz
	EXPECT_TRUE(contains(status(), "real frequency 100.06"));
}

TEST_F(Pca9685Test, APulsePastThePeriodIsFullyOn)
{
	// 500 Hz: 12 * 4096 oscillator periods = 1966 us, shorter than the disarmed 2200 us
	ASSERT_EQ(param_test::set_float("PCA9685_PWM_FREQ", 500.f), 0);
	setChannel("DIS", 2, 2200);
	startServoAndMotor();
	EXPECT_EQ(reg(SimPca9685::PRE_SCALE), 11);
	// At 0.48 us a count, 2200 us would be 4583 counts, more than the 4096 of a period, so the
	// value is held at 4096, which means fully on.
	EXPECT_EQ(counts(1), 4096);
	kav::chip::PinProbe p;
	ASSERT_TRUE(output(1, p));
	EXPECT_DOUBLE_EQ(p.high_us, p.period_us);
}

TEST_F(Pca9685Test, DutyModeAndZeroDisarmedSwitchFullyOffAndOn)
{
	ASSERT_EQ(param_test::set_int("PCA9685_DUTY_EN", 1), 0);
	setChannel("MIN", 1, 0);
	setChannel("MAX", 1, 4096);
	setChannel("DIS", 2, 0);
	startServoAndMotor();
	// Each channel has four registers: on low, on high, off low, off high. Adding 4 moves to the
	// second channel and 3 to its off-high byte.
	EXPECT_EQ(reg(SimPca9685::LED0_ON_L + 4 + 3), 0x10);   // channel 2: full-off bit
	kav::chip::PinProbe p;
	// A channel that is fully off has no pulse to report.
	EXPECT_FALSE(output(1, p));

	publishArmed(true);
	fly(0.f, 0.f, 600000);   // past the ramp after arming
	struct Case {
		float servo;
		uint16_t counts;
		// The expected high bytes of the on and off counts. Bit 0x10 in them is the full-on or
		// full-off switch; 2048 is 0x800, hence 0x08 in the off byte.
		uint8_t on_h, off_h;
	} const cases[] = {
		{-1.f, 0, 0x00, 0x10},
		{1.f, 4096, 0x10, 0x00},
		{0.f, 2048, 0x00, 0x08},
	};

	for (const Case &c : cases) {
		// With a range of 0 to 4096, -1 gives 0, 0 gives 2048 and 1 gives 4096.
		fly(c.servo, 0.f, 200000);
		EXPECT_EQ(counts(0), c.counts) << c.servo;
		EXPECT_EQ(reg(SimPca9685::LED0_ON_L + 1), c.on_h) << c.servo;
		EXPECT_EQ(reg(SimPca9685::LED0_ON_L + 3), c.off_h) << c.servo;
	}
}

TEST_F(Pca9685Test, FrequencyOutOfRangeRetriesWithoutRunning)
{
	struct Case {
		float hz;
		const char *text;
	} const cases[] = {{2000.f, "frequency too high"}, {20.f, "frequency too low"}};

	for (const Case &c : cases) {
		ASSERT_EQ(param_test::set_float("PCA9685_PWM_FREQ", c.hz), 0);
		// Only the difference is judged, so errors from the earlier pass do not count.
		const uint64_t before = driver_test::counter("pca9685_pwm_out: comms errors");
		std::string out;
		driver_test::LogLines lines;
		// The start itself succeeds because the chip answers; the frequency is refused later, in
		// the driver's cycle.
		ASSERT_EQ(command("start", &out), 0);
		kav_usleep(200000);
		const uint64_t errors = driver_test::counter("pca9685_pwm_out: comms errors") - before;
		EXPECT_TRUE(contains(lines.text(), c.text)) << lines.text();
		// a retry every 20 ms
		EXPECT_GE(errors, 9u) << c.hz;
		// 200 ms at one try every 20 ms is ten tries, with one either way allowed for timing.
		EXPECT_LE(errors, 11u) << c.hz;
		EXPECT_EQ(reg(SimPca9685::MODE1) & 0x10, 0x10) << "stays asleep";
		command("stop");
	}
}

TEST_F(Pca9685Test, NacksAreCountedAndALostSetUpIsRedone)
{
	startServoAndMotor();
	publishArmed(true);
	fly(0.f, 0.f, 600000);
	ASSERT_EQ(counts(0), 307);

	// a few NACKs: counted, the outputs carry on
	kav::chip::i2c_inject(kBus, kAddr, I2cFault::Nack, 4);
	fly(0.f, 0.f, 200000);
	EXPECT_GE(driver_test::counter("pca9685_pwm_out: comms errors"), 1u);
	// Four NACKs stay below the number of failed checks that starts the set-up over.
	EXPECT_EQ(driver_test::counter("pca9685_pwm_out: registers transfer reset"), 0u);
	EXPECT_EQ(counts(0), 307);

	// the chip lost its registers (a brown-out): found by the check, configured anew
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		// The registers change behind the driver's back while the bus keeps working, so this has
		// to be noticed from their contents and not from a failed transfer.
		_chip.power_on_reset();
	}

	fly(0.f, 0.f, 300000);
	EXPECT_EQ(driver_test::counter("pca9685_pwm_out: registers invalid reset"), 1u);
	EXPECT_EQ(reg(SimPca9685::MODE1), 0x20);
	EXPECT_EQ(reg(SimPca9685::PRE_SCALE), 121);
	EXPECT_EQ(counts(0), 307);

	// the chip stops answering: after more than ten failed checks the set-up starts over
	kav::chip::i2c_inject(kBus, kAddr, I2cFault::Nack);
	fly(0.f, 0.f, 400000);
	EXPECT_GE(driver_test::counter("pca9685_pwm_out: registers transfer reset"), 1u);
	kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);
	// Full deflection is asked for so that 389 proves a fresh write after the recovery; the old
	// 307 could simply have been left in the chip.
	fly(1.f, 0.f, 300000);
	EXPECT_EQ(counts(0), 389);
	EXPECT_TRUE(contains(status(), "real frequency 50.03"));
}

TEST_F(Pca9685Test, StopSwitchesEveryChannelOffAndSleeps)
{
	startServoAndMotor();
	// Shows that the motor channel had a pulse, so the zero below comes from the stop.
	ASSERT_EQ(counts(1), 205);
	ASSERT_EQ(command("stop"), 0);

	// Goes through the unconfigured channels as well.
	for (int ch = 0; ch < SimPca9685::kChannels; ch++) {
		EXPECT_EQ(counts(ch), 0) << ch;
	}

	EXPECT_EQ(reg(SimPca9685::MODE1) & 0x10, 0x10);
}

TEST_F(Pca9685Test, NoChipOrBadOptionsStartNothing)
{
	// The first two lines parse but find no chip at that address or bus; the last two are refused
	// while the options are read.
	struct Case {
		const char *line;
		const char *text;
	} const cases[] = {
		{"start -a 0x41", "driver init failed"},
		{"start -b 3", "driver init failed"},
		{"start -b 300", "option out of range"},
		{"start -a x", "invalid option"},
	};

	for (const Case &c : cases) {
		std::string out;
		driver_test::LogLines lines;
		EXPECT_NE(command(c.line, &out), 0) << c.line;
		EXPECT_TRUE(contains(out + lines.text(), c.text)) << c.line << ": " << out << lines.text();
		std::string st;
		// lines is still collecting, so the answer to "status" is found whether it was printed or
		// logged.
		command("status", &st);
		EXPECT_TRUE(contains(st + lines.text(), "not running")) << c.line;
	}
}

} // namespace
