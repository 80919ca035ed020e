// Magnetometer fusion through the whole filter step: a vehicle standing on the ground at a known heading.
#include <gtest/gtest.h>

#include <lib/geo/map_projection.h>
#include <world_magnetic_model/world_magnetic_model.h>

#include "ekf_test_helpers.h"
#include "utils.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{

class WmmEkf : public EkfTestable
{
public:
	using Ekf::updateWorldMagneticModel;
};

// The world magnetic model is taken again only where its declination or inclination differs by more than a
// degree or its strength by more than 0.01 gauss from the values taken last: walks over the model check the
// rule against the model's own figures (on them the angles always decide first).
TEST(MagWorldModel, IsTakenAgainWhenItChangesByADegreeOrAHundredthOfAGauss)
{
	struct Walk {
		float lat, lon, dlat, dlon;
	};
	const Walk walks[] = {{47.f, 8.f, 0.02f, 0.05f}, {-25.f, -70.f, 0.f, 0.05f}, {-40.f, 100.f, 0.05f, 0.f},
		{60.f, -100.f, -0.05f, 0.f}};
	int taken_count = 0;

	for (const Walk &w : walks) {
		WmmEkf ekf;
		ASSERT_TRUE(ekf.updateWorldMagneticModel(w.lat, w.lon));
		float decl = get_mag_declination_degrees(w.lat, w.lon);
		float incl = get_mag_inclination_degrees(w.lat, w.lon);
		float strength = get_mag_strength_gauss(w.lat, w.lon);

		for (int i = 1; i <= 600; i++) {
			const float lat = w.lat + w.dlat * float(i);
			const float lon = w.lon + w.dlon * float(i);
			const float d = get_mag_declination_degrees(lat, lon);
			const float n = get_mag_inclination_degrees(lat, lon);
			const float g = get_mag_strength_gauss(lat, lon);
			const bool angles = fabsf(d - decl) > 1.001f || fabsf(n - incl) > 1.001f;
			const bool field = fabsf(g - strength) > 0.0101f;

			if (!angles && !field && (fabsf(d - decl) > 0.999f || fabsf(n - incl) > 0.999f
						  || fabsf(g - strength) > 0.0099f)) {
				continue; // too close to an edge for single precision
			}

			const bool taken = ekf.updateWorldMagneticModel(double(lat), double(lon));
			EXPECT_EQ(taken, angles || field) << lat << " " << lon;

			if (taken) {
				taken_count++;
				decl = d;
				incl = n;
				strength = g;
			}
		}
	}

	EXPECT_GT(taken_count, 20);
}


// Earth field (NED, Gauss) of a declination, inclination and strength.
Vector3f earthField(float declination, float inclination, float strength)
{
	return Vector3f(cosf(inclination) * cosf(declination), cosf(inclination) * sinf(declination), sinf(inclination))
	       * strength;
}

class MagFusionTest : public ::testing::Test
{
protected:
	void SetUp() override { _ekf.useGnssAndMag(); }

	void standAt(float yaw)
	{
		_imu = ImuSimulator(Quatf(Eulerf(0.f, 0.f, yaw)), Vector3f(), 0.005f);
	}

	void run(float seconds)
	{
		for (int i = 0; i < int(seconds * 200.f); i++) {
			const imuSample s = _imu.next();
			_ekf.setIMUData(s);

			if (_mag_on && s.time_us >= _next_mag_us) {
				_next_mag_us = s.time_us + 20000;
				_last_mag_us = s.time_us;
				magSample m{};
				m.time_us = s.time_us;
				m.mag = _mag_rotation * (Dcmf(_imu.attitude()).transpose() * _field) + _mag_offset;
				_ekf.setMagData(m);
			}

			if (s.time_us >= _next_flags_us) {
				_next_flags_us = s.time_us + 100000;
				systemFlagUpdate flags{};
				flags.time_us = s.time_us;
				flags.at_rest = _at_rest && !_in_air;
				flags.in_air = _in_air;
				_ekf.setSystemFlagData(flags);
			}

			if (_gnss && s.time_us >= _next_gnss_us) {
				_next_gnss_us = s.time_us + 200000;
				_ekf.setGpsData(goodGnssSample(s.time_us, kLat0, kLon0, 488.f));
			}

			if (_ekf.imu_updated()) {
				_ekf.update();
			}
		}
	}

	float yawError(float yaw) const
	{
		return fabsf(matrix::wrap_pi(math::Utilities::getEulerYaw(_ekf.state().quat_nominal) - yaw));
	}

