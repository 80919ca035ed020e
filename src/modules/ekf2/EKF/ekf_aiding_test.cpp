// Aiding without sensors: gravity fusion, zero-motion updates, fake position and fake height.
#include <gtest/gtest.h>

#include "ekf_test_helpers.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr float kDeg = 0.017453292f;
constexpr float kG = 9.80665f;

imuSample restSample(uint64_t time_us, const Vector3f &specific_force, float dt = 0.01f)
{
	imuSample s{};
	s.time_us = time_us;
	s.delta_vel = specific_force * dt;
	s.delta_vel_dt = dt;
	s.delta_ang_dt = dt;
	return s;
}
} // namespace

class AidingTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf._params.ekf2_imu_ctrl = 7;
		_ekf.updateParameters();
		_ekf.initialiseCovariance();
		_ekf._time_delayed_us = 10000000;
	}

	void run(float seconds, ImuSimulator &imu)
	{
		for (int i = 0; i < int(seconds * 200.f); i++) {
			_ekf.setIMUData(imu.next());

			if (_ekf.imu_updated()) {
				_ekf.update();
			}
		}
	}

	EkfTestable _ekf;
};

// The generated Jacobian of each axis against a central difference of the predicted direction under an
// earth-frame attitude error applied on the left.
TEST_F(AidingTest, GravityJacobiansMatchFiniteDifferences)
{
	const Quatf attitudes[] = {Quatf(Eulerf(0.3f, -0.2f, 1.1f)), Quatf(Eulerf(-1.2f, 0.6f, -2.5f)),
				   Quatf(Eulerf(0.f, 1.4f, 0.4f))};

	for (const Quatf &q : attitudes) {
		for (int axis = 0; axis < 3; axis++) {
			_ekf.setAttitude(q);
			float var = 0.f;
			Ekf::VectorState H;
			_ekf.computeGravityInnovVarAndH(axis, 0.01f, var, H);

			for (int k = 0; k < 3; k++) {
				const float eps = 1e-3f;
				Vector3f d;
				d(k) = eps;
				_ekf.setAttitude(Quatf(matrix::AxisAnglef(d)) * q);
				const float plus = _ekf.predictedGravityBody()(axis);
				_ekf.setAttitude(Quatf(matrix::AxisAnglef(-d)) * q);
				const float minus = _ekf.predictedGravityBody()(axis);
				EXPECT_NEAR(H(k), (plus - minus) / (2.f * eps), 2e-3f) << "axis " << axis << " state " << k;
			}

			for (int k = 3; k < State::size; k++) {
				EXPECT_EQ(H(k), 0.f);
			}

			// innovation variance = H P H^T + R
			_ekf.setAttitude(q);
			float expected = 0.01f;

			for (int i = 0; i < 3; i++) {
				expected += H(i) * _ekf.P(i, i) * H(i);
			}

			EXPECT_NEAR(var, expected, 1e-6f);
		}
	}
}

TEST_F(AidingTest, GravityFlagFollowsTheSpecificForceBand)
{
	struct Case {
		float g_factor;
		bool at_rest;
		bool flag;
	};
	const Case cases[] = {
		{1.f, false, true}, {0.9f, false, false}, {1.1f, false, false}, {0.9f, true, true}, {0.95f, false, true},
	};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._params.ekf2_imu_ctrl = 7;
		ekf.initialiseCovariance();
		ekf._control_status.flags.tilt_align = true;
		ekf._control_status.flags.vehicle_at_rest = c.at_rest;
		ekf._accel_lpf.reset(Vector3f(0.f, 0.f, -kG * c.g_factor));
		ekf.controlGravityFusion(restSample(1000000, Vector3f(0.f, 0.f, -kG)));
		EXPECT_EQ(bool(ekf._control_status.flags.gravity_vector), c.flag) << c.g_factor << " " << c.at_rest;
	}
}

