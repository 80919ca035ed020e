// The scripted flight's ideal IMU: at rest it measures the earth's rotation and gravity, and a strapdown
// navigation of its increments (on the filter's own geodesy) follows the truth through a whole survey.
#include <gtest/gtest.h>

#include <lib/geo/lat_lon_alt.h>
#include <GeographicLib/LocalCartesian.hpp>

#include "test_support/flight_trajectory.h"

using matrix::Dcmd;
using matrix::Vector3d;

namespace
{

constexpr double kLat = 47.397742;
constexpr double kLon = 8.545594;
constexpr double kDt = 0.005;

Vector3d earthRate(double lat_deg)
{
	const double lat = lat_deg * M_PI / 180.0;
	return Vector3d(cos(lat), 0.0, -sin(lat)) * TruthStepper::kEarthRate;
}

Dcmd expm(const Vector3d &rotation) { return Dcmd(matrix::Quaterniond(matrix::AxisAngled(rotation))); }

TEST(FlightTrajectoryTest, AtRestTheImuMeasuresEarthRotationAndGravity)
{
	const FlightTrajectory still = FlightTrajectory(0.7).wait(10.0);
	TruthStepper truth(still, kLat, kLon, 488.0, 0);
	Vector3d delta_ang;
	Vector3d delta_vel;
	truth.step(kDt, delta_ang, delta_vel);

	const Dcmd R(truth.truth().attitude);
	EXPECT_NEAR(matrix::Eulerd(R).psi(), 0.7, 1e-9);
	EXPECT_NEAR((delta_ang / kDt - R.transpose() * earthRate(kLat)).norm(), 0.0, 1e-12);
	EXPECT_NEAR((delta_vel / kDt - R.transpose() * Vector3d(0.0, 0.0, -TruthStepper::kGravity)).norm(), 0.0, 1e-9);
	EXPECT_TRUE(truth.onGround());
}

TEST(FlightTrajectoryTest, SurveyIsTakeOffLegsTurnsAClimbAndLanding)
{
	const FlightTrajectory f = FlightTrajectory::survey(900.0);
	EXPECT_DOUBLE_EQ(f.duration(), 900.0);
	EXPECT_NEAR(f.kinematics(20.0).vel.norm(), 0.0, 1e-12);
	EXPECT_NEAR(f.kinematics(45.0).height, 20.0, 1e-9);
	EXPECT_NEAR(f.kinematics(70.0).vel.norm(), 10.0, 1e-9);
	EXPECT_NEAR(f.kinematics(130.0).height, 50.0, 1e-9);   // climbed on the second leg
	EXPECT_NEAR(f.kinematics(899.0).height, 0.0, 1e-9);
	EXPECT_NEAR(f.kinematics(899.0).vel.norm(), 0.0, 1e-12);

	// a quarter turn per side, banked for the turn's centripetal acceleration
	EXPECT_NEAR(f.kinematics(100.0).course - f.kinematics(90.0).course, M_PI / 2.0, 1e-9);
	EXPECT_NEAR(f.kinematics(95.0).accel.norm(), 10.0 * M_PI / 20.0 * 35.0 / 16.0, 1e-6);
}

// Rotation of the NED frame and Coriolis by the strapdown equations; position by the filter's LatLonAlt.
TEST(FlightTrajectoryTest, StrapdownOfTheIncrementsFollowsTheTruth)
{
	const FlightTrajectory f = FlightTrajectory::survey(900.0);
	TruthStepper truth(f, kLat, kLon, 488.0, 0);
	Dcmd R(truth.truth().attitude);
	Vector3d vel = truth.truth().vel;
	LatLonAlt pos(kLat * M_PI / 180.0, kLon * M_PI / 180.0, 488.f);
	double alt = 488.0;
	double worst_att = 0.0;

	for (int i = 0; i < int(900.0 / kDt); i++) {
		Vector3d delta_ang;
		Vector3d delta_vel;
		truth.step(kDt, delta_ang, delta_vel);

		const matrix::Vector3f v_f(float(vel(0)), float(vel(1)), float(vel(2)));
		const matrix::Vector3f rho = pos.computeAngularRateNavFrame(v_f);
		const Vector3d frame_rate = earthRate(pos.latitude_deg()) + Vector3d(rho(0), rho(1), rho(2));
		const Dcmd R_mid = expm(frame_rate * (-0.5 * kDt)) * R * expm(delta_ang * 0.5);
		R = expm(frame_rate * -kDt) * R * expm(delta_ang);
		R = Dcmd(matrix::Quaterniond(R).normalized());

		const Vector3d coriolis = (earthRate(pos.latitude_deg()) * 2.0 + Vector3d(rho(0), rho(1), rho(2))).cross(vel);
		const Vector3d vel_new = vel + R_mid * delta_vel + (Vector3d(0.0, 0.0, TruthStepper::kGravity) - coriolis) * kDt;
		const Vector3d step = (vel + vel_new) * (0.5 * kDt);
		pos += matrix::Vector3f(float(step(0)), float(step(1)), float(step(2)));
		alt -= step(2);
		vel = vel_new;

		const Dcmd error = Dcmd(truth.truth().attitude) * R.transpose();
		worst_att = fmax(worst_att, Vector3d(matrix::AxisAngled(error)).norm());
	}

	const FlightTruth &t = truth.truth();
	const GeographicLib::LocalCartesian here(t.lat_deg, t.lon_deg, t.alt);
	double e = 0.0;
	double n = 0.0;
	double u = 0.0;
	here.Forward(pos.latitude_deg(), pos.longitude_deg(), alt, e, n, u);
	// (measured: 0.08 m, 2.5e-4 m/s, 5e-8 rad; an IMU blind to the transport rate gives 180 m and 1.6e-4 rad)
	EXPECT_LT(Vector3d(n, e, u).norm(), 0.2);
	EXPECT_LT((vel - t.vel).norm(), 1e-3);
	EXPECT_LT(worst_att, 1e-6);
}

} // namespace
