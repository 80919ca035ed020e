#pragma once
// The MAVLink custom-mode word of a navigation state: main mode in bits 16-23, sub mode in bits 24-31.

#include <cstdint>

namespace kav_custom_mode
{

enum MainMode : uint8_t {
	MAIN_MODE_MANUAL = 1, MAIN_MODE_ALTCTL, MAIN_MODE_POSCTL, MAIN_MODE_AUTO, MAIN_MODE_ACRO, MAIN_MODE_OFFBOARD,
	MAIN_MODE_STABILIZED, MAIN_MODE_RATTITUDE_LEGACY, MAIN_MODE_SIMPLE, MAIN_MODE_TERMINATION, MAIN_MODE_ALTITUDE_CRUISE,
};

enum AutoSubMode : uint8_t {
	SUB_MODE_AUTO_READY = 1, SUB_MODE_AUTO_TAKEOFF, SUB_MODE_AUTO_LOITER, SUB_MODE_AUTO_MISSION, SUB_MODE_AUTO_RTL,
	SUB_MODE_AUTO_LAND, SUB_MODE_AUTO_RESERVED, SUB_MODE_AUTO_FOLLOW_TARGET, SUB_MODE_AUTO_PRECLAND,
	SUB_MODE_AUTO_VTOL_TAKEOFF, SUB_MODE_AUTO_GUIDED_COURSE, SUB_MODE_EXTERNAL1,
};

constexpr uint32_t word(uint8_t main_mode, uint8_t sub_mode = 0)
{
	return uint32_t(main_mode) << 16 | uint32_t(sub_mode) << 24;
}

} // namespace kav_custom_mode

inline uint32_t get_kav_custom_mode(uint8_t nav_state)
{
	using namespace kav_custom_mode;

	switch (nav_state) {
	case 0: return word(MAIN_MODE_MANUAL);
	case 1: return word(MAIN_MODE_ALTCTL);
	case 2: return word(MAIN_MODE_POSCTL);
	case 3: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_MISSION);
	case 4: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_LOITER);
	case 5: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_RTL);
	case 6: return word(MAIN_MODE_POSCTL, 2);   // position slow
	case 7: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_GUIDED_COURSE);
	case 8: return word(MAIN_MODE_ALTITUDE_CRUISE);
	case 10: return word(MAIN_MODE_ACRO);
	case 12:
	case 18: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_LAND);
	case 13: return word(MAIN_MODE_TERMINATION);
	case 14: return word(MAIN_MODE_OFFBOARD);
	case 15: return word(MAIN_MODE_STABILIZED);
	case 17: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_TAKEOFF);
	case 19: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_FOLLOW_TARGET);
	case 20: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_PRECLAND);
	case 21: return word(MAIN_MODE_POSCTL, 1);   // orbit
	case 22: return word(MAIN_MODE_AUTO, SUB_MODE_AUTO_VTOL_TAKEOFF);

	default:
		if (nav_state >= 23 && nav_state <= 30) {
			return word(MAIN_MODE_AUTO, uint8_t(SUB_MODE_EXTERNAL1 + nav_state - 23));
		}

		return 0;
	}
}
