// dshot on the simulated timers and DMA: the rate groups it takes, the frames on the pins disarmed
// and armed, configure-actuator commands (only while disarmed), 3D scaling and status.

#include <gtest/gtest.h>

#include "DShot.hpp"

#include <kav_arch/dshot_frame.h>

#include <chip/regs.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/timer_model.h>
#include <kav_devices/sim_dshot_esc.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/esc_status.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int dshot_main(int argc, char *argv[]);

namespace
{

int run(const char *verb)
{
	std::string name = "dshot";
	std::string arg = verb;
	char *argv[] = {name.data(), arg.data(), nullptr};
	return dshot_main(2, argv);
}

// Whole frames (16 bits, then a period at 0) per TIM1 channel, as an ESC on the pin reads them.
struct Frames {
	std::vector<uint32_t> words[4];
	std::vector<uint16_t> frames[4];

	static void on_compare(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool)
	{
		Frames *f = static_cast<Frames *>(ctx);

		if (period_ticks != 21) {
			return;
		}

		std::vector<uint32_t> &w = f->words[ch];

		if (ccr != 0) {
			w.push_back(ccr);
			return;
		}

		if (w.size() == 16) {
			uint16_t v = 0;

			for (uint32_t bit : w) {
				v = uint16_t(v << 1 | (bit == dshot::kCompareOne ? 1 : 0));
			}

			f->frames[ch].push_back(v);
		}

		w.clear();
	}
};

} // namespace

class DShotDriverTest : public testing::Test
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
		up_dshot_reset();
		io_timer_reset();

		for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
			putreg32(0, io_timers[t].base + STM32_TIM_CR1_OFFSET);
			putreg32(0, io_timers[t].base + STM32_TIM_CCER_OFFSET);
			putreg32(0, io_timers[t].base + STM32_TIM_DIER_OFFSET);
		}

		kav::chip::timer_set_compare_listener(1, Frames::on_compare, &_frames);
	}

	void TearDown() override
	{
		param_test::capture([] { run("stop"); });
		kav_usleep(1000);
		kav::chip::timer_set_compare_listener(1, nullptr, nullptr);
		publishArmed(false);
		up_dshot_reset();
		param_test::reset_store();
	}

	void quad(int32_t tim0)
	{
		ASSERT_EQ(param_test::set_int("PWM_AUX_TIM0", tim0), 0);

		for (int n = 1; n <= 4; n++) {
			ASSERT_EQ(param_test::set_int(("PWM_AUX_FUNC" + std::to_string(n)).c_str(), 100 + n), 0);
		}
	}

	void publishArmed(bool armed)
	{
		actuator_armed_s a{};
		a.timestamp = hrt_absolute_time();
		a.armed = armed;
		_armed_pub.publish(a);
	}

	void fly(float motors, hrt_abstime duration)
	{
		const hrt_abstime end = hrt_absolute_time() + duration;

		while (hrt_absolute_time() < end) {
			actuator_motors_s m{};
			m.timestamp = m.timestamp_sample = hrt_absolute_time();

			for (float &c : m.control) { c = NAN; }

			for (int i = 0; i < 4; i++) { m.control[i] = motors; }

			_motors_pub.publish(m);
			kav_usleep(4000);
		}
	}

	void command311(float action, double target)
	{
		vehicle_command_s c{};
		c.timestamp = hrt_absolute_time();
		c.command = vehicle_command_s::VEHICLE_CMD_CONFIGURE_ACTUATOR;
		c.param1 = action;
		c.param5 = target;
		c.source_system = 255;
		c.source_component = 190;
		_command_pub.publish(c);
	}

	Frames _frames;
	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<actuator_motors_s> _motors_pub{ORB_ID(actuator_motors)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
};

TEST_F(DShotDriverTest, StartsOnlyWithADShotGroup)
{
	const std::string out = param_test::capture([] { EXPECT_NE(run("start"), 0); });
	EXPECT_NE(out.find("No channels configured"), std::string::npos) << out;
	EXPECT_NE(out.find("Exiting"), std::string::npos) << out;

	// An unknown verb prints the usage and starts nothing.
	const std::string usage = param_test::capture([] { run("begin"); });
	EXPECT_NE(usage.find("unknown command"), std::string::npos);
	EXPECT_NE(param_test::capture([] { run("status"); }).find("not running"), std::string::npos);
}

TEST_F(DShotDriverTest, MixedRatesUseTheLaterGroup)
{
	quad(-5);
	ASSERT_EQ(param_test::set_int("PWM_AUX_TIM1", -3), 0);
	const std::string out = param_test::capture([] { EXPECT_EQ(run("start"), 0); });
	EXPECT_NE(out.find("Mixed DShot frequencies across timers, using freq: 600000"), std::string::npos) << out;
}

TEST_F(DShotDriverTest, FramesDisarmedArmedAndStatus)
{
	quad(-6);
	ASSERT_EQ(run("start"), 0);
	publishArmed(false);
	fly(0.5f, 100000);

	const std::string status = param_test::capture([] { run("status"); });
	EXPECT_NE(status.find("  Output Mask:        0x0f (4 channels)"), std::string::npos) << status;
	EXPECT_NE(status.find("  BDShot Telemetry:   Enabled"), std::string::npos);
	EXPECT_NE(status.find("    Motor 4: 14 poles"), std::string::npos);

	// Disarmed: DShot 0 (stop) on every motor; the bidirectional channels carry the inverted checksum.
	ASSERT_FALSE(_frames.frames[3].empty());
	EXPECT_EQ(_frames.frames[3].back(), dshot::frame(0, false, true));

	// Armed at 0 thrust: the minimum, 0.055 x 1999 + 48 = 157; at full thrust 1999 + 48.
	publishArmed(true);
	fly(0.f, 700000);
	EXPECT_EQ(_frames.frames[3].back(), dshot::frame(157, false, true));
	EXPECT_EQ(_frames.frames[0].back(), dshot::frame(157, false, true));   // motor 4 on TIM1 channel 1
	fly(1.f, 100000);
	EXPECT_EQ(_frames.frames[3].back(), dshot::frame(2047, false, true));
}

