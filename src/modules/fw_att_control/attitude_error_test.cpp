// The fixed-wing attitude error against Eigen: what is left after the heading is taken out, over
// random attitudes and setpoints and at a half turn of heading; the turn feed-forward's tilt scale.

#include <gtest/gtest.h>

#include "FixedwingAttitudeControl.hpp"
#include "attitude_error.hpp"

#include <Eigen/Geometry>

#include <cmath>
#include <random>

namespace
{

Eigen::Quaterniond eigen(const matrix::Quatf &q) { return Eigen::Quaterniond(q(0), q(1), q(2), q(3)); }

matrix::Quatf from_euler(double roll, double pitch, double yaw)
{
	const Eigen::Quaterniond e = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ())
				     * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY())
				     * Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
	return matrix::Quatf(float(e.w()), float(e.x()), float(e.y()), float(e.z()));
}

// The error as a rotation: q * e reaches the setpoint up to a turn about NED down, and e has no part
// about the body's z.
void expect_heading_free_error(const matrix::Quatf &q, const matrix::Quatf &q_sp, const char *what)
{
	const matrix::Vector3f v = computeAttitudeError(q, q_sp);
	ASSERT_TRUE(v.isAllFinite()) << what;
	EXPECT_NEAR(v(2), 0.f, 1e-5f) << what;
	const Eigen::Vector3d half(v(0) / 2.0, v(1) / 2.0, v(2) / 2.0);
	ASSERT_LE(half.squaredNorm(), 1.0 + 1e-5) << what;
	const Eigen::Quaterniond e(std::sqrt(std::max(0.0, 1.0 - half.squaredNorm())), half.x(), half.y(), half.z());
	const Eigen::Quaterniond rest = (eigen(q) * e) * eigen(q_sp).conjugate();   // NED frame
	const double w = std::copysign(1.0, rest.w());
	EXPECT_NEAR(w * rest.x(), 0.0, 2e-5) << what;
	EXPECT_NEAR(w * rest.y(), 0.0, 2e-5) << what;
}

} // namespace

TEST(FwAttitudeError, RandomAttitudesLeaveOnlyATurnAboutTheVertical)
{
	std::mt19937 rng(48);
	std::uniform_real_distribution<double> tilt(-1.2, 1.2);
	std::uniform_real_distribution<double> heading(-M_PI, M_PI);

	for (int i = 0; i < 500; i++) {
		const matrix::Quatf q = from_euler(tilt(rng), tilt(rng) * 0.8, heading(rng));
		const matrix::Quatf q_sp = from_euler(tilt(rng), tilt(rng) * 0.8, heading(rng));
		expect_heading_free_error(q, q_sp, ("case " + std::to_string(i)).c_str());
	}
}

TEST(FwAttitudeError, HeadingAloneGivesNoErrorAndABankItsOwnAngle)
{
	// heading 10 degrees off and nothing else: no error
	EXPECT_LT(computeAttitudeError(from_euler(0, 0, 0.2), from_euler(0, 0, 0.37)).norm(), 1e-6f);
	// a bank of 0.3 rad from level, at any heading: 2 sin(0.15) about the body's x
	const matrix::Vector3f e = computeAttitudeError(from_euler(0, 0, 1.0), from_euler(0.3, 0, 2.5));
	EXPECT_NEAR(e(0), 2.0 * std::sin(0.15), 1e-5);
	EXPECT_NEAR(e(1), 0.f, 1e-5);
}

TEST(FwAttitudeError, AHalfTurnOfHeadingStaysFinite)
{
	// the setpoint's heading a half turn away: the vertical turn's cosine part is 0
	const struct {
		double roll, pitch;
	} cases[] = {{0.0, 0.0}, {0.4, 0.0}, {0.0, 0.3}, {0.3, -0.2}};

	for (const auto &c : cases) {
		expect_heading_free_error(from_euler(0, 0, 0), from_euler(c.roll, c.pitch, M_PI), "half turn");
		const matrix::Vector3f e = computeAttitudeError(from_euler(0, 0, 0), from_euler(c.roll, c.pitch, M_PI));
		EXPECT_NEAR(e.norm(), 2.0 * std::sin(std::hypot(c.roll, c.pitch) / 2.0), 2e-2) << c.roll << " " << c.pitch;
	}
}

TEST(FwAttitudeError, AnExactHalfTurnOfHeadingStaysFinite)
{
	// level at north, the setpoint banked 0.4 rad heading south: the correction's cosine part is exactly 0
	const matrix::Quatf level;
	const matrix::Quatf south_banked = matrix::Quatf(0.f, 0.f, 0.f, 1.f) * matrix::Quatf(std::cos(0.2f), std::sin(0.2f), 0.f, 0.f);
	expect_heading_free_error(level, south_banked, "exact half turn");
	EXPECT_NEAR(computeAttitudeError(level, south_banked)(0), 2.f * std::sin(0.2f), 1e-5f);
}

TEST(FwTurnFeedForward, FullTo70DegreesHalfAt72Point5NoneAbove75)
{
	const struct {
		float tilt_deg, scale;
	} cases[] = {{0.f, 1.f}, {70.f, 1.f}, {72.5f, 0.5f}, {75.f, 0.f}, {80.f, 0.f}};

	for (const auto &c : cases) {
		EXPECT_NEAR(fw_turn_feedforward_scale(c.tilt_deg * 0.017453292f), c.scale, 1e-4f) << c.tilt_deg;
	}
}
