// GNSS velocity and position fusion through the whole filter step: a vehicle flying straight and level.
#include <gtest/gtest.h>

#include <lib/geo/map_projection.h>

#include "ekf_test_helpers.h"

using namespace estimator;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{

const Vector3f kVelocity(3.f, -1.f, 0.f); // NED, constant: the IMU of a level vehicle sees gravity only

class GnssFusionTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf._params.ekf2_imu_ctrl = 7;
		_ekf._params.ekf2_gps_ctrl = 5; // horizontal position and velocity
		_ekf.updateParameters();
		_ekf.fusionControl().gps.enabled = true;
		_ekf.fusionControl().baro.enabled = false;
	}

	// Truth position (north, east in m from the start) at time t.
	Vector3f truth(uint64_t t) const { return kVelocity * (float(t - kStartUs) * 1e-6f); }

	void run(float seconds)
	{
		for (int i = 0; i < int(seconds * 200.f); i++) {
			const imuSample s = _imu.next();
			_ekf.setIMUData(s);

			if (s.time_us >= _next_gnss_us) {
				_next_gnss_us += 200000;
				const Vector3f p = truth(s.time_us) + _offset;
				gnssSample g = goodGnssSample(s.time_us, 0.0, 0.0, 488.f);
				g.vel = kVelocity;

				// An antenna ahead of the IMU on a turning vehicle moves with the rotation.
				const matrix::Dcmf R(_imu.attitude());
				const Vector3f arm = R * _antenna;
				_ref.reproject(p(0) + arm(0), p(1) + arm(1), g.lat, g.lon);
				g.vel += R * _imu_rate.cross(_antenna);
				g.pos_body = _antenna;
				_ekf.setGpsData(g);
			}

			if (_ekf.imu_updated()) {
				_ekf.update();

				// No magnetometer here: heading is given once the tilt is aligned.
				if (_ekf.control_status().flags.tilt_align && !_ekf.control_status().flags.yaw_align) {
					_ekf.set_yaw_aligned(true);
				}
			}
		}
	}

	// Horizontal position error of the filter against the truth of its delayed time (m).
	float positionError() const
	{
		const LatLonAlt &gpos = _ekf.getLatLonAlt();
		float n = 0.f;
		float e = 0.f;
		_ref.project(gpos.latitude_deg(), gpos.longitude_deg(), n, e);
		const Vector3f t = truth(_ekf._time_delayed_us) + _offset;
		return matrix::Vector2f(n - t(0), e - t(1)).norm();
	}

	float velocityError() const
	{
		return (_ekf.state().vel - kVelocity).norm();
	}

	static constexpr uint64_t kStartUs = 1000000;
	EkfTestable _ekf;
	ImuSimulator _imu{Quatf(), Vector3f(), 0.005f};
	MapProjection _ref{kLat0, kLon0};
	uint64_t _next_gnss_us{kStartUs};
	Vector3f _offset{};
	Vector3f _antenna{};
	Vector3f _imu_rate{};
};

TEST_F(GnssFusionTest, FusedVelocityAndPositionConvergeToTheTruth)
{
	run(8.f);
	EXPECT_FALSE(_ekf.control_status().flags.gnss_pos); // still inside the health time
	run(27.f);
	ASSERT_TRUE(_ekf.control_status().flags.gnss_vel);
	ASSERT_TRUE(_ekf.control_status().flags.gnss_pos);
	EXPECT_TRUE(_ekf.global_origin_valid());
	EXPECT_LT(velocityError(), 0.1f);
	EXPECT_LT(positionError(), 0.5f);
	EXPECT_TRUE(_ekf.aid_src_gnss_pos().fused);
}

