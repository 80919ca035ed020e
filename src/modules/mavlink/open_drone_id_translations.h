#pragma once
// Vehicle values into the Open Drone ID enumerations (MAV_ODID_*).

#include <drivers/drv_hrt.h>

#include <cstdint>

namespace open_drone_id_translations
{

// MAV_ODID_UA_TYPE of a MAV_TYPE.
uint8_t odidTypeForMavType(uint8_t system_type);
// MAV_ODID_SPEED_ACC of a speed variance (m/s).
uint8_t odidSpeedAccForVariance(float v);
// MAV_ODID_HOR_ACC of a horizontal position error (m).
uint8_t odidHorAccForEph(float eph);
// MAV_ODID_VER_ACC of a vertical position error (m).
uint8_t odidVerAccForEpv(float epv);
// MAV_ODID_TIME_ACC of a record's age: tenths of a second rounded up, 0 from 1.5 s.
uint8_t odidTimeForElapsed(hrt_abstime elapsed_us);

} // namespace open_drone_id_translations
