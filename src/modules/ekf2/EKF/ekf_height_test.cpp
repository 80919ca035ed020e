// Height sources: baro start, reference and fallback, ground effect, accelerometer health, pressure correction.
#include <gtest/gtest.h>

#include "ekf_test_helpers.h"

using namespace estimator;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

// Tests for how the filter chooses, starts, corrects and drops its height sources. The fixture
// keeps no filter of its own: each test builds fresh EkfTestable objects, so nothing carries over
// between tests or table rows. Some tests drive the whole filter with simulated IMU data, mostly
// through runWithBaro; the others write flags, innovations or parameters directly and call a
// single method. Later calls to runWithBaro on the same filter and simulator continue in time,
// which is how a loss of baro data is staged.
class HeightTest : public ::testing::Test
{
protected:
	// A vehicle at rest with a baro reading `baro_alt`, for the given time.
	void runWithBaro(EkfTestable &ekf, ImuSimulator &imu, float seconds, float baro_alt)
	{
		ekf.fusionControl().baro.enabled = true;

		// The factor 200 matches the 0.005 s simulator period the tests use, so 3 s gives 600
		// samples.
		for (int i = 0; i < int(seconds * 200.f); i++) {
			const imuSample s = imu.next();
			ekf.setIMUData(s);

			// One baro sample every fourth IMU sample is one per 20 ms. A NAN altitude sends none
			// at all, while the IMU keeps time moving so that timeouts can expire.
			if (i % 4 == 0 && std::isfinite(baro_alt)) {
				ekf.setBaroData(baroSample{s.time_us, baro_alt, false});
			}

			if (ekf.imu_updated()) {
				ekf.update();
			}
		}
	}
};

TEST_F(HeightTest, WithoutGnssTheBaroStartsWithABiasAndBecomesTheReferenceByFallback)
{
	EkfTestable ekf;
	ekf._params.ekf2_hgt_ref = 1;   // GNSS preferred
	ekf.updateParameters();
	ImuSimulator imu(Quatf(), Vector3f(), 0.005f);
	runWithBaro(ekf, imu, 3.f, 250.f);

	EXPECT_TRUE(ekf._control_status.flags.baro_hgt);
	EXPECT_EQ(ekf._height_sensor_ref, HeightSensor::BARO);
	// no altitude reset: the bias takes the offset
	EXPECT_NEAR(ekf._baro_b_est.getBias(), 250.f - ekf._gpos.altitude(), 1.f);
	EXPECT_FALSE(ekf._information_events.flags.reset_hgt_to_baro);
}

TEST_F(HeightTest, AsPreferredReferenceTheBaroInitialisesTheAltitudeAndStopsOnDataLoss)
{
	EkfTestable ekf;
	ekf._params.ekf2_hgt_ref = 0;
	ekf.updateParameters();
	ImuSimulator imu(Quatf(), Vector3f(), 0.005f);
	runWithBaro(ekf, imu, 3.f, 250.f);

	EXPECT_TRUE(ekf._control_status.flags.baro_hgt);
	EXPECT_EQ(ekf._height_sensor_ref, HeightSensor::BARO);
	// Here the altitude itself moves to the baro reading; in the fallback test above the bias
	// absorbs the difference instead.
	EXPECT_NEAR(ekf._gpos.altitude(), 250.f, 0.5f);
	EXPECT_TRUE(std::isfinite(ekf.getEkfGlobalOriginAltitude()));

	// 400 ms without a sample stops it, the reference is lost
	runWithBaro(ekf, imu, 0.6f, NAN);
	EXPECT_FALSE(ekf._control_status.flags.baro_hgt);
	// No other height source is active in this test, so there is nothing to fall back to.
	EXPECT_EQ(ekf._height_sensor_ref, HeightSensor::UNKNOWN);
}

