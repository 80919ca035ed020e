// dshot on the simulated timers and DMA: the rate groups it takes, the frames on the pins disarmed
// and armed, configure-actuator commands (only while disarmed), 3D scaling and status.

#include "dshot_test_fixture.h"

TEST_F(DShotDriverTest, StartsOnlyWithADShotGroup)
{
	const std::string out = param_test::capture([] { EXPECT_NE(run("start"), 0); });
	EXPECT_NE(out.find("No channels configured"), std::string::npos) << out;
	EXPECT_NE(out.find("Exiting"), std::string::npos) << out;

	// An unknown verb prints the usage and starts nothing.
	const std::string usage = param_test::capture([] { run("begin"); });
	EXPECT_NE(usage.find("unknown command"), std::string::npos);
	EXPECT_NE(param_test::capture([] { run("status"); }).find("not running"), std::string::npos);

	// telemetry: a path of 20 characters is refused rather than cut; an unknown flag
	EXPECT_NE(param_test::capture([] { run_telemetry("/dev/ttyS5_too_long_"); }).find("at most 19 characters"),
		  std::string::npos);
	std::string args[] = {"dshot", "telemetry", "-q"};
	char *argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
	EXPECT_NE(param_test::capture([&] { dshot_main(3, argv); }).find("unrecognized flag"), std::string::npos);
}

TEST_F(DShotDriverTest, RateGroupsSelectTheBitRateAndTheirChannels)
{
	// Motors 1-6 on outputs 1-6; group 0 is TIM1 (outputs 1-4), group 1 TIM4 (outputs 5, 6). The timer's
	// prescaler at 200 MHz: 15 for 600 kbit/s, 32 for 300, 65 for 150; -1: not checked (a bidirectional
	// timer's capture changes it, a PWM group is not set up here).
	const struct {
		int32_t tim0, tim1;
		int psc0, psc1;
		const char *mask;
		bool mixed;
		const char *bdshot;   // the back-end's bidirectional mask, or nullptr for none
	} cases[] = {
		{-6, -3, -1, 15, "0x3f (6 channels)", false, "BDShot channel mask: 0x000f"},
		{-5, -3, 15, 15, "0x3f (6 channels)", true, nullptr},
		{-4, -4, 32, 32, "0x3f (6 channels)", false, nullptr},
		{-5, -5, 65, 65, "0x3f (6 channels)", false, nullptr},
		{-3, 400, 15, -1, "0x0f (4 channels)", false, nullptr},   // Motor 5 and 6 belong to pwm_out
		{400, -8, -1, -1, "0x30 (2 channels)", false, "BDShot channel mask: 0x0030"},
	};

	for (int n = 1; n <= 6; n++) {
		ASSERT_EQ(param_test::set_int(("PWM_AUX_FUNC" + std::to_string(n)).c_str(), 100 + n), 0);
	}

	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.tim0) + " " + std::to_string(c.tim1));
		ASSERT_EQ(param_test::set_int("PWM_AUX_TIM0", c.tim0), 0);
		ASSERT_EQ(param_test::set_int("PWM_AUX_TIM1", c.tim1), 0);
		const std::string start = param_test::capture([] { EXPECT_EQ(run("start"), 0); });
		EXPECT_EQ(start.find("Mixed DShot frequencies across timers, using freq: 600000") != std::string::npos, c.mixed)
				<< start;
		fly(0.f, 50000);
		const std::string status = param_test::capture([] { run("status"); });
		EXPECT_NE(status.find(std::string("  Output Mask:        ") + c.mask), std::string::npos) << status;
		EXPECT_EQ(status.find("BDShot channel mask") != std::string::npos, c.bdshot != nullptr) << status;

		if (c.bdshot != nullptr) {
			EXPECT_NE(status.find(c.bdshot), std::string::npos) << status;
		}

		EXPECT_EQ(status.find("    Motor 5: ") != std::string::npos, c.tim1 < 0) << status;

		if (c.psc0 >= 0) {
			EXPECT_EQ(getreg32(io_timers[0].base + STM32_TIM_PSC_OFFSET), uint32_t(c.psc0));
		}

		if (c.psc1 >= 0) {
			EXPECT_EQ(getreg32(io_timers[1].base + STM32_TIM_PSC_OFFSET), uint32_t(c.psc1));
		}

		param_test::capture([] { run("stop"); });
		kav_usleep(1000);
		up_dshot_reset();
		io_timer_reset();
	}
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

