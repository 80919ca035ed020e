/*
 * Converts between angles and map sectors and prepares range readings for the map. The sector
 * helpers work in degrees and wrap their input, while the two sensor functions work in radians, so
 * callers mixing them must convert.
 */
#include "ObstacleMath.hpp"

#include <mathlib/math/Limits.hpp>

#include <float.h>
#include <math.h>

namespace ObstacleMath
{

float wrap_360(float angle)
{
	if (angle >= 0.f && angle < 360.f) {
		return angle;
	}

	return angle - floorf(angle / 360.f) * 360.f;
}

int wrap_bin(int bin, int bin_count)
{
	// Adding one turn first handles small negatives, as % keeps the sign: -1 gives 71 of 72. A bin
	// below -bin_count would still come out negative.
	return (bin + bin_count) % bin_count;
}

int get_bin_at_angle(float bin_width, float angle)
{
	const int bin_count = int(360.f / bin_width);
	// Rounding can reach one past the last sector: 357.6 / 5 = 71.52 becomes 72, which wrap_bin
	// turns into 0.
	const int bin = int(roundf(wrap_360(angle) / bin_width));
	return wrap_bin(bin, bin_count);
}

float get_lower_bound_angle(int bin, float bin_width, float angle_offset)
{
	bin = wrap_bin(bin, int(360.f / bin_width));
	return wrap_360(bin * bin_width + angle_offset - bin_width / 2.f);
}

void project_distance_on_horizontal_plane(float &distance, float yaw, const matrix::Quatf &q_world_vehicle)
{
	const matrix::Quatf q_vehicle_sensor(matrix::AxisAnglef(matrix::Vector3f(0.f, 0.f, 1.f), yaw));
	const matrix::Vector3f forward = (q_world_vehicle * q_vehicle_sensor).rotateVector(matrix::Vector3f(1.f, 0.f, 0.f));
	const float horizontal = matrix::Vector2f(forward(0), forward(1)).norm();
	// The lower limit keeps a reading from a vertical sensor above zero; the upper one stops
	// rounding from lengthening it.
	distance *= math::constrain(horizontal, FLT_EPSILON, 1.f);
}

float sensor_orientation_to_yaw_offset(uint8_t orientation, const float q[4])
{
	switch (orientation) {
	case ROTATION_YAW_0: return 0.f;

	case ROTATION_YAW_45: return matrix::quarter_pi<float>;

	case ROTATION_YAW_90: return matrix::half_pi<float>;

	case ROTATION_YAW_135: return float(3.0 * matrix::quarter_pi<double>);

	case ROTATION_YAW_180: return matrix::pi<float>;

	case ROTATION_YAW_225: return float(-3.0 * matrix::quarter_pi<double>);

	case ROTATION_YAW_270: return -matrix::half_pi<float>;

	case ROTATION_YAW_315: return -matrix::quarter_pi<float>;

	case ROTATION_CUSTOM:
		// A NaN first element marks an unset quaternion, which then counts as facing forward.
		if (q != nullptr && isfinite(q[0])) {
			return matrix::Eulerf(matrix::Quatf(q)).psi();
		}

		return 0.f;

	default: return 0.f;
	}
}

} // namespace ObstacleMath
