#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <map>
#include <vector>

#include "ekf_test_helpers.h"

using estimator::imuSample;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{
constexpr unsigned N = estimator::State::size;

// Exactly symmetric, and positive semi-definite up to single-precision rounding: the correlation matrix
// (scaled by the standard deviations) has no eigenvalue below -1e-5.
bool isSymmetricPositiveSemiDefinite(const Ekf::SquareMatrixState &P)
{
	Eigen::MatrixXd C(N, N);

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			if (P(i, j) != P(j, i) || !std::isfinite(P(i, j))) {
				return false;
			}

			const double scale = sqrt(double(P(i, i)) * double(P(j, j)));
			C(i, j) = (scale > 0.0) ? double(P(i, j)) / scale : ((i == j) ? 1.0 : 0.0);
		}
	}

	for (unsigned i = 0; i < N; i++) {
		if (P(i, i) < 0.f) {
			return false;
		}
	}

	Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(C);
	return solver.eigenvalues()(0) > -1e-5;
}

class CycleTest : public ::testing::Test
{
protected:
	// runs the simulator for a duration; returns the number of filter steps
	int run(ImuSimulator &sim, float duration_s)
	{
		int steps = 0;
		const int samples = static_cast<int>(duration_s / 0.005f + 0.5f);

		for (int i = 0; i < samples; i++) {
			_ekf.setIMUData(sim.next());
			_history[sim.time_us()] = sim.attitude();

			if (_ekf.update()) {
				steps++;
			}
		}

		return steps;
	}

	EkfTestable _ekf;
	std::map<uint64_t, Quatf> _history;
};

TEST_F(CycleTest, AtRestTiltStaysAndTheFakePositionBoundsTheUncertainty)
{
	ImuSimulator sim(Quatf{}, Vector3f{}, 0.005f);
	run(sim, 0.2f);
	ASSERT_TRUE(_ekf.filter_initialised());

	const float vel_var_start = _ekf.P(3, 3);
	const float pos_var_start = _ekf.P(6, 6);
	run(sim, 5.f);

	const Eulerf euler(_ekf._state.quat_nominal);
	EXPECT_NEAR(euler.phi(), 0.f, 1e-4f);
	EXPECT_NEAR(euler.theta(), 0.f, 1e-4f);
	EXPECT_LT(_ekf._state.vel.norm(), 1e-3f);

	// without a sensor the fake position holds velocity and position; the heading stays decoupled
	EXPECT_TRUE(_ekf._control_status.flags.fake_pos || _ekf._control_status.flags.gravity_vector);
	EXPECT_LT(_ekf.P(3, 3), vel_var_start);
	EXPECT_LT(_ekf.P(6, 6), pos_var_start);
	EXPECT_LE(_ekf.P(2, 2), 0.3f * 0.3f);
	EXPECT_EQ(_ekf.P(2, 3), 0.f);
	EXPECT_TRUE(isSymmetricPositiveSemiDefinite(_ekf.P));
}

TEST_F(CycleTest, ConstantRotationIsFollowed)
{
	ImuSimulator sim(Quatf{}, Vector3f{}, 0.005f);
	run(sim, 0.5f);
	ASSERT_TRUE(_ekf.filter_initialised());

	sim.setRate(Vector3f(0.2f, -0.1f, 0.5f));
	run(sim, 4.f);

	// the delayed state follows the true attitude at the delayed time
	const Quatf &truth_delayed = _history.at(_ekf._time_delayed_us);
	Quatf error = _ekf._state.quat_nominal * truth_delayed.inversed();
	EXPECT_LT(matrix::AxisAnglef(error).norm(), 2e-3f);

	// and the output predictor the attitude now
	error = _ekf.output_predictor().getQuaternion() * sim.attitude().inversed();
	EXPECT_LT(matrix::AxisAnglef(error).norm(), 2e-3f);

	// specific force of gravity only: no velocity builds up
	EXPECT_LT(_ekf._state.vel.norm(), 0.05f);
}

