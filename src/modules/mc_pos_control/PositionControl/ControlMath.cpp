// Geometry of the position controller.

#include "ControlMath.hpp"

#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>

using matrix::Vector2f;
using matrix::Vector3f;

namespace ControlMath
{

void thrustToAttitude(const Vector3f &thr_sp, const float yaw_sp, vehicle_attitude_setpoint_s &att_sp)
{
	// Thrust acts along negative body z in a frame with z down, hence the sign: a hover thrust of
	// (0, 0, -0.5) gives body z (0, 0, 1), which is level, and thrust_body z -0.5.
	bodyzToAttitude(-thr_sp, yaw_sp, att_sp);
	att_sp.thrust_body[2] = -thr_sp.norm();
}

void limitTilt(Vector3f &body_unit, const Vector3f &world_unit, const float max_angle)
{
	const float dot_product_unit = body_unit.dot(world_unit);
	// Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN.
	const float angle = math::min(std::acos(math::constrain(dot_product_unit, -1.f, 1.f)), max_angle);
	Vector3f rejection = body_unit - (dot_product_unit * world_unit);

	// body and world axes parallel: any perpendicular direction
	if (rejection.norm_squared() < FLT_EPSILON) {
		rejection(0) = 1.f;
	}

	body_unit = std::cos(angle) * world_unit + std::sin(angle) * rejection.unit();
}

void bodyzToAttitude(Vector3f body_z, const float yaw_sp, vehicle_attitude_setpoint_s &att_sp)
{
	if (body_z.norm_squared() < FLT_EPSILON) {
		body_z(2) = 1.f;
	}

	body_z.normalize();

	const Vector3f y_C(-std::sin(yaw_sp), std::cos(yaw_sp), 0.f);
	Vector3f body_x = y_C.cross(body_z);

	if (body_z(2) < 0.f) {
		body_x = -body_x;   // nose stays forward when inverted
	}

	// With body z horizontal the cross product is vertical, or zero if body z lies along y_C, and
	// normalising zero would give NaN.
	if (std::fabs(body_z(2)) < 1e-6f) {
		body_x.setZero();
		body_x(2) = 1.f;
	}

	body_x.normalize();
	const Vector3f body_y = body_z.cross(body_x);

	matrix::Dcmf R_sp;

	for (int i = 0; i < 3; i++) {
		R_sp(i, 0) = body_x(i);
		R_sp(i, 1) = body_y(i);
		R_sp(i, 2) = body_z(i);
	}

	const matrix::Quatf q_sp(R_sp);
	q_sp.copyTo(att_sp.q_d);
}

Vector2f constrainXY(const Vector2f &a, const Vector2f &b, const float max)
{
	if ((a + b).norm() <= max) {
		return a + b;
	}

	if (a.norm() >= max) {
		return a.normalized() * max;
	}

	if ((b - a).norm() < 0.001f) {
		return a.normalized() * max;
	}

	if (a.norm() < 0.001f) {
		return b.normalized() * max;
	}

	// point on the circle of radius max reached from a along the direction of b
	const Vector2f u1 = b.normalized();
	// Solves |a + s * u1| = max, that is s^2 + 2ms + n - max^2 = 0, for its positive root. The
	// returns above leave only |a| < max, so the root is real. With a = (0, 3), b = (12, 0) and
	// max 12: m = 0, n = 9, s = sqrt(135) = 11.62, giving (11.62, 3).
	const float m = u1.dot(a);
	const float n = a.norm_squared();
	const float s = -m + std::sqrt(m * m + max * max - n);
	return a + s * u1;
}

void addIfNotNan(float &setpoint, const float addition)
{
	if (!std::isfinite(setpoint)) {
		setpoint = addition;

	} else if (std::isfinite(addition)) {
		setpoint += addition;
	}
}

void addIfNotNanVector3f(Vector3f &setpoint, const Vector3f &addition)
{
	for (int i = 0; i < 3; i++) {
		addIfNotNan(setpoint(i), addition(i));
	}
}

void setZeroIfNanVector3f(Vector3f &vector)
{
	// Adding a zero vector replaces non-finite elements by 0 and leaves finite ones as they are.
	addIfNotNanVector3f(vector, Vector3f());
}

} // namespace ControlMath
