// Airspeed, synthetic sideslip, drag and wind: the measurement models, their edge cases, and a fixed-wing
// vehicle learning the wind in turns through the whole filter step.
#include <gtest/gtest.h>

#include <functional>

#include <lib/geo/map_projection.h>

#include "ekf_test_helpers.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

constexpr float kG = 9.80665f;

// A state with wind, attitude and velocity in general position.
void setGeneralState(EkfTestable &ekf)
{
	ekf.setAttitude(Quatf(Eulerf(0.2f, -0.1f, 0.8f)));
	ekf._state.vel = Vector3f(12.f, 5.f, -1.f);
	ekf._state.wind_vel = Vector2f(3.f, -4.f);
	ekf._control_status.flags.wind = true;
	ekf.P.setIdentity();
}

// Finite differences of a predicted observation over the attitude error, velocity and wind states.
void expectJacobian(EkfTestable &ekf, const std::function<float(Ekf::VectorState &)> &model, bool with_attitude)
{
	Ekf::VectorState H;
	const float pred0 = model(H);
	constexpr float kStep = 1e-3f;

	for (unsigned i = 0; i < State::size; i++) {
		const StateSample saved = ekf._state;
		const bool attitude = i < 3;
		const bool velocity = i >= State::vel.idx && i < State::vel.idx + 3;
		const bool wind = i >= State::wind_vel.idx && i < State::wind_vel.idx + 2;

		if (attitude) {
			Vector3f delta{};
			delta(i) = kStep;
			ekf.setAttitude(Quatf(matrix::AxisAnglef(delta)) * saved.quat_nominal);

		} else if (velocity) {
			ekf._state.vel(i - State::vel.idx) += kStep;

		} else if (wind) {
			ekf._state.wind_vel(i - State::wind_vel.idx) += kStep;
		}

		Ekf::VectorState H_unused;
		const float numeric = (model(H_unused) - pred0) / kStep;
		ekf.setAttitude(saved.quat_nominal);
		ekf._state = saved;
		const bool expected_non_zero = velocity || wind || (attitude && with_attitude);
		EXPECT_NEAR(H(i), expected_non_zero ? numeric : 0.f, 2e-3f) << "state " << i;
	}
}

TEST(AirDataModel, JacobiansMatchFiniteDifferences)
{
	EkfTestable ekf;
	setGeneralState(ekf);

	{
		SCOPED_TRACE("airspeed");
		expectJacobian(ekf, [&](Ekf::VectorState & H) { float p; ekf.computeAirspeedPredAndH(p, H); return p; }, false);
	}
	{
		SCOPED_TRACE("sideslip");
		expectJacobian(ekf, [&](Ekf::VectorState & H) { float p; ekf.computeSideslipPredAndH(p, H); return p; }, true);
	}

	for (unsigned axis = 0; axis < 2; axis++) {
		SCOPED_TRACE(axis == 0 ? "drag x" : "drag y");
		expectJacobian(ekf, [&](Ekf::VectorState & H) {
			float p;
			ekf.computeDragPredAndH(axis, 0.01f, 0.15f, 1.2f, p, H);
			return p;
		}, true);
	}
}

// The airspeed noise: EKF2_EAS_NOISE within 0.5 to 5 m/s, times the EAS to TAS ratio within 0.9 to 10.
TEST(AirDataModel, AirspeedNoiseIsTheLimitedNoiseTimesTheLimitedRatio)
{
	struct Case {
		float noise, eas2tas, variance;
	};
	const Case cases[] = {{1.4f, 1.f, 1.96f}, {1.4f, 1.2f, 2.8224f}, {0.2f, 1.f, 0.25f}, {6.f, 1.f, 25.f},
		{1.4f, 0.5f, 1.5876f}, {1.4f, 12.f, 196.f}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._params.ekf2_eas_noise = c.noise;
		airspeedSample sample{};
		sample.true_airspeed = 15.f;
		sample.eas2tas = c.eas2tas;
		EXPECT_NEAR(ekf.airspeedObservationVariance(sample), c.variance, 1e-4f) << c.noise << " " << c.eas2tas;
	}
}

