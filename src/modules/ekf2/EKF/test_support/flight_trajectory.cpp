/*
 * Evaluates a scripted flight in closed form and turns it into ideal IMU increments and a geodetic
 * truth. The script methods append smooth steps to speed, course and height at a shared cursor,
 * and kinematics() combines their values and derivatives at any time. TruthStepper derives force
 * and attitude from those kinematics, integrates them over each interval and moves latitude and
 * longitude forward. Altitude, velocity and attitude are taken afresh from the script each step,
 * so only the horizontal position accumulates integration error.
 */
#include "flight_trajectory.h"

#include <algorithm>
#include <cmath>

#include <GeographicLib/Ellipsoid.hpp>

using matrix::Dcmd;
using matrix::Vector3d;

namespace
{

// the step and its first two derivatives over x in [0, 1]
double step(double x) { return x <= 0.0 ? 0.0 : (x >= 1.0 ? 1.0 : x * x * x * x * (35.0 + x * (-84.0 + x * (70.0 - 20.0 * x)))); }
// Peaks at x = 0.5 with 140 / 64 = 2.1875, so a 20 m climb in 10 s reaches 4.375 m/s.
double stepRate(double x) { return x <= 0.0 || x >= 1.0 ? 0.0 : 140.0 * x * x * x * (1.0 - x) * (1.0 - x) * (1.0 - x); }
// Must stay the exact derivative of stepRate, or the simulated forces would not match the
// velocities.
double stepAccel(double x) { return x <= 0.0 || x >= 1.0 ? 0.0 : 420.0 * x * x * (1.0 - x) * (1.0 - x) * (1.0 - 2.0 * x); }

// three-point Gauss-Legendre quadrature on [0, 1]: exact for polynomials up to the fifth degree
constexpr double kNodes[3] {0.5 - 0.3872983346207417, 0.5, 0.5 + 0.3872983346207417};
// The weights sum to one, so multiplying by dt gives the integral over an interval.
constexpr double kWeights[3] {5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0};

} // namespace

// Steps that overlap in time simply add up. Each duration must be above zero, as it is the divisor
// here and in the derivatives.
double SmoothSteps::value(double t) const
{
	double v = _initial;

	for (const Step &s : _steps) {
		v += s.delta * step((t - s.start) / s.duration);
	}

	return v;
}

double SmoothSteps::rate(double t) const
{
	double v = 0.0;

	for (const Step &s : _steps) {
		v += s.delta * stepRate((t - s.start) / s.duration) / s.duration;
	}

	return v;
}

// The chain rule brings in one division by the duration per derivative, hence the square.
double SmoothSteps::acceleration(double t) const
{
	double v = 0.0;

	for (const Step &s : _steps) {
		v += s.delta * stepAccel((t - s.start) / s.duration) / (s.duration * s.duration);
	}

	return v;
}

double SmoothSteps::last() const
{
	double v = _initial;

	for (const Step &s : _steps) {
		v += s.delta;
	}

	return v;
}

// Gives 0 when there are no steps.
double SmoothSteps::end() const
{
	double e = 0.0;

	for (const Step &s : _steps) {
		e = std::max(e, s.start + s.duration);
	}

	return e;
}

FlightTrajectory &FlightTrajectory::wait(double seconds)
{
	_cursor += seconds;
	return *this;
}

FlightTrajectory &FlightTrajectory::speedTo(double speed, double seconds)
{
	// The step is relative to the speed after all steps scripted so far: going to 0 from 10 m/s
	// adds a step of -10.
	_speed.add(_cursor, seconds, speed - _speed.last());
	_cursor += seconds;
	return *this;
}

FlightTrajectory &FlightTrajectory::turn(double angle_rad, double seconds)
{
	_course.add(_cursor, seconds, angle_rad);
	_cursor += seconds;
	return *this;
}

FlightTrajectory &FlightTrajectory::climb(double dh, double seconds)
{
	_height.add(_cursor, seconds, dh);
	_cursor += seconds;
	return *this;
}

double FlightTrajectory::duration() const
{
	// `from` can set the cursor back before the end of a manoeuvre, so the cursor alone is not
	// enough.
	return std::max({_cursor, _speed.end(), _course.end(), _height.end()});
}

