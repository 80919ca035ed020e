/**
 * @file Quaternion.hpp
 *
 * Rotation quaternion (w, x, y, z): element 0 is the scalar part, elements 1 to 3 the vector part.
 * Products are Hamilton products. Used as the rotation from the body frame to the earth frame:
 * Dcm(q) * v == q.rotateVector(v) for a unit quaternion.
 */

#pragma once

#include "Vector3.hpp"
#include "Vector4.hpp"

namespace matrix
{

template<typename Type>
class Dcm;

template<typename Type>
class Euler;

template<typename Type>
class AxisAngle;

template<typename Type>
class Quaternion : public Vector4<Type>
{
public:
	using Matrix41 = Matrix<Type, 4, 1>;
	using Matrix31 = Matrix<Type, 3, 1>;

	using Matrix41::operator*=;

	/** The identity rotation (1, 0, 0, 0). */
	Quaternion()
	{
		(*this)(0) = Type(1);
	}

	Quaternion(const Matrix41 &other) : Vector4<Type>(other) {}

	explicit Quaternion(const Type data_[4]) : Vector4<Type>(data_) {}

	Quaternion(Type a, Type b, Type c, Type d) : Vector4<Type>(a, b, c, d) {}

	/** From a rotation matrix, taking the largest of w, x, y, z first for accuracy. */
	Quaternion(const Dcm<Type> &R)
	{
		Quaternion &q = *this;
		const Type tr = R(0, 0) + R(1, 1) + R(2, 2);

		if (tr > Type(0)) {
			const Type t = std::sqrt(tr + Type(1));
			const Type s = Type(0.5) / t;
			q(0) = Type(0.5) * t;
			q(1) = (R(2, 1) - R(1, 2)) * s;
			q(2) = (R(0, 2) - R(2, 0)) * s;
			q(3) = (R(1, 0) - R(0, 1)) * s;

		} else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
			const Type t = std::sqrt(Type(1) + R(0, 0) - R(1, 1) - R(2, 2));
			const Type s = Type(0.5) / t;
			q(0) = (R(2, 1) - R(1, 2)) * s;
			q(1) = Type(0.5) * t;
			q(2) = (R(0, 1) + R(1, 0)) * s;
			q(3) = (R(0, 2) + R(2, 0)) * s;

		} else if (R(1, 1) > R(2, 2)) {
			const Type t = std::sqrt(Type(1) - R(0, 0) + R(1, 1) - R(2, 2));
			const Type s = Type(0.5) / t;
			q(0) = (R(0, 2) - R(2, 0)) * s;
			q(1) = (R(0, 1) + R(1, 0)) * s;
			q(2) = Type(0.5) * t;
			q(3) = (R(1, 2) + R(2, 1)) * s;

		} else {
			const Type t = std::sqrt(Type(1) - R(0, 0) - R(1, 1) + R(2, 2));
			const Type s = Type(0.5) / t;
			q(0) = (R(1, 0) - R(0, 1)) * s;
			q(1) = (R(0, 2) + R(2, 0)) * s;
			q(2) = (R(1, 2) + R(2, 1)) * s;
			q(3) = Type(0.5) * t;
		}
	}

	/** From Euler angles (roll, pitch, yaw; 3-2-1 sequence), through the half angles. */
	Quaternion(const Euler<Type> &euler)
	{
		Quaternion &q = *this;
		const Type cr = std::cos(euler.phi() / Type(2));
		const Type sr = std::sin(euler.phi() / Type(2));
		const Type cp = std::cos(euler.theta() / Type(2));
		const Type sp = std::sin(euler.theta() / Type(2));
		const Type cy = std::cos(euler.psi() / Type(2));
		const Type sy = std::sin(euler.psi() / Type(2));
		q(0) = cr * cp * cy + sr * sp * sy;
		q(1) = sr * cp * cy - cr * sp * sy;
		q(2) = cr * sp * cy + sr * cp * sy;
		q(3) = cr * cp * sy - sr * sp * cy;
	}

	/** From a rotation vector; the identity when it is shorter than 1e-10. */
	Quaternion(const AxisAngle<Type> &aa)
	{
		Quaternion &q = *this;
		const Type angle = aa.norm();

		if (angle < Type(1e-10)) {
			q(0) = Type(1);
			q(1) = q(2) = q(3) = Type(0);

		} else {
			Type s;
			Type c;
			sinCos(angle / Type(2), s, c);
			const Type scale = s / angle;
			q(0) = c;
			q(1) = aa(0) * scale;
			q(2) = aa(1) * scale;
			q(3) = aa(2) * scale;
		}
	}