TEST_F(CycleTest, CovarianceStaysSymmetricAndPositiveOverALongRun)
{
	ImuSimulator sim(Quatf{}, Vector3f{}, 0.005f);
	run(sim, 0.5f);
	sim.setRate(Vector3f(0.3f, 0.2f, -0.4f));

	for (int second = 0; second < 60; second++) {
		for (int i = 0; i < 200; i++) {
			_ekf.setIMUData(sim.next());

			if (_ekf.update() && i % 10 == 0) {
				// zero-velocity observation
				estimator_aid_source3d_s record{};
				const Vector3f obs_var(0.01f, 0.01f, 0.01f);
				const Vector3f innov_var(_ekf.P(3, 3) + 0.01f, _ekf.P(4, 4) + 0.01f, _ekf.P(5, 5) + 0.01f);
				_ekf.updateAidSourceStatus(record, _ekf._time_delayed_us, Vector3f{}, obs_var, _ekf._state.vel,
							   innov_var, 5.f);
				_ekf.fuseVelocity(record);
			}
		}

		ASSERT_TRUE(isSymmetricPositiveSemiDefinite(_ekf.P)) << second;
	}

	EXPECT_TRUE(_ekf._state.quat_nominal.isAllFinite());
	EXPECT_LT(_ekf._state.vel.norm(), 0.1f);
}

TEST_F(CycleTest, FusionSequenceRunsInOrder)
{
	using Step = Ekf::FusionStep;
	std::vector<Step> recorded;
	_ekf.setFusionStepObserver([](void *context, Step step) {
		static_cast<std::vector<Step> *>(context)->push_back(step);
	}, &recorded);

	ImuSimulator sim(Quatf{}, Vector3f{}, 0.005f);
	int steps = 0;

	while (steps == 0) {
		_ekf.setIMUData(sim.next());
		steps += _ekf.update() ? 1 : 0;
	}

	const std::vector<Step> expected{
		Step::SystemFlags, Step::TiltAlignment, Step::Mag, Step::OpticalFlow, Step::Gnss, Step::RangingBeacon,
		Step::AuxGlobalPosition, Step::AirData, Step::Sideslip, Step::Drag, Step::Height, Step::Gravity,
		Step::ExternalVision, Step::AuxVelocity, Step::Terrain, Step::ZeroVelocity, Step::ZeroGyro,
		Step::FakePosition, Step::FakeHeight, Step::DeadReckoning, Step::HeadingObservable};
	EXPECT_EQ(recorded, expected);
}

TEST_F(CycleTest, MovingVehicleIsNotAligned)
{
	ImuSimulator sim(Quatf{}, Vector3f(0.f, 0.f, 1.f), 0.005f); // 57 deg/s
	EXPECT_EQ(run(sim, 1.f), 0);
	EXPECT_FALSE(_ekf.filter_initialised());
	EXPECT_FLOAT_EQ(_ekf._state.quat_nominal(0), 1.f);
}

TEST_F(CycleTest, StillVehicleAlignsRollAndPitch)
{
	ImuSimulator sim(Quatf(Eulerf(0.2f, -0.1f, 0.7f)), Vector3f{}, 0.005f);
	EXPECT_GT(run(sim, 0.1f), 0); // aligned on the first filter step
	ASSERT_TRUE(_ekf.filter_initialised());
	const Eulerf euler(_ekf._state.quat_nominal);
	EXPECT_NEAR(euler.phi(), 0.2f, 1e-4f);
	EXPECT_NEAR(euler.theta(), -0.1f, 1e-4f);
	EXPECT_NEAR(_ekf._state.quat_nominal(3), 0.f, 1e-5f); // shortest arc: no rotation about the vertical
	EXPECT_FALSE(_ekf.control_status().flags.tilt_align); // variances not yet converged
}

TEST_F(CycleTest, BadImuSamplesNeverReachTheFilter)
{
	ImuSimulator sim(Quatf{}, Vector3f{}, 0.005f);
	run(sim, 1.f);
	ASSERT_TRUE(_ekf.filter_initialised());
	const uint64_t latest = _ekf._time_latest_us;

	imuSample bad = sim.next();
	bad.delta_ang(0) = NAN;
	_ekf.setIMUData(bad);
	EXPECT_EQ(_ekf._time_latest_us, latest);

	imuSample old = sim.next();
	old.time_us = latest - 10000;
	_ekf.setIMUData(old);
	EXPECT_EQ(_ekf._time_latest_us, latest);

	run(sim, 1.f);
	EXPECT_TRUE(_ekf._state.quat_nominal.isAllFinite());
	EXPECT_TRUE(_ekf.output_predictor().getQuaternion().isAllFinite());
	EXPECT_TRUE(isSymmetricPositiveSemiDefinite(_ekf.P));
}