TEST_F(DShotDriverTest, ThreeDScalingAndItsDeadBand)
{
	// DSHOT_MIN 0.055: 999 k = 54.945; a = distance from the middle.
	const struct {
		int32_t dead_l, dead_h;
		uint16_t in, out;
	} cases[] = {
		{1000, 1000, 1000, 0},      // dead band
		{1000, 1000, 999, 54},      // just below: minimum, one direction
		{1000, 1000, 1001, 1055},   // just above: minimum, other direction (54.945 + 0.945)
		{1000, 1000, 1, 998},       // a = 998: 54.945 + 998 x 944.055 / 999 = 998.06
		{1000, 1000, 1999, 1999},   // a = 999: full
		{990, 1010, 990, 0},        // the band's edges belong to it
		{990, 1010, 1010, 0},
		{990, 1010, 989, 64},       // a = 10: 54.945 + 9.45
		{990, 1010, 1011, 1065},
	};

	for (const auto &c : cases) {
		ASSERT_EQ(param_test::set_int("DSHOT_3D_DEAD_L", c.dead_l), 0);
		ASSERT_EQ(param_test::set_int("DSHOT_3D_DEAD_H", c.dead_h), 0);
		DShot d;
		EXPECT_EQ(d.convert_output_to_3d_scaling(c.in), c.out) << c.in << " in " << c.dead_l << ".." << c.dead_h;
	}
}

TEST_F(DShotDriverTest, MinimumThrottleFollowsDshotMin)
{
	// Armed at zero thrust the frame carries DSHOT_MIN x 1999 (truncated, 1..1999) + 48.
	quad(-3);
	ASSERT_EQ(run("start"), 0);
	publishArmed(true);
	vIDI::Subscription esc_sub{ORB_ID(esc_status)};
	const struct {
		float min;
		uint16_t value;
	} cases[] = {{0.055f, 157}, {0.f, 49}, {0.5f, 1047}, {2.f, 2047}};

	for (const auto &c : cases) {
		ASSERT_EQ(param_test::set_float("DSHOT_MIN", c.min), 0);
		fly(0.f, 1500000);   // parameters are read once a second
		ASSERT_FALSE(_frames.frames[3].empty());
		EXPECT_EQ(_frames.frames[3].back(), dshot::frame(c.value, false, false)) << c.min;
	}

	// neither telemetry: no esc_status at all
	EXPECT_GT(hrt_absolute_time(), 5000000u);
	EXPECT_FALSE(esc_sub.updated());
}

TEST_F(DShotDriverTest, TelemetryChecksum)
{
	const struct {
		std::vector<uint8_t> bytes;
		uint8_t crc;
	} cases[] = {
		{{}, 0x00},
		{{0x01}, 0x07},
		{{0xff}, 0xf3},
		{{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xf4},   // the CRC-8 check value
		{{25, 0x06, 0x90, 0x00, 0x7b, 0x00, 0x00, 0x01, 0xf4}, 0xf8},   // 25 C, 16.8 V, 1.23 A, 50000 eRPM
	};

	for (const auto &c : cases) {
		EXPECT_EQ(dshot_crc8(c.bytes.data(), int(c.bytes.size())), c.crc);
	}
}

TEST_F(DShotDriverTest, BidirectionalEscsReportRpmAndGoOffline)
{
	kav::devices::SimDshotEscs &escs = attachEscs();
	quad(-6);
	ASSERT_EQ(run("start"), 0);
	publishArmed(true);
	vIDI::Subscription esc_sub{ORB_ID(esc_status)};
	fly(0.5f, 1000000);
	esc_status_s status{};
	EXPECT_FALSE(hrt_absolute_time() < 5000000 && esc_sub.update(&status));   // nothing before 5 s

	// every ESC online after 202 good answers (a quarter of the cycles each: round robin on TIM1)
	ASSERT_TRUE(flyUntil(0.5f, 10000000, [&] { return esc_sub.update(&status) && status.esc_online_flags == 0x0f; }));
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
}