TEST_F(AidingTest, LevelAtRestFusesAllThreeAxesWithZeroInnovation)
{
	_ekf._control_status.flags.tilt_align = true;
	_ekf._accel_lpf.reset(Vector3f(0.f, 0.f, -kG));
	_ekf.controlGravityFusion(restSample(2000000, Vector3f(0.f, 0.f, -kG)));
	EXPECT_TRUE(_ekf._control_status.flags.gravity_vector);
	EXPECT_TRUE(_ekf._aid_src_gravity.fused);
	EXPECT_EQ(_ekf._aid_src_gravity.time_last_fuse, 2000000u);

	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(_ekf._aid_src_gravity.innovation[i], 0.f, 1e-6f);
	}

	EXPECT_FLOAT_EQ(_ekf._aid_src_gravity.observation[2], -1.f);

	// clipping suspends the fusion but the record is still filled
	imuSample clipped = restSample(2010000, Vector3f(0.f, 0.f, -kG));
	clipped.delta_vel_clipping[2] = true;
	_ekf.controlGravityFusion(clipped);
	EXPECT_FALSE(_ekf._aid_src_gravity.fused);
	EXPECT_EQ(_ekf._aid_src_gravity.timestamp_sample, 2010000u);

	// zero noise is floored
	_ekf._params.ekf2_grav_noise = 0.f;
	_ekf.controlGravityFusion(restSample(2020000, Vector3f(0.f, 0.f, -kG)));
	EXPECT_FLOAT_EQ(_ekf._aid_src_gravity.observation_variance[0], 1e-4f);
}

// The gravity direction is gated at 0.25 SD: with the default noise (1, variance about 1.01) a specific force
// 13 degrees off the filter's vertical is fused, 16 degrees is rejected.
TEST_F(AidingTest, GravityIsGatedAtAQuarterOfItsStandardDeviation)
{
	for (float tilt_deg : {13.f, 16.f}) {
		EkfTestable ekf;
		ekf._params.ekf2_imu_ctrl = 7;
		ekf.initialiseCovariance();
		ekf._control_status.flags.tilt_align = true;
		ekf._accel_lpf.reset(Vector3f(0.f, 0.f, -kG));
		const Vector3f force = Dcmf(Eulerf(tilt_deg * kDeg, 0.f, 0.f)).transpose() * Vector3f(0.f, 0.f, -kG);
		ekf.controlGravityFusion(restSample(1000000, force));
		EXPECT_EQ(ekf._aid_src_gravity.innovation_rejected, tilt_deg > 15.f) << tilt_deg;
		EXPECT_EQ(ekf._aid_src_gravity.fused, tilt_deg < 15.f) << tilt_deg;
	}
}

// Without any sensor the filter aligns its tilt (fake position) and gravity fusion then holds it.
TEST_F(AidingTest, AtRestWithoutSensorsTheTiltAlignsAndStays)
{
	EkfTestable ekf;
	ekf._params.ekf2_imu_ctrl = 7;
	ekf.updateParameters();
	const Eulerf truth(4.f * kDeg, -3.f * kDeg, 0.f);
	ImuSimulator imu(Quatf(truth), Vector3f(), 0.005f);

	for (int i = 0; i < 60 * 200; i++) {
		ekf.setIMUData(imu.next());

		if (ekf.imu_updated()) {
			ekf.update();
		}
	}

	EXPECT_TRUE(ekf._control_status.flags.tilt_align);
	EXPECT_TRUE(ekf._control_status.flags.gravity_vector);
	const Eulerf est(ekf._state.quat_nominal);
	EXPECT_NEAR(est.phi(), truth.phi(), 0.5f * kDeg);
	EXPECT_NEAR(est.theta(), truth.theta(), 0.5f * kDeg);
	EXPECT_TRUE(ekf._state.vel.isAllFinite());
}

