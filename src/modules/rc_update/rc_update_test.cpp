// rc_update: the calibration of a channel as a table (reversed, trim off centre, clipping, empty
// ranges refused), the mode-slot and switch decoding, and the module fed with receiver frames:
// mapping into the pilot's input, loss by the receiver's flags, too few channels, the throttle
// threshold and the PPM all-low pattern, the 100 ms needed to regain the signal, a receiver that
// repeats its last frame, the mode buttons' 50 ms debounce, and a channel driving a parameter.

#include <gtest/gtest.h>

#include "rc_calibration.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/manual_control_switches.h>
#include <vidi/topics/rc_channels.h>
#include <vidi/topics/rc_parameter_map.h>

#include <cstring>
#include <ostream>

// C linkage carries no argument types, so the linker would not notice a mismatch; keep this
// declaration in step with the definition by hand.
extern "C" int rc_update_main(int argc, char *argv[]);

namespace
{

using rc_update::ChannelCalibration;

struct ScaleCase {
	const char *name;
	ChannelCalibration cal;
	uint16_t value;
	float expected;
};

// GoogleTest finds this by its name and prints the case name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.name; }

class ScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleTest, ScalesThroughTheTrim)
{
	const ScaleCase &c = GetParam();
	EXPECT_NEAR(rc_update::scale_channel(c.value, c.cal), c.expected, 1e-5f);
}

// The two sides of the trim scale separately: with a trim of 1200, 1100 gives -100/200 = -0.5 and
// 1600 gives 400/800 = 0.5. The last three rows would read 1, -1 and about -0.82 if their
// calibration were not refused. Case names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Calibration, ScaleTest, testing::Values(
	ScaleCase{"lower_half", {1000, 1500, 2000, false}, 1250, -0.5f},
	ScaleCase{"upper_half", {1000, 1500, 2000, false}, 1750, 0.5f},
	ScaleCase{"below_min", {1000, 1500, 2000, false}, 900, -1.f},
	ScaleCase{"above_max", {1000, 1500, 2000, false}, 2100, 1.f},
	ScaleCase{"at_trim", {1000, 1500, 2000, false}, 1500, 0.f},
	ScaleCase{"reversed", {1000, 1500, 2000, true}, 1750, -0.5f},
	ScaleCase{"reversed_min", {1000, 1500, 2000, true}, 1000, 1.f},
	ScaleCase{"trim_low_lower", {1000, 1200, 2000, false}, 1100, -0.5f},
	ScaleCase{"trim_low_upper", {1000, 1200, 2000, false}, 1600, 0.5f},
	ScaleCase{"trim_at_min", {1000, 1000, 2000, false}, 1500, 0.5f},
	ScaleCase{"min_equals_max", {1500, 1500, 1500, false}, 1600, 0.f},
	ScaleCase{"min_above_max", {2000, 1500, 1000, false}, 1200, 0.f},
	ScaleCase{"trim_outside", {1000, 2100, 2000, false}, 1200, 0.f}),
	[](const testing::TestParamInfo<ScaleCase> &info) { return std::string(info.param.name); });

TEST(Calibration, EmptyRangeIsRefused)
{
	EXPECT_TRUE(rc_update::calibration_valid({1000, 1500, 2000, false}));
	// The trim lies within the limits here, so it is the strict comparison of min and max that
	// refuses the range.
	EXPECT_FALSE(rc_update::calibration_valid({1500, 1500, 1500, false}));
	EXPECT_FALSE(rc_update::calibration_valid({1800, 1500, 1200, false}));
}

TEST(Switches, ModeSlotAndPositions)
{
	EXPECT_EQ(rc_update::mode_slot_from_value(-1.f), 1);
	// The centre belongs to slot 4, not 3: (6.3 + 0.167) / 2.1 + 1.167 is about 4.25, cut to 4.
	EXPECT_EQ(rc_update::mode_slot_from_value(0.f), 4);
	EXPECT_EQ(rc_update::mode_slot_from_value(1.f), 6);
	// 0.6 is 0.8 of the travel, above 0.75. With the threshold negated the comparison becomes -0.8
	// > -0.75, which is false, and the switch is on at the low end instead.
	EXPECT_EQ(rc_update::two_position_switch(true, 0.6f, 0.75f), manual_control_switches_s::SWITCH_POS_ON);
	EXPECT_EQ(rc_update::two_position_switch(true, 0.6f, -0.75f), manual_control_switches_s::SWITCH_POS_OFF);
	EXPECT_EQ(rc_update::two_position_switch(true, -1.f, -0.75f), manual_control_switches_s::SWITCH_POS_ON);
	EXPECT_EQ(rc_update::two_position_switch(false, 1.f, 0.75f), manual_control_switches_s::SWITCH_POS_NONE);
	EXPECT_EQ(rc_update::three_position_switch(true, 1.f, 0.75f, 0.25f), manual_control_switches_s::SWITCH_POS_ON);
	EXPECT_EQ(rc_update::three_position_switch(true, 0.f, 0.75f, 0.25f), manual_control_switches_s::SWITCH_POS_MIDDLE);
	EXPECT_EQ(rc_update::three_position_switch(true, -1.f, 0.75f, 0.25f), manual_control_switches_s::SWITCH_POS_OFF);
}