	/**
	 * Shortest rotation that turns the direction of src into the direction of dst. For opposite vectors
	 * (cross product shorter than eps) the rotation is 180 degrees about an axis perpendicular to src.
	 */
	Quaternion(const Matrix31 &src, const Matrix31 &dst, const Type eps = Type(1e-5f))
	{
		Quaternion &q = *this;
		const Vector3<Type> u(src);
		const Vector3<Type> cr = u.cross(dst);
		const Type dt = u.dot(dst);

		if (cr.norm() < eps && dt < Type(0)) {
			const Vector3<Type> a(std::fabs(u(0)), std::fabs(u(1)), std::fabs(u(2)));
			Vector3<Type> axis;

			if (a(0) < a(1)) {
				axis((a(0) < a(2)) ? 0 : 2) = Type(1);

			} else {
				axis((a(1) < a(2)) ? 1 : 2) = Type(1);
			}

			const Vector3<Type> v = u.cross(axis);
			q(0) = Type(0);
			q(1) = v(0);
			q(2) = v(1);
			q(3) = v(2);

		} else {
			q(0) = dt + std::sqrt(u.norm_squared() * Vector3<Type>(dst).norm_squared());
			q(1) = cr(0);
			q(2) = cr(1);
			q(3) = cr(2);
		}

		q.normalize();
	}

	/** Hamilton product (*this) p. */
	Quaternion operator*(const Quaternion &p) const
	{
		const Quaternion &q = *this;
		return {q(0) * p(0) - q(1) * p(1) - q(2) * p(2) - q(3) * p(3),
			q(0) * p(1) + q(1) * p(0) + q(2) * p(3) - q(3) * p(2),
			q(0) * p(2) - q(1) * p(3) + q(2) * p(0) + q(3) * p(1),
			q(0) * p(3) + q(1) * p(2) - q(2) * p(1) + q(3) * p(0)};
	}

	Quaternion &operator*=(const Quaternion &p)
	{
		*this = (*this) * p;
		return *this;
	}

	/** The true inverse: the conjugate divided by q . q (a zero quaternion gives NaN). */
	Quaternion inversed() const
	{
		const Quaternion &q = *this;
		const Type norm_sq_inv = Type(1) / q.norm_squared();
		return {q(0) * norm_sq_inv, -q(1) * norm_sq_inv, -q(2) * norm_sq_inv, -q(3) * norm_sq_inv};
	}

	void invert()
	{
		*this = inversed();
	}

	/** The same rotation with a non-negative leading element (w, or the first of x, y, z above FLT_EPSILON). */
	Quaternion canonical() const
	{
		const Quaternion &q = *this;

		for (size_t i = 0; i < 4; i++) {
			if (std::fabs(q(i)) > Type(FLT_EPSILON)) {
				return (q(i) < Type(0)) ? Quaternion(-q) : q;
			}
		}

		return q;
	}

	/**
	 * Vector part of q (0, v) q^-1. Valid for a quaternion of any non-zero length: the result does not
	 * depend on its scale.
	 */
	Vector3<Type> rotateVector(const Matrix31 &v) const
	{
		return rotate(Vector3<Type>((*this)(1), (*this)(2), (*this)(3)), v);
	}

	/** Vector part of q^-1 (0, v) q. */
	Vector3<Type> rotateVectorInverse(const Matrix31 &v) const
	{
		return rotate(Vector3<Type>(-(*this)(1), -(*this)(2), -(*this)(3)), v);
	}

	/** Third column of the rotation matrix: the body z axis in earth axes. */
	Vector3<Type> dcm_z() const
	{
		const Quaternion &q = *this;
		return {Type(2) * (q(0) * q(2) + q(1) * q(3)),
			Type(2) * (q(2) * q(3) - q(0) * q(1)),
			Type(1) - Type(2) * (q(1) * q(1) + q(2) * q(2))};
	}

	/** Vector part (x, y, z). */
	Vector3<Type> imag() const
	{
		return {(*this)(1), (*this)(2), (*this)(3)};
	}

private:
	/*
	 * With u the vector part and t = 2 u x v:  q (0, v) q* = |q|^2 v + w t + u x t,  so the rotated vector is
	 * v + (w t + u x t) / |q|^2.
	 */
	Vector3<Type> rotate(const Vector3<Type> &u, const Matrix31 &v) const
	{
		const Type w = (*this)(0);
		const Type tx = Type(2) * (u(1) * v(2, 0) - u(2) * v(1, 0));
		const Type ty = Type(2) * (u(2) * v(0, 0) - u(0) * v(2, 0));
		const Type tz = Type(2) * (u(0) * v(1, 0) - u(1) * v(0, 0));
		const Type norm_sq_inv = Type(1) / (w * w + u(0) * u(0) + u(1) * u(1) + u(2) * u(2));
		return {v(0, 0) + (w * tx + u(1) * tz - u(2) * ty) * norm_sq_inv,
			v(1, 0) + (w * ty + u(2) * tx - u(0) * tz) * norm_sq_inv,
			v(2, 0) + (w * tz + u(0) * ty - u(1) * tx) * norm_sq_inv};
	}
};

using Quatf = Quaternion<float>;
using Quaterniond = Quaternion<double>;

} // namespace matrix
