#include <gtest/gtest.h>

#include <world/matrix_test.h>
#include <world/world.h>

#include <cmath>

using namespace kav::world;
using matrix::AxisAngled;
using matrix::Dcmd;
using matrix::Eulerd;
using matrix::Quaterniond;
using matrix::Vector3d;

namespace
{

void expect_near(const Eigen::Vector3d &a, const Vector3d &b, double tol)
{
	for (int i = 0; i < 3; ++i) {
		EXPECT_NEAR(a(i), b(i), tol) << "axis " << i;
	}
}

TEST(World, LevelAtRestFeelsGravityUp)
{
	World::instance().set_at_rest();
	const Truth t = World::instance().truth(123456);
	expect_near(t.specific_force_body, Vector3d(0, 0, -kGravity), 1e-12);
	expect_near(t.rate_body, Vector3d(0, 0, 0), 0);
}

TEST(World, AtRestAtTheFieldWithItsAirAndMagneticField)
{
	World::instance().set_at_rest(to_eigen(Quaterniond(Eulerd(0, 0, M_PI / 2))));   // facing east
	const Truth t = World::instance().truth(0);
	EXPECT_NEAR(t.latitude_deg, 47.397742, 1e-9);
	EXPECT_NEAR(t.longitude_deg, 8.545594, 1e-9);
	EXPECT_NEAR(t.altitude_m, 488.0, 1e-6);
	EXPECT_NEAR(t.air_pressure_pa, 95598.3, 0.5);   // standard atmosphere at 488 m
	EXPECT_NEAR(t.air_temperature_c, 15.0 - 0.0065 * 488.0, 1e-9);
	// about 0.48 G, dipping 63 degrees; facing east, the field's north part points to the body's left
	EXPECT_NEAR(t.magnetic_field_body.norm(), 0.48, 0.02);
	EXPECT_NEAR(std::atan2(t.magnetic_field_body(2), std::hypot(t.magnetic_field_body(0), t.magnetic_field_body(1))),
		    63.5 * M_PI / 180, 1.0 * M_PI / 180);
	EXPECT_LT(t.magnetic_field_body(1), -0.2);
	EXPECT_LT(std::fabs(t.magnetic_field_body(0)), 0.03);
	// on the bench with a full battery
	EXPECT_NEAR(t.battery_voltage_v, 16.8, 0.05);
	EXPECT_EQ(t.battery_remaining, 1.0);
}

TEST(World, DistanceToTheGroundAlongASensorAxis)
{
	// 4 m up over a 1 m step: 3 m straight down, 3 / cos(tilt) when tilted, none along a level axis
	Truth t;
	t.position_ned = Eigen::Vector3d(-10.0, 0.0, -4.0);
	t.ground_height_m = 1.0;
	const Eigen::Vector3d down(0.0, 0.0, 1.0);
	EXPECT_NEAR(distance_to_ground(t, down), 3.0, 1e-12);
	t.attitude = to_eigen(Quaterniond(Eulerd(0.0, M_PI / 6, 0.3)));
	EXPECT_NEAR(distance_to_ground(t, down), 3.0 / std::cos(M_PI / 6), 1e-12);
	EXPECT_TRUE(std::isinf(distance_to_ground(t, Eigen::Vector3d(1.0, 0.0, 0.0))));   // pitched up, looking ahead
	t.attitude = Eigen::Quaterniond::Identity();
	EXPECT_TRUE(std::isinf(distance_to_ground(t, Eigen::Vector3d(1.0, 0.0, 0.0))));
	t.position_ned.z() = -0.5;   // below the step's top (in its side): touching
	EXPECT_EQ(distance_to_ground(t, down), 0.0);
}

TEST(World, TiltedAtRest)
{
	// rolled right by 30 degrees: gravity appears along +y and -z in the body
	World::instance().set_at_rest(to_eigen(Quaterniond(Eulerd(M_PI / 6, 0, 0))));
	const Truth t = World::instance().truth(0);
	expect_near(t.specific_force_body, Vector3d(0, -kGravity * 0.5, -kGravity * std::cos(M_PI / 6)), 1e-9);
}

TEST(World, ConstantYawRateTurnsTheHeading)
{
	World::instance().set_motion(Eigen::Quaterniond::Identity(), {{4000000, {0, 0, M_PI / 4}}}, false);
	const Truth mid = World::instance().truth(2000000);
	EXPECT_NEAR(Eulerd(to_matrix(mid.attitude)).psi(), M_PI / 2, 1e-9);
	EXPECT_NEAR(mid.rate_body(2), M_PI / 4, 0);
	const Truth after = World::instance().truth(5000000);   // script over: at rest at the last attitude
	EXPECT_NEAR(std::fabs(Eulerd(to_matrix(after.attitude)).psi()), M_PI, 1e-9);
	EXPECT_EQ(after.rate_body(2), 0.0);
	expect_near(after.specific_force_body, Vector3d(0, 0, -kGravity), 1e-9);
}

TEST(World, RepeatedSequenceReturnsToStart)
{
	// +90 deg roll then -90 deg roll each second: the attitude is periodic
	const std::vector<MotionSegment> seq = {{500000, {M_PI, 0, 0}}, {500000, {-M_PI, 0, 0}}};
	World::instance().set_motion(Eigen::Quaterniond::Identity(), seq, true, 1000);
	for (uint64_t k : {0ull, 1ull, 7ull, 1000ull}) {
		const Truth t = World::instance().truth(1000 + k * 1000000);
		EXPECT_NEAR(Eulerd(to_matrix(t.attitude)).phi(), 0.0, 1e-6) << k;
	}

	EXPECT_NEAR(Eulerd(to_matrix(World::instance().truth(1000 + 7 * 1000000 + 500000).attitude)).phi(), M_PI / 2, 1e-6);
	EXPECT_EQ(World::instance().truth(1000 + 250000).rate_body(0), M_PI);
	EXPECT_EQ(World::instance().truth(1000 + 750000).rate_body(0), -M_PI);
}

TEST(ImuSensorModel, MountingBiasAndNoiseStatistics)
{
	World::instance().set_at_rest();
	ImuErrorModel e;
	e.gyro_noise_density = 0.001;
	e.accel_noise_density = 0.01;
	e.gyro_bias = Eigen::Vector3d(0.01, -0.02, 0.03);
	e.seed = 42;
	// chip mounted upside down about x
	const Dcmd flip(Quaterniond(AxisAngled(Vector3d(M_PI, 0, 0))));
	ImuSensorModel imu(e, to_eigen(flip));
	const double rate = 8000;
	double sum[3] = {}, sq[3] = {}, acc_z = 0;
	const int n = 20000;

	for (int i = 0; i < n; ++i) {
		const auto s = imu.sample(uint64_t(i) * 125, rate);

		for (int a = 0; a < 3; ++a) {
			sum[a] += s.gyro(a);
			sq[a] += s.gyro(a) * s.gyro(a);
		}

		acc_z += s.accel(2);
	}

	const double sigma = e.gyro_noise_density * std::sqrt(rate);

	for (int a = 0; a < 3; ++a) {
		const double mean = sum[a] / n;
		EXPECT_NEAR(mean, e.gyro_bias(a), 4 * sigma / std::sqrt(double(n)));
		EXPECT_NEAR(std::sqrt(sq[a] / n - mean * mean), sigma, 0.05 * sigma);
	}

	EXPECT_NEAR(acc_z / n, +kGravity, 0.01);   // upside-down chip reads +g on its z axis
	// deterministic
	EXPECT_EQ(imu.sample(777, rate).gyro(1), imu.sample(777, rate).gyro(1));
}

// A planted accelerometer error: the scale acts on the truth in the chip's axes, the offset after it.
TEST(ImuSensorModel, AccelerometerScaleThenOffsetInTheChipAxes)
{
	World::instance().set_at_rest();
	ImuErrorModel e;
	e.accel_scale = Eigen::Vector3d(1.0, 1.0, 1.02);
	e.accel_bias = Eigen::Vector3d(0.1, -0.2, 0.3);
	const Dcmd flip(Quaterniond(AxisAngled(Vector3d(M_PI, 0, 0))));
	ImuSensorModel imu(e, to_eigen(flip));
	const Eigen::Vector3d a = imu.sample(1000, 1000).accel;
	EXPECT_NEAR(a(0), 0.1, 1e-9);
	EXPECT_NEAR(a(1), -0.2, 1e-9);
	EXPECT_NEAR(a(2), 1.02 * kGravity + 0.3, 1e-9);
	ImuErrorModel later = e;
	later.accel_scale = Eigen::Vector3d::Ones();
	imu.set_errors(later);   // the same truth under new errors
	EXPECT_NEAR(imu.sample(1000, 1000).accel(2), kGravity + 0.3, 1e-9);
}

TEST(World, ChangesAtTheSameInstantReachTheTruth)
{
	// chips asking at one instant share the truth computed for it: a change in between must not be missed
	World &w = World::instance();
	w.set_at_rest();
	EXPECT_NEAR(w.truth(5000).specific_force_body(2), -kGravity, 1e-12);
	w.set_at_rest(to_eigen(Quaterniond(Eulerd(M_PI / 6, 0, 0))));
	EXPECT_NEAR(w.truth(5000).specific_force_body(1), -kGravity * 0.5, 1e-9);
	w.set_motion(Eigen::Quaterniond::Identity(), {{1000000, {0, 0, 0.5}}}, false);
	EXPECT_NEAR(w.truth(5000).rate_body(2), 0.5, 1e-12);
	w.set_vibration(100.0, Eigen::Vector3d(0.2, 0, 0));
	EXPECT_NEAR(w.truth(5000).rate_body(0), 0.2 * std::sin(2 * M_PI * 100.0 * 5000e-6), 1e-12);
	w.set_vibration(0.0, Eigen::Vector3d::Zero());
	EXPECT_EQ(w.truth(5000).rate_body(0), 0.0);
	EXPECT_EQ(w.truth(6000).time_us, 6000u);
	w.set_at_rest();
}

TEST(ImuSensorModel, OneInstantSharesItsDrawsAcrossRatesAndNotAcrossSeeds)
{
	World::instance().set_at_rest();
	ImuErrorModel e;
	e.gyro_noise_density = 1e-3;
	e.accel_noise_density = 1e-2;
	ImuSensorModel imu(e, to_eigen(Dcmd()));
	const uint64_t t = 777;
	const ImuSensorModel::Sample slow = imu.sample(t, 1000.0);
	const ImuSensorModel::Sample fast = imu.sample(t, 4000.0);   // the same draw, twice the bandwidth

	double n[6];
	gaussian_values(e.seed, t, n, 6);

	for (int i = 0; i < 3; ++i) {
		EXPECT_DOUBLE_EQ(slow.gyro(i), e.gyro_noise_density * std::sqrt(1000.0) * n[2 * i]);
		EXPECT_DOUBLE_EQ(fast.gyro(i), e.gyro_noise_density * std::sqrt(4000.0) * n[2 * i]);
		EXPECT_NEAR(fast.accel(i) - slow.accel(i) * 2.0, kav::world::kGravity * (i == 2 ? 1.0 : 0.0), 1e-9);
	}

	e.seed = 2;
	imu.set_errors(e);
	EXPECT_NE(imu.sample(t, 1000.0).gyro(0), slow.gyro(0));
}

TEST(ImuSensorModel, AChangeOfTheTruthAtTheSameInstantReachesTheSample)
{
	// the model keeps the truth in its own axes while the world's truth is the same one
	World &w = World::instance();
	w.set_at_rest();
	ImuSensorModel imu(ImuErrorModel{}, to_eigen(Dcmd()));
	EXPECT_NEAR(imu.sample(5000, 1000.0).accel(2), -kGravity, 1e-12);
	EXPECT_NEAR(imu.sample(5000, 1000.0).accel(2), -kGravity, 1e-12);
	w.set_at_rest(to_eigen(Quaterniond(Eulerd(M_PI / 6, 0, 0))));
	EXPECT_NEAR(imu.sample(5000, 1000.0).accel(1), -kGravity * 0.5, 1e-9);
	w.set_motion(Eigen::Quaterniond::Identity(), {{1000000, {0, 0, 0.5}}}, false);
	EXPECT_NEAR(imu.sample(5000, 1000.0).gyro(2), 0.5, 1e-12);
	w.set_at_rest();
	EXPECT_EQ(imu.sample(5000, 1000.0).gyro(2), 0.0);
}

TEST(ImuSensorModel, NewErrorsReachTheSampleOfTheSameTruth)
{
	// the model keeps the truth plus the bias while the world's truth is the same one
	World &w = World::instance();
	w.set_at_rest();
	ImuErrorModel e;
	ImuSensorModel imu(e, to_eigen(Dcmd()));
	EXPECT_EQ(imu.sample(5000, 1000.0).gyro(1), 0.0);
	e.gyro_bias = Eigen::Vector3d(0, 0.25, 0);
	e.accel_bias = Eigen::Vector3d(0, 0, 0.5);
	imu.set_errors(e);
	const ImuSensorModel::Sample s = imu.sample(5000, 1000.0);
	EXPECT_EQ(s.gyro(1), 0.25);
	EXPECT_EQ(s.accel(2), -kGravity + 0.5);
}

TEST(ImuSensorModel, SelfHeating)
{
	ImuErrorModel e;
	e.ambient_temperature = 20;
	e.self_heating = 10;
	e.heating_time_constant_s = 30;
	ImuSensorModel imu(e, to_eigen(Dcmd()));
	EXPECT_DOUBLE_EQ(imu.temperature(0), 20);
	EXPECT_NEAR(imu.temperature(30000000), 20 + 10 * (1 - std::exp(-1.0)), 1e-9);
	EXPECT_NEAR(imu.temperature(3600000000ull), 30, 1e-9);
}

TEST(World, VibrationAddsASineRateAndItsAttitude)
{
	World &w = World::instance();
	w.set_at_rest();
	const double f = 120.0;
	const Eigen::Vector3d amplitude{0.5, 0.0, -0.2};
	w.set_vibration(f, amplitude);

	for (uint64_t t : {0ull, 1234ull, 2083ull, 500000ull}) {
		const Truth truth = w.truth(t);
		const double phase = 2.0 * M_PI * f * double(t) * 1e-6;

		for (int i = 0; i < 3; ++i) {
			EXPECT_NEAR(truth.rate_body(i), amplitude(i) * std::sin(phase), 1e-12) << t;
		}
	}

	// the attitude is the integral of the rate: its change over a small step is rate * dt
	const uint64_t t0 = 1000;
	const Quaterniond dq = to_matrix(w.truth(t0).attitude).inversed() * to_matrix(w.truth(t0 + 10).attitude);
	const Vector3d angle = matrix::AxisAngled(dq);
	const Vector3d mid = to_matrix(w.truth(t0 + 5).rate_body);

	for (int i = 0; i < 3; ++i) {
		EXPECT_NEAR(angle(i), mid(i) * 10e-6, 1e-10);
	}

	w.set_vibration(0.0, amplitude);
	EXPECT_EQ(w.truth(1234).rate_body.norm(), 0.0);
}

} // namespace
