// Navigation-state tables: custom-mode words, names, requirement masks and control-mode flags.

#include <gtest/gtest.h>

#include "mode_util.h"

using vs = vehicle_status_s;

namespace
{

// Builds the expected word with shifts instead of the union, so a change in the union's layout
// shows up as a failure. word(4, 4) is 0x04040000. The casts come first because a uint8_t would be
// promoted to a signed int before the shift by 24.
uint32_t word(uint8_t main_mode, uint8_t sub_mode) { return (uint32_t(main_mode) << 16) | (uint32_t(sub_mode) << 24); }

} // namespace

// Covers plain, shared and empty rows. The last two cases lie past the table, 31 being the first
// such index, and give 0 just like FREE3.
TEST(ModeUtil, CustomModeWords)
{
	struct Case {
		uint8_t nav_state;
		uint32_t expected;
	};
	const Case cases[] = {
		{vs::NAVIGATION_STATE_MANUAL, word(1, 0)},
		{vs::NAVIGATION_STATE_POSCTL, word(3, 0)},
		{vs::NAVIGATION_STATE_AUTO_MISSION, word(4, 4)},
		{vs::NAVIGATION_STATE_AUTO_LOITER, word(4, 3)},
		{vs::NAVIGATION_STATE_POSITION_SLOW, word(3, 2)},
		{vs::NAVIGATION_STATE_ALTITUDE_CRUISE, word(11, 0)},
		{vs::NAVIGATION_STATE_FREE3, 0},
		{vs::NAVIGATION_STATE_DESCEND, word(4, 6)},
		{vs::NAVIGATION_STATE_TERMINATION, word(10, 0)},
		{vs::NAVIGATION_STATE_ORBIT, word(3, 1)},
		{vs::NAVIGATION_STATE_EXTERNAL1, word(4, 12)},
		{vs::NAVIGATION_STATE_EXTERNAL8, word(4, 19)},
		{31, 0},
		{200, 0},
	};

	for (const Case &c : cases) {
		// The cast to int makes the failure message show a number; a uint8_t would be streamed as
		// a character.
		EXPECT_EQ(get_kav_custom_mode(c.nav_state), c.expected) << int(c.nav_state);
	}
}

// Samples both lookups near the end of the tables, where a missing or extra row would show:
// External 8 is the last entry and 31 the first index that yields the fallback.
TEST(ModeUtil, NamesAndEventModes)
{
	EXPECT_STREQ(mode_util::nav_state_name(vs::NAVIGATION_STATE_AUTO_LOITER), "Hold");
	EXPECT_STREQ(mode_util::nav_state_name(vs::NAVIGATION_STATE_FREE3), "9: unallocated");
	EXPECT_STREQ(mode_util::nav_state_name(vs::NAVIGATION_STATE_EXTERNAL8), "External 8");
	EXPECT_STREQ(mode_util::nav_state_name(31), "Unknown");
	// These two states have event numbers that differ from their table positions, 6 and 7, so
	// returning the nav state itself would fail here.
	EXPECT_EQ(mode_util::navigation_mode(vs::NAVIGATION_STATE_POSITION_SLOW), 9);
	EXPECT_EQ(mode_util::navigation_mode(vs::NAVIGATION_STATE_GUIDED_COURSE), 25);
	EXPECT_EQ(mode_util::navigation_mode(vs::NAVIGATION_STATE_DESCEND), 255);
	EXPECT_EQ(mode_util::navigation_mode(vs::NAVIGATION_STATE_EXTERNAL3), 18);
	EXPECT_EQ(mode_util::navigation_mode(40), 255);
}

// Runs the three vehicle types that take different paths: rotary wing, neither type, and fixed
// wing. Expected masks are written as numbers so that they don't depend on the bit helper used by
// the code.
TEST(ModeUtil, RequirementMasksByVehicleType)
{
	failsafe_flags_s mc{};
	mode_util::getModeRequirements(vs::VEHICLE_TYPE_ROTARY_WING, mc);
	EXPECT_EQ(mc.mode_req_angular_velocity, 0x7ED5FEu);
	EXPECT_EQ(mc.mode_req_attitude, 0x7ED1FEu);
	EXPECT_EQ(mc.mode_req_local_alt, 0x7E01FEu);
	// The second term is bit 17, take-off, which is added for rotary wing alone; the rover below
	// expects the first term without it.
	EXPECT_EQ(mc.mode_req_local_position, 0x780038u | 0x20000u);
	EXPECT_EQ(mc.mode_req_local_position_relaxed, 0x400C4u);
	EXPECT_EQ(mc.mode_req_global_position, 0x38u);
	EXPECT_EQ(mc.mode_req_global_position_relaxed, 0u);
	EXPECT_EQ(mc.mode_req_prevent_arming, 0x3C3020u);
	EXPECT_EQ(mc.mode_req_manual_control, 0x8547u);
	EXPECT_EQ(mc.mode_req_wind_and_flight_time_compliance, 0x280098u);

	failsafe_flags_s rover{};
	mode_util::getModeRequirements(vs::VEHICLE_TYPE_ROVER, rover);
	EXPECT_EQ(rover.mode_req_local_position, 0x780038u); // take-off needs no position

	failsafe_flags_s fw{};
	mode_util::getModeRequirements(vs::VEHICLE_TYPE_FIXED_WING, fw);
	// Bits 19 to 21 stay strict. The other local position modes appear in the relaxed mask of the
	// next check.
	EXPECT_EQ(fw.mode_req_local_position, 0x380000u);
	EXPECT_EQ(fw.mode_req_local_position_relaxed, 0x4400FCu);
	EXPECT_EQ(fw.mode_req_global_position, 0u);
	EXPECT_EQ(fw.mode_req_global_position_relaxed, 0x38u);
}

