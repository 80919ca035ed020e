/**
 * @file Euler.hpp
 *
 * Euler angles (roll phi, pitch theta, yaw psi) in radians, 3-2-1 sequence: yaw, then pitch, then roll.
 */

#pragma once

#include "Vector.hpp"

namespace matrix
{

template<typename Type>
class Dcm;

template<typename Type>
class Quaternion;

template<typename Type>
class Euler : public Vector<Type, 3>
{
public:
	Euler() = default;

	explicit Euler(const Matrix<Type, 3, 1> &other) : Vector<Type, 3>(other) {}

	Euler(Type phi_, Type theta_, Type psi_)
	{
		phi() = phi_;
		theta() = theta_;
		psi() = psi_;
	}

	/**
	 * From a rotation matrix. Rounding can push |R(2,0)| a hair above 1; the pitch then comes out as
	 * plus or minus 90 degrees instead of NaN. Within 0.001 rad of either pole the roll is set to 0 and the
	 * whole heading goes into the yaw.
	 */
	Euler(const Dcm<Type> &dcm)
	{
		theta() = pitchOf(dcm);
		const int pole = poleOf(theta());
		phi() = (pole == 0) ? std::atan2(dcm(2, 1), dcm(2, 2)) : Type(0);
		psi() = yawOf(dcm, pole);
	}

	/** The yaw alone, as Euler(dcm).psi() gives it, without computing the roll. */
	static Type yawOf(const Dcm<Type> &dcm)
	{
		if constexpr (std::is_same_v<Type, float>) {
			// the pole test on the sine of the pitch, without the arcsine: asinf(s) is within 0.001 of +-90 degrees
			// exactly for |s| >= kPoleSine (every float in [-1, 1] checked against the library)
			const float s = constrain(-dcm(2, 0), -1.f, 1.f);
			return yawOf(dcm, (s >= kPoleSine) ? 1 : ((s <= -kPoleSine) ? -1 : 0));

		} else {
			return yawOf(dcm, poleOf(pitchOf(dcm)));
		}
	}

	Euler(const Quaternion<Type> &q) : Euler(Dcm<Type>(q)) {}

	inline Type phi() const { return (*this)(0); }
	inline Type theta() const { return (*this)(1); }
	inline Type psi() const { return (*this)(2); }

	inline Type &phi() { return (*this)(0); }
	inline Type &theta() { return (*this)(1); }
	inline Type &psi() { return (*this)(2); }

private:
	static constexpr float kPoleSine = 0.999999523f; // 0x3f7ffff8

	static Type pitchOf(const Dcm<Type> &dcm)
	{
		return std::asin(constrain(-dcm(2, 0), Type(-1), Type(1)));
	}

	// 1 within 0.001 rad of pitch +90 degrees, -1 of -90 degrees, else 0
	static int poleOf(const Type theta)
	{
		const Type half_pi = Type(1.57079632679489661923);

		if (std::fabs(theta - half_pi) < Type(1.0e-3)) {
			return 1;
		}

		return (std::fabs(theta + half_pi) < Type(1.0e-3)) ? -1 : 0;
	}

	static Type yawOf(const Dcm<Type> &dcm, const int pole)
	{
		if (pole > 0) {
			return std::atan2(dcm(1, 2), dcm(0, 2));
		}

		if (pole < 0) {
			return std::atan2(-dcm(1, 2), -dcm(0, 2));
		}

		return std::atan2(dcm(1, 0), dcm(0, 0));
	}
};

using Eulerf = Euler<float>;
using Eulerd = Euler<double>;

} // namespace matrix
