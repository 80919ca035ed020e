// A multicopter's flight in closed form for the estimator's long tests: ground speed, course and height are
// sums of smooth steps, the attitude follows from the specific force and the course, and an ideal IMU sees the
// exact increments of the motion on the rotating WGS-84 earth.
#pragma once

#include <cstdint>
#include <vector>

#include <matrix/math.hpp>

// One scalar of the motion: an initial value plus steps that each change it smoothly by `delta` over
// `duration` seconds (a seventh-order step: rate, acceleration and jerk are continuous).
class SmoothSteps
{
public:
	explicit SmoothSteps(double initial = 0.0) : _initial(initial) {}

	void add(double start_s, double duration_s, double delta) { _steps.push_back({start_s, duration_s, delta}); }

	double value(double t) const;
	double rate(double t) const;
	double acceleration(double t) const;
	double last() const;   // the value after every step
	double end() const;    // the time the last step ends

private:
	struct Step {
		double start;
		double duration;
		double delta;
	};

	double _initial;
	std::vector<Step> _steps;
};

// The motion at one time, in the local NED frame of the vehicle's position.
struct FlightKinematics {
	matrix::Vector3d vel;     // m/s
	matrix::Vector3d accel;   // m/s^2, rate of the NED velocity
	double height;            // above the start place, m
	double course;            // direction of travel and heading, rad
};

// Scripted flight: each manoeuvre starts where the previous one ended (`from` moves the script's clock).
class FlightTrajectory
{
public:
	explicit FlightTrajectory(double course = 0.0) : _course(course) {}

	FlightTrajectory &wait(double seconds);
	FlightTrajectory &speedTo(double speed, double seconds);
	FlightTrajectory &turn(double angle_rad, double seconds);
	FlightTrajectory &climb(double dh, double seconds);
	// the next manoeuvre starts at t, overlapping the previous ones if earlier
	FlightTrajectory &from(double t)
	{
		_cursor = t;
		return *this;
	}

	double cursor() const { return _cursor; }
	double duration() const;
	FlightKinematics kinematics(double t) const;

	// Take-off to 20 m, a rectangle of 10 m/s legs (90 deg turns, a 30 m climb on one leg and back down on
	// another) flown until `seconds` minus the landing, then landing at the start of the last leg.
	static FlightTrajectory survey(double seconds);
	static constexpr double kSurveyTakeOff = 30.0;   // s on the ground before

private:
	SmoothSteps _speed;
	SmoothSteps _course;
	SmoothSteps _height;
	double _cursor{0.0};
};

// Truth of one time: geodetic position, NED velocity, body-to-NED attitude.
struct FlightTruth {
	uint64_t time_us;
	double lat_deg;
	double lon_deg;
	double alt;
	matrix::Vector3d vel;
	matrix::Quaterniond attitude;
};

// Flies a trajectory from a start place and yields the ideal IMU increments of each interval.
class TruthStepper
{
public:
	// starts at the trajectory's time start_s, at the given place and time stamp
	TruthStepper(const FlightTrajectory &trajectory, double lat_deg, double lon_deg, double alt, uint64_t start_us,
		     double start_s = 0.0);

	// advances by dt; the exact delta angle and delta velocity (body axes) of the interval
	void step(double dt, matrix::Vector3d &delta_ang, matrix::Vector3d &delta_vel);

	const FlightTruth &truth() const { return _truth; }
	double time() const { return _t; }   // of the trajectory
	bool onGround() const;

	static constexpr double kGravity = 9.80665;     // the filter's gravity
	static constexpr double kEarthRate = 7.292115e-5;

private:
	// specific force in NED and the attitude of a motion (at the latitude of the interval)
	void motion(double lat_rad, const FlightKinematics &k, matrix::Vector3d &force,
		    matrix::Dcmd &attitude) const;
	matrix::Vector3d navFrameRate(double lat_rad, double alt, const matrix::Vector3d &vel) const;

	const FlightTrajectory &_trajectory;
	FlightTruth _truth{};
	double _alt0;
	double _t;
	double _start_s;
	uint64_t _start_us;
};
