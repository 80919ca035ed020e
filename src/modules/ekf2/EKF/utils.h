// Yaw helpers: the yaw of a rotation and its replacement with the tilt kept, choosing the Euler sequence that
// stays well conditioned (3-2-1 near level pitch, 3-1-2 near level roll).
#pragma once

#include <cmath>

#include <matrix/math.hpp>

namespace math
{
namespace Utilities
{

inline bool shouldUse321RotationSequence(const matrix::Dcmf &R)
{
	return fabsf(R(2, 0)) < fabsf(R(2, 1));
}

inline float getEuler321Yaw(const matrix::Dcmf &R)
{
	return atan2f(R(1, 0), R(0, 0));
}

inline float getEuler312Yaw(const matrix::Dcmf &R)
{
	return atan2f(-R(0, 1), R(1, 1));
}

inline float getEulerYaw(const matrix::Dcmf &R)
{
	return shouldUse321RotationSequence(R) ? getEuler321Yaw(R) : getEuler312Yaw(R);
}

inline float getEulerYaw(const matrix::Quatf &q)
{
	return getEulerYaw(matrix::Dcmf(q));
}

// Rotation with the tilt of R and the given yaw.
inline matrix::Dcmf updateYawInRotMat(float yaw, const matrix::Dcmf &R)
{
	if (shouldUse321RotationSequence(R)) {
		matrix::Eulerf euler(R);
		euler(2) = yaw;
		return matrix::Dcmf(euler);
	}

	// 3-1-2: R = Rz(yaw) Rx(roll) Ry(pitch)
	const float roll = asinf(matrix::constrain(R(2, 1), -1.f, 1.f));
	const float pitch = atan2f(-R(2, 0), R(2, 2));
	const float cr = cosf(roll);
	const float sr = sinf(roll);
	const float cp = cosf(pitch);
	const float sp = sinf(pitch);
	const float cy = cosf(yaw);
	const float sy = sinf(yaw);

	matrix::Dcmf result;
	result(0, 0) = cy * cp - sy * sr * sp;
	result(0, 1) = -sy * cr;
	result(0, 2) = cy * sp + sy * sr * cp;
	result(1, 0) = sy * cp + cy * sr * sp;
	result(1, 1) = cy * cr;
	result(1, 2) = sy * sp - cy * sr * cp;
	result(2, 0) = -cr * sp;
	result(2, 1) = sr;
	result(2, 2) = cr * cp;
	return result;
}

} // namespace Utilities
} // namespace math
