#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "output_predictor.h"

using matrix::AxisAnglef;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{
constexpr float kG = 9.80665f;

class OutputPredictorTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(_op.allocate(10));
		_op.reset();
		_gpos.setLatLonDeg(47.0, 8.0);
		_gpos.setAltitude(400.f);
		_op.alignOutputFilter(Quatf{}, Vector3f{}, _gpos);
	}

	// raw samples of a vehicle at rest, level, every 5 ms
	void integrateAtRest(int count)
	{
		for (int i = 0; i < count; i++) {
			_time_us += 5000;
			_op.calculateOutputStates(_time_us, Vector3f{}, 0.005f, Vector3f(0.f, 0.f, -kG * 0.005f), 0.005f);
		}
	}

	// one filter period: two raw samples, then a correction against the filter state delayed by the buffer
	void filterStep(const Quatf &q, const Vector3f &vel)
	{
		integrateAtRest(2);
		_gpos += vel * 0.01f;
		_op.correctOutputStates(_time_us - 50000, q, vel, _gpos, Vector3f{}, Vector3f{});
	}

	OutputPredictor _op;
	LatLonAlt _gpos{};
	uint64_t _time_us{1000000};
};

TEST_F(OutputPredictorTest, VelocityGainFollowsTimeConstant)
{
	struct Case {
		float tau;
		float gain;
	};
	// filter period 10 ms: 0.25 s -> 0.04; 20 s is limited to 10 s; 5 ms is raised to one period
	const Case cases[] = {{0.25f, 0.04f}, {20.f, 0.001f}, {0.005f, 1.f}};

	for (const Case &c : cases) {
		OutputPredictor op;
		ASSERT_TRUE(op.allocate(10));
		op.reset();
		op.set_vel_correction_tc(c.tau);
		op.correctOutputStates(1000000, Quatf{}, Vector3f(1.f, 0.f, 0.f), _gpos, Vector3f{}, Vector3f{});
		// proportional term plus the first integral term
		EXPECT_NEAR(op.getVelocity()(0), c.gain + c.gain * c.gain * 0.1f, 1e-6f) << c.tau;
	}
}

// An output predictor without delay (one buffer entry), EKF2_TAU_VEL 0.25 s and EKF2_TAU_POS 0.5 s, aligned
// at rest at the given altitude; its place is returned.
LatLonAlt alignUndelayed(OutputPredictor &op, float altitude)
{
	EXPECT_TRUE(op.allocate(1));
	op.reset();
	op.set_vel_correction_tc(0.25f);
	op.set_pos_correction_tc(0.5f);
	LatLonAlt start{};
	start.setLatLonDeg(47.0, 8.0);
	start.setAltitude(altitude);
	op.alignOutputFilter(Quatf{}, Vector3f{}, start);
	return start;
}

// One correction without delay (a buffer of one entry), EKF2_TAU_VEL 0.25 s and EKF2_TAU_POS 0.5 s at a 10 ms
// filter period: velocity gain 0.04, position gain 0.02, each with its first integral term (0.1 x gain^2); the
// vertical channel takes 1.1 x the velocity gain on its velocity error and the position gain on its position error.
TEST(OutputPredictorGains, OneCorrectionMovesEachAxisByItsGain)
{
	struct Case {
		const char *what;
		Vector3f vel_error;
		Vector3f pos_error;     // NED, m
		Vector3f vel_change;
		Vector3f pos_change;
		float vert_vel_change;
	};
	const float v = 0.04f + 0.1f * 0.04f * 0.04f;
	const float p = 0.02f + 0.1f * 0.02f * 0.02f;
	const Case cases[] = {
		{"north velocity", Vector3f(1.f, 0.f, 0.f), Vector3f{}, Vector3f(v, 0.f, 0.f), Vector3f{}, 0.f},
		{"east velocity", Vector3f(0.f, -1.f, 0.f), Vector3f{}, Vector3f(0.f, -v, 0.f), Vector3f{}, 0.f},
		{"down velocity", Vector3f(0.f, 0.f, 1.f), Vector3f{}, Vector3f(0.f, 0.f, v), Vector3f{}, 1.1f * 0.04f},
		{"north position", Vector3f{}, Vector3f(2.f, 0.f, 0.f), Vector3f{}, Vector3f(2.f * p, 0.f, 0.f), 0.f},
		{"east position", Vector3f{}, Vector3f(0.f, 2.f, 0.f), Vector3f{}, Vector3f(0.f, 2.f * p, 0.f), 0.f},
		{"down position", Vector3f{}, Vector3f(0.f, 0.f, 2.f), Vector3f{}, Vector3f(0.f, 0.f, 2.f * p), 2.f * 0.02f},
	};

	for (const Case &c : cases) {
		OutputPredictor op;
		const LatLonAlt start = alignUndelayed(op, 400.f);
		op.correctOutputStates(1000000, Quatf{}, c.vel_error, start + c.pos_error, Vector3f{}, Vector3f{});

		const Vector3f vel = op.getVelocity();
		const Vector3f pos = op.getLatLonAlt() - start;

		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(vel(i), c.vel_change(i), 1e-6f) << c.what << " axis " << i;
			EXPECT_NEAR(pos(i), c.pos_change(i), 2e-4f) << c.what << " axis " << i;
		}

		EXPECT_NEAR(op.getVerticalPositionDerivative(), c.vert_vel_change, 1e-6f) << c.what;
	}
}

