// AttitudeControl against an independent Eigen form of the same law, and its edge cases.

#include <gtest/gtest.h>

#include "AttitudeControl.hpp"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cmath>
#include <random>

using matrix::Quatf;
using matrix::Vector3f;

namespace
{


// The reduced-attitude law: tilt first, then the yaw error scaled by the weight.
Eigen::Vector3d reference(const Eigen::Quaterniond &q, const Eigen::Quaterniond &qd, const Eigen::Vector3d &gain,
			  double yaw_w, const Eigen::Vector3d &limit, double yawspeed)
{
	const Eigen::Vector3d ez = q * Eigen::Vector3d::UnitZ();
	const Eigen::Vector3d ezd = qd * Eigen::Vector3d::UnitZ();
	Eigen::Quaterniond qd_red = Eigen::Quaterniond::FromTwoVectors(ez, ezd) * q;
	Eigen::Quaterniond q_mix = qd_red.conjugate() * qd;

	if (q_mix.w() < 0) { q_mix.coeffs() *= -1.0; }

	const double yaw_angle = 2.0 * std::atan2(q_mix.z(), q_mix.w());
	const Eigen::Quaterniond q_yaw(Eigen::AngleAxisd(yaw_w * yaw_angle, Eigen::Vector3d::UnitZ()));
	Eigen::Quaterniond qe = q.conjugate() * (qd_red * q_yaw);

	if (qe.w() < 0) { qe.coeffs() *= -1.0; }

	Eigen::Vector3d g = gain;
	g.z() /= yaw_w;
	Eigen::Vector3d rate = (2.0 * qe.vec()).cwiseProduct(g);
	rate += (q.conjugate() * Eigen::Vector3d::UnitZ()) * yawspeed;
	return rate.cwiseMax(-limit).cwiseMin(limit);
}

AttitudeControl makeControl(float yaw_w = 0.4f)
{
	AttitudeControl control;
	control.setProportionalGain(Vector3f(4.f, 4.f, 2.8f), yaw_w);
	control.setRateLimit(Vector3f(3.84f, 3.84f, 3.49f));
	return control;
}

} // namespace

TEST(AttitudeControlTest, MatchesEigenOverRandomAttitudes)
{
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> angle(-0.6, 0.6);
	AttitudeControl control = makeControl();

	for (int i = 0; i < 500; i++) {
		const Eigen::Quaterniond q = Eigen::AngleAxisd(angle(rng) * 5.0, Eigen::Vector3d::UnitZ())
					     * Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitY())
					     * Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitX());
		const Eigen::Quaterniond qd = Eigen::AngleAxisd(angle(rng) * 5.0, Eigen::Vector3d::UnitZ())
					      * Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitY())
					      * Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitX());
		const double yawspeed = angle(rng);
		control.setAttitudeSetpoint(Quatf(float(qd.w()), float(qd.x()), float(qd.y()), float(qd.z())), float(yawspeed));
		const Vector3f out = control.update(Quatf(float(q.w()), float(q.x()), float(q.y()), float(q.z())));
		const Eigen::Vector3d ref = reference(q, qd, Eigen::Vector3d(4, 4, 2.8), 0.4, Eigen::Vector3d(3.84, 3.84, 3.49),
						      yawspeed);

		for (int k = 0; k < 3; k++) {
			ASSERT_NEAR(out(k), ref(k), 2e-4) << "case " << i << " axis " << k;
		}
	}
}

TEST(AttitudeControlTest, YawWeightAndOppositeThrustAxes)
{
	// pure yaw error of 0.2 rad: 2 sin(0.04) 2.8 / 0.4
	AttitudeControl control = makeControl();
	control.setAttitudeSetpoint(Quatf(matrix::Eulerf(0.f, 0.f, 0.2f)), 0.f);
	EXPECT_NEAR(control.update(Quatf())(2), 2.f * std::sin(0.04f) * 2.8f / 0.4f, 1e-5f);
	EXPECT_NEAR(control.update(Quatf())(2), 0.56f, 2e-3f);

	// yaw weight 0: the yaw error is not corrected
	AttitudeControl no_yaw = makeControl(0.f);
	no_yaw.setAttitudeSetpoint(Quatf(matrix::Eulerf(0.f, 0.f, 0.2f)), 0.f);
	EXPECT_NEAR(no_yaw.update(Quatf())(2), 0.f, 1e-6f);

	// upside down relative to the setpoint: the full setpoint is used (roll error of pi)
	AttitudeControl flip = makeControl();
	flip.setAttitudeSetpoint(Quatf(), 0.f);
	const Vector3f rate = flip.update(Quatf(matrix::Eulerf(float(M_PI), 0.f, 0.f)));
	EXPECT_FLOAT_EQ(std::fabs(rate(0)), 3.84f) << "limited";

	// estimator reset: the setpoint moves with the attitude
	AttitudeControl reset = makeControl();
	reset.setAttitudeSetpoint(Quatf(), 0.f);
	const Quatf delta(matrix::Eulerf(0.f, 0.f, 0.5f));
	reset.adaptAttitudeSetpoint(delta);
	EXPECT_NEAR(reset.update(delta).norm(), 0.f, 1e-5f);
}

TEST(AttitudeControlTest, TiltCorrectionForYawError)
{
	// stick roll tilt with the heading 90 deg away from the yaw setpoint becomes a pitch tilt
	Quatf tilt(matrix::AxisAnglef(0.3f, 0.f, 0.f));
	const Quatf att(matrix::Eulerf(0.f, 0.f, float(M_PI_2)));
	const Quatf yaw_sp(1.f, 0.f, 0.f, 0.f);
	AttitudeControlMath::correctTiltSetpointForYawError(tilt, att, yaw_sp);
	const Vector3f z = tilt.dcm_z();
	EXPECT_NEAR(std::fabs(z(0)), std::sin(0.3f), 1e-5f);
	EXPECT_NEAR(z(1), 0.f, 1e-5f);
}