	EkfTestable _ekf;
	ImuSimulator _imu{Quatf(), Vector3f(), 0.005f};
	Vector3f _field{earthField(0.f, 63.f * kDegToRad, 0.48f)};
	Vector3f _mag_offset{};
	Dcmf _mag_rotation{};
	bool _gnss{false};
	bool _mag_on{true};
	uint64_t _last_mag_us{0};
	bool _in_air{false};
	bool _at_rest{true};
	uint64_t _next_mag_us{0};
	uint64_t _next_flags_us{0};
	uint64_t _next_gnss_us{0};
};

// The measurement model's Jacobian against finite differences of the predicted body field.
TEST_F(MagFusionTest, BodyFieldJacobianMatchesFiniteDifferences)
{
	_ekf.setAttitude(Quatf(Eulerf(0.3f, -0.2f, 2.1f)));
	_ekf._state.mag_I = Vector3f(0.21f, 0.02f, 0.43f);
	_ekf._state.mag_B = Vector3f(0.03f, -0.05f, 0.01f);
	_ekf.P.setIdentity();
	const Vector3f h0 = _ekf.predictedMagBody();
	constexpr float kStep = 1e-3f;

	for (unsigned axis = 0; axis < 3; axis++) {
		Ekf::VectorState H;
		float innov_var = 0.f;
		_ekf.computeMagInnovVarAndH(axis, 0.01f, innov_var, H);
		EXPECT_NEAR(innov_var, H.dot(H) + 0.01f, 1e-5f);

		for (unsigned i = 0; i < State::size; i++) {
			const StateSample saved = _ekf._state;

			if (i < 3) {
				Vector3f delta{};
				delta(i) = kStep;
				_ekf.setAttitude(Quatf(matrix::AxisAnglef(delta)) * saved.quat_nominal);

			} else if (i >= State::mag_I.idx && i < State::mag_I.idx + 3) {
				_ekf._state.mag_I(i - State::mag_I.idx) += kStep;

			} else if (i >= State::mag_B.idx && i < State::mag_B.idx + 3) {
				_ekf._state.mag_B(i - State::mag_B.idx) += kStep;

			} else {
				EXPECT_EQ(H(i), 0.f) << "state " << i;
				continue;
			}

			const float numeric = (_ekf.predictedMagBody()(axis) - h0(axis)) / kStep;
			_ekf.setAttitude(saved.quat_nominal);
			_ekf._state = saved;
			EXPECT_NEAR(H(i), numeric, 2e-3f) << "axis " << axis << " state " << i;
		}
	}
}

class MagHeadingAlignmentTest : public MagFusionTest, public ::testing::WithParamInterface<float> {};

// Without GNSS there is no field model: the heading comes from the measured field and the saved declination.
TEST_P(MagHeadingAlignmentTest, HeadingIsAlignedFromTheMagnetometer)
{
	const float yaw = GetParam() * kDegToRad;
	_ekf._params.ekf2_decl_type = GeoDeclinationMask::SAVE_GEO_DECL;
	_ekf._params.ekf2_mag_decl = 3.f;
	_field = earthField(3.f * kDegToRad, 63.f * kDegToRad, 0.48f);
	standAt(yaw);
	run(10.f);

	const filter_control_status_u &cs = _ekf.control_status();
	EXPECT_TRUE(cs.flags.yaw_align);
	EXPECT_TRUE(cs.flags.mag);
	EXPECT_TRUE(cs.flags.mag_hdg);
	EXPECT_FALSE(cs.flags.mag_3D);
	EXPECT_TRUE(cs.flags.mag_dec); // no north-east aiding
	EXPECT_LT(yawError(yaw), 0.5f * kDegToRad);
	EXPECT_TRUE(_ekf.aid_src_mag().fused);
}

INSTANTIATE_TEST_SUITE_P(Yaws, MagHeadingAlignmentTest, ::testing::Values(0.f, 60.f, -150.f, 179.f));

// With GNSS the world model gives the declination; GNSS fusion starts once yaw is aligned.
TEST_F(MagFusionTest, WithGnssTheModelDeclinationIsUsedAndPositionAidingStarts)
{
	const float lat = float(kLat0);
	const float lon = float(kLon0);
	_field = earthField(get_mag_declination_degrees(lat, lon) * kDegToRad,
			    get_mag_inclination_degrees(lat, lon) * kDegToRad, get_mag_strength_gauss(lat, lon));
	_ekf._params.ekf2_decl_type = GeoDeclinationMask::USE_GEO_DECL;
	_gnss = true;
	standAt(-100.f * kDegToRad);
	run(20.f);

	const filter_control_status_u &cs = _ekf.control_status();
	ASSERT_TRUE(cs.flags.gnss_pos);
	EXPECT_TRUE(cs.flags.gnss_vel);
	EXPECT_TRUE(cs.flags.mag_hdg);
	EXPECT_TRUE(cs.flags.mag_dec); // at rest
	EXPECT_FALSE(cs.flags.mag_field_disturbed);
	EXPECT_NEAR(_ekf.getWmmFieldStrength(), _field.norm(), 1e-4f);
	EXPECT_LT(yawError(-100.f * kDegToRad), 1.f * kDegToRad);
	EXPECT_FALSE(_ekf.horizontal_deadreckon_time_exceeded());

	// moving with north-east aiding, the declination is no longer fused
	_at_rest = false;
	run(0.5f);
	EXPECT_FALSE(cs.flags.mag_dec);
	EXPECT_TRUE(cs.flags.mag_hdg);
}