// Runs a module command in the test's own process and returns its exit code, 0 on success. The
// words are copied into arrays because argv needs writable strings; a verb longer than 15
// characters would be cut.
int command(const char *verb)
{
	char name[] = "rc_update";
	char word[16];
	snprintf(word, sizeof(word), "%s", verb);
	char *argv[] {name, word, nullptr};
	return rc_update_main(2, argv);
}

class RCUpdateTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// Keeps the values set by the tests from being saved automatically.
		param_control_autosave(false);
	}

	void SetUp() override
	{
		// Each test starts from the defaults plus this mapping. The module is not started here, so
		// a test can still set its own parameters before the module first reads them.
		param_reset_all();
		param_test::set_int("RC_CHAN_CNT", 8);
		param_test::set_int("RC_MAP_ROLL", 1);
		param_test::set_int("RC_MAP_PITCH", 2);
		param_test::set_int("RC_MAP_THROTTLE", 3);
		param_test::set_int("RC_MAP_YAW", 4);
		// Reverses channel 2, so a pitch pulse of 1750 reads -0.5.
		param_test::set_int("RC2_REV", -1);
	}

	void TearDown() override
	{
		command("stop");
		// The module runs on a work queue, so it gets 50 ms to finish stopping before its
		// parameters are reset underneath it.
		kav_usleep(50000);
		param_reset_all();
	}

	// One frame of eight channels every 20 ms for duration_us.
	void send(hrt_abstime duration_us, uint16_t roll, uint16_t pitch, uint16_t throttle, uint16_t yaw,
		  bool failsafe = false, uint8_t count = 8)
	{
		input_rc_s frame{};
		frame.channel_count = count;
		frame.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_SBUS;
		frame.rssi = 100;
		frame.rc_failsafe = failsafe;

		// All eight values are filled whatever count says, so a frame sent with a count of 3
		// differs from a good one in channel_count alone.
		for (int i = 0; i < 8; i++) { frame.values[i] = 1500; }

		frame.values[0] = roll;
		frame.values[1] = pitch;
		frame.values[2] = throttle;
		frame.values[3] = yaw;
		send_frame(duration_us, frame);
	}

	// The frame every 20 ms for duration_us (at least once), stamped when sent.
	void send_frame(hrt_abstime duration_us, input_rc_s frame)
	{
		const hrt_abstime end = hrt_absolute_time() + duration_us;

		// The body runs before the time is checked, so a duration of 0 sends exactly one frame;
		// the loss and button tests rely on that.
		do {
			// Equal stamps mark the frame as a fresh signal. A test that needs a repeated frame
			// has to publish it itself.
			frame.timestamp = frame.timestamp_last_signal = hrt_absolute_time();
			_input_rc_pub.publish(frame);
			// The pause after publishing also lets the module process the frame, so its topics can
			// be read as soon as this returns.
			kav_usleep(20000);
		} while (hrt_absolute_time() < end);
	}

	// Starts the module and sends 200 ms of frames; the pilot's input of the last one.
	manual_control_setpoint_s start_sending(uint16_t roll, uint16_t pitch, uint16_t throttle, uint16_t yaw)
	{
		_input_rc_pub.advertise();
		// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
		// returns a value.
		EXPECT_EQ(command("start"), 0);
		// The module starts with the signal lost and needs 100 ms to regain it; a much shorter run
		// would leave no pilot's input to copy.
		send(200000, roll, pitch, throttle, yaw);
		manual_control_setpoint_s input{};
		EXPECT_TRUE(_input_sub.copy(&input));
		return input;
	}

	vIDI::Publication<input_rc_s> _input_rc_pub{ORB_ID(input_rc)};
	vIDI::Subscription _rc_channels_sub{ORB_ID(rc_channels)};
	// The topic is manual_control_input, though its record type is manual_control_setpoint_s.
	vIDI::Subscription _input_sub{ORB_ID(manual_control_input)};
};

