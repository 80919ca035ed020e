/*
 * Drives an Ekf with synthetic IMU, barometer, magnetometer, GNSS and in-air data derived from a
 * scripted flight, and scores its estimate. Each 5 ms step advances the truth, stores it in a
 * short history, sends the IMU sample and whichever other sensor is due, then lets the filter
 * update. The filter runs behind the newest sample, so scoring looks up the stored truth with the
 * filter's delayed time stamp. All noise comes from one seeded generator, so adding or moving a
 * draw changes every later one.
 */
#include "flight_simulator.h"

#include <cmath>

#include <GeographicLib/LocalCartesian.hpp>
#include <world_magnetic_model/world_magnetic_model.h>

using matrix::Vector3d;
using matrix::Vector3f;

namespace
{

constexpr double kDegToRad = M_PI / 180.0;

Vector3f toFloat(const Vector3d &v) { return Vector3f(float(v(0)), float(v(1)), float(v(2))); }

// e' P^-1 e of the block of the filter's covariance at `index`
template<size_t M>
double normalisedSquare(const Ekf::SquareMatrixState &P, unsigned index, const double (&e)[M])
{
	// The block is copied to double so that the inversion does not run in the filter's float
	// precision.
	matrix::SquareMatrix<double, M> block;

	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < M; j++) {
			block(i, j) = P(index + i, index + j);
		}
	}

	matrix::SquareMatrix<double, M> inverse;

	// A singular block gives NaN for this figure alone; errors() still returns true.
	if (!matrix::inv(block, inverse)) {
		return NAN;
	}

	double sum = 0.0;

	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < M; j++) {
			sum += e[i] * inverse(i, j) * e[j];
		}
	}

	return sum;
}

} // namespace

// The filter and the trajectory are held by reference and must outlive the simulator. The start
// height is added to kAlt here and subtracted again by TruthStepper, so height zero lies at kAlt
// for any start_s.
FlightSimulator::FlightSimulator(Ekf &ekf, const FlightTrajectory &trajectory, const SensorErrors &errors,
				 uint64_t seed, double start_s) :
	_ekf(ekf), _errors(errors), _truth(trajectory, kLat, kLon, kAlt + trajectory.kinematics(start_s).height, kStartUs,
					   start_s), _random(seed),
	_gnss_wander{{errors.gnss_wander_h, errors.gnss_wander_tau}, {errors.gnss_wander_h, errors.gnss_wander_tau},
		{errors.gnss_wander_v, errors.gnss_wander_tau}},
	_baro_wander(errors.baro_wander, errors.baro_wander_tau)
{
}

// Separate statements fix the order of the draws; as constructor arguments their order would be
// unspecified.
Vector3d FlightSimulator::gauss3(double sigma)
{
	const double x = _unit(_random);
	const double y = _unit(_random);
	const double z = _unit(_random);
	return Vector3d(x, y, z) * sigma;
}

void FlightSimulator::run(double seconds)
{
	// per-sample noise whose sum over 10 ms has the variance of the figures
	constexpr double kNoisePeriod = 0.01;
	// sqrt(0.005 * 0.01) = 0.00707. Two samples of sigma * 0.00707 sum to sigma * 0.01, which is a
	// rate error of sigma over 10 ms.
	const double noise_dt = std::sqrt(kImuDt * kNoisePeriod) * _errors.imu_noise_scale;

	// The added half rounds to the nearest step count, so a quotient just below a whole number
	// does not lose a step.
	for (int i = 0; i < int(seconds / kImuDt + 0.5); i++) {
		Vector3d delta_ang;
		Vector3d delta_vel;
		_truth.step(kImuDt, delta_ang, delta_vel);
		const FlightTruth &truth = _truth.truth();
		_history.push_back(truth);

		// 200 samples of 5 ms keep one second of truth, which must reach back past the filter's
		// delay for errors() to find a match.
		if (_history.size() > 200) {
			_history.pop_front();
		}

		estimator::imuSample imu{};
		imu.time_us = truth.time_us;
		imu.delta_ang = toFloat(delta_ang + _errors.gyro_bias * kImuDt + gauss3(_errors.gyro_noise * noise_dt));
		imu.delta_vel = toFloat(delta_vel + _errors.accel_bias * kImuDt + gauss3(_errors.accel_noise * noise_dt));
		imu.delta_ang_dt = float(kImuDt);
		imu.delta_vel_dt = float(kImuDt);
		_ekf.setIMUData(imu);

		// The remainders 0, 2, 1 and 3 modulo 4 keep these sensors on different steps: barometer
		// and magnetometer every 20 ms, GNSS every 200 ms, flags every 100 ms. _step carries on
		// across calls of run().
		if (_step % 4 == 0) {
			const double baro = truth.alt + _baro_wander.update(4 * kImuDt, _random)
					    + _errors.baro_noise * _unit(_random);
			_ekf.setBaroData(estimator::baroSample{truth.time_us, float(baro), false});
		}

		if (_step % 4 == 2) {
			// the earth field of the magnetic model where the vehicle is, in body axes
			const float lat = float(truth.lat_deg);
			const float lon = float(truth.lon_deg);
			const double decl = get_mag_declination_degrees(lat, lon) * kDegToRad;
			const double incl = get_mag_inclination_degrees(lat, lon) * kDegToRad;
			const double strength = get_mag_strength_gauss(lat, lon);
			const Vector3d field = Vector3d(std::cos(incl) * std::cos(decl), std::cos(incl) * std::sin(decl),
							std::sin(incl)) * strength;
			estimator::magSample mag{};
			mag.time_us = truth.time_us;
			mag.mag = toFloat(truth.attitude.rotateVectorInverse(field) + _errors.mag_bias + gauss3(_errors.mag_noise));
			_ekf.setMagData(mag);
		}

		if (_step % 40 == 1) {
			sendGnss(truth.time_us);
		}

		if (_step % 20 == 3) {
			estimator::systemFlagUpdate flags{};
			flags.time_us = truth.time_us;
			flags.in_air = !_truth.onGround();
			flags.at_rest = _truth.onGround();
			_ekf.setSystemFlagData(flags);
		}

		_step++;

		// The update comes after the step's sensor data, so that data is already handed over when
		// the filter runs.
		if (_ekf.imu_updated()) {
			_ekf.update();
		}
	}
}

