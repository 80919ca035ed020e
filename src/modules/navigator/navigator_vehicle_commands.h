#pragma once
// Numbers of the vehicle commands the navigator handles or sends that the vehicle_command record does
// not name (MAVLink command numbering).

#include <stdint.h>

namespace navigator_cmd
{

enum : uint32_t {
	CMD_NAV_LOITER_UNLIM = 17,
	CMD_NAV_LAND = 21,
	CMD_NAV_TAKEOFF = 22,
	CMD_DO_ORBIT = 34,
	CMD_NAV_ROI = 80,
	CMD_DO_CHANGE_SPEED = 178,
	CMD_DO_CHANGE_ALTITUDE = 186,
	CMD_DO_LAND_START = 189,
	CMD_DO_GO_AROUND = 191,
	CMD_DO_REPOSITION = 192,
	CMD_DO_SET_ROI_LOCATION = 195,
	CMD_DO_SET_ROI_WPNEXT_OFFSET = 196,
	CMD_DO_SET_ROI_NONE = 197,
	CMD_DO_SET_ROI = 201,
	CMD_DO_AUTOTUNE_ENABLE = 212,
	CMD_MISSION_START = 300,
	CMD_DO_VTOL_TRANSITION = 3000,
	CMD_GUIDED_CHANGE_HEADING = 43002
};


} // namespace navigator_cmd