// The receiver reports better accuracies (0.2 m/s, 0.5 m) than the noise floors EKF2_GPS_V_NOISE 0.3 m/s and
// EKF2_GPS_P_NOISE 0.7 m: the floors are used, the vertical velocity with 1.5 times the horizontal deviation.
TEST_F(GnssFusionTest, ObservationNoiseIsFlooredByTheParameters)
{
	_ekf._params.ekf2_gps_p_noise = 0.7f;
	run(35.f);
	ASSERT_TRUE(_ekf.control_status().flags.gnss_pos);
	const estimator_aid_source3d_s &vel = _ekf.aid_src_gnss_vel();
	EXPECT_FLOAT_EQ(vel.observation_variance[0], 0.09f);
	EXPECT_FLOAT_EQ(vel.observation_variance[1], 0.09f);
	EXPECT_FLOAT_EQ(vel.observation_variance[2], 0.2025f);
	EXPECT_FLOAT_EQ(_ekf.aid_src_gnss_pos().observation_variance[0], 0.49f);
	EXPECT_FLOAT_EQ(_ekf.aid_src_gnss_pos().observation_variance[1], 0.49f);
}

TEST_F(GnssFusionTest, AntennaLeverArmIsRemovedOnATurningVehicle)
{
	_antenna = Vector3f(1.f, 0.f, 0.f);
	run(35.f);
	ASSERT_TRUE(_ekf.control_status().flags.gnss_pos);
	_imu_rate = Vector3f(0.f, 0.f, 0.5f);
	_imu.setRate(_imu_rate);
	run(5.f);

	float worst_vel = 0.f;
	float worst_pos = 0.f;

	for (int i = 0; i < 20; i++) {
		run(0.5f);
		worst_vel = fmaxf(worst_vel, velocityError());
		worst_pos = fmaxf(worst_pos, positionError());
	}

	// The antenna itself moves 0.5 m/s around a 1 m circle.
	EXPECT_LT(worst_vel, 0.1f);
	EXPECT_LT(worst_pos, 0.3f);
}

TEST_F(GnssFusionTest, AJumpIsRejectedThenResetAfterTheTimeout)
{
	run(35.f);
	ASSERT_TRUE(_ekf.control_status().flags.gnss_pos);
	_ekf.clear_information_events();

	_offset = Vector3f(0.f, 50.f, 0.f);
	run(6.f);
	EXPECT_TRUE(_ekf.aid_src_gnss_pos().innovation_rejected);
	EXPECT_FALSE(_ekf.information_event_status().flags.reset_pos_to_gps);
	EXPECT_GT(positionError(), 45.f);

	run(2.f);
	EXPECT_TRUE(_ekf.information_event_status().flags.reset_pos_to_gps);
	EXPECT_TRUE(_ekf.control_status().flags.gnss_pos);
	EXPECT_FALSE(_ekf.control_status().flags.gnss_fault);
	EXPECT_LT(positionError(), 1.f);
	EXPECT_LT(velocityError(), 0.1f);
}

TEST_F(GnssFusionTest, InDeadReckoningModeAJumpIsDeclaredAFault)
{
	_ekf._params.ekf2_gps_mode = int32_t(GnssMode::kDeadReckoning);
	run(35.f);
	ASSERT_TRUE(_ekf.control_status().flags.gnss_pos);
	_ekf.clear_information_events();

	_offset = Vector3f(0.f, 50.f, 0.f);
	run(8.f);
	EXPECT_FALSE(_ekf.information_event_status().flags.reset_pos_to_gps);
	EXPECT_TRUE(_ekf.control_status().flags.gnss_fault);
	EXPECT_FALSE(_ekf.control_status().flags.gnss_pos);
	EXPECT_FALSE(_ekf.control_status().flags.gnss_vel);
}

TEST_F(GnssFusionTest, LostDataStopsFusionAfterTheTimeout)
{
	run(35.f);
	ASSERT_TRUE(_ekf.control_status().flags.gnss_vel);
	_next_gnss_us = UINT64_MAX;
	run(6.f);
	EXPECT_TRUE(_ekf.control_status().flags.gnss_vel);
	run(2.f);
	EXPECT_FALSE(_ekf.control_status().flags.gnss_vel);
	EXPECT_FALSE(_ekf.control_status().flags.gnss_pos);
	EXPECT_FALSE(_ekf.gnss_checks().passed()); // the checks start over
}

} // namespace
