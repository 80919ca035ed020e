/**
 * @file Dcm.hpp
 *
 * Direction cosine matrix: v_earth = R v_body for the rotation from the body frame to the earth frame.
 */

#pragma once

#include "SquareMatrix.hpp"

namespace matrix
{

template<typename Type>
class Quaternion;

template<typename Type>
class Euler;

template<typename Type>
class AxisAngle;

template<typename Type>
class Dcm : public SquareMatrix<Type, 3>
{
public:
	using Matrix33 = Matrix<Type, 3, 3>;

	/** The identity. */
	Dcm()
	{
		this->setIdentity();
	}

	Dcm(const Matrix33 &other) : SquareMatrix<Type, 3>(other) {}

	explicit Dcm(const Type data_[9]) : SquareMatrix<Type, 3>(data_) {}

	/** From a quaternion taken as unit length (not normalised here). */
	Dcm(const Quaternion<Type> &q)
	{
		Dcm &R = *this;
		const Type a = q(0);
		const Type b = q(1);
		const Type c = q(2);
		const Type d = q(3);
		R(0, 0) = Type(1) - Type(2) * (c * c + d * d);
		R(0, 1) = Type(2) * (b * c - a * d);
		R(0, 2) = Type(2) * (a * c + b * d);
		R(1, 0) = Type(2) * (a * d + b * c);
		R(1, 1) = Type(1) - Type(2) * (b * b + d * d);
		R(1, 2) = Type(2) * (c * d - a * b);
		R(2, 0) = Type(2) * (b * d - a * c);
		R(2, 1) = Type(2) * (a * b + c * d);
		R(2, 2) = Type(1) - Type(2) * (b * b + c * c);
	}

	/** From Euler angles (roll, pitch, yaw): R = Rz(yaw) Ry(pitch) Rx(roll). */
	Dcm(const Euler<Type> &euler)
	{
		Dcm &R = *this;
		const Type cosPhi = std::cos(euler.phi());
		const Type sinPhi = std::sin(euler.phi());
		const Type cosThe = std::cos(euler.theta());
		const Type sinThe = std::sin(euler.theta());
		const Type cosPsi = std::cos(euler.psi());
		const Type sinPsi = std::sin(euler.psi());
		R(0, 0) = cosThe * cosPsi;
		R(0, 1) = -cosPhi * sinPsi + sinPhi * sinThe * cosPsi;
		R(0, 2) = sinPhi * sinPsi + cosPhi * sinThe * cosPsi;
		R(1, 0) = cosThe * sinPsi;
		R(1, 1) = cosPhi * cosPsi + sinPhi * sinThe * sinPsi;
		R(1, 2) = -sinPhi * cosPsi + cosPhi * sinThe * sinPsi;
		R(2, 0) = -sinThe;
		R(2, 1) = sinPhi * cosThe;
		R(2, 2) = cosPhi * cosThe;
	}

	Dcm(const AxisAngle<Type> &aa) : Dcm(Quaternion<Type>(aa)) {}
};

using Dcmf = Dcm<float>;
using Dcmd = Dcm<double>;

} // namespace matrix
