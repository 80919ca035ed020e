// The sensors of a vehicle flying a FlightTrajectory, fed into the filter step by step, and the filter's
// errors against the truth of its delayed time.
#pragma once

#include <cstdint>
#include <deque>
#include <random>

#include <kav_devices/gnss_wander.h>

#include "../ekf.h"
#include "flight_trajectory.h"

// Errors of the simulated sensors. White noise figures are per sample; the IMU's are the standard deviations of
// the rate and specific force averaged over 10 ms, scaled by imu_noise_scale.
struct SensorErrors {
	double imu_noise_scale{1.0};
	double gyro_noise{0.015};                              // rad/s
	double accel_noise{0.35};                              // m/s^2
	matrix::Vector3d gyro_bias{0.003, -0.002, 0.001};     // rad/s
	matrix::Vector3d accel_bias{0.05, -0.04, 0.06};       // m/s^2
	double baro_noise{0.05};                               // m
	double baro_wander{0.3};                               // m, second-order Gauss-Markov
	double baro_wander_tau{300.0};                         // s
	double mag_noise{0.005};                               // Gauss
	matrix::Vector3d mag_bias{0.01, -0.006, 0.008};       // Gauss, left after calibration
	double gnss_wander_h{0.5};                             // m per horizontal axis, second-order Gauss-Markov
	double gnss_wander_v{0.8};                             // m
	double gnss_wander_tau{300.0};                         // s
	double gnss_pos_noise_h{0.02};                         // m, white per axis
	double gnss_pos_noise_v{0.03};                         // m
	double gnss_vel_noise{0.05};                           // m/s, white per axis
	float gnss_hacc{1.2f};                                 // reported accuracies
	float gnss_vacc{1.8f};
	float gnss_sacc{0.15f};
};

// Errors of the delayed state (m, m/s, rad: NED, the rotation taking the estimate to the truth in earth axes)
// and their normalised squares against the filter's covariance.
struct FilterErrors {
	matrix::Vector3d pos;
	matrix::Vector3d vel;
	matrix::Vector3d att;
	double nees_hpos;   // 2 degrees of freedom
	double nees_vpos;   // 1
	double nees_vel;    // 3
	double nees_att;    // 3
};

class FlightSimulator
{
public:
	// the flight from the trajectory's time start_s on (where the vehicle is then at the field)
	FlightSimulator(Ekf &ekf, const FlightTrajectory &trajectory, const SensorErrors &errors, uint64_t seed,
			double start_s = 0.0);

	void run(double seconds);

	// false while the truth of the delayed time is not at hand
	bool errors(FilterErrors &out) const;

	const FlightTruth &truth() const { return _truth.truth(); }
	bool onGround() const { return _truth.onGround(); }

	static constexpr double kLat = 47.397742;
	static constexpr double kLon = 8.545594;
	static constexpr double kAlt = 488.0;
	static constexpr uint64_t kStartUs = 1000000;

private:
	static constexpr double kImuDt = 0.005;

	matrix::Vector3d gauss3(double sigma);
	void sendGnss(uint64_t time_us);

	Ekf &_ekf;
	SensorErrors _errors;
	TruthStepper _truth;
	std::mt19937_64 _random;
	std::normal_distribution<double> _unit{0.0, 1.0};
	kav::devices::GnssWander _gnss_wander[3];
	kav::devices::GnssWander _baro_wander;
	std::deque<FlightTruth> _history;   // the truth of the last second of IMU samples
	uint64_t _step{0};
};