TEST(ModeUtil, ControlFlagsPerNavState)
{
	// manual, auto, offboard, position, velocity, altitude, climb, accel, attitude, rates, allocation, termination
	struct Case {
		uint8_t nav_state;
		uint8_t vehicle_type;
		// Twelve characters in the order listed above, '1' for a set flag. The position of a
		// character is also the bit number of that flag in the code's flag set.
		const char *flags;
	};
	const Case cases[] = {
		{vs::NAVIGATION_STATE_MANUAL, vs::VEHICLE_TYPE_ROTARY_WING, "100000001110"},
		{vs::NAVIGATION_STATE_MANUAL, vs::VEHICLE_TYPE_FIXED_WING, "100000000010"},
		{vs::NAVIGATION_STATE_ALTCTL, vs::VEHICLE_TYPE_ROTARY_WING, "100001101110"},
		{vs::NAVIGATION_STATE_POSITION_SLOW, vs::VEHICLE_TYPE_ROTARY_WING, "100111101110"},
		{vs::NAVIGATION_STATE_ACRO, vs::VEHICLE_TYPE_ROTARY_WING, "100000000110"},
		{vs::NAVIGATION_STATE_STAB, vs::VEHICLE_TYPE_ROTARY_WING, "100000001110"},
		{vs::NAVIGATION_STATE_DESCEND, vs::VEHICLE_TYPE_ROTARY_WING, "010000101110"},
		{vs::NAVIGATION_STATE_ORBIT, vs::VEHICLE_TYPE_ROTARY_WING, "000111101110"},
		{vs::NAVIGATION_STATE_AUTO_RTL, vs::VEHICLE_TYPE_ROTARY_WING, "010111101110"},
		{vs::NAVIGATION_STATE_TERMINATION, vs::VEHICLE_TYPE_ROTARY_WING, "000000000001"},
		{vs::NAVIGATION_STATE_OFFBOARD, vs::VEHICLE_TYPE_ROTARY_WING, "001000000000"},
		{vs::NAVIGATION_STATE_FREE1, vs::VEHICLE_TYPE_ROTARY_WING, "000000000000"},
		{vs::NAVIGATION_STATE_EXTERNAL2, vs::VEHICLE_TYPE_ROTARY_WING, "000000000000"},
	};
	// No offboard level is set, so the Offboard case expects its own flag and nothing else.
	const offboard_control_mode_s no_offboard{};

	for (const Case &c : cases) {
		vehicle_control_mode_s m{};
		mode_util::getVehicleControlMode(c.nav_state, c.vehicle_type, no_offboard, m);
		// This order has to match the columns of the strings, since the loop below compares by
		// index alone.
		const bool got[] = {m.flag_control_manual_enabled, m.flag_control_auto_enabled, m.flag_control_offboard_enabled,
				    m.flag_control_position_enabled, m.flag_control_velocity_enabled, m.flag_control_altitude_enabled,
				    m.flag_control_climb_rate_enabled, m.flag_control_acceleration_enabled, m.flag_control_attitude_enabled,
				    m.flag_control_rates_enabled, m.flag_control_allocation_enabled, m.flag_control_termination_enabled};

		for (int i = 0; i < 12; ++i) {
			EXPECT_EQ(got[i], c.flags[i] == '1') << "nav state " << int(c.nav_state) << " flag " << i;
		}
	}
}

// Checks the priority among requested levels, then the innermost level by itself.
TEST(ModeUtil, OffboardFlagsFollowTheFirstSetLevel)
{
	offboard_control_mode_s o{};
	o.velocity = true;
	// Set together with velocity on purpose: if the body rate level were chosen, velocity,
	// altitude and acceleration control would all be off.
	o.body_rate = true;
	vehicle_control_mode_s m{};
	mode_util::getVehicleControlMode(vs::NAVIGATION_STATE_OFFBOARD, vs::VEHICLE_TYPE_ROTARY_WING, o, m);
	EXPECT_TRUE(m.flag_control_offboard_enabled);
	EXPECT_FALSE(m.flag_control_position_enabled);
	EXPECT_TRUE(m.flag_control_velocity_enabled && m.flag_control_altitude_enabled && m.flag_control_acceleration_enabled);
	EXPECT_TRUE(m.flag_control_allocation_enabled);

	// The earlier request must be cleared, because velocity is tested before thrust_and_torque and
	// would win again.
	o = {};
	o.thrust_and_torque = true;
	m = {};
	mode_util::getVehicleControlMode(vs::NAVIGATION_STATE_OFFBOARD, vs::VEHICLE_TYPE_ROTARY_WING, o, m);
	EXPECT_FALSE(m.flag_control_rates_enabled);
	EXPECT_TRUE(m.flag_control_allocation_enabled);
}

TEST(ModeUtil, ValidNavStates)
{
	const uint32_t mask = mode_util::valid_nav_states_mask();
	EXPECT_EQ(mask & mode_util::nav_state_bit(vs::NAVIGATION_STATE_DESCEND), 0u);
	EXPECT_EQ(mask & mode_util::nav_state_bit(vs::NAVIGATION_STATE_FREE1), 0u);
	EXPECT_NE(mask & mode_util::nav_state_bit(vs::NAVIGATION_STATE_EXTERNAL8), 0u);
	// The full mask pins every state: bits 0 to 30 without 9, 11, 12 and 16.
	EXPECT_EQ(mask, 0x7FFEE5FFu);
}