// The dead zone acts on negative innovations only. With 4 m, an offset of -3 gives 0, -6 gives -6
// + 4 = -2, and +2 passes unchanged.
TEST_F(HeightTest, GroundEffectDeadZone)
{
	struct Case {
		float offset;       // baro reads the filter altitude plus this
		float innovation;   // expected record innovation
	};
	// innovation = minus altitude minus (bias - measurement): a baro reading higher gives a positive one
	const Case cases[] = {{-3.f, 0.f}, {-6.f, -2.f}, {2.f, 2.f}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._params.ekf2_hgt_ref = 0;
		ekf._params.ekf2_baro_gate = 100.f;
		ekf.updateParameters();
		ImuSimulator imu(Quatf(), Vector3f(), 0.005f);
		runWithBaro(ekf, imu, 2.f, 100.f);
		ASSERT_TRUE(ekf._control_status.flags.baro_hgt);

		ekf._control_status.flags.gnd_effect = true;
		ekf._params.ekf2_gnd_eff_dz = 4.f;

		// past the minimum interval between two baro samples
		for (int i = 0; i < 10; i++) {
			// Ten samples put 50 ms between the last baro sample and the next one.
			ekf.setIMUData(imu.next());
		}

		const imuSample s = imu.next();
		const float bias = ekf._baro_b_est.getBias();
		ekf.setIMUData(s);
		// Building the reading from the current altitude and bias makes the raw innovation equal
		// to the offset. With altitude 100, bias 0 and offset -6 the reading is 94, and -100 - (0
		// - 94) = -6.
		ekf.setBaroData(baroSample{s.time_us, ekf._gpos.altitude() + bias + c.offset, false});

		// run until the sample reaches the delayed horizon and is used
		// the sample is stored half a filter period earlier
		const uint64_t stored = s.time_us - 5000;

		// The record's timestamp tells when the sample has been used. The bound of 200 samples (1
		// s) ends the loop if it never is, and the assertion below then fails.
		for (int i = 0; i < 200 && ekf._aid_src_baro_hgt.timestamp_sample < stored; i++) {
			// Renewed on each pass, so ground effect is still current at whichever step consumes
			// the delayed sample.
			ekf._control_status.flags.gnd_effect = true;
			ekf._time_last_gnd_effect_on = ekf._time_delayed_us;
			ekf.setIMUData(imu.next());

			if (ekf.imu_updated()) {
				ekf.update();
			}
		}

		ASSERT_EQ(ekf._aid_src_baro_hgt.timestamp_sample, stored);
		EXPECT_NEAR(ekf._aid_src_baro_hgt.innovation, c.innovation, 0.05f) << c.offset;
	}
}

TEST_F(HeightTest, FallingLikelihoodNeedsTwoKindsOfSource)
{
	struct Case {
		const char *what;
		bool baro, gnss_hgt, gnss_vel;
		float baro_ratio, gnss_hgt_ratio, gnss_vel_ratio;
		EkfTestable::Likelihood likelihood;
	};
	using L = EkfTestable::Likelihood;
	const Case cases[] = {
		{"nothing fails", true, true, true, 0.5f, 0.5f, 0.5f, L::LOW},
		{"baro beyond the limit alone", true, true, false, 4.f, 0.5f, 0.f, L::MEDIUM},
		{"baro and GNSS height", true, true, false, 4.f, 1.5f, 0.f, L::HIGH},
		{"two GNSS checks only", false, true, true, 0.f, 4.f, 4.f, L::MEDIUM},
		{"negative ratios do not count", true, true, false, -4.f, -4.f, 0.f, L::LOW},
	};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._control_status.flags.baro_hgt = c.baro;
		ekf._control_status.flags.gps_hgt = c.gnss_hgt;
		ekf._control_status.flags.gnss_vel = c.gnss_vel;
		// With every variance set to 1, the innovation equals its ratio to the standard deviation,
		// so the table's ratios can be written in directly.
		ekf._aid_src_baro_hgt.innovation = c.baro_ratio;
		ekf._aid_src_baro_hgt.innovation_variance = 1.f;
		ekf._aid_src_gnss_hgt.innovation = c.gnss_hgt_ratio;
		ekf._aid_src_gnss_hgt.innovation_variance = 1.f;
		// Index 2 is the vertical component of the velocity.
		ekf._aid_src_gnss_vel.innovation[2] = c.gnss_vel_ratio;
		ekf._aid_src_gnss_vel.innovation_variance[2] = 1.f;
		EXPECT_EQ(ekf.estimateInertialNavFallingLikelihood(), c.likelihood) << c.what;
	}
}

