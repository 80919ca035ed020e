// Stream scheduling, the pacing class, and the packing rules of the heartbeat, status and text streams.

#include <gtest/gtest.h>

#include "mavlink_rate_limiter.h"
#include "mavlink_stream.h"
#include "streams/heartbeat_stream.h"
#include "streams/modes_stream.h"
#include "streams/statustext_stream.h"

#include <string>

namespace
{

// The schedule helpers are called on the class, with no stream object, and take times in
// microseconds.
TEST(MavlinkStreamSchedule, EdgeCases)
{
	// a 10 Hz stream at rate multiplier 0.5 is due every 200 ms; a constant-rate one keeps its interval
	EXPECT_EQ(MavlinkStream::scaled_interval(100000, false, 0.5f), 200000);
	EXPECT_EQ(MavlinkStream::scaled_interval(1000000, true, 0.5f), 1000000);
	// loop delay 10 ms: a 100 Hz stream is due after more than 7 ms, a 500 Hz one in every pass
	EXPECT_FALSE(MavlinkStream::is_due(10000, 7000, 10000));
	// One microsecond separates this call from the one above, which pins the comparison as strict:
	// exactly 7000 us elapsed is still too early.
	EXPECT_TRUE(MavlinkStream::is_due(10000, 7001, 10000));
	// The 2 ms interval is shorter than the 10 ms loop delay, so even zero elapsed time counts as
	// due.
	EXPECT_TRUE(MavlinkStream::is_due(2000, 0, 10000));
	EXPECT_TRUE(MavlinkStream::is_due(-1, 0, 10000)) << "unlimited";
	// a pass 1.4 intervals late advances by one interval; 2 intervals late resynchronises
	EXPECT_EQ(MavlinkStream::next_last_sent(1000000, 1140000, 100000), 1100000u);
	// The 1.4-interval case above steps to 1100000 rather than to now, so the 40 ms of lateness
	// does not lower the average rate. At 1200000 a single step would leave the stream a full
	// interval behind, so now is stored instead.
	EXPECT_EQ(MavlinkStream::next_last_sent(1000000, 1200000, 100000), 1200000u);
	// An unlimited stream has no interval to step by, so the current time is taken as it is.
	EXPECT_EQ(MavlinkStream::next_last_sent(1000000, 1000500, -1), 1000500u);
}

TEST(MavlinkRateLimiter, PassesOncePerInterval)
{
	// A new limiter measures its first interval from time 0: 500000 is refused and 1000000 passes.
	MavlinkRateLimiter limiter(1000000);
	EXPECT_FALSE(limiter.check(500000));
	EXPECT_TRUE(limiter.check(1000000)) << "the first call past the interval";
	EXPECT_FALSE(limiter.check(1000000)) << "never twice at the same instant";
	EXPECT_FALSE(limiter.check(1999999));
	// Exactly one interval after the pass at 1000000 is enough; the limit is inclusive here,
	// unlike the strict one in is_due.
	EXPECT_TRUE(limiter.check(2000000));
}

TEST(MavlinkHeartbeat, SystemStatusAndModeFlags)
{
	struct Case {
		const char *name;
		uint8_t arming_state;
		bool failsafe, preflight_ok, calibrating, kill;
		uint8_t system_status;
	};
	// The rows also fix the precedence. The kill switch gives 8 although the vehicle is armed,
	// failsafe turns 4 into 5, and calibration gives 2 although the checks pass, which alone would
	// give 3.
	const Case cases[] = {
		{"armed", 2, false, true, false, false, 4},
		{"armed in failsafe", 2, true, true, false, false, 5},
		{"kill switch", 2, false, true, false, true, 8},
		{"disarmed, checks pass", 1, false, true, false, false, 3},
		{"disarmed, checks fail", 1, false, false, false, false, 0},
		{"calibrating", 1, false, true, true, false, 2},
	};

	for (const Case &c : cases) {
		vehicle_status_s status{};
		vehicle_control_mode_s mode{};
		actuator_armed_s armed{};
		status.arming_state = c.arming_state;
		status.failsafe = c.failsafe;
		status.pre_flight_checks_pass = c.preflight_ok;
		status.calibration_enabled = c.calibrating;
		status.nav_state_display = 3;   // mission
		armed.kill = c.kill;
		mode.flag_control_auto_enabled = true;
		// The last argument is the vehicle type and comes back as hb.type.
		const mav::heartbeat_s hb = StreamHeartbeat::build(status, mode, armed, 2);
		EXPECT_EQ(hb.system_status, c.system_status) << c.name;
		// Bit 128 follows the arming state alone: it stays set in the kill switch row, where
		// arming_state is still 2.
		EXPECT_EQ(hb.base_mode & 128, c.arming_state == 2 ? 128 : 0) << c.name;
		// 29 is 1 + 4 + 8 + 16, in the order of the message text; bits 2, 32 and 64 are left
		// unchecked.
		EXPECT_EQ(hb.base_mode & 29, 29) << c.name << ": custom mode, auto, guided, stabilize";
		// The main mode sits in bits 16 to 23 and the sub mode in bits 24 to 31, so 4 and 4 give
		// 0x04040000.
		EXPECT_EQ(hb.custom_mode, 4u << 16 | 4u << 24) << c.name;
		EXPECT_EQ(hb.type, 2);
		EXPECT_EQ(hb.autopilot, 12);
		EXPECT_EQ(hb.mavlink_version, 3);
	}
}

TEST(MavlinkCustomMode, NavigationStates)
{
	EXPECT_EQ(get_kav_custom_mode(0), 1u << 16);
	EXPECT_EQ(get_kav_custom_mode(6), 3u << 16 | 2u << 24);
	// Two navigation states may share one custom mode, so the mapping cannot be inverted without a
	// choice.
	EXPECT_EQ(get_kav_custom_mode(12), get_kav_custom_mode(18));
	EXPECT_EQ(get_kav_custom_mode(23), 4u << 16 | 12u << 24);
	EXPECT_EQ(get_kav_custom_mode(30), 4u << 16 | 19u << 24);
	EXPECT_EQ(get_kav_custom_mode(9), 0u);
	// 0 is the answer for a state without a custom mode, here for 9 inside the range and for 31,
	// just past the 30 that still maps.
	EXPECT_EQ(get_kav_custom_mode(31), 0u);
	using mode_util::StandardMode;
	// State 2 gives three different answers here, so the other two arguments matter as much as the
	// state itself.
	EXPECT_EQ(mode_util::getStandardModeFromNavState(2, 1, false), StandardMode::POSITION_HOLD);
	EXPECT_EQ(mode_util::getStandardModeFromNavState(2, 2, false), StandardMode::CRUISE);
	EXPECT_EQ(mode_util::getStandardModeFromNavState(2, 1, true), StandardMode::NON_STANDARD);
	EXPECT_EQ(mode_util::getStandardModeFromNavState(21, 0, false), StandardMode::NON_STANDARD);
}

TEST(MavlinkSysStatus, BatteryChoiceAndHealth)
{
	vehicle_status_s status{};
	cpuload_s load{};
	load.load = 0.25f;
	health_report_s health{};
	health.health_is_present_flags = StreamSysStatus::GYRO | StreamSysStatus::GPS;
	// GPS is both present and in error, so its bit must show in the present and enabled masks but
	// not in the health mask.
	health.health_error_flags = StreamSysStatus::GPS;
	battery_status_s b[3] {};
	b[0].connected = true; b[0].remaining = 0.6f; b[0].voltage_v = 16.f; b[0].current_a = -1.f;
	b[1].connected = true; b[1].remaining = 0.4f; b[1].voltage_v = 15.2f; b[1].current_a = 3.5f;
	// b[2] is zeroed: not connected, with a remaining charge of 0. It must be skipped, or its 0
	// would beat the 0.4 of b[1], the lower of the two connected batteries.
	mav::sys_status_s s = StreamSysStatus::build(status, load, health, b, 3);
	EXPECT_EQ(s.battery_remaining, 40);
	EXPECT_EQ(s.voltage_battery, 15200);
	// Units change on the way: 15.2 V becomes 15200 mV, 3.5 A becomes 350 cA and a load of 0.25
	// becomes 250 per mille.
	EXPECT_EQ(s.current_battery, 350);
	EXPECT_EQ(s.load, 250);
	EXPECT_EQ(s.onboard_control_sensors_present, 1u | 32u);
	EXPECT_TRUE(s.onboard_control_sensors_health & 1u);
	EXPECT_FALSE(s.onboard_control_sensors_health & 32u) << "GPS has an error";
	EXPECT_TRUE(s.onboard_control_sensors_enabled & 32u);

	// -1 is below 0.6, so b[1] is still chosen; choosing b[0] would report 60.
	b[1].remaining = -1.f;
	s = StreamSysStatus::build(status, load, health, b, 3);
	EXPECT_EQ(s.battery_remaining, -1) << "the chosen battery reports no charge";
	// The records keep their voltages, so the markers below prove that the connected flag decides.
	b[0].connected = b[1].connected = false;
	s = StreamSysStatus::build(status, load, health, b, 3);
	EXPECT_EQ(s.voltage_battery, UINT16_MAX);
	EXPECT_EQ(s.current_battery, -1);
	EXPECT_EQ(s.battery_remaining, -1);
}

TEST(MavlinkStatustext, Chunks)
{
	// Three messages are just enough for 120 characters: 50 + 50 + 20.
	mav::statustext_s out[3];
	const std::string text120(120, 'x');
	ASSERT_EQ(StreamStatustext::chunk(text120.c_str(), 4, 9, out, 3), 3u);

	for (unsigned i = 0; i < 3; ++i) {
		EXPECT_EQ(uint16_t(out[i].id), 9);
		EXPECT_EQ(out[i].chunk_seq, i);
		EXPECT_EQ(out[i].severity, 4);
	}

	// strnlen bounds the read at the 50-byte field, because a full chunk carries no terminator.
	EXPECT_EQ(std::string(out[2].text, strnlen(out[2].text, 50)), std::string(20, 'x'));
	EXPECT_EQ(out[2].text[20], '\0') << "zero fill after a short final chunk";
	const std::string text50(50, 'y');
	ASSERT_EQ(StreamStatustext::chunk(text50.c_str(), 6, 1, out, 3), 1u) << "exactly 50: one message";
	// The last byte of the field holds text, not a terminator, so a reader must stop at 50 by
	// itself.
	EXPECT_EQ(out[0].text[49], 'y');
	// An empty text still makes one message, so the count is not simply the length divided by 50.
	ASSERT_EQ(StreamStatustext::chunk("", 6, 1, out, 3), 1u);
}

} // namespace