// A magnetometer whose Z axis is off by 0.3 G: with the synthetic Z the field passes its check and gives the
// heading; without it the field is taken as disturbed.
TEST_F(MagFusionTest, SyntheticZReplacesABadZAxis)
{
	const float lat = float(kLat0);
	const float lon = float(kLon0);
	_field = earthField(get_mag_declination_degrees(lat, lon) * kDegToRad,
			    get_mag_inclination_degrees(lat, lon) * kDegToRad, get_mag_strength_gauss(lat, lon));
	_mag_offset = Vector3f(0.f, 0.f, 0.3f);
	_ekf._params.ekf2_synt_mag_z = 1;
	_gnss = true;
	standAt(30.f * kDegToRad);
	run(20.f);

	const filter_control_status_u &cs = _ekf.control_status();
	EXPECT_TRUE(cs.flags.synthetic_mag_z);
	EXPECT_FALSE(cs.flags.mag_field_disturbed);
	EXPECT_TRUE(cs.flags.mag_hdg);
	EXPECT_LT(yawError(30.f * kDegToRad), 1.f * kDegToRad);
	EXPECT_NEAR(_ekf.getMagStrength(), _field.norm(), 0.01f);

	_ekf._params.ekf2_synt_mag_z = 0;
	run(1.f);
	EXPECT_FALSE(cs.flags.synthetic_mag_z);
	EXPECT_TRUE(cs.flags.mag_field_disturbed);
	EXPECT_FALSE(cs.flags.mag_hdg);
}

// Climbing through 1.5 m in the first flight: the field states are aligned once and fusion turns 3-axis; the
// next take-off starts over.
TEST_F(MagFusionTest, InFlightAlignmentSwitchesTo3dOncePerFlight)
{
	run(5.f);
	ASSERT_TRUE(_ekf.control_status().flags.mag_hdg);
	_in_air = true;
	run(1.f);
	EXPECT_FALSE(_ekf.control_status().flags.mag_aligned_in_flight); // still on the ground height

	const uint8_t quat_resets = _ekf.state_reset_status().reset_count.quat;
	_ekf._gpos.setAltitude(_ekf._gpos.altitude() + 2.f);
	run(0.1f);
	const filter_control_status_u &cs = _ekf.control_status();
	EXPECT_TRUE(cs.flags.mag_aligned_in_flight);
	EXPECT_TRUE(cs.flags.mag_3D);
	EXPECT_FALSE(cs.flags.mag_hdg);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.quat, uint8_t(quat_resets + 1)); // no north-east aiding
	run(2.f);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.quat, uint8_t(quat_resets + 1)); // once

	_in_air = false;
	run(1.f);
	_in_air = true;
	run(0.2f);
	EXPECT_FALSE(cs.flags.mag_aligned_in_flight);
	EXPECT_TRUE(cs.flags.mag_hdg);
}

// A field outside the plausible strength keeps the magnetometer out; it starts 1 s after the field is good.
TEST_F(MagFusionTest, DisturbedFieldBlocksTheStartUntilItIsGoodForASecond)
{
	const Vector3f good = _field;
	_field = good.normalized() * 0.9f;
	run(5.f);
	EXPECT_TRUE(_ekf.control_status().flags.mag_field_disturbed);
	EXPECT_FALSE(_ekf.control_status().flags.yaw_align);
	EXPECT_FALSE(_ekf.control_status().flags.mag);

	_field = good;
	run(0.8f);
	EXPECT_FALSE(_ekf.control_status().flags.mag_field_disturbed);
	EXPECT_FALSE(_ekf.control_status().flags.yaw_align);
	run(0.5f);
	EXPECT_TRUE(_ekf.control_status().flags.yaw_align);
	EXPECT_TRUE(_ekf.control_status().flags.mag_hdg);
}