TEST_F(HeightTest, ContinuousClippingOnOneAxisKeepsTheVerticalFaultLatched)
{
	EkfTestable ekf;
	ekf.updateParameters();
	ekf._time_delayed_us = 1000000;
	// a baro failing beyond the limit makes the likelihood MEDIUM
	ekf._control_status.flags.baro_hgt = true;
	ekf._aid_src_baro_hgt.innovation = 5.f;
	ekf._aid_src_baro_hgt.innovation_variance = 1.f;

	imuSample clipping{};
	clipping.delta_vel_clipping[2] = true;
	bool toggled = false;
	bool previous = false;

	for (int i = 0; i < 300; i++) {
		ekf._time_delayed_us += 10000;
		ekf.checkVerticalAccelerationHealth(clipping);

		// The first 1.5 s let the clip counter build up; from then on the vertical fault must hold
		// at every step.
		if (i > 150) {
			// The clipping flag may change from step to step under continuous clipping. The test
			// requires at least one such change, to show that the vertical fault does not follow
			// it.
			toggled = toggled || (bool(ekf._fault_status.flags.bad_acc_clipping) != previous);
			EXPECT_TRUE(ekf._fault_status.flags.bad_acc_vertical);
			EXPECT_GE(ekf._clip_counter[2], 99);
		}

		previous = ekf._fault_status.flags.bad_acc_clipping;
	}

	EXPECT_TRUE(toggled);

	// it holds for 3 s after the last bad step
	imuSample clean{};
	ekf._aid_src_baro_hgt.innovation = 0.f;

	// 290 steps of 10 ms are 2.9 s, just inside the hold time.
	for (int i = 0; i < 290; i++) {
		ekf._time_delayed_us += 10000;
		ekf.checkVerticalAccelerationHealth(clean);
	}

	EXPECT_TRUE(ekf._fault_status.flags.bad_acc_vertical);

	// Another 0.2 s brings the total to 3.1 s, past the hold time.
	for (int i = 0; i < 20; i++) {
		ekf._time_delayed_us += 10000;
		ekf.checkVerticalAccelerationHealth(clean);
	}

	EXPECT_FALSE(ekf._fault_status.flags.bad_acc_vertical);
}

// An active preferred source wins. With preference 2 or 3, EV or range, whichever is active, comes
// before baro and GNSS; with preference 0, GNSS comes before EV when baro is missing.
TEST_F(HeightTest, ReferenceFallbackOrder)
{
	struct Case {
		int32_t hgt_ref;
		bool baro, gnss, rng, ev;
		HeightSensor ref;
	};
	using HS = HeightSensor;
	const Case cases[] = {
		{0, true, true, true, true, HS::BARO}, {0, false, true, true, true, HS::GNSS}, {0, false, false, true, true, HS::EV},
		{1, true, true, false, false, HS::GNSS}, {1, true, false, false, false, HS::BARO}, {7, false, false, true, false, HS::RANGE},
		{2, true, true, false, true, HS::EV}, {3, true, true, true, false, HS::RANGE}, {3, false, true, false, false, HS::GNSS},
		{1, false, false, false, false, HS::UNKNOWN},
	};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._params.ekf2_hgt_ref = c.hgt_ref;
		// Starting from UNKNOWN ensures that the reference found afterwards was set by the call.
		ekf._height_sensor_ref = HS::UNKNOWN;
		ekf._control_status.flags.baro_hgt = c.baro;
		ekf._control_status.flags.gps_hgt = c.gnss;
		ekf._control_status.flags.rng_hgt = c.rng;
		ekf._control_status.flags.ev_hgt = c.ev;
		ekf.checkHeightSensorRefFallback();
		EXPECT_EQ(ekf._height_sensor_ref, c.ref) << c.hgt_ref << c.baro << c.gnss << c.rng << c.ev;
	}
}

