#pragma once
// Navigation states: names, the MAVLink custom-mode word, mode requirements and control-mode flags.

#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/offboard_control_mode.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_status.h>

#include <stdint.h>

// Main modes of the custom-mode word.
enum KAV_CUSTOM_MAIN_MODE : uint8_t {
	KAV_CUSTOM_MAIN_MODE_MANUAL = 1,
	KAV_CUSTOM_MAIN_MODE_ALTCTL,
	KAV_CUSTOM_MAIN_MODE_POSCTL,
	KAV_CUSTOM_MAIN_MODE_AUTO,
	KAV_CUSTOM_MAIN_MODE_ACRO,
	KAV_CUSTOM_MAIN_MODE_OFFBOARD,
	KAV_CUSTOM_MAIN_MODE_STABILIZED,
	KAV_CUSTOM_MAIN_MODE_RATTITUDE_LEGACY,
	KAV_CUSTOM_MAIN_MODE_SIMPLE,
	KAV_CUSTOM_MAIN_MODE_TERMINATION,
	KAV_CUSTOM_MAIN_MODE_ALTITUDE_CRUISE,
};

enum KAV_CUSTOM_SUB_MODE_AUTO : uint8_t {
	KAV_CUSTOM_SUB_MODE_AUTO_READY = 1,
	KAV_CUSTOM_SUB_MODE_AUTO_TAKEOFF,
	KAV_CUSTOM_SUB_MODE_AUTO_LOITER,
	KAV_CUSTOM_SUB_MODE_AUTO_MISSION,
	KAV_CUSTOM_SUB_MODE_AUTO_RTL,
	KAV_CUSTOM_SUB_MODE_AUTO_LAND,
	KAV_CUSTOM_SUB_MODE_AUTO_RESERVED,
	KAV_CUSTOM_SUB_MODE_AUTO_FOLLOW_TARGET,
	KAV_CUSTOM_SUB_MODE_AUTO_PRECLAND,
	KAV_CUSTOM_SUB_MODE_AUTO_VTOL_TAKEOFF,
	KAV_CUSTOM_SUB_MODE_AUTO_GUIDED_COURSE,
	KAV_CUSTOM_SUB_MODE_EXTERNAL1,
	KAV_CUSTOM_SUB_MODE_EXTERNAL8 = KAV_CUSTOM_SUB_MODE_EXTERNAL1 + 7,
};

enum KAV_CUSTOM_SUB_MODE_POSCTL : uint8_t {
	KAV_CUSTOM_SUB_MODE_POSCTL_POSCTL = 0,
	KAV_CUSTOM_SUB_MODE_POSCTL_ORBIT,
	KAV_CUSTOM_SUB_MODE_POSCTL_SLOW,
};

// The custom-mode word: main mode in bits 16-23, sub mode in bits 24-31.
union kav_custom_mode {
	struct {
		uint16_t reserved;
		uint8_t main_mode;
		uint8_t sub_mode;
	};
	uint32_t data;
};

uint32_t get_kav_custom_mode(uint8_t nav_state);

namespace mode_util
{

// Bit of a navigation state in the mode masks.
constexpr uint32_t nav_state_bit(uint8_t nav_state) { return nav_state < 32 ? (1u << nav_state) : 0u; }

extern const char *const nav_state_names[vehicle_status_s::NAVIGATION_STATE_MAX];

// The name of a nav state, "Unknown" past the table.
const char *nav_state_name(uint8_t nav_state);

// The event enumeration navigation_mode_t of a nav state (255 = not representable).
uint8_t navigation_mode(uint8_t nav_state);

// Nav states a vehicle has: every internal state except FREE1-3 and DESCEND, and the external states.
uint32_t valid_nav_states_mask();

// Fills the mode_req_ masks of the flags for the vehicle type.
void getModeRequirements(uint8_t vehicle_type, failsafe_flags_s &flags);

// Fills the control flags of a nav state into a zeroed record.
void getVehicleControlMode(uint8_t nav_state, uint8_t vehicle_type, const offboard_control_mode_s &offboard_control_mode,
			   vehicle_control_mode_s &vehicle_control_mode);

} // namespace mode_util
