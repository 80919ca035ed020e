// Navigation-state tables.

#include "mode_util.h"

using vs = vehicle_status_s;

namespace
{

// One table row per navigation state, holding its two bytes of the custom-mode word and its number
// in the event enumeration. The last is numbered independently of the nav state, so the two must
// not be mixed up.
struct NavStateInfo {
	uint8_t main_mode;
	uint8_t sub_mode;
	uint8_t event_mode;
};

// Indexed directly by nav state, so row order is the mapping: a row inserted or swapped shifts
// every later state. A surplus row fails to compile, but a missing one is silently zeroed at the
// end, and event_mode 0 is the number of Manual. Rows with 255 have no event mode; the {0, 0, 255}
// rows are the FREE states.
constexpr NavStateInfo kNavStateInfo[vs::NAVIGATION_STATE_MAX] = {
	{KAV_CUSTOM_MAIN_MODE_MANUAL, 0, 0},
	{KAV_CUSTOM_MAIN_MODE_ALTCTL, 0, 1},
	{KAV_CUSTOM_MAIN_MODE_POSCTL, KAV_CUSTOM_SUB_MODE_POSCTL_POSCTL, 2},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_MISSION, 3},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_LOITER, 4},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_RTL, 5},
	{KAV_CUSTOM_MAIN_MODE_POSCTL, KAV_CUSTOM_SUB_MODE_POSCTL_SLOW, 9},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_GUIDED_COURSE, 25},
	{KAV_CUSTOM_MAIN_MODE_ALTITUDE_CRUISE, 0, 24},
	{0, 0, 255},
	{KAV_CUSTOM_MAIN_MODE_ACRO, 0, 6},
	{0, 0, 255},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_LAND, 255},
	{KAV_CUSTOM_MAIN_MODE_TERMINATION, 0, 255},
	{KAV_CUSTOM_MAIN_MODE_OFFBOARD, 0, 7},
	{KAV_CUSTOM_MAIN_MODE_STABILIZED, 0, 8},
	{0, 0, 255},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_TAKEOFF, 10},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_LAND, 11},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_FOLLOW_TARGET, 12},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_PRECLAND, 13},
	{KAV_CUSTOM_MAIN_MODE_POSCTL, KAV_CUSTOM_SUB_MODE_POSCTL_ORBIT, 14},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_AUTO_VTOL_TAKEOFF, 15},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 0, 16},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 1, 17},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 2, 18},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 3, 19},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 4, 20},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 5, 21},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 6, 22},
	{KAV_CUSTOM_MAIN_MODE_AUTO, KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 7, 23},
};

// Shorthand for the masks below. A nav state of 32 or more gives 0 and so would drop out of a mask
// without an error.
constexpr uint32_t bit(uint8_t nav_state) { return mode_util::nav_state_bit(nav_state); }

} // namespace

// Looks up both mode bytes and returns them as one word. Mission has main mode 4 and sub mode 4,
// which gives 0x04040000. Descend and Land share a row value, so the word can't be turned back
// into a unique nav state.
uint32_t get_kav_custom_mode(uint8_t nav_state)
{
	kav_custom_mode mode{};

	// Past the table the word stays 0, the same result as for a FREE state, so callers can't tell
	// the two apart.
	if (nav_state < vs::NAVIGATION_STATE_MAX) {
		mode.main_mode = kNavStateInfo[nav_state].main_mode;
		mode.sub_mode = kNavStateInfo[nav_state].sub_mode;
	}

	return mode.data;
}