FlightKinematics FlightTrajectory::kinematics(double t) const
{
	const double s = _speed.value(t);
	const double s_dot = _speed.rate(t);
	const double psi = _course.value(t);
	const double psi_dot = _course.rate(t);
	const double c = std::cos(psi);
	const double sn = std::sin(psi);

	FlightKinematics k{};
	k.vel = Vector3d(s * c, s * sn, -_height.rate(t));
	// Product rule on speed times direction: the s_dot terms act along the course, the s * psi_dot
	// terms across it. At 10 m/s and 0.3 rad/s the sideways part is 3 m/s^2.
	k.accel = Vector3d(s_dot * c - s * psi_dot * sn, s_dot * sn + s * psi_dot * c, -_height.acceleration(t));
	k.height = _height.value(t);
	k.course = psi;
	return k;
}

FlightTrajectory FlightTrajectory::survey(double seconds)
{
	constexpr double kQuarter = 1.5707963267948966;
	constexpr double kLanding = 60.0;   // braking, descent and rest on the ground
	FlightTrajectory f(0.5);
	f.wait(kSurveyTakeOff).climb(20.0, 10.0).wait(2.0).speedTo(10.0, 8.0);

	// Each side lasts 50 s, 40 s before the turn and 10 s in it. With 600 s the sides start at 50,
	// 100, up to 450, and the landing begins at 500.
	for (int side = 0; f.cursor() + 50.0 + kLanding <= seconds; side++) {
		const double leg_start = f.cursor();

		if (side % 4 == 1) {
			f.from(leg_start + 10.0).climb(30.0, 15.0);

		} else if (side % 4 == 3) {
			f.from(leg_start + 10.0).climb(-30.0, 15.0);
		}

		f.from(leg_start + 40.0).turn(kQuarter, 10.0);
	}

	// the height is back at 20 m after every fourth side
	const double h = f._height.last();
	// These take 32 s of the 60 s reserved, which leaves at least 28 s at rest when a side was
	// flown.
	f.speedTo(0.0, 8.0).wait(4.0).climb(-h, 20.0);
	f.from(seconds);
	return f;
}

// The trajectory is kept by reference and must outlive the stepper. _alt0 is the altitude of
// height zero, and motion() needs it set before the first attitude is computed.
TruthStepper::TruthStepper(const FlightTrajectory &trajectory, double lat_deg, double lon_deg, double alt,
			   uint64_t start_us, double start_s) :
	_trajectory(trajectory), _alt0(alt - trajectory.kinematics(start_s).height), _t(start_s), _start_s(start_s),
	_start_us(start_us)
{
	_truth.time_us = start_us;
	_truth.lat_deg = lat_deg;
	_truth.lon_deg = lon_deg;
	const FlightKinematics k = trajectory.kinematics(start_s);
	_truth.alt = alt;
	_truth.vel = k.vel;
	Vector3d force;
	Dcmd R;
	motion(lat_deg * M_PI / 180.0, k, force, R);
	_truth.attitude = matrix::Quaterniond(R);
}

// Turn rate of the NED frame as it follows the curved ellipsoid. The tangent grows without bound
// towards the poles, so flights there are out of range.
Vector3d TruthStepper::navFrameRate(double lat_rad, double alt, const Vector3d &vel) const
{
	const GeographicLib::Ellipsoid &wgs84 = GeographicLib::Ellipsoid::WGS84();
	const double lat_deg = lat_rad * 180.0 / M_PI;
	const double r_north = wgs84.MeridionalCurvatureRadius(lat_deg) + alt;
	const double r_east = wgs84.TransverseCurvatureRadius(lat_deg) + alt;
	return Vector3d(vel(1) / r_east, -vel(0) / r_north, -vel(1) * std::tan(lat_rad) / r_east);
}

