// The status values and colours the broadcasters send.
#include <gtest/gtest.h>

#include "arming_status.hpp"
#include "beep.hpp"
#include "rgbled.hpp"
#include "../kit/test_can_driver.h"

#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/led_control.h>

#include <utility>
#include <vector>

namespace
{

// Checks the broadcasters in two ways. The rules for arming, safety and light colours are static
// functions, called directly with states made by hand. The beep controller runs on a simulated bus
// through three seconds of test time, in steps of its own 10 ms period, and its frames are
// collected with the time they were sent. armed_state() starts from a zeroed message, so flags not
// passed in are off.
actuator_armed_s armed_state(bool armed, bool prearmed = false, bool termination = false, bool kill = false,
			     bool lockdown = false)
{
	actuator_armed_s a{};
	a.armed = armed;
	a.prearmed = prearmed;
	a.termination = termination;
	a.kill = kill;
	a.lockdown = lockdown;
	return a;
}

} // namespace

TEST(UavcanBroadcasts, ArmingAndSafetyStatus)
{
	// Each state is put to both rules because they differ: armed and killed gives 0 for arming but
	// 255 for safety. An actuator test raises the arming status alone, and termination overrides
	// it.
	const struct {
		actuator_armed_s a;
		bool test_running;
		uint8_t arming;
		uint8_t safety;
	} cases[] = {
		{armed_state(false), false, 0, 0},
		{armed_state(true), false, 255, 255},
		{armed_state(true, false, true), false, 0, 255},          // termination
		{armed_state(true, false, false, true), false, 0, 255},   // kill
		{armed_state(true, false, false, false, true), false, 0, 255},   // lockdown
		{armed_state(false), true, 255, 0},                       // actuator test
		{armed_state(false, false, true), true, 0, 0},
		{armed_state(false, true), false, 0, 255},                // prearmed
	};

	for (const auto &c : cases) {
		EXPECT_EQ(UavcanArmingStatus::status_for(c.a, c.test_running), c.arming);
		EXPECT_EQ(UavcanSafetyState::status_for(c.a), c.safety);
	}
}

TEST(UavcanBroadcasts, LightColours)
{
	using RGB = UavcanRGBController;
	// 128 of 255 scales to (128 * 31 + 127) / 255 = 16 in the five bits of red and blue, and to
	// (128 * 63 + 127) / 255 = 32 in the six bits of green.
	const RGB::Rgb565 white128 = RGB::to_rgb565(led_control_s::COLOR_WHITE, 128);
	EXPECT_EQ(white128.red, 16);
	EXPECT_EQ(white128.green, 32);
	EXPECT_EQ(white128.blue, 16);
	const RGB::Rgb565 amber = RGB::to_rgb565(led_control_s::COLOR_AMBER, 255);
	EXPECT_EQ(amber.red, 31);
	EXPECT_EQ(amber.green, 63);
	EXPECT_EQ(amber.blue, 0);
	EXPECT_EQ(RGB::to_rgb565(led_control_s::COLOR_OFF, 255).red, 0);

	// StatusOrRed in mode 1: the status colour disarmed, full red armed
	const RGB::Rgb565 status = RGB::to_rgb565(led_control_s::COLOR_BLUE, 255);
	const int32_t status_or_red = int32_t(RGB::LightFunction::StatusOrRed);
	const RGB::Rgb565 off = RGB::light_color(status_or_red, RGB::lights_on(1, armed_state(false)), status);
	const RGB::Rgb565 on = RGB::light_color(status_or_red, RGB::lights_on(1, armed_state(true)), status);
	EXPECT_EQ(off.blue, 31);
	EXPECT_EQ(off.red, 0);
	EXPECT_EQ(on.red, 31);
	EXPECT_EQ(on.green, 0);
	EXPECT_EQ(on.blue, 0);

	// the modes: never, armed, armed or prearmed, always
	const bool expected[4][3] = {{false, false, false}, {false, false, true}, {false, true, true}, {true, true, true}};

	// The columns are disarmed, prearmed and armed, in the order of the three checks.
	for (int mode = 0; mode < 4; mode++) {
		EXPECT_EQ(RGB::lights_on(mode, armed_state(false)), expected[mode][0]) << mode;
		EXPECT_EQ(RGB::lights_on(mode, armed_state(false, true)), expected[mode][1]) << mode;
		EXPECT_EQ(RGB::lights_on(mode, armed_state(true)), expected[mode][2]) << mode;
	}

	// StatusOrOff is dark when on; an unknown function is dark
	EXPECT_EQ(RGB::light_color(int32_t(RGB::LightFunction::StatusOrOff), true, status).blue, 0);
	EXPECT_EQ(RGB::light_color(int32_t(RGB::LightFunction::StatusOrOff), false, status).blue, 31);
	EXPECT_EQ(RGB::light_color(42, false, status).blue, 0);
}

TEST(UavcanBroadcasts, OneBeepCommandPerNoteNoneForThePause)
{
	// Parameters have to be up before init(), which looks up the circuit breaker.
	param_test::start();
	uavcan_test::TestClock clock;
	uavcan_test::TestDriver driver(clock);
	uavcan::Node node(driver, clock);
	node.setNodeId(1);
	UavcanBeepController beep(node);
	ASSERT_EQ(beep.init(), 0);

	// the arming-failure tune: B, A, then a pause
	vIDI::Publication<tune_control_s> pub{ORB_ID(tune_control)};
	tune_control_s tune{};
	// The controller ignores a tune whose timestamp is 0.
	tune.timestamp = 1;
	tune.tune_id = tune_control_s::TUNE_ID_ARMING_FAILURE;
	tune.volume = 100;
	pub.publish(tune);

	std::vector<std::pair<uint64_t, uavcan::CanFrame>> beeps;

	for (uint64_t now = 1000000; now < 4000000; now += 10000) {
		clock.mono = now;
		beep.update(now);

		for (const uavcan::CanFrame &f : driver.ifaces[0].sent) {
			// Keeps beep frames only, since the count below must not include other messages.
			if (((f.id >> 8) & 0xffff) == uavcan::dt::BeepCommand) {
				beeps.push_back({now, f});
			}
		}

		// Emptied after each step, or a frame would be collected again with a later time.
		driver.ifaces[0].sent.clear();
		driver.ifaces[1].sent.clear();
	}

	ASSERT_EQ(beeps.size(), 2u);
	// Reads a little-endian 16-bit float; the frequency is at byte 0 and the duration in seconds
	// at byte 2.
	const auto half = [](const uavcan::CanFrame &f, int at) { return uavcan::halfToFloat(uint16_t(f.data[at] | (f.data[at + 1] << 8))); };
	EXPECT_GT(half(beeps[0].second, 0), half(beeps[1].second, 0));   // B above A
	EXPECT_EQ((beeps[0].second.id >> 24) & 0x1f, 24u);
	// the second note waits for the first one's duration
	EXPECT_GE(float(beeps[1].first - beeps[0].first) * 1e-6f, half(beeps[0].second, 2) - 0.011f);
	// Without this a duration near zero would let the check of the gap between the notes pass for
	// any gap.
	EXPECT_GT(half(beeps[0].second, 2), 0.1f);
}
