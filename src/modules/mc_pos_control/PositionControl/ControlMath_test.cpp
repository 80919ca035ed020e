// ControlMath: thrustToAttitude and limitTilt against Eigen, and the prioritised 2-D limit.

#include <gtest/gtest.h>

#include "ControlMath.hpp"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cmath>
#include <random>

using matrix::Vector2f;
using matrix::Vector3f;

TEST(ControlMathTest, ThrustToAttitudeMatchesEigen)
{
	// A fixed seed repeats the same inputs on each run, so the index printed on failure is enough
	// to find the case again.
	std::mt19937 rng(3);
	std::uniform_real_distribution<double> u(-1.0, 1.0);

	for (int i = 0; i < 500; i++) {
		// z stays between -0.8 and -0.2, so the thrust points up throughout and the inverted and
		// horizontal branches are not reached in this loop.
		const Eigen::Vector3d thrust(0.5 * u(rng), 0.5 * u(rng), -0.2 - 0.6 * std::abs(u(rng)));
		const double yaw = 3.0 * u(rng);
		vehicle_attitude_setpoint_s att{};
		ControlMath::thrustToAttitude(Vector3f(float(thrust.x()), float(thrust.y()), float(thrust.z())), float(yaw), att);
		// q_d is ordered w, x, y, z, which matches the argument order of this Eigen constructor,
		// though not Eigen's internal storage.
		const Eigen::Quaterniond q(att.q_d[0], att.q_d[1], att.q_d[2], att.q_d[3]);
		// body z against the thrust, body x in the vertical plane of the heading
		const Eigen::Vector3d body_z = q * Eigen::Vector3d::UnitZ();
		const Eigen::Vector3d body_x = q * Eigen::Vector3d::UnitX();
		ASSERT_NEAR((body_z + thrust.normalized()).norm(), 0.0, 1e-5) << i;
		const Eigen::Vector3d heading_side(-std::sin(yaw), std::cos(yaw), 0.0);
		ASSERT_NEAR(body_x.dot(heading_side), 0.0, 1e-5) << i;
		// The perpendicularity check above would also accept a nose pointing backwards; this one
		// settles the sign.
		ASSERT_GT(body_x.dot(Eigen::Vector3d(std::cos(yaw), std::sin(yaw), 0.0)), 0.0) << "nose forward";
		ASSERT_NEAR(att.thrust_body[2], -thrust.norm(), 1e-6) << i;
		ASSERT_NEAR(q.norm(), 1.0, 1e-5);
	}

	// exactly horizontal thrust: body x up
	vehicle_attitude_setpoint_s att{};
	// The plain cross product gives (0, 0, -1) here, so the expected +z shows that the special
	// branch was taken.
	ControlMath::bodyzToAttitude(Vector3f(1.f, 0.f, 0.f), 0.f, att);
	const Eigen::Quaterniond q(att.q_d[0], att.q_d[1], att.q_d[2], att.q_d[3]);
	EXPECT_NEAR(((q * Eigen::Vector3d::UnitX()) - Eigen::Vector3d::UnitZ()).norm(), 0.0, 1e-5);
}

TEST(ControlMathTest, LimitTiltMatchesEigen)
{
	std::mt19937 rng(5);
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	const Eigen::Vector3d world = Eigen::Vector3d::UnitZ();

	for (int i = 0; i < 500; i++) {
		const Eigen::Vector3d body = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
		// Limits run from 0.1 to 1.1 rad while body may point anywhere, even downwards, so both
		// the limited and the untouched case occur.
		const double max_angle = 0.1 + std::abs(u(rng));
		Vector3f limited(float(body.x()), float(body.y()), float(body.z()));
		ControlMath::limitTilt(limited, Vector3f(0.f, 0.f, 1.f), float(max_angle));
		const double angle = std::acos(std::clamp(body.dot(world), -1.0, 1.0));
		const double expected_angle = std::min(angle, max_angle);
		// rotate body toward world about their common normal to the expected angle
		const Eigen::Vector3d axis = world.cross(body).normalized();
		// The turn starts at world and goes toward body, so an angle below the limit reproduces
		// body itself.
		const Eigen::Vector3d expected = Eigen::AngleAxisd(expected_angle, axis) * world;

		for (int k = 0; k < 3; k++) {
			ASSERT_NEAR(limited(k), expected(k), 1e-4) << i;
		}
	}

	// 12 deg limit on a 5 m/s^2 horizontal demand
	Vector3f body = Vector3f(-5.f, 0.f, 9.80665f).normalized();
	// The demand alone would tilt by atan(5 / 9.80665) = 27 degrees, so the limit is active.
	ControlMath::limitTilt(body, Vector3f(0.f, 0.f, 1.f), 12.f * 0.017453292f);
	EXPECT_NEAR(std::acos(body(2)), 12.f * 0.017453292f, 1e-5f);
}

TEST(ControlMathTest, ConstrainXYGivesPriorityToTheFirstVector)
{
	// position correction 3 m/s east, feed-forward 12 m/s north, limit 12
	const Vector2f v = ControlMath::constrainXY(Vector2f(0.f, 3.f), Vector2f(12.f, 0.f), 12.f);
	// The correction survives whole and the feed-forward shrinks to sqrt(144 - 9) = 11.62 m/s.
	EXPECT_NEAR(v(1), 3.f, 1e-5f);
	EXPECT_NEAR(v.norm(), 12.f, 1e-4f);
	// The first vector alone exceeds the limit, so the second is dropped.
	EXPECT_NEAR(ControlMath::constrainXY(Vector2f(20.f, 0.f), Vector2f(0.f, 1.f), 12.f)(0), 12.f, 1e-5f);
	EXPECT_NEAR(ControlMath::constrainXY(Vector2f(1.f, 1.f), Vector2f(1.f, 1.f), 12.f)(0), 2.f, 1e-6f);

	float sp = NAN;
	ControlMath::addIfNotNan(sp, 2.f);
	EXPECT_EQ(sp, 2.f);
	// Order matters in this sequence: each step starts from the value the last one left.
	ControlMath::addIfNotNan(sp, NAN);
	EXPECT_EQ(sp, 2.f);
	ControlMath::addIfNotNan(sp, 1.f);
	EXPECT_EQ(sp, 3.f);
}
