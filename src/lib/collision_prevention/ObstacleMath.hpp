#pragma once
// Sector and angle helpers of the obstacle map.

#include <matrix/math.hpp>

#include <stdint.h>

namespace ObstacleMath
{

enum SensorOrientation : uint8_t {
	ROTATION_YAW_0 = 0,
	ROTATION_YAW_45 = 1,
	ROTATION_YAW_90 = 2,
	ROTATION_YAW_135 = 3,
	ROTATION_YAW_180 = 4,
	ROTATION_YAW_225 = 5,
	ROTATION_YAW_270 = 6,
	ROTATION_YAW_315 = 7,
	ROTATION_CUSTOM = 100
};

// Sector whose centre is nearest to the angle (degrees).
int get_bin_at_angle(float bin_width, float angle);
int wrap_bin(int bin, int bin_count);
float wrap_360(float angle);
// Lower edge of a sector (degrees); sectors are centred on their angle.
float get_lower_bound_angle(int bin, float bin_width, float angle_offset);
// The reading shortened to its horizontal part for a sensor yawed by yaw on a vehicle at attitude q.
void project_distance_on_horizontal_plane(float &distance, float yaw, const matrix::Quatf &q_world_vehicle);
float sensor_orientation_to_yaw_offset(uint8_t orientation, const float q[4]);

} // namespace ObstacleMath