// x_k = c1 l1^k + c2 l2^k: the first element of a state that a 2 x 2 linear step (trace, determinant) advances,
// from its first two values.
double secondOrderResponse(double trace, double determinant, double x0, double x1, int k)
{
	const std::complex<double> root = std::sqrt(std::complex<double>(trace * trace - 4.0 * determinant));
	const std::complex<double> l1 = 0.5 * (trace + root);
	const std::complex<double> l2 = 0.5 * (trace - root);
	const std::complex<double> c1 = (x1 - l2 * x0) / (l1 - l2);
	const std::complex<double> c2 = x0 - c1;
	return (c1 * std::pow(l1, k) + c2 * std::pow(l2, k)).real();
}

// Steps without delay: the filter 1 m/s faster north and 1 m lower than the outputs. The north velocity error
// decays as its proportional-integral loop says. The vertical position error stays (the output velocity is
// right, so the vertical integral follows the filter), and the vertical channel's velocity answers it as a
// first-order lag: w_k = gp z (1 - a^k) / (1.1 g) with a = 1 - 1.1 g.
TEST(OutputPredictorGains, StepResponsesMatchTheirClosedForms)
{
	const double g = 0.04;      // EKF2_TAU_VEL 0.25 s at a 10 ms filter period
	const double gp = 0.02;     // EKF2_TAU_POS 0.5 s
	const double a = 1.0 - 1.1 * g;
	OutputPredictor op;
	LatLonAlt filter = alignUndelayed(op, 0.f);
	filter.setAltitude(-1.f);
	const Vector3f vel(1.f, 0.f, 0.f);
	uint64_t time_us = 1000000;

	for (int k = 1; k <= 300; k++) {
		for (int i = 0; i < 2; i++) {
			time_us += 5000;
			op.calculateOutputStates(time_us, Vector3f{}, 0.005f, Vector3f(0.f, 0.f, -kG * 0.005f), 0.005f);
		}

		op.correctOutputStates(time_us, Quatf{}, vel, filter, Vector3f{}, Vector3f{});

		if (k == 10 || k == 50 || k == 300) {
			// error e and its sum s: e' = e - g e - 0.1 g^2 (s + e), s' = s + e
			const double horizontal = secondOrderResponse(2.0 - g - 0.1 * g * g, 1.0 - g, 1.0, 1.0 - g - 0.1 * g * g, k);
			EXPECT_NEAR(1.0 - op.getVelocity()(0), horizontal, 2e-4) << k;
			EXPECT_NEAR(op.getVelocity()(2), 0.0, 1e-6) << k;
			EXPECT_NEAR(op.getVerticalPositionDerivative(), gp * (1.0 - std::pow(a, k)) / (1.1 * g), 2e-5) << k;
		}
	}
}

TEST_F(OutputPredictorTest, TracksDelayedVelocityStep)
{
	_op.set_vel_correction_tc(0.25f);
	_op.set_pos_correction_tc(0.25f);
	const Vector3f vel_filter(1.f, -0.5f, 0.2f);

	float error_after_1s = 0.f;

	for (int step = 0; step < 500; step++) {
		filterStep(Quatf{}, vel_filter);

		if (step == 99) {
			error_after_1s = (_op.getVelocity() - vel_filter).norm();
		}
	}

	// a step of 1.1 m/s is mostly removed within four time constants; the integral settles more slowly
	EXPECT_LT(error_after_1s, 0.2f);
	EXPECT_LT((_op.getVelocity() - vel_filter).norm(), 0.03f);
	EXPECT_NEAR(_op.getVerticalPositionDerivative(), vel_filter(2), 0.01f);
}

