// Attitude error without the heading part.

#include "attitude_error.hpp"

#include <float.h>
#include <cmath>

matrix::Vector3f computeAttitudeError(const matrix::Quatf &q, const matrix::Quatf &q_sp)
{
	// the turn about the NED down axis whose half angle has the tangent num / den, built as the
	// quaternion (den, 0, 0, num) so that a half turn (den 0) needs no division
	const float num = -(q_sp(3) * q(0) - q_sp(2) * q(1) + q_sp(1) * q(2) - q_sp(0) * q(3));
	const float den = q_sp(0) * q(0) - q_sp(1) * q(1) - q_sp(2) * q(2) + q_sp(3) * q(3);
	matrix::Quatf q_z(den, 0.f, 0.f, num);
	const float norm = q_z.norm();

	if (norm > FLT_EPSILON) {
		q_z /= norm;

	} else {
		q_z = matrix::Quatf();
	}

	matrix::Quatf e_q = q.inversed() * q_z * q_sp;

	for (size_t i = 0; i < 4; i++) {
		if (std::fabs(e_q(i)) > FLT_EPSILON) {
			if (e_q(i) < 0.f) {
				e_q = -e_q;
			}

			break;
		}
	}

	return matrix::Vector3f(2.f * e_q(1), 2.f * e_q(2), 2.f * e_q(3));
}
