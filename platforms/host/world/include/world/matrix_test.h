#pragma once
// For tests that hold the world's truth (Eigen) beside the system's matrix types: element copies,
// no arithmetic, so the two sides of a comparison stay two computations.

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <matrix/math.hpp>

namespace kav::world
{

inline matrix::Vector3d to_matrix(const Eigen::Vector3d &v) { return matrix::Vector3d(v.x(), v.y(), v.z()); }
inline matrix::Quaterniond to_matrix(const Eigen::Quaterniond &q) { return matrix::Quaterniond(q.w(), q.x(), q.y(), q.z()); }

template <typename To, typename From>
To copy_3x3(const From &m)
{
	To r;

	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			r(i, j) = m(i, j);
		}
	}

	return r;
}

inline matrix::Dcmd to_matrix(const Eigen::Matrix3d &m) { return copy_3x3<matrix::Dcmd>(m); }

inline Eigen::Vector3d to_eigen(const matrix::Vector3d &v) { return Eigen::Vector3d(v(0), v(1), v(2)); }
inline Eigen::Quaterniond to_eigen(const matrix::Quaterniond &q) { return Eigen::Quaterniond(q(0), q(1), q(2), q(3)); }

inline Eigen::Matrix3d to_eigen(const matrix::Dcmd &m) { return copy_3x3<Eigen::Matrix3d>(m); }

} // namespace kav::world