void FlightSimulator::sendGnss(uint64_t time_us)
{
	const FlightTruth &truth = _truth.truth();
	Vector3d error;

	for (int i = 0; i < 3; i++) {
		// 0.2 s is the 40 steps between GNSS samples in run(); the two must change together.
		error(i) = _gnss_wander[i].update(0.2, _random);
	}

	error += Vector3d(_errors.gnss_pos_noise_h * _unit(_random), _errors.gnss_pos_noise_h * _unit(_random),
			  _errors.gnss_pos_noise_v * _unit(_random));

	estimator::gnssSample g{};
	g.time_us = time_us;
	const GeographicLib::LocalCartesian here(truth.lat_deg, truth.lon_deg, truth.alt);
	double alt = 0.0;
	// The error is north, east, down, while Reverse takes east, north, up: (1, 2, -3) is passed as
	// 2, 1, 3.
	here.Reverse(error(1), error(0), -error(2), g.lat, g.lon, alt);
	g.alt = float(alt);
	g.vel = toFloat(truth.vel + gauss3(_errors.gnss_vel_noise));
	// The reported accuracies are set apart from the injected errors, so changing one leaves the
	// other as it was.
	g.hacc = _errors.gnss_hacc;
	g.vacc = _errors.gnss_vacc;
	g.sacc = _errors.gnss_sacc;
	g.fix_type = 3;
	g.nsats = 16;
	g.pdop = 1.2f;
	g.yaw = NAN;
	g.yaw_acc = NAN;
	_ekf.setGpsData(g);
}

// Returns false and leaves `out` untouched when no stored stamp equals the delayed time exactly.
bool FlightSimulator::errors(FilterErrors &out) const
{
	const uint64_t t = _ekf.time_delayed_us();
	const FlightTruth *truth = nullptr;

	for (const FlightTruth &h : _history) {
		if (h.time_us == t) {
			truth = &h;
		}
	}

	if (truth == nullptr) {
		return false;
	}

	const LatLonAlt &gpos = _ekf.getLatLonAlt();
	const GeographicLib::LocalCartesian here(truth->lat_deg, truth->lon_deg, truth->alt);
	double east = 0.0;
	double north = 0.0;
	double up = 0.0;
	// With the origin at the true position, the projected estimate is itself the position error,
	// estimate minus truth.
	here.Forward(gpos.latitude_deg(), gpos.longitude_deg(), gpos.altitude(), east, north, up);
	out.pos = Vector3d(north, east, -up);

	const estimator::StateSample &state = _ekf.state();
	out.vel = Vector3d(state.vel(0), state.vel(1), state.vel(2)) - truth->vel;

	// the filter's attitude error is applied on the left, in earth axes
	const matrix::Quaterniond q_est(state.quat_nominal(0), state.quat_nominal(1), state.quat_nominal(2),
					state.quat_nominal(3));
	// canonical() picks one of the two quaternions of the same rotation, so the angle is the short
	// way round and not near a full turn.
	out.att = Vector3d(matrix::AxisAngled((truth->attitude * q_est.inversed()).canonical()));

	const Ekf::SquareMatrixState &P = _ekf.covariances();
	const double pos[2] {out.pos(0), out.pos(1)};
	const double vel[3] {out.vel(0), out.vel(1), out.vel(2)};
	const double att[3] {out.att(0), out.att(1), out.att(2)};
	out.nees_hpos = normalisedSquare(P, estimator::State::pos.idx, pos);
	const double vpos[1] {out.pos(2)};
	out.nees_vpos = normalisedSquare(P, estimator::State::pos.idx + 2, vpos);
	out.nees_vel = normalisedSquare(P, estimator::State::vel.idx, vel);
	out.nees_att = normalisedSquare(P, estimator::State::quat_nominal.idx, att);
	return true;
}