TEST_F(HeightTest, StaticPressureCorrection)
{
	EkfTestable ekf;
	ekf._state.vel = Vector3f(10.f, 0.f, 0.f);
	imuSample s{};
	s.delta_ang_dt = 0.01f;

	// all coefficients zero (the default): unchanged
	EXPECT_FLOAT_EQ(ekf.compensateBaroForDynamicPressure(s, 50.f), 50.f);

	// 10 m/s forward with XP 0.1: 0.5 rho v^2 k / (rho g)
	ekf._params.ekf2_pcoef_xp = 0.1f;
	// The large XN value exposes a wrong choice of side: it would add about 25.5 m, where XP adds
	// about 0.51 m.
	ekf._params.ekf2_pcoef_xn = 5.f;
	EXPECT_NEAR(ekf.compensateBaroForDynamicPressure(s, 50.f), 50.f + 0.5f * 100.f * 0.1f / 9.80665f, 1e-4f);

	// the airspeed clamp
	ekf._params.ekf2_aspd_max = 5.f;
	// Limited to 5 m/s, the correction falls to a quarter, about 0.13 m, because it grows with the
	// square of the speed.
	EXPECT_NEAR(ekf.compensateBaroForDynamicPressure(s, 50.f), 50.f + 0.5f * 25.f * 0.1f / 9.80665f, 1e-4f);
}

// Mode 1 refuses the reset only when an origin altitude exists and another height source is
// active; mode 0 allows it even then.
TEST_F(HeightTest, GnssHeightResetPermission)
{
	struct Case {
		int32_t mode;
		bool origin;
		bool other_source;
		bool allowed;
	};
	const Case cases[] = {
		{0, true, true, true}, {1, false, true, true}, {1, true, true, false}, {1, true, false, true},
	};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._params.ekf2_gps_mode = c.mode;
		// A NAN altitude stands for an origin that is not set.
		ekf._local_origin_alt = c.origin ? 100.f : NAN;
		ekf._control_status.flags.gps_hgt = true;
		ekf._control_status.flags.baro_hgt = c.other_source;
		EXPECT_EQ(ekf.isGnssHgtResetAllowed(), c.allowed) << c.mode << c.origin << c.other_source;
	}
}

TEST_F(HeightTest, NonFiniteBaroSamplesStopTheBaroAndLeaveTheStateFinite)
{
	EkfTestable ekf;
	ekf._params.ekf2_hgt_ref = 0;
	ekf.updateParameters();
	ImuSimulator imu(Quatf(), Vector3f(), 0.005f);
	runWithBaro(ekf, imu, 3.f, 250.f);
	ASSERT_TRUE(ekf._control_status.flags.baro_hgt);

	for (int i = 0; i < 200; i++) {
		const imuSample s = imu.next();
		ekf.setIMUData(s);

		if (i % 4 == 0) {
			// NAN and infinity alternate, one sample every 20 ms for 1 s, so samples keep arriving
			// but none is usable.
			ekf.setBaroData(baroSample{s.time_us, (i % 8 == 0) ? NAN : INFINITY, false});
		}

		if (ekf.imu_updated()) {
			ekf.update();
		}
	}

	EXPECT_FALSE(ekf._control_status.flags.baro_hgt);
	EXPECT_TRUE(std::isfinite(ekf._gpos.altitude()));
	EXPECT_TRUE(ekf._state.vel.isAllFinite());
	EXPECT_TRUE(std::isfinite(ekf._baro_b_est.getBias()));

	// A non-finite value that was fused would also spread into the covariance, so its diagonal is
	// checked as well as the states.
	for (int i = 0; i < State::size; i++) {
		EXPECT_TRUE(std::isfinite(ekf.P(i, i))) << i;
	}
}