namespace mode_util
{

// Parallel to kNavStateInfo and indexed the same way, so both tables must change together. A
// missing entry would be a null pointer, which nav_state_name would hand out.
const char *const nav_state_names[vs::NAVIGATION_STATE_MAX] = {
	"Manual", "Altitude", "Position", "Mission", "Hold", "Return", "Position Slow", "Guided Course",
	"Altitude Cruise", "9: unallocated", "Acro", "11: UNUSED", "Descend", "Termination", "Offboard",
	"Stabilized", "16: UNUSED2", "Takeoff", "Land", "Follow Target", "Precision Landing", "Orbit",
	"VTOL Takeoff", "External 1", "External 2", "External 3", "External 4", "External 5", "External 6",
	"External 7", "External 8",
};

// Returns a string literal in either case, so the result is never null and the caller must not
// free it.
const char *nav_state_name(uint8_t nav_state)
{
	return nav_state < vs::NAVIGATION_STATE_MAX ? nav_state_names[nav_state] : "Unknown";
}

// Nav state 6 (Position Slow) gives 9, for example. The value 255 covers both an index past the
// table and a row without an event mode, such as Descend.
uint8_t navigation_mode(uint8_t nav_state)
{
	return nav_state < vs::NAVIGATION_STATE_MAX ? kNavStateInfo[nav_state].event_mode : 255;
}

// Starts from nothing and adds each accepted state. With 31 states and bits 9, 11, 12 and 16 left
// out, the result is 0x7FFEE5FF.
uint32_t valid_nav_states_mask()
{
	uint32_t mask = 0;

	for (uint8_t n = 0; n < vs::NAVIGATION_STATE_MAX; ++n) {
		if (n != vs::NAVIGATION_STATE_FREE1 && n != vs::NAVIGATION_STATE_FREE2 && n != vs::NAVIGATION_STATE_FREE3
		    && n != vs::NAVIGATION_STATE_DESCEND) {
			mask |= bit(n);
		}
	}

	return mask;
}

// Assigns whole masks rather than adding bits, so a repeated call with another vehicle type leaves
// nothing of the first. Only the mode_req_ fields written here change. The hexadecimal masks use
// the same bit per nav state as bit(), so renumbering a state means reworking them by hand.
void getModeRequirements(uint8_t vehicle_type, failsafe_flags_s &flags)
{
	const bool fixed_wing = vehicle_type == vs::VEHICLE_TYPE_FIXED_WING;
	const bool rotary_wing = vehicle_type == vs::VEHICLE_TYPE_ROTARY_WING;

	flags.mode_req_angular_velocity = 0x7ED5FE;
	flags.mode_req_attitude = 0x7ED1FE;
	flags.mode_req_local_alt = 0x7E01FE;

	// Fixed wing moves most position modes to the relaxed masks; follow target, precision landing
	// and orbit keep the strict local requirement. Take-off is in neither local position mask.
	if (fixed_wing) {
		flags.mode_req_local_position = bit(vs::NAVIGATION_STATE_AUTO_FOLLOW_TARGET) | bit(vs::NAVIGATION_STATE_AUTO_PRECLAND)
						| bit(vs::NAVIGATION_STATE_ORBIT);
		flags.mode_req_local_position_relaxed = bit(vs::NAVIGATION_STATE_POSCTL) | bit(vs::NAVIGATION_STATE_AUTO_MISSION)
							| bit(vs::NAVIGATION_STATE_AUTO_LOITER) | bit(vs::NAVIGATION_STATE_AUTO_RTL)
							| bit(vs::NAVIGATION_STATE_POSITION_SLOW) | bit(vs::NAVIGATION_STATE_GUIDED_COURSE)
							| bit(vs::NAVIGATION_STATE_AUTO_LAND) | bit(vs::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF);
		flags.mode_req_global_position = 0;
		// 0x38 is bits 3, 4 and 5: mission, loiter and return. The other branch puts the same bits
		// in the strict mask, and each branch zeroes the mask it doesn't use.
		flags.mode_req_global_position_relaxed = 0x38;

	} else {
		flags.mode_req_local_position = bit(vs::NAVIGATION_STATE_AUTO_MISSION) | bit(vs::NAVIGATION_STATE_AUTO_LOITER)
						| bit(vs::NAVIGATION_STATE_AUTO_RTL) | bit(vs::NAVIGATION_STATE_AUTO_FOLLOW_TARGET)
						| bit(vs::NAVIGATION_STATE_AUTO_PRECLAND) | bit(vs::NAVIGATION_STATE_ORBIT)
						| bit(vs::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF);

		// Applies to rotary wing alone; other types that reach this branch, such as rovers, take
		// off without a local position requirement.
		if (rotary_wing) {
			flags.mode_req_local_position |= bit(vs::NAVIGATION_STATE_AUTO_TAKEOFF);
		}

		flags.mode_req_local_position_relaxed = bit(vs::NAVIGATION_STATE_POSCTL) | bit(vs::NAVIGATION_STATE_POSITION_SLOW)
							| bit(vs::NAVIGATION_STATE_GUIDED_COURSE) | bit(vs::NAVIGATION_STATE_AUTO_LAND);
		flags.mode_req_global_position = 0x38;
		flags.mode_req_global_position_relaxed = 0;
	}

	flags.mode_req_mission = 0x8;
	flags.mode_req_offboard_signal = 0x4000;
	flags.mode_req_home_position = 0x20;
	flags.mode_req_wind_and_flight_time_compliance = 0x280098;
	flags.mode_req_prevent_arming = 0x3C3020;
	// Bits 0, 1, 2, 6, 8, 10 and 15, the same states for which getVehicleControlMode sets Manual.
	// Keep the two in step.
	flags.mode_req_manual_control = 0x8547;
	flags.mode_req_other = 0;
}

namespace
{

// Internal bit set that lets a mode be written as one expression; apply() spreads it over the
// record.
enum Flag : uint16_t {
	Manual = 1 << 0,
	Auto = 1 << 1,
	Offboard = 1 << 2,
	Position = 1 << 3,
	Velocity = 1 << 4,
	Altitude = 1 << 5,
	ClimbRate = 1 << 6,
	Acceleration = 1 << 7,
	Attitude = 1 << 8,
	Rates = 1 << 9,
	Allocation = 1 << 10,
	Termination = 1 << 11,
};

// Writes all twelve flags, false as well as true, so nothing from an earlier mode survives in
// them. Other fields of the record are left alone.
void apply(uint16_t flags, vehicle_control_mode_s &m)
{
	m.flag_control_manual_enabled = flags & Manual;
	m.flag_control_auto_enabled = flags & Auto;
	m.flag_control_offboard_enabled = flags & Offboard;
	m.flag_control_position_enabled = flags & Position;
	m.flag_control_velocity_enabled = flags & Velocity;
	m.flag_control_altitude_enabled = flags & Altitude;
	m.flag_control_climb_rate_enabled = flags & ClimbRate;
	m.flag_control_acceleration_enabled = flags & Acceleration;
	m.flag_control_attitude_enabled = flags & Attitude;
	m.flag_control_rates_enabled = flags & Rates;
	m.flag_control_allocation_enabled = flags & Allocation;
	m.flag_control_termination_enabled = flags & Termination;
}

// Levels are tested from the outermost loop inwards and the first one set wins, with the inner
// loops it needs. Velocity together with body_rate gives the velocity chain. With no level set the
// result is 0, and the caller still adds Offboard.
uint16_t offboardFlags(const offboard_control_mode_s &o)
{
	if (o.position) { return Position | Velocity | Altitude | ClimbRate | Acceleration | Attitude | Rates | Allocation; }

	if (o.velocity) { return Velocity | Altitude | ClimbRate | Acceleration | Attitude | Rates | Allocation; }

	if (o.acceleration) { return Acceleration | Attitude | Rates | Allocation; }

	if (o.attitude) { return Attitude | Rates | Allocation; }

	if (o.body_rate) { return Rates | Allocation; }

	if (o.thrust_and_torque) { return Allocation; }

	return 0;
}

} // namespace

// Chooses one flag set per nav state and applies it once at the end. The vehicle type matters only
// for Manual, and the offboard request is read only in Offboard.
void getVehicleControlMode(uint8_t nav_state, uint8_t vehicle_type, const offboard_control_mode_s &offboard_control_mode,
			   vehicle_control_mode_s &vehicle_control_mode)
{
	// Unlike the position chain of offboardFlags, this one leaves Acceleration out.
	constexpr uint16_t kPositionChain = Position | Velocity | Altitude | ClimbRate | Attitude | Rates | Allocation;
	uint16_t flags = 0;

	switch (nav_state) {
	case vs::NAVIGATION_STATE_MANUAL:
		flags = Manual | Allocation;

		// A rotary wing gets the same set as Stabilized here, while other types pass the sticks to
		// allocation without attitude or rate control.
		if (vehicle_type == vs::VEHICLE_TYPE_ROTARY_WING) {
			flags |= Attitude | Rates;
		}

		break;

	case vs::NAVIGATION_STATE_ALTCTL:
	case vs::NAVIGATION_STATE_ALTITUDE_CRUISE:
		flags = Manual | Altitude | ClimbRate | Attitude | Rates | Allocation;
		break;

	case vs::NAVIGATION_STATE_POSCTL:
	case vs::NAVIGATION_STATE_POSITION_SLOW:
		flags = Manual | kPositionChain;
		break;

	case vs::NAVIGATION_STATE_ACRO:
		flags = Manual | Rates | Allocation;
		break;

	case vs::NAVIGATION_STATE_STAB:
		flags = Manual | Attitude | Rates | Allocation;
		break;

	case vs::NAVIGATION_STATE_DESCEND:
		// Climb rate is controlled without altitude or position, so this mode asks for neither
		// loop.
		flags = Auto | ClimbRate | Attitude | Rates | Allocation;
		break;

	case vs::NAVIGATION_STATE_AUTO_FOLLOW_TARGET:
	case vs::NAVIGATION_STATE_ORBIT:
		// Neither Manual nor Auto is set for these two.
		flags = kPositionChain;
		break;

	case vs::NAVIGATION_STATE_AUTO_MISSION:
	case vs::NAVIGATION_STATE_AUTO_LOITER:
	case vs::NAVIGATION_STATE_AUTO_RTL:
	case vs::NAVIGATION_STATE_GUIDED_COURSE:
	case vs::NAVIGATION_STATE_AUTO_TAKEOFF:
	case vs::NAVIGATION_STATE_AUTO_LAND:
	case vs::NAVIGATION_STATE_AUTO_PRECLAND:
	case vs::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF:
		flags = Auto | kPositionChain;
		break;

	case vs::NAVIGATION_STATE_TERMINATION:
		flags = Termination;
		break;

	case vs::NAVIGATION_STATE_OFFBOARD:
		flags = Offboard | offboardFlags(offboard_control_mode);
		break;

	default: // FREE1-3, external modes (filled by the mode management), out of range
		break;
	}

	// Reached for unlisted states too, where flags is 0 and all twelve fields are cleared. Flags
	// for an external mode therefore have to be filled in after this call.
	apply(flags, vehicle_control_mode);
}

} // namespace mode_util