TEST_F(OutputPredictorTest, AttitudeErrorIsSpreadOverTheDelay)
{
	integrateAtRest(10); // raw period average 5 ms

	const float error = 1.f * static_cast<float>(M_PI) / 180.f;
	const Quatf q_filter(AxisAnglef(Vector3f(error, 0.f, 0.f)));

	// the output (level) lags the filter (rolled by 1 degree) at a delay of 100 ms
	_op.correctOutputStates(_time_us - 100000, q_filter, Vector3f{}, _gpos, Vector3f{}, Vector3f{});
	EXPECT_NEAR(_op.getOutputTrackingError()(0), error, 1e-5f);

	const Quatf before = _op.getQuaternion();
	integrateAtRest(1);
	const Vector3f step = Vector3f(AxisAnglef(before.inversed() * _op.getQuaternion()));
	EXPECT_NEAR(step(0), error * 0.5f * 0.005f / 0.1f, 1e-6f);
	EXPECT_NEAR(step(1), 0.f, 1e-7f);
}

TEST_F(OutputPredictorTest, ZeroErrorCorrectionOnlyMovesTheReference)
{
	integrateAtRest(2);
	const LatLonAlt before = _op.getLatLonAlt();

	// the filter moved 10 m north with the outputs (which hold the old position): position error 10 m
	LatLonAlt moved = _gpos + Vector3f(10.f, 0.f, 0.f);
	_op.correctOutputStates(_time_us, Quatf{}, Vector3f{}, moved, Vector3f{}, Vector3f{});
	const Vector3f offset = _op.getLatLonAlt() - before;
	EXPECT_GT(offset(0), 0.f); // pulled towards the filter
	EXPECT_LT(offset(0), 10.f);

	// no error: the reference moves, the output position does not
	OutputPredictor op;
	ASSERT_TRUE(op.allocate(10));
	op.reset();
	op.alignOutputFilter(Quatf{}, Vector3f{}, _gpos);
	const LatLonAlt start = op.getLatLonAlt();
	op.correctOutputStates(1000000, Quatf{}, Vector3f{}, _gpos, Vector3f{}, Vector3f{});
	EXPECT_LT((op.getLatLonAlt() - start).norm(), 1e-3f);
	EXPECT_LT(op.getVelocity().norm(), 1e-9f);
}

TEST_F(OutputPredictorTest, ResetsShiftEveryOutput)
{
	filterStep(Quatf{}, Vector3f{});
	_op.resetHorizontalVelocityTo(matrix::Vector2f(1.f, 2.f));
	_op.resetVerticalVelocityTo(-3.f);
	EXPECT_NEAR(_op.getVelocity()(0), 1.f, 1e-5f);
	EXPECT_NEAR(_op.getVelocity()(1), 2.f, 1e-5f);
	EXPECT_NEAR(_op.getVelocity()(2), -3.f, 1e-5f);
	EXPECT_NEAR(_op.getVerticalPositionDerivative(), -3.f, 1e-5f);

	// the stored outputs moved too: the next correction against the same filter velocity sees the jump
	_op.correctOutputStates(_time_us - 50000, Quatf{}, Vector3f(1.f, 2.f, -3.f), _gpos, Vector3f{}, Vector3f{});
	EXPECT_LT(_op.getOutputTrackingError()(1), 1e-4f);

	const Quatf yaw(AxisAnglef(Vector3f(0.f, 0.f, 0.3f)));
	_op.resetQuaternion(yaw);
	EXPECT_NEAR(matrix::Eulerf(_op.getQuaternion()).psi(), 0.3f, 1e-5f);
}

TEST_F(OutputPredictorTest, AngularVelocityAccumulatorResets)
{
	for (int i = 0; i < 4; i++) {
		_time_us += 5000;
		_op.calculateOutputStates(_time_us, Vector3f(0.f, 0.f, 0.005f), 0.005f, Vector3f{}, 0.005f);
	}

	EXPECT_NEAR(_op.getAngularVelocityAndResetAccumulator()(2), 1.f, 1e-5f);
	EXPECT_FLOAT_EQ(_op.getAngularVelocityAndResetAccumulator().norm(), 0.f);
	EXPECT_NEAR(_op.getUnaidedYaw(), 0.02f, 1e-6f);
}