TEST_F(AidingTest, ZeroVelocityVarianceAndTheGnssCase)
{
	struct Case {
		bool tilt_align;
		bool gnss_vel;
		bool fuses;
		float R;
	};
	const Case cases[] = {
		{false, false, true, 1e-6f}, {true, false, true, 0.04f}, {false, true, true, 1e-6f}, {true, true, false, 0.f},
	};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf.initialiseCovariance();
		ekf._state.vel = Vector3f(1.f, -1.f, 0.5f);
		ekf._control_status.flags.tilt_align = c.tilt_align;
		ekf._control_status.flags.gnss_vel = c.gnss_vel;
		const float p33 = ekf.P(3, 3);
		ekf.zeroVelocityUpdate(restSample(5000000, Vector3f(0.f, 0.f, -kG)));
		EXPECT_EQ(ekf._time_last_zero_velocity_fuse, c.fuses ? 5000000u : 0u);

		if (c.fuses) {
			// a direct fusion of 0 with variance R: the state moves by P / (P + R) of its value
			EXPECT_NEAR(ekf._state.vel(0), 1.f * c.R / (p33 + c.R), 1e-3f);

		} else {
			EXPECT_EQ(ekf._state.vel(0), 1.f);
		}
	}
}

TEST_F(AidingTest, ZeroGyroFusesTheAverageOnceTwoHundredMillisecondsAreAccumulated)
{
	_ekf._params.ekf2_gyr_noise = 0.015f;
	const Vector3f rate(0.01f, -0.02f, 0.005f);
	imuSample s = restSample(0, Vector3f(0.f, 0.f, -kG), 0.0199f);
	s.delta_ang = rate * s.delta_ang_dt;

	for (int i = 0; i < 10; i++) {
		_ekf.zeroGyroUpdate(s);
	}

	// 0.199 s: nothing fused yet
	EXPECT_EQ(_ekf._state.gyro_bias(0), 0.f);

	const float p99 = _ekf.P(9, 9);
	_ekf.zeroGyroUpdate(s);
	const float R = 0.015f * 0.015f;
	EXPECT_NEAR(_ekf._state.gyro_bias(0), rate(0) * p99 / (p99 + R), 1e-5f);

	// the accumulators were cleared: the next sample alone does not fuse
	const Vector3f bias = _ekf._state.gyro_bias;
	_ekf.zeroGyroUpdate(s);
	EXPECT_EQ((_ekf._state.gyro_bias - bias).norm(), 0.f);
}

TEST_F(AidingTest, ValidFakePositionStartsAtRestWithAResetAndHoldsThePosition)
{
	_ekf._gpos = LatLonAlt(0.8, 0.15, 100.f);
	_ekf._state.vel = Vector3f(0.5f, 0.5f, 0.f);
	_ekf._control_status.flags.vehicle_at_rest = true;
	_ekf._control_status.flags.in_air = false;
	_ekf._horizontal_deadreckon_time_exceeded = true;
	_ekf.beginFusionStep();
	_ekf.controlFakePosFusion();
	EXPECT_TRUE(_ekf._control_status.flags.valid_fake_pos);
	EXPECT_FALSE(_ekf._control_status.flags.fake_pos);
	EXPECT_TRUE(_ekf._information_events.flags.reset_vel_to_zero);
	EXPECT_EQ(_ekf._state.vel(0), 0.f);
	EXPECT_EQ(_ekf._last_known_gpos.latitude_rad(), 0.8);
	EXPECT_FLOAT_EQ(_ekf._aid_src_fake_pos.observation_variance[0], 1e-4f);

	// paced at 200 ms
	const uint64_t first = _ekf._aid_src_fake_pos.time_last_fuse;
	_ekf._time_delayed_us += 100000;
	_ekf.controlFakePosFusion();
	EXPECT_EQ(_ekf._aid_src_fake_pos.time_last_fuse, first);
	_ekf._time_delayed_us += 150000;
	_ekf.controlFakePosFusion();
	EXPECT_EQ(_ekf._aid_src_fake_pos.time_last_fuse, _ekf._time_delayed_us);

	// horizontal aiding clears both flags
	_ekf._control_status.flags.gnss_pos = true;
	_ekf.controlFakePosFusion();
	EXPECT_FALSE(_ekf._control_status.flags.valid_fake_pos);
	EXPECT_FALSE(_ekf._control_status.flags.fake_pos);
}