TEST_F(RCUpdateTest, MapsSticksIntoThePilotsInput)
{
	const manual_control_setpoint_s input = start_sending(1750, 1750, 1000, 1250);

	rc_channels_s channels{};
	ASSERT_TRUE(_rc_channels_sub.copy(&channels));
	EXPECT_FALSE(channels.signal_lost);
	EXPECT_EQ(channels.channel_count, 8);
	// RC_MAP_YAW is 4, counted from 1; the published function table holds the index, counted from
	// 0.
	EXPECT_EQ(channels.function[rc_channels_s::FUNCTION_YAW], 3);

	EXPECT_TRUE(input.valid);
	EXPECT_EQ(input.data_source, manual_control_setpoint_s::SOURCE_RC);
	EXPECT_NEAR(input.roll, 0.5f, 1e-5f);
	EXPECT_NEAR(input.pitch, -0.5f, 1e-5f);     // reversed channel
	// Throttle spans -1..1 like the other sticks, so the lowest pulse is -1 and not 0.
	EXPECT_NEAR(input.throttle, -1.f, 1e-5f);
	EXPECT_NEAR(input.yaw, -0.5f, 1e-5f);
}

TEST_F(RCUpdateTest, HeldStickFollowsANewCalibration)
{
	manual_control_setpoint_s input = start_sending(1750, 1500, 1000, 1500);
	EXPECT_NEAR(input.roll, 0.5f, 1e-5f);

	// same stick, new trim and direction: read within the 1 s parameter interval
	param_test::set_float("RC1_TRIM", 1250.f);
	param_test::set_int("RC1_REV", -1);
	// 1.3 s outlasts the 1 s parameter interval. The pulse stays at 1750 throughout, so a scaled
	// value cached under the old calibration would show up here as 0.5.
	send(1300000, 1750, 1500, 1000, 1500);
	ASSERT_TRUE(_input_sub.copy(&input));
	// 500 us above the new trim out of 750 gives 0.667, negative because the channel is now
	// reversed.
	EXPECT_NEAR(input.roll, -(1750.f - 1250.f) / (2000.f - 1250.f), 1e-5f);
}

TEST_F(RCUpdateTest, StickChannelWithEmptyRangeMakesTheInputInvalid)
{
	param_test::set_float("RC1_MIN", 1500.f);
	param_test::set_float("RC1_MAX", 1500.f);
	const manual_control_setpoint_s input = start_sending(1750, 1500, 1500, 1500);
	// The input is still published, marked invalid and with the refused channel at 0, which is why
	// start_sending() finds a record to copy.
	EXPECT_FALSE(input.valid);
	EXPECT_EQ(input.roll, 0.f);
}

// One way of losing the signal per row; the remaining fields keep values that would pass as a good
// signal.
struct LossCase {
	const char *name;
	bool failsafe;
	uint8_t count;
	uint16_t throttle;
	int32_t fails_thr;
};