// The wind states are dropped once neither airspeed nor sideslip has been fused for 10 s, unless drag fusion
// is configured.
TEST(AirDataModel, WindIsDroppedTenSecondsAfterTheLastAirDataFusion)
{
	struct Case {
		uint64_t airspeed_age_us, sideslip_age_us;
		int32_t drag_ctrl;
		bool wind;
	};
	const Case cases[] = {{10010000, 10010000, 0, false}, {9990000, 10010000, 0, true}, {10010000, 9990000, 0, true},
		{10010000, 10010000, 1, true}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._time_delayed_us = 20000000;
		ekf._control_status.flags.wind = true;
		ekf._params.ekf2_drag_ctrl = c.drag_ctrl;
		ekf._aid_src_airspeed.time_last_fuse = ekf._time_delayed_us - c.airspeed_age_us;
		ekf._aid_src_sideslip.time_last_fuse = ekf._time_delayed_us - c.sideslip_age_us;
		imuSample imu{};
		imu.time_us = ekf._time_delayed_us;
		imu.delta_ang_dt = imu.delta_vel_dt = 0.01f;
		ekf.controlAirDataFusion(imu);
		EXPECT_EQ(bool(ekf._control_status.flags.wind), c.wind)
				<< c.airspeed_age_us << " " << c.sideslip_age_us << " " << c.drag_ctrl;
	}
}

TEST(AirDataModel, ExternalWindIsTakenOnTheGroundOnly)
{
	EkfTestable ekf;
	ekf._control_status.flags.in_air = false;
	ekf.P.setIdentity();

	// a negative speed is no wind; the speed accuracy alone sets the variances, capped at 1
	const float direction = 60.f * kDegToRad;
	ekf.resetWindToExternalObservation(-3.f, direction, 1.5f, 0.2f);
	EXPECT_EQ(ekf.state().wind_vel(0), 0.f);
	EXPECT_EQ(ekf.state().wind_vel(1), 0.f);
	EXPECT_NEAR(ekf.P(21, 21), 2.25f * 0.25f, 1e-5f);
	EXPECT_NEAR(ekf.P(22, 22), 1.f, 1e-6f);
	EXPECT_TRUE(ekf.information_event_status().flags.reset_wind_to_ext_obs);

	ekf.resetWindToExternalObservation(5.f, direction, 0.5f, 0.1f);
	EXPECT_NEAR(ekf.state().wind_vel(0), 2.5f, 1e-5f);
	EXPECT_NEAR(ekf.state().wind_vel(1), 4.330127f, 1e-5f);

	ekf.resetWindToExternalObservation(NAN, 0.f, 0.5f, 0.1f);
	ekf.resetWindToExternalObservation(4.f, NAN, 0.5f, 0.1f);
	EXPECT_NEAR(ekf.state().wind_vel(0), 2.5f, 1e-5f);

	ekf._control_status.flags.in_air = true;
	ekf.resetWindToExternalObservation(9.f, 0.f, 0.5f, 0.1f);
	EXPECT_NEAR(ekf.state().wind_vel(0), 2.5f, 1e-5f);
}

// A fixed-wing vehicle at 15 m/s airspeed: straight and level, then coordinated turns at 20 degrees of bank.
class FixedWingWindTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf.useGnssAndMag();
		_ekf._params.ekf2_mag_type = MagFuseType::NONE;
		_ekf._params.ekf2_arsp_thr = 8.f;
		_ekf._params.ekf2_fuse_beta = 1;
		_ekf.fusionControl().aspd.enabled = true;
	}

	Vector2f groundVelocity() const { return Vector2f(cosf(_yaw), sinf(_yaw)) * kAirspeed + _wind; }

	void run(float seconds)
	{
		for (int i = 0; i < int(seconds / kDt); i++) {
			const float roll_before = _roll;
			_roll = _turning ? fminf(_roll + 10.f * kDegToRad * kDt, 20.f * kDegToRad) : 0.f;
			const float roll_rate = (_roll - roll_before) / kDt;
			const float yaw_rate = kG * tanf(_roll) / kAirspeed;

			_position += groundVelocity() * kDt;
			_yaw = matrix::wrap_pi(_yaw + yaw_rate * kDt);
			_time_us += uint64_t(kDt * 1e6f + 0.5f);

			imuSample s{};
			s.time_us = _time_us;
			s.delta_ang = Vector3f(roll_rate, sinf(_roll) * yaw_rate, cosf(_roll) * yaw_rate) * kDt;
			s.delta_vel = Vector3f(0.f, 0.f, -kG / cosf(_roll)) * kDt; // lift only, coordinated
			s.delta_ang_dt = kDt;
			s.delta_vel_dt = kDt;
			_ekf.setIMUData(s);

			if (_time_us >= _next_slow_us) {
				_next_slow_us = _time_us + 100000;
				systemFlagUpdate flags{};
				flags.time_us = _time_us;
				flags.in_air = true;
				flags.is_fixed_wing = true;
				_ekf.setSystemFlagData(flags);

				airspeedSample a{};
				a.time_us = _time_us;
				a.true_airspeed = kAirspeed + _airspeed_error;
				a.eas2tas = 1.f;

				if (_airspeed_on) {
					_ekf.setAirspeedData(a);
				}
			}

			if (_time_us >= _next_gnss_us) {
				_next_gnss_us = _time_us + 200000;
				gnssSample g = goodGnssSample(_time_us, 0.0, 0.0, 488.f);
				_ref.reproject(_position(0), _position(1), g.lat, g.lon);
				const Vector2f v = groundVelocity();
				g.vel = Vector3f(v(0), v(1), 0.f);
				_ekf.setGpsData(g);
			}

			if (_ekf.imu_updated()) {
				_ekf.update();

				// the heading is given once, 10 degrees off
				if (_ekf.control_status().flags.tilt_align && !_ekf.control_status().flags.yaw_align) {
					_ekf.resetQuatStateYaw(_yaw + 10.f * kDegToRad, 0.03f);
					_ekf.set_yaw_aligned(true);
				}
			}
		}
	}

	float windError() const { return (_ekf.state().wind_vel - _wind).norm(); }

	static constexpr float kAirspeed = 15.f;
	static constexpr float kDt = 0.005f;
	EkfTestable _ekf;
	MapProjection _ref{kLat0, kLon0};
	Vector2f _wind{0.f, 6.f}; // from the west
	Vector2f _position{};
	float _yaw{0.f};
	float _roll{0.f};
	float _airspeed_error{0.f};
	bool _turning{false};
	bool _airspeed_on{true};
	uint64_t _time_us{1000000};
	uint64_t _next_slow_us{0};
	uint64_t _next_gnss_us{0};
};