TEST_F(DShotDriverTest, ConfigureActuatorOnlyWhileDisarmed)
{
	quad(-3);
	ASSERT_EQ(run("start"), 0);
	publishArmed(false);
	vIDI::Subscription ack_sub{ORB_ID(vehicle_command_ack)};
	fly(0.f, 50000);

	// Spin direction 2 on motor 3 (output 3, TIM1 channel 2): 10 frames of 8, then 10 of 12 (save).
	for (auto &f : _frames.frames) { f.clear(); }

	command311(5, 3);
	fly(0.f, 200000);
	vehicle_command_ack_s ack{};
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(ack.target_system, 255);

	std::vector<uint16_t> commands;

	for (uint16_t f : _frames.frames[1]) {
		if (f != dshot::frame(0, false, false)) { commands.push_back(uint16_t(f >> 5)); }
	}

	std::vector<uint16_t> expected(10, 8);
	expected.insert(expected.end(), 10, 12);
	EXPECT_EQ(commands, expected);

	for (uint16_t f : _frames.frames[3]) {
		EXPECT_EQ(f, dshot::frame(0, false, false));   // motor 1 sees no command
	}

	// Armed: temporarily rejected, nothing sent.
	publishArmed(true);
	fly(0.f, 50000);

	for (auto &f : _frames.frames) { f.clear(); }

	command311(5, 3);
	fly(0.f, 200000);
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);

	for (uint16_t f : _frames.frames[1]) {
		EXPECT_EQ(f, dshot::frame(157, false, false));
	}

	// An unassigned motor and an unknown action are unsupported.
	publishArmed(false);
	command311(5, 6);
	fly(0.f, 20000);
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
	command311(9, 1);
	fly(0.f, 20000);
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
}

TEST_F(DShotDriverTest, ThreeDScaling)
{
	DShot d;
	// DSHOT_MIN 0.055: 999 k = 54.945; a = distance from the dead band's edge.
	const struct {
		uint16_t in, out;
	} cases[] = {
		{1000, 0},      // dead band
		{999, 54},      // just below: minimum, one direction
		{1001, 1055},   // just above: minimum, other direction (54.945 + 0.945)
		{1, 998},       // a = 998: 54.945 + 998 x 944.055 / 999 = 998.06
		{1999, 1999},   // a = 999: full
	};

	for (const auto &c : cases) {
		EXPECT_EQ(d.convert_output_to_3d_scaling(c.in), c.out) << c.in;
	}
}

TEST_F(DShotDriverTest, BidirectionalEscsReportRpmAndGoOffline)
{
	// The ESC models on the pins instead of the test's listener.
	kav::chip::timer_set_compare_listener(1, nullptr, nullptr);
	kav::devices::SimDshotEscs &escs = kav::devices::SimDshotEscs::instance();
	escs.reset();
	escs.attach();
	quad(-6);
	ASSERT_EQ(run("start"), 0);
	publishArmed(true);
	vIDI::Subscription esc_sub{ORB_ID(esc_status)};
	fly(0.5f, 1000000);
	esc_status_s status{};
	EXPECT_FALSE(hrt_absolute_time() < 5000000 && esc_sub.update(&status));   // nothing before 5 s

	const hrt_abstime wait = hrt_absolute_time() < 9500000 ? 9500000 - hrt_absolute_time() : 0;
	fly(0.5f, wait);
	ASSERT_TRUE(esc_sub.update(&status));
	EXPECT_EQ(status.esc_count, 4);
	EXPECT_EQ(status.esc_connectiontype, esc_status_s::ESC_CONNECTION_TYPE_DSHOT);
	EXPECT_EQ(status.esc_online_flags, 0x0f);
	EXPECT_EQ(status.esc_armed_flags, 0x0f);

	for (int m = 0; m < 4; m++) {
		const kav::devices::SimDshotEscs::Stats s = escs.stats(m);
		EXPECT_TRUE(s.bidirectional);
		EXPECT_GT(s.answers, 200u);
		EXPECT_EQ(s.bad_frames, 0u);
		// The ESC's eRPM for its throttle, over 7 pole pairs.
		const double rpm = (double(s.last_value) - 48.0) / 1999.0 * escs.kFullThrottleErpm / 7.0;
		EXPECT_NEAR(double(status.esc[m].esc_rpm), rpm, 0.01 * rpm) << m;
		EXPECT_EQ(status.esc[m].actuator_function, 101 + m);
	}

	// ESC 3 falls silent: offline after 202 failed captures, counted as errors.
	escs.set_silent(2, true);
	fly(0.5f, 4000000);
	ASSERT_TRUE(esc_sub.update(&status));
	EXPECT_EQ(status.esc_online_flags, 0x0b);
	EXPECT_GE(status.esc[2].esc_errorcount, 202u);
	EXPECT_EQ(status.esc[2].esc_rpm, 0);
	escs.detach();
	escs.reset();
}