void TruthStepper::motion(double lat_rad, const FlightKinematics &k, Vector3d &force, Dcmd &R) const
{
	const Vector3d earth_rate(kEarthRate * std::cos(lat_rad), 0.0, -kEarthRate * std::sin(lat_rad));
	const Vector3d transport = navFrameRate(lat_rad, _alt0 + k.height, k.vel);
	// Velocity is measured in a rotating frame, so the Coriolis and transport terms join the
	// acceleration before gravity is removed. At rest this leaves (0, 0, -9.80665), pointing up.
	force = k.accel + (earth_rate * 2.0 + transport).cross(k.vel) - Vector3d(0.0, 0.0, kGravity);

	// thrust along body -z, nose along the course
	const Vector3d z = -force.unit();
	// The force must be neither zero nor parallel to the course, or these axes are undefined. At
	// rest with course 0, z is down, y east and x north.
	const Vector3d y = z.cross(Vector3d(std::cos(k.course), std::sin(k.course), 0.0)).unit();
	const Vector3d x = y.cross(z);

	// The body axes in NED form the columns, so R takes body vectors to NED.
	for (int i = 0; i < 3; i++) {
		R(i, 0) = x(i);
		R(i, 1) = y(i);
		R(i, 2) = z(i);
	}
}

void TruthStepper::step(double dt, Vector3d &delta_ang, Vector3d &delta_vel)
{
	const double t0 = _t;
	const double lat_rad = _truth.lat_deg * M_PI / 180.0;

	delta_vel.setZero();
	Vector3d distance;
	distance.setZero();

	for (int i = 0; i < 3; i++) {
		const double t = t0 + kNodes[i] * dt;
		const FlightKinematics k = _trajectory.kinematics(t);
		Vector3d force;
		Dcmd R;
		motion(lat_rad, k, force, R);
		// The force is turned into body axes at each node, so rotation within the interval is
		// included.
		delta_vel += R.transpose() * force * (kWeights[i] * dt);
		distance += k.vel * (kWeights[i] * dt);
	}

	const FlightKinematics k0 = _trajectory.kinematics(t0);
	const FlightKinematics k_mid = _trajectory.kinematics(t0 + 0.5 * dt);
	const FlightKinematics k1 = _trajectory.kinematics(t0 + dt);
	Vector3d force;
	Dcmd R0;
	Dcmd R_mid;
	Dcmd R1;
	// Only the attitudes are wanted from these three calls; `force` is overwritten and not read
	// again.
	motion(lat_rad, k0, force, R0);
	motion(lat_rad, k_mid, force, R_mid);
	motion(lat_rad, k1, force, R1);

	// rotation relative to the NED frame, plus the rotation of that frame in space
	const Vector3d earth_rate(kEarthRate * std::cos(lat_rad), 0.0, -kEarthRate * std::sin(lat_rad));
	const Vector3d frame_rate = earth_rate + navFrameRate(lat_rad, _alt0 + k_mid.height, k_mid.vel);
	delta_ang = Vector3d(matrix::AxisAngled(Dcmd(R0.transpose() * R1))) + R_mid.transpose() * frame_rate * dt;

	// geodetic position: the distance on the ellipsoid's radii at the middle of the interval
	const GeographicLib::Ellipsoid &wgs84 = GeographicLib::Ellipsoid::WGS84();
	const double alt_mid = _alt0 + k_mid.height;
	// Half the northward distance gives the middle latitude, where the radii and the cosine for
	// the longitude are then taken.
	const double lat_mid_deg = _truth.lat_deg + 0.5 * distance(0) / (wgs84.MeridionalCurvatureRadius(_truth.lat_deg)
				   + alt_mid) * 180.0 / M_PI;
	const double r_north = wgs84.MeridionalCurvatureRadius(lat_mid_deg) + alt_mid;
	const double r_east = wgs84.TransverseCurvatureRadius(lat_mid_deg) + alt_mid;
	_truth.lat_deg += distance(0) / r_north * 180.0 / M_PI;
	_truth.lon_deg += distance(1) / (r_east * std::cos(lat_mid_deg * M_PI / 180.0)) * 180.0 / M_PI;

	_t = t0 + dt;
	// Rounding the total elapsed time keeps rounding errors from adding up over many steps.
	// FlightSimulator::errors() compares these stamps for equality.
	_truth.time_us = _start_us + static_cast<uint64_t>(std::llround((_t - _start_s) * 1e6));
	_truth.alt = _alt0 + k1.height;
	_truth.vel = k1.vel;
	_truth.attitude = matrix::Quaterniond(R1);
}

// Speed is checked as well as height because it shows a take-off first: in a 20 m climb over 10 s
// it passes 0.01 m/s after about 0.34 s, with the height still under 1 mm.
bool TruthStepper::onGround() const
{
	const FlightKinematics k = _trajectory.kinematics(_t);
	return k.height < 0.01 && k.vel.norm() < 0.01;
}