TEST_F(FixedWingWindTest, WindIsLearntInTwoTurns)
{
	run(15.f);
	const filter_control_status_u &cs = _ekf.control_status();
	ASSERT_TRUE(cs.flags.fuse_aspd);
	EXPECT_TRUE(cs.flags.fuse_beta);
	EXPECT_TRUE(cs.flags.wind);
	ASSERT_TRUE(cs.flags.gnss_vel);
	// started from the airspeed with the wrong heading: 15 m/s x sin(10 deg) across it
	EXPECT_GT(windError(), 1.5f);

	_turning = true;
	run(60.f); // two turns and a bit
	EXPECT_TRUE(cs.flags.fuse_aspd);
	EXPECT_LT(windError(), 1.f);
	EXPECT_LT(_ekf.P(21, 21) + _ekf.P(22, 22), 1.f);
	EXPECT_FALSE(_ekf.fault_status().flags.bad_airspeed);
	EXPECT_FALSE(_ekf.fault_status().flags.bad_sideslip);
}

TEST_F(FixedWingWindTest, SideslipIsFusedEvery150Ms)
{
	run(15.f);
	ASSERT_TRUE(_ekf.control_status().flags.fuse_beta);
	uint64_t last = _ekf.aid_src_sideslip().time_last_fuse;
	int fusions = 0;

	// the filter steps every 10 ms: the fusions come at the first step 150 ms after the previous one
	for (int i = 0; i < 300; i++) {
		run(0.005f);
		const uint64_t t = _ekf.aid_src_sideslip().time_last_fuse;

		if (t != last) {
			EXPECT_GE(t - last, 150000u);
			EXPECT_LE(t - last, 160000u);
			last = t;
			fusions++;
		}
	}

	EXPECT_GE(fusions, 9); // 1.5 s
	EXPECT_LE(fusions, 10);
}

// Without airspeed data the airspeed fusion stops once the last sample lies 1 s behind the delayed time.
TEST_F(FixedWingWindTest, AirspeedFusionStopsOneSecondAfterTheLastSample)
{
	run(15.f);
	ASSERT_TRUE(_ekf.control_status().flags.fuse_aspd);
	_airspeed_on = false;

	for (int i = 0; i < 400 && _ekf.control_status().flags.fuse_aspd; i++) {
		run(0.005f);
	}

	ASSERT_FALSE(_ekf.control_status().flags.fuse_aspd);
	const uint64_t behind = _ekf.time_delayed_us() - _ekf._airspeed_sample_delayed.time_us;
	EXPECT_GT(behind, 1000000u);
	EXPECT_LE(behind, 1010000u);
}

TEST_F(FixedWingWindTest, AirspeedAtTheThresholdOrDisabledIsNotFused)
{
	_ekf._params.ekf2_arsp_thr = kAirspeed; // a sample of exactly the threshold is not significant
	run(15.f);
	EXPECT_FALSE(_ekf.control_status().flags.fuse_aspd);

	_ekf._params.ekf2_arsp_thr = 8.f;
	run(1.f);
	ASSERT_TRUE(_ekf.control_status().flags.fuse_aspd);

	_ekf._params.ekf2_arsp_thr = 0.f;
	run(0.02f);
	EXPECT_FALSE(_ekf.control_status().flags.fuse_aspd);
}