void PrintTo(const LossCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time beside the one from RCUpdateTest.
class RCLossTest : public RCUpdateTest, public testing::WithParamInterface<LossCase> {};

TEST_P(RCLossTest, LossIsImmediateAndRegainTakesAHundredMilliseconds)
{
	const LossCase &c = GetParam();
	param_test::set_int("RC_FAILS_THR", c.fails_thr);
	_input_rc_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	// A good signal has to come first: the module starts as lost, so without it the check below
	// would pass before any loss had happened.
	send(200000, 1500, 1500, 1500, 1500);

	manual_control_setpoint_s input{};
	ASSERT_TRUE(_input_sub.copy(&input));
	// A duration of 0 sends a single bad frame, and that one must be enough to report the loss.
	send(0, 1500, 1500, c.throttle, 1500, c.failsafe, c.count);
	rc_channels_s channels{};
	ASSERT_TRUE(_rc_channels_sub.copy(&channels));
	EXPECT_TRUE(channels.signal_lost);

	// the values at loss never reach the pilot's input
	send(200000, 1900, 1900, c.throttle, 1900, c.failsafe, c.count);
	manual_control_setpoint_s after{};
	ASSERT_TRUE(_input_sub.copy(&after));
	// An unchanged timestamp proves that nothing was published since the loss, although the sticks
	// moved to 1900 in between.
	EXPECT_EQ(after.timestamp, input.timestamp);

	// 60 ms of good frames fall short of the 100 ms; the 80 ms that follow bring the total past
	// it. The two runs must follow each other without a bad frame, or the wait would start again.
	send(60000, 1500, 1500, 1500, 1500);
	ASSERT_TRUE(_rc_channels_sub.copy(&channels));
	EXPECT_TRUE(channels.signal_lost);
	send(80000, 1500, 1500, 1500, 1500);
	ASSERT_TRUE(_rc_channels_sub.copy(&channels));
	EXPECT_FALSE(channels.signal_lost);
}

// Three channels are too few for an RC_CHAN_CNT of 8 and a yaw on channel 4. The throttle
// threshold is in raw microseconds, 900 against 950; after scaling, 900 and 1000 would both read
// -1.
INSTANTIATE_TEST_SUITE_P(Loss, RCLossTest, testing::Values(
	LossCase{"receiver_failsafe", true, 8, 1500, 0},
	LossCase{"too_few_channels", false, 3, 1500, 0},
	LossCase{"throttle_below_threshold", false, 8, 900, 950}),
	[](const testing::TestParamInfo<LossCase> &info) { return std::string(info.param.name); });

TEST_F(RCUpdateTest, PpmAllLowPatternIsLoss)
{
	_input_rc_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	input_rc_s frame{};
	frame.channel_count = 16;
	frame.input_source = input_rc_s::RC_INPUT_SOURCE_KAVFMU_PPM;

	// Twelve channels between 1000 and 1004, for example 1001 on channel 7; the other four of the
	// sixteen stay 0.
	for (int i = 0; i < 12; i++) { frame.values[i] = uint16_t(1000 + i % 5); }

	rc_channels_s channels{};
	send_frame(0, frame);
	ASSERT_TRUE(_rc_channels_sub.copy(&channels));
	EXPECT_TRUE(channels.signal_lost);

	// one channel off the pattern, or the same values from a receiver that is not PPM: a signal
	frame.values[11] = 1500;
	// 200 ms rather than one frame, because the signal has to be good for 100 ms before it counts
	// as regained.
	send_frame(200000, frame);
	ASSERT_TRUE(_rc_channels_sub.copy(&channels));
	EXPECT_FALSE(channels.signal_lost);
	frame.values[11] = 1000;
	frame.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_SBUS;
	send_frame(200000, frame);
	ASSERT_TRUE(_rc_channels_sub.copy(&channels));
	EXPECT_FALSE(channels.signal_lost);
}

// A receiver that repeats its last frame: the stamp of the last signal stays, so the repeats are no
// new input (whatever values they carry) and manual_control's loss timeout sees the sticks age.
TEST_F(RCUpdateTest, RepeatedFrameIsNotNewInput)
{
	_input_rc_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	send(200000, 1500, 1500, 1500, 1500);

	input_rc_s frame{};
	frame.channel_count = 8;
	frame.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_SBUS;

	for (int i = 0; i < 8; i++) { frame.values[i] = 1500; }

	// The last genuine signal. Its timestamp_last_signal stays in the frame for the repeats below,
	// which renew only timestamp.
	frame.timestamp = frame.timestamp_last_signal = hrt_absolute_time();
	_input_rc_pub.publish(frame);
	kav_usleep(20000);
	manual_control_setpoint_s last{};
	ASSERT_TRUE(_input_sub.copy(&last));

	// Thirty repeats span about 0.6 s. Their 1800 on the roll channel would read 0.6, so a repeat
	// taken as new input would show in the roll as well as in the sample time.
	for (int i = 0; i < 30; i++) {
		frame.timestamp = hrt_absolute_time();
		frame.values[0] = 1800;
		_input_rc_pub.publish(frame);
		kav_usleep(20000);
	}

	manual_control_setpoint_s after{};
	ASSERT_TRUE(_input_sub.copy(&after));
	EXPECT_EQ(after.timestamp_sample, last.timestamp_sample);
	EXPECT_NEAR(after.roll, 0.f, 1e-5f);
}

TEST_F(RCUpdateTest, ModeButtonNeedsFiftyMilliseconds)
{
	param_test::set_int("RC_MAP_FLTM_BTN", 0x30);   // channels 5 and 6: slots 1 and 2
	vIDI::Subscription switches_sub{ORB_ID(manual_control_switches)};
	_input_rc_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	input_rc_s frame{};
	frame.channel_count = 8;
	frame.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_SBUS;

	// All channels low means both buttons are released; the frames that follow also let the module
	// regain the signal.
	for (int i = 0; i < 8; i++) { frame.values[i] = 1000; }

	send_frame(200000, frame);

	// a press of one frame is not taken (an unchanged record is published once a second at most)
	frame.values[5] = 2000;
	// One frame holds the button for about 20 ms, less than the 50 ms debounce, before the next
	// frames release it.
	send_frame(0, frame);
	frame.values[5] = 1000;
	send_frame(100000, frame);
	manual_control_switches_s sw{};

	// No switches record may have been published yet, so a failed copy is accepted here; a record
	// that does exist must show slot 0, no button taken.
	if (switches_sub.copy(&sw)) {
		EXPECT_EQ(sw.mode_slot, 0);
	}

	// held, the second button selects slot 2
	frame.values[5] = 2000;
	send_frame(200000, frame);
	ASSERT_TRUE(switches_sub.copy(&sw));
	// values[5] is channel 6, the second channel in the mask 0x30, hence slot 2.
	EXPECT_EQ(sw.mode_slot, 2);
}

// Two-position switches on each side of their thresholds (0.75 of the travel; a negative threshold
// turns the switch round), the termination switch at its fixed 0.75: 1730 us is below, 1770 us above.
TEST_F(RCUpdateTest, SwitchesOnEachSideOfTheirThresholds)
{
	param_test::set_int("RC_MAP_TERM_SW", 5);
	param_test::set_int("RC_MAP_KILL_SW", 6);
	param_test::set_int("RC_MAP_RETURN_SW", 7);
	param_test::set_int("RC_MAP_GEAR_SW", 8);
	// Only the gear switch is turned round, so the same pulse must give it the opposite position
	// to the others.
	param_test::set_float("RC_GEAR_TH", -0.75f);
	vIDI::Subscription switches_sub{ORB_ID(manual_control_switches)};
	_input_rc_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	const uint8_t on = manual_control_switches_s::SWITCH_POS_ON;
	const uint8_t off = manual_control_switches_s::SWITCH_POS_OFF;

	// 1730 scales to 0.46, or 0.73 of the travel, and 1770 to 0.54, or 0.77, one on each side of
	// 0.75. Going back to 1730 checks that a switch also turns off again.
	for (const uint16_t pulse : {1730, 1770, 1730}) {
		input_rc_s frame{};
		frame.channel_count = 8;
		frame.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_SBUS;
		frame.rssi = 100;

		// The sticks stay centred while the four switch channels share one pulse.
		for (int i = 0; i < 8; i++) { frame.values[i] = i < 4 ? 1500 : pulse; }

		send_frame(200000, frame);
		manual_control_switches_s sw{};
		ASSERT_TRUE(switches_sub.copy(&sw));
		const bool high = pulse > 1750;
		EXPECT_EQ(sw.termination_switch, high ? on : off) << pulse;
		EXPECT_EQ(sw.kill_switch, high ? on : off) << pulse;
		EXPECT_EQ(sw.return_switch, high ? on : off) << pulse;
		// With the threshold at -0.75 the travel is negated: -0.73 is above it and on, -0.77 is
		// below it and off.
		EXPECT_EQ(sw.gear_switch, high ? off : on) << pulse;
		EXPECT_EQ(sw.loiter_switch, manual_control_switches_s::SWITCH_POS_NONE) << "not mapped";
	}
}

TEST_F(RCUpdateTest, ChannelDrivesAMappedParameter)
{
	// Slot 0 of the map takes its channel from RC_MAP_PARAM1; channel 5 is values[4] in the frame.
	param_test::set_int("RC_MAP_PARAM1", 5);
	param_test::set_float("RC_RETURN_TH", 0.75f);
	rc_parameter_map_s map{};
	map.valid[0] = true;
	map.param_index[0] = -1;   // by name
	strncpy(map.param_id, "RC_RETURN_TH", rc_parameter_map_s::PARAM_ID_LEN);
	map.scale[0] = 0.25f;
	map.value0[0] = 0.5f;
	map.value_min[0] = 0.f;
	// Set below the 0.75 that full deflection would reach, so the second half of the test runs
	// into the limit.
	map.value_max[0] = 0.7f;
	vIDI::Publication<rc_parameter_map_s> map_pub{ORB_ID(rc_parameter_map)};
	// Published before the module starts, so the map is already waiting when it begins to run.
	map_pub.publish(map);
	_input_rc_pub.advertise();
	ASSERT_EQ(command("start"), 0);

	input_rc_s frame{};
	frame.channel_count = 8;
	frame.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_SBUS;

	for (int i = 0; i < 8; i++) { frame.values[i] = 1500; }

	frame.values[4] = 1250;   // -0.5: 0.5 - 0.125
	send_frame(1200000, frame);
	float value = 0.f;
	param_get(param_find("RC_RETURN_TH"), &value);
	EXPECT_NEAR(value, 0.375f, 1e-5f);

	frame.values[4] = 2000;   // 1: 0.75, limited to 0.7
	send_frame(1200000, frame);
	param_get(param_find("RC_RETURN_TH"), &value);
	EXPECT_NEAR(value, 0.7f, 1e-5f);
}

} // namespace
