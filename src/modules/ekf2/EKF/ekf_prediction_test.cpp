/*
 * Checks the filter's prediction step against results worked out separately: the covariance
 * against a Jacobian measured by nudging the state and running predictState, the strapdown against
 * a double-precision integration, and noise, bias inhibits, tilt, earth rate and limits against
 * tabulated numbers. For the Jacobian the nominal state is captured, then restored, perturbed and
 * predicted twice per column, and the two outcomes are subtracted in error-state terms. The
 * fixture supplies a turning vehicle on the equator and one 10 ms IMU sample, which the tests copy
 * and alter. Tables that need a filter without memory build their own; the others depend on the
 * order of their cases.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <random>

#include "ekf_test_helpers.h"

using estimator::imuSample;
using matrix::AxisAnglef;
using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{
// Indices in the error state, as inject and difference use them: 0 attitude, 3 velocity, 6
// position, 9 gyro bias, 12 accelerometer bias, 15 mag_I, 18 mag_B, 21 wind, 23 terrain. A change
// of the filter's layout has to be followed in both functions and in the literal indices of the
// tests.
constexpr unsigned N = estimator::State::size;
using MatrixD = double[N][N];

// The geodetic position is kept outside the state sample, so both are needed to rewind a
// prediction. The covariance is not part of it and survives a restore.
struct NominalState {
	estimator::StateSample state;
	LatLonAlt gpos;
};

NominalState capture(const EkfTestable &ekf) { return {ekf._state, ekf._gpos}; }

// The rotation matrix is held separately from the quaternion and has to be rebuilt here; otherwise
// a perturbation that leaves the attitude alone would be predicted with the matrix left over from
// the previous run.
void restore(EkfTestable &ekf, const NominalState &s)
{
	ekf._state = s.state;
	ekf._gpos = s.gpos;
	ekf._R_to_earth = Dcmf(s.state.quat_nominal);
}

// Applies an error-state perturbation the way the filter defines its errors.
void inject(EkfTestable &ekf, unsigned index, float delta)
{
	if (index < 3) {
		Vector3f rot{};
		rot(index) = delta;
		// Multiplying from the left makes the error a rotation about the earth axes: index 2 with
		// 0.03 turns the vehicle by 0.03 rad about the down axis, whatever its tilt. Going through
		// setAttitude instead of writing the quaternion lets the filter update what it derives
		// from it.
		Quatf q = Quatf(AxisAnglef(rot)) * ekf._state.quat_nominal;
		q.normalize();
		ekf.setAttitude(q);

	} else if (index < 6) {
		ekf._state.vel(index - 3) += delta;

	} else if (index < 9) {
		Vector3f offset{};
		offset(index - 6) = delta;
		// The offset is in metres, which the position type converts to angles; difference gets
		// metres back from its subtraction.
		ekf._gpos += offset;

	} else if (index < 12) {
		ekf._state.gyro_bias(index - 9) += delta;

	} else if (index < 15) {
		ekf._state.accel_bias(index - 12) += delta;

	} else if (index < 18) {
		ekf._state.mag_I(index - 15) += delta;

	} else if (index < 21) {
		ekf._state.mag_B(index - 18) += delta;

	} else if (index < 23) {
		ekf._state.wind_vel(index - 21) += delta;

	} else {
		ekf._state.terrain += delta;
	}
}

// Error-state difference a - b.
void difference(const NominalState &a, const NominalState &b, double *out)
{
	// This must mirror inject: if a is b rotated from the left by a small vector, a times the
	// inverse of b is that rotation and its axis-angle vector returns the same three numbers. The
	// opposite product order would give the error in body axes and disagree with the filter's
	// covariance. The output array needs room for 24 values.
	Quatf dq = a.state.quat_nominal * b.state.quat_nominal.inversed();
	dq.normalize();
	const Vector3f rot = AxisAnglef(dq);
	const Vector3f dpos = a.gpos - b.gpos;

	for (unsigned i = 0; i < 3; i++) {
		out[0 + i] = rot(i);
		out[3 + i] = a.state.vel(i) - b.state.vel(i);
		out[6 + i] = dpos(i);
		out[9 + i] = a.state.gyro_bias(i) - b.state.gyro_bias(i);
		out[12 + i] = a.state.accel_bias(i) - b.state.accel_bias(i);
		out[15 + i] = a.state.mag_I(i) - b.state.mag_I(i);
		out[18 + i] = a.state.mag_B(i) - b.state.mag_B(i);
	}

	out[21] = a.state.wind_vel(0) - b.state.wind_vel(0);
	out[22] = a.state.wind_vel(1) - b.state.wind_vel(1);
	out[23] = a.state.terrain - b.state.terrain;
}

// Jacobian of predictState with respect to the error state, by central differences.
void numericalTransition(EkfTestable &ekf, const imuSample &imu, MatrixD &F)
{
	const NominalState start = capture(ekf);
	const float eps = 3e-2f; // large enough to stay clear of single-precision rounding

	for (unsigned j = 0; j < N; j++) {
		// The prediction before this one moved the state, so each perturbation starts again from
		// the captured point. Without this the steps would add up from column to column.
		restore(ekf, start);
		inject(ekf, j, eps);
		ekf.predictState(imu);
		const NominalState plus = capture(ekf);

		restore(ekf, start);
		inject(ekf, j, -eps);
		ekf.predictState(imu);
		const NominalState minus = capture(ekf);

		double column[N];
		difference(plus, minus, column);

		for (unsigned i = 0; i < N; i++) {
			// Taking both signs cancels the second-order terms that a one-sided difference would
			// keep. For example, a north velocity of plus and minus 0.03 m/s gives positions
			// 0.0006 m apart after 0.01 s; divided by 0.06 this is 0.01, the time step, in row 6
			// of column 3.
			F[i][j] = column[i] / (2.0 * eps);
		}
	}

	// Leaves the filter where it was found, so that the caller's covariance prediction is
	// linearised about the same state.
	restore(ekf, start);
}

// The strapdown step of the filter written independently in double precision on a WGS-84 earth: earth rate,
// Coriolis and transport rate on the velocity, earth rate on the attitude, trapezoidal position.
class ReferenceStrapdown
{
public:
	ReferenceStrapdown(const EkfTestable &ekf) :
		_q(ekf._state.quat_nominal(0), ekf._state.quat_nominal(1), ekf._state.quat_nominal(2), ekf._state.quat_nominal(3)),
		_v(toEigen(ekf._state.vel)), _gyro_bias(toEigen(ekf._state.gyro_bias)), _accel_bias(toEigen(ekf._state.accel_bias)),
		_lat(ekf._gpos.latitude_rad()), _lon(ekf._gpos.longitude_rad()), _alt(ekf._gpos.altitude())
	{
		const double spin = 7.292115e-5;
		// North and down components at the starting latitude, kept for the whole run. That holds
		// for short runs only: a few tens of metres change the latitude by less than 1e-5 rad. The
		// biases are likewise copied once and stay constant.
		_earth_rate = Eigen::Vector3d(spin * cos(_lat), 0.0, -spin * sin(_lat));
	}

	void step(const imuSample &imu)
	{
		const double dt = imu.delta_vel_dt;
		Eigen::Matrix3d R = _q.toRotationMatrix();
		// The increment is a body-frame angle, so the earth rate is turned into body axes with the
		// attitude from before the step. One time step serves both gyro and accelerometer, which
		// requires equal intervals in the sample.
		const Eigen::Vector3d d_ang = toEigen(imu.delta_ang) - _gyro_bias * dt - R.transpose() * _earth_rate * dt;
		_q = (_q * Eigen::Quaterniond(Eigen::AngleAxisd(d_ang.norm(), d_ang.normalized()))).normalized();
		// Computed again after the attitude update, so that the velocity increment is rotated with
		// the new attitude.
		R = _q.toRotationMatrix();

		// The Coriolis term and the trapezoidal position both need the velocity from before this
		// step.
		const Eigen::Vector3d v_last = _v;
		_v += R * (toEigen(imu.delta_vel) - _accel_bias * dt);

		const double e2 = 6.69437999014e-3;
		// Radii of curvature of the ellipsoid, different for the two directions. At 60 degrees w
		// is 0.99498, giving about 6394 km for east and 6383 km for north before the altitude is
		// added.
		const double w = 1.0 - e2 * sin(_lat) * sin(_lat);
		const double r_east = 6378137.0 / sqrt(w) + _alt;
		const double r_north = 6378137.0 * (1.0 - e2) / (w * sqrt(w)) + _alt;
		// Rotation rate of the local level frame as it is carried over the curved earth: eastward
		// motion turns it about north and, away from the equator, about down; northward motion
		// turns it about east. The tangent grows without bound towards the poles, so the class is
		// not usable there.
		const Eigen::Vector3d transport(v_last(1) / r_east, -v_last(0) / r_north, -v_last(1) * tan(_lat) / r_east);
		_v -= (2.0 * _earth_rate + transport).cross(v_last) * dt;
		_v(2) += 9.80665 * dt;

		const Eigen::Vector3d d_pos = (v_last + _v) * 0.5 * dt;
		// The longitude step takes the latitude from before the update, since the line below
		// already changes the member.
		const double lat = _lat;
		_lat += d_pos(0) / r_north;
		_lon += d_pos(1) / (r_east * cos(lat));
		// The third component points down, hence the minus sign.
		_alt -= d_pos(2);
	}

	const Eigen::Quaterniond &q() const { return _q; }
	const Eigen::Vector3d &v() const { return _v; }
	double lat() const { return _lat; }
	double lon() const { return _lon; }
	double alt() const { return _alt; }

private:
	static Eigen::Vector3d toEigen(const Vector3f &v) { return Eigen::Vector3d(v(0), v(1), v(2)); }

	Eigen::Quaterniond _q;
	Eigen::Vector3d _v;
	Eigen::Vector3d _gyro_bias;
	Eigen::Vector3d _accel_bias;
	double _lat;
	double _lon;
	double _alt;
	Eigen::Vector3d _earth_rate;
};

// Common starting point with all three attitude angles, the velocity and both IMU biases nonzero,
// so that the terms coupling them appear in the prediction. Tests needing a simpler case zero the
// parts that would disturb their numbers.
class PredictionTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// on the equator the earth rate is not applied; the transport rate is negligible
		_ekf._gpos = LatLonAlt(0.0, 0.0, 10.f);
		_ekf.setAttitude(Quatf(Eulerf(0.3f, -0.2f, 1.1f)));
		_ekf._state.vel = Vector3f(2.f, -1.f, 0.5f);
		_ekf._state.gyro_bias = Vector3f(0.01f, -0.02f, 0.005f);
		_ekf._state.accel_bias = Vector3f(0.05f, 0.1f, -0.08f);
		// With this flag off the prediction cuts the yaw error off from the other states, and the
		// comparison with the measured Jacobian could not hold.
		_ekf._control_status.flags.heading_observable = true;

		_imu.time_us = 1000000;
		_imu.delta_ang = Vector3f(3.f, -5.f, 8.f) * 0.01f;     // rad/s times dt: a fast rotation
		_imu.delta_vel = Vector3f(1.5f, -0.7f, -9.5f) * 0.01f; // m/s^2 times dt
		_imu.delta_ang_dt = 0.01f;
		_imu.delta_vel_dt = 0.01f;
	}

	EkfTestable _ekf;
	imuSample _imu{};
};

TEST_F(PredictionTest, CovariancePredictionMatchesNumericalJacobian)
{
	// no process noise: the prediction is F P F^T alone
	estimator::parameters &p = _ekf._params;
	p.ekf2_gyr_noise = 0.f;
	p.ekf2_acc_noise = 0.f;
	p.ekf2_gyr_b_noise = 0.f;
	p.ekf2_acc_b_noise = 0.f;
	p.ekf2_mag_e_noise = 0.f;
	p.ekf2_mag_b_noise = 0.f;
	p.ekf2_wind_nsd = 0.f;
	p.ekf2_terr_noise = 0.f;
	p.ekf2_terr_grad = 0.f;

	// a random, well-conditioned covariance
	std::mt19937 rng(42);
	std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
	double A[N][N];

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			A[i][j] = dist(rng);
		}
	}

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			// A matrix times its own transpose can be close to singular; adding 0.05 to the
			// diagonal keeps the eigenvalues at or above that value. Entries drawn within 0.2 have
			// a variance of 0.0133, so a diagonal element comes to about 24 x 0.0133 + 0.05 =
			// 0.37.
			double sum = (i == j) ? 0.05 : 0.0;

			for (unsigned k = 0; k < N; k++) {
				sum += A[i][k] * A[j][k];
			}

			_ekf.P(i, j) = static_cast<float>(sum);
		}
	}

	MatrixD F;
	// Must run, with the product below, before predictCovariance, which overwrites the covariance
	// that the expected result is built from.
	numericalTransition(_ekf, _imu, F);

	double expected[N][N];

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			double sum = 0.0;

			for (unsigned k = 0; k < N; k++) {
				for (unsigned l = 0; l < N; l++) {
					// Element i, j of F P F^T written as a double sum in double precision, so that
					// rounding in the reference stays far below the tolerance.
					sum += F[i][k] * static_cast<double>(_ekf.P(k, l)) * F[j][l];
				}
			}

			expected[i][j] = sum;
		}
	}

	_ekf.predictCovariance(_imu);

	double max_error = 0.0;

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			max_error = fmax(max_error, fabs(_ekf.P(i, j) - expected[i][j]));
		}
	}

	EXPECT_LT(max_error, 2e-5);
}

TEST_F(PredictionTest, ProcessNoiseFollowsImuNoiseAndClipping)
{
	// With a level attitude the body axes coincide with north, east and down, so clipping on y
	// shows in the east velocity variance alone. A zero covariance makes the diagonal after one
	// step equal to the added noise.
	_ekf.setAttitude(Quatf{});
	_ekf.P.setZero();
	const float dt = 0.01f;

	struct Case {
		bool clipping_y;
		bool bad_acc_vertical;
		float expected_var[3];
	};
	// Squared accelerometer noise, ordinary and for an unreliable axis. Over one step they give
	// 1e-4 x 0.1225 = 1.225e-5 and 1e-4 x 24.01 = 2.401e-3. Clipping raises just its own axis, a
	// bad vertical accelerometer all three.
	const float nominal = 0.35f * 0.35f;
	const float bad = 4.9f * 4.9f;
	const Case cases[] = {
		{false, false, {nominal, nominal, nominal}},
		{true, false, {nominal, bad, nominal}},
		{false, true, {bad, bad, bad}},
	};

	for (const Case &c : cases) {
		_ekf.P.setZero();
		_ekf._fault_status.flags.bad_acc_vertical = c.bad_acc_vertical;
		imuSample imu = _imu;
		imu.delta_ang.setZero();
		imu.delta_vel_clipping[1] = c.clipping_y;
		_ekf.predictCovariance(imu);

		for (unsigned i = 0; i < 3; i++) {
			EXPECT_NEAR(_ekf.P(3 + i, 3 + i), dt * dt * c.expected_var[i], 1e-9f);
			// The gyro noise gives 1e-4 x 2.25e-4 = 2.25e-8, above the floor of 1e-9, so the
			// maximum picks the noise term here.
			EXPECT_NEAR(_ekf.P(i, i), fmaxf(dt * dt * 0.015f * 0.015f, 1e-9f), 1e-12f);
		}
	}
}

TEST_F(PredictionTest, BiasNoiseStopsAtItsCeiling)
{
	_ekf.P.setZero();
	_ekf.P(9, 9) = 0.015f * 0.015f; // at the ceiling
	_ekf.P(10, 10) = 1e-6f;          // below
	_ekf.predictCovariance(_imu);
	EXPECT_FLOAT_EQ(_ekf.P(9, 9), 0.015f * 0.015f);
	// The growth of 1e-10 belongs to a density of 0.001 over 0.01 s: (0.001 x 0.01)^2. The
	// tolerance is a hundredth of it, so missing growth would be noticed.
	EXPECT_NEAR(_ekf.P(10, 10), 1e-6f + 1e-10f, 1e-12f);
}

// Each noise density grows only its own states' variances, by its figure over one 10 ms step, and only while
// the variance is below its ceiling.
TEST_F(PredictionTest, EachProcessNoiseDensityGrowsItsStatesUpToItsCeiling)
{
	estimator::parameters &p = _ekf._params;
	p.ekf2_gyr_b_noise = 0.002f;
	p.ekf2_acc_b_noise = 0.03f;
	p.ekf2_mag_e_noise = 0.01f;
	p.ekf2_mag_b_noise = 0.02f;
	p.ekf2_mag_noise = 0.05f;
	p.ekf2_wind_nsd = 0.1f;
	p.ekf2_terr_noise = 0.5f;
	p.ekf2_terr_grad = 0.2f;
	_ekf.setAttitude(Quatf{});
	_ekf._control_status.flags.mag = true;
	_ekf._control_status.flags.wind = true;

	// One state under one condition. The starting variance is put on each state from the gyro bias
	// onwards, and the growth is what a single step must add to the diagonal element of the named
	// state.
	struct Case {
		const char *what;
		unsigned state;
		float before;
		float vel_d;            // m/s, also the filtered height rate
		bool clipping_y;
		bool range_reference;
		float growth;
	};
	// dt 0.01 s; the terrain at a horizontal speed of 5 m/s
	const Case cases[] = {
		{"gyro bias", 10, 1e-6f, 0.f, false, false, 4e-10f},
		{"gyro bias at EKF2_GYR_NOISE^2", 10, 0.015f * 0.015f, 0.f, false, false, 0.f},
		{"accel bias", 13, 1e-6f, 0.f, false, false, 9e-8f},
		{"accel bias at EKF2_ACC_NOISE^2", 13, 0.35f * 0.35f, 0.f, false, false, 0.f},
		{"accel bias of a clipping axis, ceiling 4.9^2", 13, 0.35f * 0.35f, 0.f, true, false, 9e-8f},
		{"earth field", 16, 1e-4f, 0.f, false, false, 1e-8f},
		{"earth field above EKF2_MAG_NOISE^2", 16, 0.0026f, 0.f, false, false, 0.f},
		{"magnetometer bias", 19, 1e-4f, 0.f, false, false, 4e-8f},
		{"magnetometer bias above EKF2_MAG_NOISE^2", 19, 0.0026f, 0.f, false, false, 0.f},
		{"wind", 22, 0.5f, 0.f, false, false, 1e-4f},
		{"wind while climbing at 4 m/s: density x3", 22, 0.5f, -4.f, false, false, 9e-4f},
		{"wind at the initial uncertainty", 22, 1.f, 0.f, false, false, 0.f},
		{"terrain", 23, 1.f, 0.f, false, false, 1.25e-4f},
		{"terrain as the height reference of a range finder", 23, 1.f, 0.f, false, true, 0.f},
	};

	for (const Case &c : cases) {
		_ekf.P.setZero();

		for (unsigned i = 9; i < N; i++) {
			_ekf.P(i, i) = c.before;
		}

		// North 3 and east 4 make the 5 m/s of the terrain rows. Down is positive, so -4 is a
		// climb.
		_ekf._state.vel = Vector3f(3.f, 4.f, c.vel_d);
		_ekf._height_rate_lpf.reset(c.vel_d);
		_ekf._height_sensor_ref = c.range_reference ? estimator::HeightSensor::RANGE : estimator::HeightSensor::BARO;
		imuSample imu = _imu;
		imu.delta_ang.setZero();
		imu.delta_vel = Vector3f(0.f, 0.f, -9.80665f * 0.01f);
		imu.delta_vel_clipping[1] = c.clipping_y;
		_ekf.predictCovariance(imu);
		// The 2 % margin scales with the growth. Where no growth is expected just 1e-12 remains,
		// so the variance must stay put.
		EXPECT_NEAR(_ekf.P(c.state, c.state) - c.before, c.growth, 0.02f * c.growth + 1e-12f) << c.what;
	}
}

TEST_F(PredictionTest, UnobservableHeadingIsDecoupled)
{
	_ekf.initialiseCovariance();
	_ekf._control_status.flags.heading_observable = false;
	_ekf.P(2, 2) = 1.f;
	// Both triangles are set, as the covariance has to remain symmetric.
	_ekf.P(2, 9) = _ekf.P(9, 2) = 0.01f;
	_ekf.predictCovariance(_imu);

	EXPECT_LE(_ekf.P(2, 2), 0.3f * 0.3f);

	for (unsigned j = 0; j < N; j++) {
		if (j != 2) {
			// Exact zeros: the coupling of 0.01 with the gyro bias must be removed in row and
			// column, not merely shrink.
			EXPECT_EQ(_ekf.P(2, j), 0.f);
			EXPECT_EQ(_ekf.P(j, 2), 0.f);
		}
	}
}

// Per-axis learning inhibits: the gyro bias by EKF2_IMU_CTRL alone; the accelerometer bias also by the peak
// rate and acceleration (EKF2_ABL_GYRLIM 3 rad/s, EKF2_ABL_ACCLIM 25 m/s^2), clipping, a bad vertical
// accelerometer, and, without other aiding, fake height or an axis more than 15 degrees from vertical.
TEST_F(PredictionTest, BiasLearningInhibitsFollowTheirConditions)
{
	// Each mode becomes a set of control flags in the loop below; kFlying sets none of the four.
	enum Mode { kFlying, kAtRest, kFakeHgt, kAtRestFakeHgt, kFakePos, kGravity };
	struct Case {
		const char *what;
		// Bit 0 permits learning of the gyro bias and bit 1 that of the accelerometer bias: 1 and
		// 2 allow one each, 3 both.
		int32_t imu_ctrl;
		float rate;             // rad/s about x
		float accel;            // m/s^2 upwards specific force
		Mode mode;
		float roll;             // deg
		bool clipping_y;
		bool bad_acc_vertical;
		bool gyro_inhibited;
		bool accel_inhibited[3];
	};
	const Case cases[] = {
		{"flying", 3, 2.9f, 9.8f, kFlying, 0.f, false, false, false, {false, false, false}},
		{"rate above the limit", 3, 3.1f, 9.8f, kFlying, 0.f, false, false, false, {true, true, true}},
		{"acceleration below the limit", 3, 0.f, 24.9f, kFlying, 0.f, false, false, false, {false, false, false}},
		{"acceleration above the limit", 3, 0.f, 25.1f, kFlying, 0.f, false, false, false, {true, true, true}},
		{"gyro bias learning only", 1, 0.f, 9.8f, kFlying, 0.f, false, false, false, {true, true, true}},
		{"accel bias learning only", 2, 0.f, 9.8f, kFlying, 0.f, false, false, true, {false, false, false}},
		{"bad vertical accelerometer", 3, 0.f, 9.8f, kFlying, 0.f, false, true, false, {true, true, true}},
		{"clipping y", 3, 0.f, 9.8f, kFlying, 0.f, true, false, false, {false, true, false}},
		{"at rest, clipping y", 3, 0.f, 9.8f, kAtRest, 0.f, true, false, false, {false, true, false}},
		{"at rest, rate above the limit", 3, 3.1f, 9.8f, kAtRest, 0.f, false, false, false, {true, true, true}},
		{"fake height", 3, 0.f, 9.8f, kFakeHgt, 0.f, false, false, false, {true, true, true}},
		{"fake height at rest", 3, 0.f, 9.8f, kAtRestFakeHgt, 0.f, false, false, false, {false, false, false}},
		{"fake position, level: horizontal axes", 3, 0.f, 9.8f, kFakePos, 0.f, false, false, false, {true, true, false}},
		{"fake position, z 14 deg from vertical", 3, 0.f, 9.8f, kFakePos, 14.f, false, false, false, {true, true, false}},
		{"fake position, z 16 deg from vertical", 3, 0.f, 9.8f, kFakePos, 16.f, false, false, false, {true, true, true}},
		{"gravity vector, z 16 deg from vertical", 3, 0.f, 9.8f, kGravity, 16.f, false, false, false, {true, true, true}},
		{"gravity vector, level", 3, 0.f, 9.8f, kGravity, 0.f, false, false, false, {true, true, false}},
	};

	for (const Case &c : cases) {
		// The peak rate and acceleration are remembered between updates, so a shared filter would
		// let the 3.1 rad/s row inhibit the rows after it.
		EkfTestable ekf;
		ekf._params.ekf2_imu_ctrl = c.imu_ctrl;
		ekf.setAttitude(Quatf(Eulerf(c.roll * kDegToRad, 0.f, 0.f)));
		ekf._control_status.flags.vehicle_at_rest = c.mode == kAtRest || c.mode == kAtRestFakeHgt;
		ekf._control_status.flags.fake_hgt = c.mode == kFakeHgt || c.mode == kAtRestFakeHgt;
		ekf._control_status.flags.fake_pos = c.mode == kFakePos;
		ekf._control_status.flags.gravity_vector = c.mode == kGravity;
		ekf._fault_status.flags.bad_acc_vertical = c.bad_acc_vertical;
		imuSample imu = _imu;
		imu.delta_ang = Vector3f(c.rate, 0.f, 0.f) * 0.01f;
		imu.delta_vel = Vector3f(0.f, 0.f, -c.accel) * 0.01f;
		imu.delta_vel_clipping[1] = c.clipping_y;
		// One update has to suffice: the peak must rise at once with a sample above the limit,
		// while its decay takes time.
		ekf.updateIMUBiasInhibit(imu);

		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(ekf._gyro_bias_inhibit[i], c.gyro_inhibited) << c.what << " axis " << i;
			EXPECT_EQ(ekf._accel_bias_inhibit[i], c.accel_inhibited[i]) << c.what << " axis " << i;
		}
	}
}

// The peak rate decays with EKF2_ABL_TAU 0.5 s: 4 rad/s falls below the 3 rad/s limit after 15 steps of 10 ms
// (4 x 0.98^15 = 2.95).
TEST_F(PredictionTest, BiasLearningResumesAsThePeakRateDecays)
{
	// With a zero bias the corrected rate is exactly zero, so the peak starts at 4 and can do
	// nothing but decay.
	_ekf._state.gyro_bias.setZero();
	_ekf._state.accel_bias.setZero();
	_ekf._ang_rate_magnitude_filt = 4.f;
	imuSample imu = _imu;
	imu.delta_ang.setZero();
	imu.delta_vel = Vector3f(0.f, 0.f, -9.8f) * 0.01f;

	for (int step = 1; step <= 15; step++) {
		_ekf.updateIMUBiasInhibit(imu);
		// After 14 steps the peak is still 4 x 0.98^14 = 3.01, above the limit; step 15 is the
		// first to release the inhibit.
		EXPECT_EQ(_ekf._accel_bias_inhibit[2], step < 15) << step;
	}
}

// The tilt aligns to a filtered specific force of 0.8 g to 1.2 g at a filtered rate up to 15 deg/s, with yaw 0.
TEST_F(PredictionTest, TiltAlignsOnlyToAPlausibleForceWhileTurningSlowly)
{
	struct Case {
		float force;            // m/s^2, along -z of a vehicle rolled by 0.3 rad
		float rate;             // rad/s
		bool aligned;
	};
	// The rows straddle the limits closely: 0.8 g is 7.845 and 1.2 g is 11.768 m/s^2, and 15 deg/s
	// is 0.2618 rad/s.
	const Case cases[] = {{7.8f, 0.f, false}, {7.9f, 0.f, true}, {11.7f, 0.f, true}, {11.8f, 0.f, false},
		{9.8f, 0.26f, true}, {9.8f, 0.263f, false}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		const Quatf attitude(Eulerf(0.3f, 0.f, 0.f));
		ekf._accel_lpf.reset(attitude.rotateVectorInverse(Vector3f(0.f, 0.f, -c.force)));
		// The direction (0.6, 0.8) has unit length, so the norm equals the tabulated rate while no
		// component reaches it. A limit tested per axis would wrongly accept 0.263, whose largest
		// component is 0.21.
		ekf._gyro_lpf.reset(Vector3f(0.f, c.rate * 0.6f, c.rate * 0.8f));
		EXPECT_EQ(ekf.initialiseTilt(), c.aligned) << c.force << " " << c.rate;

		if (c.aligned) {
			const Eulerf euler(ekf._state.quat_nominal);
			EXPECT_NEAR(euler.phi(), 0.3f, 1e-5f);
			EXPECT_NEAR(euler.theta(), 0.f, 1e-5f);
			EXPECT_NEAR(euler.psi(), 0.f, 1e-5f);
		}
	}
}

// The earth rate is worked out again only when the latitude moved more than a degree from where it was last
// (first from the equator, where it is zero at construction).
TEST_F(PredictionTest, EarthRateFollowsTheLatitudeInStepsOfADegree)
{
	imuSample imu = _imu;
	const double deg = M_PI / 180.0;
	const float spin = 7.292115e-5f;
	struct Case {
		double lat_deg;
		double rate_lat_deg;    // latitude of the earth rate afterwards; NaN: none yet
	};
	// The order matters, since one filter runs through all rows. 0.9 is within a degree of the
	// equator, 1.1 is not; 2.0 is 0.9 from the last update and keeps the old rate, 2.2 is 1.1 away
	// and replaces it.
	const Case cases[] = {{0.9, NAN}, {1.1, 1.1}, {2.0, 1.1}, {2.2, 2.2}, {-60.0, -60.0}};

	for (const Case &c : cases) {
		_ekf._gpos = LatLonAlt(c.lat_deg * deg, 0.0, 10.f);
		_ekf.predictState(imu);
		const double lat = c.rate_lat_deg * deg;
		EXPECT_NEAR(_ekf._earth_rate_NED(0), std::isnan(lat) ? 0.f : float(cos(lat)) * spin, 1e-11f) << c.lat_deg;
		EXPECT_EQ(_ekf._earth_rate_NED(1), 0.f) << c.lat_deg;
		// South of the equator the sine is negative and the down component turns positive: at -60
		// degrees it is about +6.3e-5 rad/s.
		EXPECT_NEAR(_ekf._earth_rate_NED(2), std::isnan(lat) ? 0.f : -float(sin(lat)) * spin, 1e-11f) << c.lat_deg;
	}
}

TEST_F(PredictionTest, LargeVarianceIsReducedNotClipped)
{
	_ekf.initialiseCovariance();
	_ekf.P(3, 3) = 2e6f;
	_ekf.P(4, 4) = 1e-7f;
	_ekf.constrainStateVariances();
	// The factor 10/11 is what fusing a measurement with ten times the state's variance would
	// leave. The tiny variance, in contrast, is raised straight to its floor of 1e-6.
	EXPECT_NEAR(_ekf.P(3, 3), 2e6f * 10.f / 11.f, 1.f);
	EXPECT_FLOAT_EQ(_ekf.P(4, 4), 1e-6f);
}

TEST_F(PredictionTest, SpecificForceCancelsGravityWhenLevel)
{
	_ekf.setAttitude(Quatf{});
	_ekf._state.vel.setZero();
	// A remaining gyro bias would tilt the vehicle and an accelerometer bias would leave a net
	// force, so both go before checking that the increment balances gravity.
	_ekf._state.gyro_bias.setZero();
	_ekf._state.accel_bias.setZero();
	imuSample imu = _imu;
	imu.delta_ang.setZero();
	imu.delta_vel = Vector3f(0.f, 0.f, -9.80665f * 0.01f);
	const float altitude = _ekf._gpos.altitude();
	_ekf.predictState(imu);
	EXPECT_LT(_ekf._state.vel.norm(), 1e-6f);
	EXPECT_NEAR(_ekf._gpos.altitude(), altitude, 1e-5f);
	EXPECT_FLOAT_EQ(_ekf._state.pos(2), -_ekf._gpos.altitude());
	EXPECT_FLOAT_EQ(_ekf._state.pos(0), 0.f);
}

TEST_F(PredictionTest, VelocityIsLimitedButPositionUsesTheUnlimitedValue)
{
	_ekf.setAttitude(Quatf{});
	_ekf._state.accel_bias.setZero();
	_ekf._state.vel = Vector3f(99.f, 0.f, 0.f);
	imuSample imu = _imu;
	imu.delta_ang.setZero();
	imu.delta_vel = Vector3f(500.f * 0.01f, 0.f, -9.80665f * 0.01f); // +5 m/s in one step
	const LatLonAlt start = _ekf._gpos;
	_ekf.predictState(imu);
	EXPECT_FLOAT_EQ(_ekf._state.vel(0), 100.f);
	// The raw velocity reaches 104 m/s, so the mean is 101.5 and the step 1.015 m. Using the
	// limited 100 m/s would give 0.995 m, well outside the tolerance.
	EXPECT_NEAR((_ekf._gpos - start)(0), (99.f + 104.f) * 0.5f * 0.01f, 1e-3f);
}

TEST_F(PredictionTest, StrapdownOffTheEquatorMatchesAnIndependentComputation)
{
	// 60 degrees north at 20 m/s: the earth rate is applied, Coriolis is about 3e-3 m/s^2
	_ekf._gpos = LatLonAlt(60.0 * M_PI / 180.0, 10.0 * M_PI / 180.0, 500.f);
	_ekf._state.vel = Vector3f(20.f, -10.f, 3.f);
	imuSample imu = _imu;
	imu.delta_ang = Vector3f(0.2f, -0.1f, 0.3f) * 0.01f;
	// Built after the state is set, because the constructor copies it; later changes to the filter
	// would not reach the reference.
	ReferenceStrapdown reference(_ekf);

	// Two seconds of flight. Leaving out Coriolis would shift the velocity by roughly 6e-3 m/s,
	// thirty times the tolerance applied below.
	for (int i = 0; i < 200; i++) {
		_ekf.predictState(imu);
		reference.step(imu);
	}

	const Quatf &q = _ekf._state.quat_nominal;
	const Eigen::Quaterniond q_filter(q(0), q(1), q(2), q(3));
	EXPECT_LT(q_filter.angularDistance(reference.q()), 2e-6);

	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(_ekf._state.vel(i), reference.v()(i), 2e-4) << i;
	}

	// Turns the angles into approximate metres so that the bound reads as 2 mm. The factor 0.5 on
	// the longitude is the cosine of 60 degrees.
	const double metres_per_rad = 6.4e6;
	EXPECT_NEAR(_ekf._gpos.latitude_rad() * metres_per_rad, reference.lat() * metres_per_rad, 2e-3);
	EXPECT_NEAR(_ekf._gpos.longitude_rad() * metres_per_rad * 0.5, reference.lon() * metres_per_rad * 0.5, 2e-3);
	EXPECT_NEAR(_ekf._gpos.altitude(), reference.alt(), 2e-3);
}

} // namespace