TEST_F(FixedWingWindTest, ASyntheticAirspeedTeachesTheWindNothing)
{
	run(15.f);
	ASSERT_TRUE(_ekf.control_status().flags.fuse_aspd);
	ASSERT_FALSE(_ekf.control_status().flags.wind_dead_reckoning);
	_ekf._params.ekf2_fuse_beta = 0;
	_ekf.set_synthetic_airspeed(true);
	const Vector2f wind = _ekf.state().wind_vel;

	// a synthetic airspeed 3 m/s off is still marked fused
	_airspeed_error = 3.f;
	run(1.f);
	EXPECT_TRUE(_ekf.aid_src_airspeed().fused);
	EXPECT_LT((_ekf.state().wind_vel - wind).norm(), 0.01f); // GNSS alone moves it a little

	// the same airspeed measured teaches it
	_ekf.set_synthetic_airspeed(false);
	const Vector2f wind_synthetic = _ekf.state().wind_vel;
	run(1.f);
	EXPECT_GT((_ekf.state().wind_vel - wind_synthetic).norm(), 0.1f);
}

void setYOnlyDragState(EkfTestable &ekf)
{
	ekf._params.ekf2_bcoef_x = 0.f;
	ekf._params.ekf2_bcoef_y = 50.f;
	ekf._params.ekf2_mcoef = 0.f;
	setGeneralState(ekf);
	ekf.P *= 0.1f;
	ekf._control_status.flags.in_air = true;
}

// Drag with only a Y ballistic coefficient: X is skipped, Y fused, the record holds both axes.
TEST(DragFusion, OnlyTheAxesWithACoefficientAreFused)
{
	EkfTestable ekf;
	setYOnlyDragState(ekf);

	float pred_y = 0.f;
	Ekf::VectorState H;
	ekf.computeDragPredAndH(1, 1.f / 50.f, 0.f, 1.225f, pred_y, H);

	dragSample sample{};
	sample.time_us = 1000;
	sample.accelXY = Vector2f(0.7f, pred_y + 0.5f);
	const Vector3f vel_before = ekf.state().vel;
	ekf.fuseDrag(sample);

	const estimator_aid_source2d_s &rec = ekf.aid_src_drag();
	EXPECT_TRUE(rec.fused);
	EXPECT_NEAR(rec.observation[0], 0.7f, 1e-6f);
	EXPECT_NEAR(rec.innovation[1], -0.5f, 1e-4f);
	EXPECT_NEAR(rec.innovation[0], -0.7f, 1e-5f); // no X model: the whole observation is innovation
	EXPECT_GT((ekf.state().vel - vel_before).norm(), 1e-4f);

	// an innovation far outside the gate fuses no axis: the record is not marked fused
	EkfTestable far;
	setYOnlyDragState(far);
	sample.accelXY = Vector2f(0.f, pred_y + 50.f);
	far.fuseDrag(sample);
	EXPECT_FALSE(far.aid_src_drag().fused);
	EXPECT_NEAR(far.aid_src_drag().innovation[1], -50.f, 1e-3f);
}

// The drag observation variance is EKF2_DRAG_NOISE, at least 0.5; the momentum drag coefficient scales with
// the square root of the air density over 1.225 kg/m^3.
TEST(DragFusion, NoiseFloorAndTheDensityOfTheMomentumDrag)
{
	struct Case {
		float noise;
		float density;
		float variance;
	};
	const Case cases[] = {{2.5f, 1.225f, 2.5f}, {0.2f, 1.225f, 0.5f}, {2.5f, 0.6125f, 2.5f}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		setYOnlyDragState(ekf);
		ekf._params.ekf2_bcoef_y = 0.f;
		ekf._params.ekf2_mcoef = 0.15f;
		ekf._params.ekf2_drag_noise = c.noise;
		ekf.set_air_density(c.density);

		// the prediction of a unit momentum coefficient, independent of the density
		float unit_x = 0.f;
		Ekf::VectorState H;
		ekf.computeDragPredAndH(0, 0.f, 1.f, c.density, unit_x, H);

		dragSample sample{};
		sample.time_us = 1000;
		ekf.fuseDrag(sample);
		const estimator_aid_source2d_s &rec = ekf.aid_src_drag();
		EXPECT_FLOAT_EQ(rec.observation_variance[0], c.variance) << c.noise;
		EXPECT_NEAR(rec.innovation[0], 0.15f * sqrtf(c.density / 1.225f) * unit_x, 1e-4f) << c.density;
	}
}

} // namespace
