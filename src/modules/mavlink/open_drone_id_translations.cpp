/*
 * Maps vehicle values to the small integer codes of Open Drone ID messages. The functions keep no
 * state and do not call each other, so order and thread do not matter. The vehicle type goes
 * through a constant table. The accuracies and the record age go through ascending limits where
 * the first limit above the value decides, and a value beyond the last limit gives 0.
 */
#include "open_drone_id_translations.h"

namespace open_drone_id_translations
{

namespace
{
enum UaType : uint8_t {
	UA_NONE = 0, UA_AEROPLANE = 1, UA_HELICOPTER_OR_MULTIROTOR = 2, UA_HYBRID_LIFT = 4, UA_ORNITHOPTER = 5,
	UA_KITE = 7, UA_FREE_BALLOON = 8, UA_AIRSHIP = 10, UA_FREE_FALL_PARACHUTE = 11, UA_ROCKET = 12,
	UA_GROUND_OBSTACLE = 14, UA_OTHER = 15,
};

// UA type by MAV_TYPE 0..42.
constexpr uint8_t kUaTypeOfMavType[43] = {
	UA_OTHER,                    // 0 generic
	UA_AEROPLANE,                // 1 fixed wing
	UA_HELICOPTER_OR_MULTIROTOR, // 2 quadrotor
	UA_HELICOPTER_OR_MULTIROTOR, // 3 coaxial
	UA_HELICOPTER_OR_MULTIROTOR, // 4 helicopter
	UA_NONE,                     // 5 antenna tracker
	UA_NONE,                     // 6 ground station
	UA_AIRSHIP,                  // 7
	UA_FREE_BALLOON,             // 8
	UA_ROCKET,                   // 9
	UA_GROUND_OBSTACLE,          // 10 ground rover
	UA_OTHER,                    // 11 surface boat
	UA_OTHER,                    // 12 submarine
	UA_HELICOPTER_OR_MULTIROTOR, // 13 hexarotor
	UA_HELICOPTER_OR_MULTIROTOR, // 14 octorotor
	UA_HELICOPTER_OR_MULTIROTOR, // 15 tricopter
	UA_ORNITHOPTER,              // 16 flapping wing
	UA_KITE,                     // 17
	UA_NONE,                     // 18 onboard controller
	UA_HYBRID_LIFT, UA_HYBRID_LIFT, UA_HYBRID_LIFT, UA_HYBRID_LIFT, UA_HYBRID_LIFT, UA_HYBRID_LIFT,
	UA_HYBRID_LIFT,              // 19..25 VTOL types
	UA_NONE,                     // 26 gimbal
	UA_NONE,                     // 27 ADS-B
	UA_FREE_FALL_PARACHUTE,      // 28 parafoil
	UA_HELICOPTER_OR_MULTIROTOR, // 29 dodecarotor
	UA_NONE,                     // 30 camera
	UA_NONE,                     // 31 charging station
	UA_NONE,                     // 32 FLARM
	UA_NONE,                     // 33 servo
	UA_NONE,                     // 34 Open Drone ID
	UA_NONE,                     // 35 decarotor
	UA_NONE,                     // 36 battery
	UA_FREE_FALL_PARACHUTE,      // 37 parachute
	UA_NONE,                     // 38 log
	UA_NONE,                     // 39 OSD
	UA_NONE,                     // 40 IMU
	UA_NONE,                     // 41 GPS
	UA_NONE,                     // 42 winch
};
} // namespace

uint8_t odidTypeForMavType(uint8_t system_type)
{
	// The size in bytes equals the number of rows only because an element is one byte wide; a
	// wider element type would let the check pass indexes beyond the end. Types from 43 up become
	// UA_OTHER.
	return system_type < sizeof(kUaTypeOfMavType) ? kUaTypeOfMavType[system_type] : uint8_t(UA_OTHER);
}

uint8_t odidSpeedAccForVariance(float v)
{
	// The limits are strict and must stay in ascending order: 0.3 gives 3, not 4, and 10 gives 0.
	// NaN fails each comparison and so also ends at 0.
	return v < 0.3f ? 4 : v < 1.f ? 3 : v < 3.f ? 2 : v < 10.f ? 1 : 0;
}

uint8_t odidHorAccForEph(float eph)
{
	return eph < 1.f ? 12 : eph < 3.f ? 11 : eph < 10.f ? 10 : eph < 30.f ? 9 : 0;
}

uint8_t odidVerAccForEpv(float epv)
{
	return epv < 1.f ? 6 : epv < 3.f ? 5 : epv < 10.f ? 4 : epv < 25.f ? 3 : epv < 45.f ? 2 : epv < 150.f ? 1 : 0;
}

uint8_t odidTimeForElapsed(hrt_abstime elapsed_us)
{
	// An age of 250000 us fails against 100000 and 200000 and passes against 300000, giving 3. An
	// exact multiple goes to the next step: 100000 us gives 2, and an age of 0 gives 1.
	for (uint8_t tenths = 1; tenths <= 15; ++tenths) {
		if (elapsed_us < hrt_abstime(tenths) * 100000u) {
			return tenths;
		}
	}

	return 0;
}

} // namespace open_drone_id_translations
