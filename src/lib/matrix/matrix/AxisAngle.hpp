/**
 * @file AxisAngle.hpp
 *
 * Rotation vector: its direction is the rotation axis, its length the rotation angle in radians.
 */

#pragma once

#include "Vector3.hpp"

namespace matrix
{

template<typename Type>
class Dcm;

template<typename Type>
class Quaternion;

template<typename Type>
class AxisAngle : public Vector3<Type>
{
public:
	using Matrix31 = Matrix<Type, 3, 1>;

	AxisAngle() = default;

	explicit AxisAngle(const Matrix31 &other) : Vector3<Type>(other) {}

	AxisAngle(Type x, Type y, Type z) : Vector3<Type>(x, y, z) {}

	/** The unit vector of the axis times the angle. */
	AxisAngle(const Matrix31 &axis_, Type angle_) : Vector3<Type>(Vector3<Type>(axis_).unit() * angle_) {}

	/** From a quaternion; the vector part doubled (times sign(w)) when it is shorter than 1e-10. */
	AxisAngle(const Quaternion<Type> &q)
	{
		AxisAngle &v = *this;
		const Type n = std::sqrt(q(1) * q(1) + q(2) * q(2) + q(3) * q(3));
		const Type scale = (n >= Type(1e-10)) ? Type(2) * atan2(n, q(0)) / n : Type(2 * sign(q(0)));
		v(0) = q(1) * scale;
		v(1) = q(2) * scale;
		v(2) = q(3) * scale;
	}

	/** From a rotation matrix: the rotation vector of at most pi length. */
	AxisAngle(const Dcm<Type> &dcm) : AxisAngle(Quaternion<Type>(dcm).canonical()) {}

	Type angle() const
	{
		return this->norm();
	}

	/** Unit rotation axis; the zero vector for a zero rotation. */
	Vector3<Type> axis() const
	{
		return Vector3<Type>(this->unit_or_zero(Type(0)));
	}
};

using AxisAnglef = AxisAngle<float>;
using AxisAngled = AxisAngle<double>;

} // namespace matrix
