/*
 * Checks what a reset of velocity, position, altitude, yaw, a bias or an origin does to the state,
 * the covariance, the output predictor and the report that consumers read. The report holds
 * changes summed since beginFusionStep together with counters that run on across steps, so tests
 * begin a step before the resets whose change they measure. Many tests share the fixture's filter
 * at 90 m altitude; tables build a new one per row, so that counters, origins and flags start
 * afresh.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "ekf_test_helpers.h"

using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

class ResetTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf.initialiseCovariance();
		// Correlations of the north velocity with the east velocity, a gyro bias and the north
		// position, there to make it visible when a reset clears them.
		_ekf.P(3, 4) = _ekf.P(4, 3) = 0.01f;
		_ekf.P(3, 9) = _ekf.P(9, 3) = 0.001f;
		_ekf.P(6, 3) = _ekf.P(3, 6) = 0.02f;
		_ekf._gpos = LatLonAlt(0.8, 0.15, 90.f);
		// The position above is written directly; beginning the step afterwards makes later
		// changes count from here.
		_ekf.beginFusionStep();
	}

	EkfTestable _ekf;
};

TEST_F(ResetTest, ChangesAccumulateWithinAStep)
{
	// The north velocity goes from 0 to 1, then stays while the east one goes to 2. The report
	// must hold the sum (1, 2), not the last change (0, 2).
	_ekf.resetHorizontalVelocityTo(Vector2f(1.f, 0.f), Vector2f(0.1f, 0.1f));
	_ekf.resetHorizontalVelocityTo(Vector2f(1.f, 2.f), Vector2f(0.1f, 0.1f));
	// A reference, so the values read after later resets are the current ones.
	const Ekf::StateResets &r = _ekf.state_reset_status();
	EXPECT_FLOAT_EQ(r.velNE_change(0), 1.f);
	EXPECT_FLOAT_EQ(r.velNE_change(1), 2.f);
	EXPECT_EQ(r.reset_count.velNE, 2);

	// A new step clears the accumulated change but not the counter: next come 0.5 for north and a
	// third count.
	_ekf.beginFusionStep();
	_ekf.resetHorizontalVelocityTo(Vector2f(1.5f, 2.f), Vector2f(0.1f, 0.1f));
	EXPECT_FLOAT_EQ(r.velNE_change(0), 0.5f);
	EXPECT_FLOAT_EQ(r.velNE_change(1), 0.f);
	EXPECT_EQ(r.reset_count.velNE, 3);

	// the output predictor moved with the state
	EXPECT_NEAR(_ekf.output_predictor().getVelocity()(0), 1.5f, 1e-6f);
}

TEST_F(ResetTest, CounterWrapsAt256)
{
	// The counter has eight bits: 255 resets bring it to 255 and the next one back to 0. Consumers
	// can therefore compare it for inequality but not for order.
	for (int i = 0; i < 256; i++) {
		_ekf.resetVerticalVelocityTo(float(i), NAN);
	}

	EXPECT_EQ(_ekf.state_reset_status().reset_count.velD, 0);
}

TEST_F(ResetTest, NanVarianceKeepsDiagonalAndDecorrelates)
{
	const float p33 = _ekf.P(3, 3);
	const float p66 = _ekf.P(6, 6);
	// A variance that is not finite means keep the present one. The old correlations no longer fit
	// the replaced velocity and must still go, including the one with the position.
	_ekf.resetHorizontalVelocityTo(Vector2f(0.f, 0.f), Vector2f(NAN, NAN));
	EXPECT_FLOAT_EQ(_ekf.P(3, 3), p33);
	EXPECT_EQ(_ekf.P(3, 4), 0.f);
	EXPECT_EQ(_ekf.P(3, 9), 0.f);
	EXPECT_EQ(_ekf.P(6, 3), 0.f);
	EXPECT_FLOAT_EQ(_ekf.P(6, 6), p66);
}

TEST_F(ResetTest, AltitudeResetMovesTerrainAndReportsDownChange)
{
	// Terrain is a down coordinate like the position: -89 at 90 m altitude is 1 m above ground.
	// Raising the altitude by 10 m has to carry the terrain to -99 to keep that height.
	_ekf._state.terrain = -89.f;
	const float p88 = _ekf.P(8, 8);
	_ekf.resetAltitudeTo(100.f, NAN);
	EXPECT_FLOAT_EQ(_ekf._gpos.altitude(), 100.f);
	EXPECT_FLOAT_EQ(_ekf._state.pos(2), -100.f);
	EXPECT_FLOAT_EQ(_ekf.state_reset_status().posD_change, -10.f);
	EXPECT_FLOAT_EQ(_ekf.state_reset_status().alt_change, 10.f);
	EXPECT_FLOAT_EQ(_ekf.state_reset_status().hagl_change, -10.f);
	EXPECT_FLOAT_EQ(_ekf._state.terrain, -99.f);
	EXPECT_FLOAT_EQ(_ekf.getHagl(), 1.f);
	EXPECT_FLOAT_EQ(_ekf.P(8, 8), p88);
}

// A consumer adds delta_z to its local down references and delta_alt to its altitudes: each delta must be
// the real change of its quantity.
static float localDown(const EkfTestable &ekf)
{
	// Without an origin the local frame counts from altitude zero, so 90 m reads as -90.
	return (std::isfinite(ekf._local_origin_alt) ? ekf._local_origin_alt : 0.f) - ekf._gpos.altitude();
}

TEST_F(ResetTest, AltitudeOriginMoveReportsTheRealChangeOfEachQuantity)
{
	// Written directly so that the call below moves an existing origin instead of setting the
	// first one. Local down goes from 480 - 90 = 390 to 500 - 90 = 410, which is the reported 20,
	// while the vehicle's own altitude stays at 90.
	_ekf._local_origin_alt = 480.f;
	const float z_before = localDown(_ekf);
	const float hagl_before = _ekf.getHagl();
	const uint8_t hagl_count = _ekf.state_reset_status().reset_count.hagl;
	ASSERT_TRUE(_ekf.setAltOrigin(500.f));
	EXPECT_FLOAT_EQ(localDown(_ekf) - z_before, 20.f);
	EXPECT_FLOAT_EQ(_ekf.state_reset_status().posD_change, 20.f);
	EXPECT_FLOAT_EQ(_ekf.state_reset_status().alt_change, 0.f);
	EXPECT_FLOAT_EQ(_ekf._gpos.altitude(), 90.f);
	EXPECT_FLOAT_EQ(_ekf.getHagl(), hagl_before);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.hagl, hagl_count);
	EXPECT_FALSE(_ekf.setAltOrigin(NAN));
	EXPECT_FALSE(_ekf.setAltOrigin(-13000.f));
}

TEST_F(ResetTest, FirstAltitudeOriginKeepsTheLocalDownPositionAndReportsTheAltitudeJump)
{
	ASSERT_FALSE(std::isfinite(_ekf._local_origin_alt));
	// The vertical position still counts as usable, so setting the origin has to preserve it.
	// Local down is 0 - 90 before and 500 - 590 afterwards, both -90, while the altitude jumps by
	// the 500 m of the origin.
	_ekf._vertical_position_deadreckon_time_exceeded = false;
	const float z_before = localDown(_ekf);
	const float alt_before = _ekf._gpos.altitude();
	const uint8_t count = _ekf.state_reset_status().reset_count.posD;
	ASSERT_TRUE(_ekf.setAltOrigin(500.f));
	EXPECT_FLOAT_EQ(_ekf._gpos.altitude() - alt_before, 500.f);
	EXPECT_NEAR(localDown(_ekf), z_before, 1e-4f);
	// The counter advances although the down change is zero.
	EXPECT_EQ(_ekf.state_reset_status().reset_count.posD, count + 1);
	EXPECT_NEAR(_ekf.state_reset_status().posD_change, 0.f, 1e-4f);
	EXPECT_FLOAT_EQ(_ekf.state_reset_status().alt_change, 500.f);
}

TEST_F(ResetTest, YawResetTurnsVelocityOnlyForLargeChanges)
{
	struct Case {
		float yaw;
		bool rotated;
	};
	// One change on either side of the threshold for turning the velocity with the heading.
	const Case cases[] = {{0.2f, false}, {0.5f, true}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf.initialiseCovariance();
		ekf.beginFusionStep();
		ekf._state.vel = Vector3f(2.f, 0.f, 0.f);
		ekf.resetQuatStateYaw(c.yaw, 0.01f);

		EXPECT_NEAR(matrix::Eulerf(ekf._state.quat_nominal).psi(), c.yaw, 1e-5f);
		EXPECT_FLOAT_EQ(ekf.P(2, 2), 0.01f);
		EXPECT_EQ(ekf.state_reset_status().reset_count.quat, 1);
		EXPECT_NEAR(matrix::Eulerf(ekf.state_reset_status().quat_change).psi(), c.yaw, 1e-5f);
		EXPECT_NEAR(matrix::Eulerf(ekf.output_predictor().getQuaternion()).psi(), c.yaw, 1e-5f);

		// The velocity points north at first, so turning it by 0.5 rad leaves 2 x cos(0.5) = 1.755
		// m/s of it.
		const float expected_vn = c.rotated ? 2.f * cosf(c.yaw) : 2.f;
		EXPECT_NEAR(ekf._state.vel(0), expected_vn, 1e-5f) << c.yaw;
		// A turned velocity is a reset of its own and must be counted as one; an unturned one must
		// not.
		EXPECT_EQ(ekf.state_reset_status().reset_count.velNE, c.rotated ? 1 : 0);
	}
}

TEST_F(ResetTest, YawResetByFusionAbsorbsTheInnovation)
{
	_ekf._control_status.flags.heading_observable = true;
	_ekf.P(2, 2) = 0.1f;
	// An ordinary fusion with these variances would move the yaw by 0.25 x 0.1 / 0.11 = 0.227 rad.
	// The reset has to reach the full 0.25.
	_ekf.resetYawByFusion(0.25f, 0.01f);
	EXPECT_NEAR(matrix::Eulerf(_ekf._state.quat_nominal).psi(), 0.25f, 1e-4f);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.quat, 1);
	EXPECT_LT(_ekf.P(2, 2), 0.1f);
}

// A yaw reset by fusion turns the velocity with it only beyond 0.3 rad and without north-east aiding.
TEST_F(ResetTest, YawResetByFusionTurnsVelocityOnlyForLargeChangesWithoutAiding)
{
	struct Case {
		float yaw;
		bool gnss_vel;
		bool rotated;
	};
	// The last row shows that aiding wins over size: 0.5 rad is large, but with GNSS velocity in
	// use the velocity is left to that source.
	const Case cases[] = {{0.25f, false, false}, {0.35f, false, true}, {0.5f, true, false}};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf.initialiseCovariance();
		ekf.beginFusionStep();
		ekf._control_status.flags.heading_observable = true;
		ekf._control_status.flags.gnss_vel = c.gnss_vel;
		ekf._state.vel = Vector3f(2.f, 0.f, 0.f);
		ekf.resetYawByFusion(c.yaw, 1e-6f);
		const float yaw = matrix::Eulerf(ekf._state.quat_nominal).psi();
		ASSERT_NEAR(yaw, c.yaw, 1e-3f);
		// The east component tells the cases apart: zero if the velocity still points north, 2 x
		// sin(0.35) = 0.69 for the turned row. It uses the yaw actually reached, so a small yaw
		// error is not counted twice.
		EXPECT_NEAR(ekf._state.vel(1), c.rotated ? 2.f * sinf(yaw) : 0.f, 1e-3f) << c.yaw << " " << c.gnss_vel;
		EXPECT_EQ(ekf.state_reset_status().reset_count.velNE, c.rotated ? 1 : 0) << c.yaw << " " << c.gnss_vel;
	}
}

// An altitude for the origin lies strictly between -12 km and 100 km.
TEST_F(ResetTest, AltitudeOriginValidity)
{
	struct Case {
		float alt;
		bool valid;
	};
	const Case cases[] = {{-11990.f, true}, {-12000.f, false}, {99990.f, true}, {100000.f, false}, {INFINITY, false}};

	for (const Case &c : cases) {
		// A new filter per row, because an origin accepted earlier would stay finite and hide a
		// rejection.
		EkfTestable ekf;
		EXPECT_EQ(ekf.setAltOrigin(c.alt), c.valid) << c.alt;
		EXPECT_EQ(std::isfinite(ekf._local_origin_alt), c.valid) << c.alt;
	}
}

TEST_F(ResetTest, OriginValidity)
{
	// the full value is checked, not its whole degrees
	EXPECT_FALSE(_ekf.setLatLonOrigin(91.5, 0.0, 1.f));
	EXPECT_FALSE(_ekf.setLatLonOrigin(90.5, 0.0, 1.f));
	EXPECT_FALSE(_ekf.setLatLonOrigin(-90.0001, 0.0, 1.f));
	EXPECT_FALSE(_ekf.setLatLonOrigin(0.0, 180.5, 1.f));
	EXPECT_FALSE(_ekf.setLatLonOrigin(0.0, -180.5, 1.f));
	EXPECT_FALSE(_ekf.setLatLonOrigin(NAN, 0.0, 1.f));
	// None of the rejected calls may have left an origin behind, so this is checked before the
	// first valid one.
	EXPECT_FALSE(_ekf.global_origin_valid());
	// The limits themselves are valid for latitude and longitude, unlike those of the altitude.
	EXPECT_TRUE(_ekf.setLatLonOrigin(90.0, -180.0, 1.f));
	EXPECT_TRUE(_ekf.global_origin_valid());
}

TEST_F(ResetTest, OriginSetKeepsTheLocalPosition)
{
	// not dead-reckoning: the position relative to (0, 0) carries over to the new origin
	_ekf._horizontal_deadreckon_time_exceeded = false;
	_ekf._gpos = LatLonAlt(0.0, 0.0, 0.f);
	_ekf._gpos += Vector3f(30.f, -40.f, 0.f);
	ASSERT_TRUE(_ekf.setLatLonOrigin(47.0, 8.0, 1.f));
	// The north radius of the ellipsoid at the equator, about 6335 km, is some 0.6 % less than
	// that of a mean sphere. Over 30 m that is nearly 0.2 m, which the tolerance of 0.3 m has to
	// cover.
	const Vector2f local = _ekf.getLocalHorizontalPosition();
	// the projection uses a sphere, the geodetic offset the ellipsoid
	EXPECT_NEAR(local(0), 30.f, 0.3f);
	EXPECT_NEAR(local(1), -40.f, 0.3f);
	EXPECT_NEAR(_ekf._gpos.latitude_deg(), 47.0, 1e-3);

	// an origin move afterwards keeps the state and reports the frame change
	const LatLonAlt gpos = _ekf._gpos;
	_ekf.beginFusionStep();
	ASSERT_TRUE(_ekf.setLatLonOrigin(47.001, 8.0, 1.f));
	EXPECT_LT((_ekf._gpos - gpos).norm(), 1e-3f);
	// Moving the origin north by 0.001 degrees, about 111.2 m, lowers the local north coordinate
	// by as much, although the vehicle has not moved.
	EXPECT_NEAR(_ekf.state_reset_status().posNE_change(0), -111.2f, 0.5f);
}

TEST_F(ResetTest, ExternalPositionOnGroundIsAHardReset)
{
	_ekf._horizontal_deadreckon_time_exceeded = false;
	ASSERT_TRUE(_ekf.setLatLonOrigin(47.0, 8.0, 1.f));
	_ekf._control_status.flags.in_air = false;
	_ekf._control_status.flags.wind = true;
	_ekf._state.wind_vel = Vector2f(3.f, 1.f);

	// The figures 5 and 2 are standard deviations in metres and end up squared in the covariance,
	// 25 for the horizontal position. The wind estimate is dropped with the jump: it becomes zero
	// with a variance of 10.
	ASSERT_TRUE(_ekf.resetGlobalPosToExternalObservation(47.0005, 8.0005, 500.f, 5.f, 2.f, 0));
	EXPECT_TRUE(_ekf.information_event_status().flags.reset_pos_to_ext_obs);
	EXPECT_NEAR(_ekf._gpos.latitude_deg(), 47.0005, 1e-7);
	EXPECT_NEAR(_ekf._gpos.longitude_deg(), 8.0005, 1e-7);
	EXPECT_FLOAT_EQ(_ekf._gpos.altitude(), 500.f);
	EXPECT_FLOAT_EQ(_ekf.P(6, 6), 25.f);
	EXPECT_FLOAT_EQ(_ekf.P(21, 21), 10.f);
	EXPECT_EQ(_ekf._state.wind_vel.norm(), 0.f);

	EXPECT_FALSE(_ekf.resetGlobalPosToExternalObservation(NAN, 8.0, 500.f, 5.f, 2.f, 0));
}

TEST_F(ResetTest, ExternalPositionInFlightIsFused)
{
	_ekf._horizontal_deadreckon_time_exceeded = false;
	ASSERT_TRUE(_ekf.setLatLonOrigin(47.0, 8.0, 1.f));
	_ekf._control_status.flags.in_air = true;
	// Far more uncertain than the observation of 3 m, so that the pull towards it and the
	// shrinking variance are both easy to measure.
	_ekf.P(6, 6) = _ekf.P(7, 7) = 100.f;
	_ekf.beginFusionStep();
	const LatLonAlt start = _ekf._gpos;
	const LatLonAlt target = start + Vector3f(20.f, 0.f, 0.f);

	// No altitude is given, so the NaN must not make the horizontal part fail.
	ASSERT_TRUE(_ekf.resetGlobalPosToExternalObservation(target.latitude_deg(), target.longitude_deg(), NAN, 3.f,
			2.f, 0));
	EXPECT_FALSE(_ekf.information_event_status().flags.reset_pos_to_ext_obs);
	// pulled almost fully to the observation, the covariance shrinks as for a measurement of variance 9
	EXPECT_NEAR((_ekf._gpos - start)(0), 20.f * 100.f / 100.1f, 0.05f);
	// The state and the variance follow different gains. Variance 9 would move the state by 20 x
	// 100 / 109 = 18.3 m, but it goes to 19.98 m; the covariance still ends at 8.26, as the
	// observation's real accuracy demands.
	EXPECT_NEAR(_ekf.P(6, 6), 100.f * 9.f / 109.f, 0.05f);
	EXPECT_NEAR(_ekf.state_reset_status().posNE_change(0), 20.f, 0.05f);
}

// A dense, positive definite covariance: every state correlated with every other.
void fillDenseCovariance(EkfTestable &ekf)
{
	constexpr unsigned N = estimator::State::size;
	std::mt19937 rng(7);
	std::normal_distribution<float> normal(0.f, 0.3f);
	float A[N][N];

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			A[i][j] = normal(rng);
		}
	}

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			// The added diagonal keeps the product of A with its transpose away from singularity.
			// Elements i, j and j, i sum the same products in the same order, so the result is
			// exactly symmetric.
			float sum = (i == j) ? 0.05f : 0.f;

			for (unsigned k = 0; k < N; k++) {
				sum += A[i][k] * A[j][k];
			}

			ekf.P(i, j) = sum;
		}
	}
}

TEST_F(ResetTest, ResetsClearExactlyTheirCrossCovariances)
{
	// Marks a variance that must stay as it was; no real variance is negative, so the value cannot
	// collide with an expected one.
	constexpr float kKeep = -1.f;

	struct Case {
		const char *name;
		std::function<void(EkfTestable &)> reset;
		std::map<unsigned, float> diagonal; // states decorrelated from all others, with their new variance
	};

	// A state listed here loses its correlations with all others; pairs of unlisted states must
	// not change at all. A velocity reset thus also lists the matching position, whose variance
	// stays. With its variance kept, the vertical velocity is itself unlisted and loses just its
	// correlation with the altitude, and the altitude row is empty because nothing may change. On
	// the ground 5 m and 2 m become 25 and 4.
	const Case cases[] = {
		{"horizontal velocity", [](EkfTestable & e) { e.resetHorizontalVelocityTo(Vector2f(1.f, 2.f), Vector2f(0.5f, 0.6f)); },
			{{3, 0.5f}, {4, 0.6f}, {6, kKeep}, {7, kKeep}}},
		{"horizontal velocity, variance kept", [](EkfTestable & e) { e.resetHorizontalVelocityTo(Vector2f(1.f, 2.f), Vector2f(NAN, NAN)); },
			{{3, kKeep}, {4, kKeep}, {6, kKeep}, {7, kKeep}}},
		{"vertical velocity", [](EkfTestable & e) { e.resetVerticalVelocityTo(1.f, 0.7f); }, {{5, 0.7f}, {8, kKeep}}},
		{"vertical velocity, variance kept", [](EkfTestable & e) { e.resetVerticalVelocityTo(1.f, NAN); }, {{8, kKeep}}},
		{"horizontal position", [](EkfTestable & e) { e.resetHorizontalPositionTo(Vector2f(5.f, 6.f), Vector2f(2.f, 3.f)); },
			{{6, 2.f}, {7, 3.f}}},
		{"horizontal position to a lat/lon", [](EkfTestable & e) { e.resetLatLonTo(47.0, 8.0, 4.f); }, {{6, 4.f}, {7, 4.f}}},
		{"altitude", [](EkfTestable & e) { e.resetAltitudeTo(120.f, 0.8f); }, {{8, 0.8f}}},
		{"altitude, variance kept", [](EkfTestable & e) { e.resetAltitudeTo(120.f, NAN); }, {}},
		{"yaw", [](EkfTestable & e) { e.resetQuatStateYaw(0.1f, 0.04f); }, {{2, 0.04f}}},
		{"gyro bias", [](EkfTestable & e) { e.resetGyroBias(); }, {{9, 0.01f}, {10, 0.01f}, {11, 0.01f}}},
		{"accelerometer bias", [](EkfTestable & e) { e.resetAccelBias(); }, {{12, 0.04f}, {13, 0.04f}, {14, 0.04f}}},
		{"external position on the ground", [](EkfTestable & e) {
				e._horizontal_deadreckon_time_exceeded = false;
				e.setLatLonOrigin(47.0, 8.0);
				e._control_status.flags.in_air = false;
				e.resetGlobalPosToExternalObservation(47.0005, 8.0005, 500.f, 5.f, 2.f, 0);
			}, {{3, kKeep}, {4, kKeep}, {6, 25.f}, {7, 25.f}, {8, 4.f}, {21, 10.f}, {22, 10.f}}},
	};

	constexpr unsigned N = estimator::State::size;

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._gpos = LatLonAlt(0.8, 0.15, 90.f);
		fillDenseCovariance(ekf);
		ekf.beginFusionStep();
		// A copy, since the reset overwrites the covariance it is compared with.
		const Ekf::SquareMatrixState before = ekf.P;
		c.reset(ekf);

		for (unsigned i = 0; i < N; i++) {
			for (unsigned j = 0; j < N; j++) {
				const bool i_reset = c.diagonal.count(i) > 0;
				const bool j_reset = c.diagonal.count(j) > 0;

				if (i == j && i_reset) {
					const float expected = (c.diagonal.at(i) == kKeep) ? before(i, i) : c.diagonal.at(i);
					EXPECT_FLOAT_EQ(ekf.P(i, i), expected) << c.name << " P(" << i << "," << i << ")";

				} else if (i_reset || j_reset) {
					// An exact comparison works because the dense matrix starts with nonzero
					// values here; a correlation merely reduced would fail.
					EXPECT_EQ(ekf.P(i, j), 0.f) << c.name << " P(" << i << "," << j << ")";

				} else {
					// Bitwise equality outside the listed rows and columns catches a reset that
					// clears or rescales too much.
					EXPECT_EQ(ekf.P(i, j), before(i, j)) << c.name << " P(" << i << "," << j << ")";
				}
			}
		}
	}
}

TEST_F(ResetTest, AccumulatedAttitudeChangeTakesTheOldAttitudeToTheNew)
{
	// yaw correlated with the tilt: a yaw reset by fusion also moves roll and pitch, so two such changes do not
	// commute and their composition order matters
	_ekf._control_status.flags.heading_observable = true;
	_ekf.setAttitude(Quatf(matrix::Eulerf(0.2f, -0.1f, 0.4f)));
	_ekf.P(2, 2) = 0.2f;
	// A yaw correction moves roll by 0.05 / 0.2 = 0.25 of its size and pitch by -0.2 of it. The
	// signs are swapped before the second reset, so the two rotations have clearly different axes.
	_ekf.P(0, 2) = _ekf.P(2, 0) = 0.05f;
	_ekf.P(1, 2) = _ekf.P(2, 1) = -0.04f;
	_ekf.beginFusionStep();
	const Quatf q_start = _ekf._state.quat_nominal;

	_ekf.resetYawByFusion(1.2f, 0.01f);
	_ekf.P(0, 2) = _ekf.P(2, 0) = -0.03f;
	_ekf.P(1, 2) = _ekf.P(2, 1) = 0.05f;
	// The first fusion reduced the yaw variance, so it is set back before the second.
	_ekf.P(2, 2) = 0.2f;
	_ekf.resetYawByFusion(-0.3f, 0.01f);

	const Ekf::StateResets &r = _ekf.state_reset_status();
	ASSERT_EQ(r.reset_count.quat, 2);
	// a consumer turns its old attitude into the new one with the reported change
	const Quatf q_consumer = r.quat_change * q_start;
	EXPECT_LT(matrix::AxisAnglef(q_consumer * _ekf._state.quat_nominal.inversed()).norm(), 1e-5f);
	// The attitude was set in the filter alone, so the output predictor started from the identity
	// and must now hold just the accumulated change.
	EXPECT_LT(matrix::AxisAnglef(_ekf.output_predictor().getQuaternion()
				     * (r.quat_change * Quatf{}).inversed()).norm(), 1e-5f);
}

TEST_F(ResetTest, BiasesOfTheActiveSecondarySourcesFollowAPositionJump)
{
	// the biases are source minus filter: a jump of the filter moves them so that the sources' innovations stay
	for (const bool active : {false, true}) {
		SCOPED_TRACE(active);
		EkfTestable ekf;
		ekf.initialiseCovariance();
		ekf._gpos = LatLonAlt(0.8, 0.15, 90.f);
		ekf.beginFusionStep();
		ekf._control_status.flags.baro_hgt = active;
		ekf._control_status.flags.gps_hgt = active;
		ekf._control_status.flags.ev_hgt = active;
		ekf._control_status.flags.ev_pos = active;
		// Four different values, so that a correction applied to the wrong estimator is noticed.
		ekf._baro_b_est.setBias(1.f);
		ekf._gps_hgt_b_est.setBias(2.f);
		ekf._ev_hgt_b_est.setBias(3.f); // vision height is a down coordinate
		ekf._ev_pos_b_est.setBias(Vector2f(4.f, 5.f));

		ekf.resetAltitudeTo(100.f, NAN);
		// The filter rises by 10 m, so source minus filter falls by 10 for the two altitudes: 1 to
		// -9 and 2 to -8. In the down direction the filter falls by 10, and the vision bias grows
		// from 3 to 13. Inactive sources keep theirs.
		EXPECT_FLOAT_EQ(ekf._baro_b_est.getBias(), active ? -9.f : 1.f);
		EXPECT_FLOAT_EQ(ekf._gps_hgt_b_est.getBias(), active ? -8.f : 2.f);
		EXPECT_FLOAT_EQ(ekf._ev_hgt_b_est.getBias(), active ? 13.f : 3.f);

		// Given relative to the present local position, which makes the jump exactly (3, -2). The
		// bias moves the opposite way, from (4, 5) to (1, 7).
		ekf.resetHorizontalPositionTo(ekf.getLocalHorizontalPosition() + Vector2f(3.f, -2.f), Vector2f(1.f, 1.f));
		EXPECT_NEAR(ekf.state_reset_status().posNE_change(0), 3.f, 1e-3f);
		EXPECT_NEAR(ekf._ev_pos_b_est.getBias()(0), active ? 1.f : 4.f, 1e-3f);
		EXPECT_NEAR(ekf._ev_pos_b_est.getBias()(1), active ? 7.f : 5.f, 1e-3f);
	}
}

} // namespace