// A sample that is not a number stops the fusion and leaves nothing behind: the next good samples resume it.
TEST_F(MagFusionTest, ANonFiniteSampleStopsFusionWithoutPoisoningTheState)
{
	run(5.f);
	ASSERT_TRUE(_ekf.control_status().flags.mag_hdg);
	_mag_offset = Vector3f(NAN, 0.f, 0.f);
	run(0.1f);
	EXPECT_FALSE(_ekf.control_status().flags.mag);
	_mag_offset = Vector3f();
	run(5.f);
	EXPECT_TRUE(_ekf.control_status().flags.mag_hdg);
	EXPECT_TRUE(_ekf.state().mag_I.isAllFinite());
	EXPECT_TRUE(_ekf.state().quat_nominal.isAllFinite());
	EXPECT_LT(yawError(0.f), 0.5f * kDegToRad);
}

// Without north-east aiding a field that no longer fits for 7 s resets the field states and the heading to it.
TEST_F(MagFusionTest, SevenSecondsWithoutFusionResetToTheField)
{
	run(5.f);
	ASSERT_TRUE(_ekf.control_status().flags.mag_hdg);
	const uint8_t quat_resets = _ekf.state_reset_status().reset_count.quat;

	_mag_rotation = Dcmf(Eulerf(0.f, 0.f, -1.2f)); // the field seems to come from 1.2 rad further east
	run(6.5f);
	EXPECT_TRUE(_ekf.aid_src_mag().innovation_rejected);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.quat, quat_resets);
	EXPECT_LT(yawError(0.f), 1.f * kDegToRad);

	run(1.f);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.quat, uint8_t(quat_resets + 1));
	EXPECT_TRUE(_ekf.control_status().flags.mag_hdg);
	EXPECT_LT(yawError(1.2f), 1.f * kDegToRad);
}

// When the magnetometer falls silent its fusion stops 1 s after its last sample arrived.
TEST_F(MagFusionTest, FusionStopsOneSecondAfterTheLastSample)
{
	run(5.f);
	ASSERT_TRUE(_ekf.control_status().flags.mag_hdg);
	_mag_on = false;
	const uint64_t stopped_after = timeUntil([this] { run(0.005f); },
	[this] { return !_ekf.control_status().flags.mag_hdg; }, _imu, _last_mag_us);

	EXPECT_GE(stopped_after, 1000000u);
	EXPECT_LE(stopped_after, 1010000u);
}

// EKF2_MAG_TYPE 6: the magnetometer aligns the heading once and then only its field states learn.
TEST_F(MagFusionTest, MagTypeInitAlignsTheHeadingOnly)
{
	_ekf._params.ekf2_mag_type = MagFuseType::INIT;
	standAt(40.f * kDegToRad);
	run(5.f);
	const filter_control_status_u &cs = _ekf.control_status();
	EXPECT_TRUE(cs.flags.yaw_align);
	EXPECT_TRUE(cs.flags.mag);
	EXPECT_FALSE(cs.flags.mag_hdg);
	EXPECT_FALSE(cs.flags.mag_3D);
	EXPECT_LT(yawError(40.f * kDegToRad), 0.5f * kDegToRad);
}

// A covariance that lost its positive definiteness on the field states is reset, not fused.
TEST_F(MagFusionTest, ABadlyConditionedFieldCovarianceIsReset)
{
	run(5.f);
	ASSERT_TRUE(_ekf.control_status().flags.mag_hdg);

	for (unsigned i = State::mag_I.idx; i < State::mag_B.idx + 3; i++) {
		_ekf.P(i, i) = -0.01f;
	}

	run(0.02f);
	const float noise_var = _ekf._params.ekf2_mag_noise * _ekf._params.ekf2_mag_noise;

	for (unsigned i = State::mag_I.idx; i < State::mag_B.idx + 3; i++) {
		EXPECT_GT(_ekf.P(i, i), 0.5f * noise_var) << i; // reset, not merely clipped
		EXPECT_LE(_ekf.P(i, i), noise_var * 1.01f) << i;
	}

	EXPECT_TRUE(_ekf.state().quat_nominal.isAllFinite());
	run(2.f);
	EXPECT_TRUE(_ekf.control_status().flags.mag_hdg);
	EXPECT_LT(yawError(0.f), 0.5f * kDegToRad);
}

// EKF2_MAG_TYPE 5: an active fusion stops at once and, being the only heading, drops the alignment.
TEST_F(MagFusionTest, MagTypeNoneStopsTheFusionAtOnce)
{
	run(5.f);
	ASSERT_TRUE(_ekf.control_status().flags.mag_hdg);
	_ekf._params.ekf2_mag_type = MagFuseType::NONE;
	run(0.05f);
	EXPECT_FALSE(_ekf.control_status().flags.mag);
	EXPECT_FALSE(_ekf.control_status().flags.mag_hdg);
	EXPECT_FALSE(_ekf.control_status().flags.yaw_align);
	run(5.f);
	EXPECT_FALSE(_ekf.control_status().flags.mag);
}

} // namespace