TEST_F(OutputPredictorTest, IrregularTimeStepsStayBounded)
{
	// a 50 ms gap and a repeated time stamp are integrated with their own increments
	_op.calculateOutputStates(1000000, Vector3f{}, 0.005f, Vector3f(0.f, 0.f, -kG * 0.005f), 0.005f);
	_op.calculateOutputStates(1050000, Vector3f{}, 0.05f, Vector3f(0.f, 0.f, -kG * 0.05f), 0.05f);
	_op.calculateOutputStates(1050000, Vector3f{}, 0.005f, Vector3f(0.f, 0.f, -kG * 0.005f), 0.005f);
	_op.calculateOutputStates(1040000, Vector3f{}, 0.005f, Vector3f(0.f, 0.f, -kG * 0.005f), 0.005f);
	EXPECT_LT(_op.getVelocity().norm(), 1e-5f);
	EXPECT_TRUE(_op.getQuaternion().isAllFinite());
}

TEST_F(OutputPredictorTest, LeverArmGivesTheBodyOriginOfARotatingVehicle)
{
	// level vehicle turning at 1 rad/s about its fixed body origin, the IMU 0.5 m ahead and 0.1 m above it:
	// the IMU runs on a circle with centripetal acceleration, the body origin stays where it is
	const Vector3f imu_pos(0.5f, 0.f, -0.1f);
	const Vector3f rate(0.f, 0.f, 1.f);
	const Quatf q_start(matrix::Eulerf(0.f, 0.f, 0.3f));
	const LatLonAlt origin = _gpos;

	OutputPredictor op;
	ASSERT_TRUE(op.allocate(10));
	op.reset();
	op.set_imu_offset(imu_pos);
	op.alignOutputFilter(q_start, q_start.rotateVector(rate.cross(imu_pos)), origin + q_start.rotateVector(imu_pos));

	const Vector3f specific_force = rate.cross(rate.cross(imu_pos)) + Vector3f(0.f, 0.f, -kG);
	const float dt = 0.005f;
	float worst_position = 0.f;
	float worst_velocity = 0.f;

	for (int i = 0; i < 400; i++) {
		_time_us += 5000;
		op.calculateOutputStates(_time_us, rate * dt, dt, specific_force * dt, dt);
		worst_position = fmaxf(worst_position, (op.getLatLonAlt() - origin).norm());
		worst_velocity = fmaxf(worst_velocity, op.getVelocity().norm());
	}

	EXPECT_NEAR(matrix::Eulerf(op.getQuaternion()).psi(), matrix::wrap_pi(0.3f + 2.f), 1e-4f);
	EXPECT_LT(worst_position, 0.01f);
	EXPECT_LT(worst_velocity, 0.01f);
	EXPECT_LT(fabsf(op.getVerticalPositionDerivative()), 0.01f);
}

// The yaw kept for the next step follows every change of the output attitude: prediction, correction, reset.
TEST_F(OutputPredictorTest, YawEqualsTheYawOfTheOutputAttitude)
{
	auto expected = [this] { return matrix::Eulerf::yawOf(matrix::Dcmf(_op.getQuaternion())); };
	const Quatf q_filter(matrix::Eulerf(0.05f, -0.02f, 1.2f));

	for (int step = 0; step < 6; step++) {
		EXPECT_EQ(_op.getYaw(), expected());
		_time_us += 5000;
		const Vector3f rotation(0.001f * step, -0.002f, 0.05f);
		_op.calculateOutputStates(_time_us, rotation, 0.005f, Vector3f(0.f, 0.f, -kG * 0.005f), 0.005f);
		EXPECT_EQ(_op.getYaw(), expected());

		if (step % 2 == 1) {
			_op.correctOutputStates(_time_us - 50000, q_filter, Vector3f{}, _gpos, Vector3f{}, Vector3f{});
			EXPECT_EQ(_op.getYaw(), expected());
		}
	}

	_op.resetQuaternion(Quatf(matrix::Eulerf(0.f, 0.f, 0.7f)));
	EXPECT_EQ(_op.getYaw(), expected());
}

} // namespace