TEST_F(CycleTest, ResetTakesTheRangeFinderSettingsAndClearsTheGnssChecks)
{
	const estimator::sensor::SensorRangeFinder &rng = _ekf.range_sensor();
	EXPECT_FLOAT_EQ(rng.getCosMaxTilt(), 0.7071f);
	EXPECT_EQ(rng.getQualityHysteresisUs(), 1000000u);
	EXPECT_FLOAT_EQ(rng.getCosPitchOffset(), 1.f);

	_ekf._params.ekf2_rng_pitch = 0.5f;
	_ekf._params.ekf2_rng_qlty_t = 3.f;
	_ekf._params.ekf2_rng_fog = 1.f;
	_ekf._params.range_cos_max_tilt = 0.5f;
	_ekf.reset();
	EXPECT_FLOAT_EQ(rng.getSinPitchOffset(), sinf(0.5f));
	EXPECT_FLOAT_EQ(rng.getCosPitchOffset(), cosf(0.5f));
	EXPECT_EQ(rng.getQualityHysteresisUs(), 3000000u);
	EXPECT_FLOAT_EQ(rng.getMaxFogDistance(), 1.f);
	EXPECT_FLOAT_EQ(rng.getCosMaxTilt(), 0.5f);

	// the limits come from the sensor, not from a reset
	_ekf.set_rangefinder_limits(0.1f, 12.f);
	_ekf.reset();
	EXPECT_FLOAT_EQ(rng.getValidMaxVal(), 12.f);

	const estimator::GnssChecks &gnss = _ekf.gnss_checks();
	EXPECT_FALSE(gnss.passed());
	EXPECT_EQ(gnss.getLastPassUs(), 0u);
	EXPECT_EQ(gnss.getLastFailUs(), 0u);
	EXPECT_TRUE(std::isnan(gnss.horizontal_position_drift_rate_m_s()));
	EXPECT_TRUE(std::isnan(gnss.vertical_position_drift_rate_m_s()));
	EXPECT_TRUE(std::isnan(gnss.filtered_horizontal_velocity_m_s()));
}

TEST_F(CycleTest, SystemFlagsSetGroundAndAirTimes)
{
	ImuSimulator sim(Quatf{}, Vector3f{}, 0.005f);
	run(sim, 0.5f);

	// each sample stamps the time of the state it reports: first on the ground, then in the air
	estimator::systemFlagUpdate flags{};
	flags.time_us = sim.time_us();
	flags.in_air = false;
	_ekf.setSystemFlagData(flags);
	run(sim, 0.5f);
	EXPECT_FALSE(_ekf.control_status().flags.in_air);
	const uint64_t on_ground_us = _ekf._time_last_on_ground_us;
	EXPECT_NE(on_ground_us, 0u);
	EXPECT_EQ(_ekf._time_last_in_air, 0u);

	flags.time_us = sim.time_us();
	flags.in_air = true;
	_ekf.setSystemFlagData(flags);
	run(sim, 0.5f);
	EXPECT_TRUE(_ekf.control_status().flags.in_air);
	EXPECT_GT(_ekf._time_last_in_air, on_ground_us);
	EXPECT_EQ(_ekf._time_last_on_ground_us, on_ground_us);
}

TEST_F(CycleTest, VerticalRateIsAlignedWithTheFilter)
{
	// a tilted vehicle turning fast enough to prevent alignment, then still: before alignment the outputs
	// integrate gravity through a level guess of the attitude
	ImuSimulator sim(Quatf(Eulerf(0.35f, -0.25f, 0.f)), Vector3f(0.1f, 0.f, 0.6f), 0.005f);
	EXPECT_EQ(run(sim, 2.f), 0);
	sim.setRate(Vector3f{});

	int steps = 0;
	int samples = 0;

	while (steps == 0 && samples < 200) {
		steps += run(sim, 0.005f);
		samples++;
	}

	ASSERT_TRUE(_ekf.filter_initialised());
	const OutputPredictor &op = _ekf.output_predictor();
	EXPECT_NEAR(op.getVerticalPositionDerivative(), _ekf._state.vel(2), 1e-3f);
	EXPECT_NEAR(op.getVelocity()(2), _ekf._state.vel(2), 1e-3f);
	EXPECT_LT(op.getVelocityDerivative().norm(), 0.05f); // nothing left from before the alignment

	// and it stays with the filter while the buffer of unaligned entries drains
	float worst = 0.f;

	for (int i = 0; i < 400; i++) {
		run(sim, 0.005f);
		worst = fmaxf(worst, fabsf(op.getVerticalPositionDerivative() - _ekf._state.vel(2)));
	}

	EXPECT_LT(worst, 0.02f);
}

} // namespace