// The fake position's observation variance: EKF2_NOAID_NOISE^2 (at least 1) in air with the tilt aligned, 1e-4 at
// rest on the ground, 0.25 otherwise.
TEST_F(AidingTest, FakePositionNoiseFollowsTheVehicleState)
{
	struct Case {
		bool in_air, tilt_align, at_rest;
		float noaid_noise;
		float variance;
	};
	const Case cases[] = {
		{true, true, false, 10.f, 100.f}, {true, true, false, 0.5f, 1.f}, {true, false, false, 10.f, 0.25f},
		{false, true, true, 10.f, 1e-4f}, {false, true, false, 10.f, 0.25f}, {true, false, true, 10.f, 0.25f},
	};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf.initialiseCovariance();
		ekf._time_delayed_us = 10000000;
		ekf._params.ekf2_noaid_noise = c.noaid_noise;
		ekf._control_status.flags.in_air = c.in_air;
		ekf._control_status.flags.tilt_align = c.tilt_align;
		ekf._control_status.flags.vehicle_at_rest = c.at_rest;
		ekf.controlFakePosFusion();
		EXPECT_FLOAT_EQ(ekf._aid_src_fake_pos.observation_variance[0], c.variance) << c.in_air << c.tilt_align << c.at_rest;
		EXPECT_FLOAT_EQ(ekf._aid_src_fake_pos.observation_variance[1], c.variance) << c.in_air << c.tilt_align << c.at_rest;
	}
}

// Fake position and fake height that cannot fuse (the vehicle has moved far) are reset to where the vehicle now
// is once their last fusion is more than 400 ms old; fake height steps from 200 ms after its last fusion on.
TEST_F(AidingTest, FakePositionAndHeightAreResetAfter400MsWithoutFusion)
{
	_ekf._gpos = LatLonAlt(0.8, 0.15, 100.f);
	_ekf._control_status.flags.vehicle_at_rest = true;
	_ekf._vertical_position_deadreckon_time_exceeded = true;
	_ekf._vertical_velocity_deadreckon_time_exceeded = true;
	_ekf.beginFusionStep();
	_ekf.controlFakePosFusion();
	_ekf.controlFakeHgtFusion();
	ASSERT_TRUE(_ekf._control_status.flags.valid_fake_pos);
	ASSERT_TRUE(_ekf._control_status.flags.fake_hgt);
	const uint64_t start = _ekf._time_delayed_us;

	// the filter is moved 1 km away, far outside both gates
	_ekf._gpos = LatLonAlt(0.8, 0.15, 100.f) + Vector3f(1000.f, 0.f, -1000.f);
	struct Step {
		uint64_t after_us;
		bool height_stepped;
		bool reset;
	};
	const Step steps[] = {{190000, false, false}, {210000, true, false}, {390000, true, false}, {420000, true, true}};

	for (const Step &s : steps) {
		_ekf._time_delayed_us = start + s.after_us;
		_ekf.controlFakePosFusion();
		_ekf.controlFakeHgtFusion();
		EXPECT_EQ(_ekf._aid_src_fake_hgt.timestamp_sample == _ekf._time_delayed_us, s.height_stepped) << s.after_us;
		EXPECT_EQ(_ekf._last_known_gpos.latitude_rad() != 0.8, s.reset) << s.after_us;
		EXPECT_EQ(_ekf._last_known_gpos.altitude() > 1000.f, s.reset) << s.after_us;
	}
}

TEST_F(AidingTest, FakeHeightStartsWhenVerticalDeadReckoningHasTimedOut)
{
	_ekf._gpos = LatLonAlt(0.8, 0.15, 120.f);
	_ekf._state.vel = Vector3f(0.f, 0.f, 2.f);
	_ekf._vertical_position_deadreckon_time_exceeded = true;
	_ekf._vertical_velocity_deadreckon_time_exceeded = true;
	_ekf.beginFusionStep();
	_ekf.controlFakeHgtFusion();
	EXPECT_TRUE(_ekf._control_status.flags.fake_hgt);
	EXPECT_TRUE(_ekf._information_events.flags.reset_pos_to_last_known);
	EXPECT_FLOAT_EQ(_ekf._last_known_gpos.altitude(), 120.f);
	EXPECT_EQ(_ekf._state.vel(2), 0.f);

	// a vertical source stops it
	_ekf._control_status.flags.baro_hgt = true;
	_ekf.controlFakeHgtFusion();
	EXPECT_FALSE(_ekf._control_status.flags.fake_hgt);
}
