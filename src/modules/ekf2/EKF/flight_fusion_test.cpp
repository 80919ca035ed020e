// GNSS and magnetometer fusion through the whole filter step on a multicopter flying legs along its heading:
// yaw aligned in flight without a magnetometer, a magnetometer turned round overruled by the emergency yaw
// reset, magnetic interference, and GNSS lost for a minute.
#include <gtest/gtest.h>

#include <lib/geo/map_projection.h>

#include "ekf_test_helpers.h"
#include "utils.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

constexpr float kG = 9.80665f;
constexpr float kDt = 0.005f;
constexpr float kOmega = 2.f * 3.14159265f / 8.f;

class FlightFusionTest : public ::testing::Test
{
protected:
	void SetUp() override { _ekf.useGnssAndMag(); }

	// after take-off speeding up and slowing down along the heading (v = 5 - 5 cos(w t)), pitching with the
	// acceleration
	float speed(float t) const { return t > 0.f ? 5.f - 5.f * cosf(kOmega * t) : 0.f; }
	float distance(float t) const { return t > 0.f ? 5.f * t - 5.f / kOmega * sinf(kOmega * t) : 0.f; }
	float accel(float t) const { return t > 0.f ? 5.f * kOmega * sinf(kOmega * t) : 0.f; }
	float pitch(float t) const { return -atanf(accel(t) / kG); }
	Quatf attitude(float t) const { return Quatf(Eulerf(0.f, pitch(t), _yaw)); }

	void run(float seconds)
	{
		for (int i = 0; i < int(seconds / kDt); i++) {
			const float t0 = _t;
			_t += kDt;
			_time_us += uint64_t(kDt * 1e6f + 0.5f);

			imuSample s{};
			s.time_us = _time_us;
			s.delta_ang = Vector3f(0.f, pitch(_t) - pitch(t0), 0.f);
			s.delta_vel = Vector3f(0.f, 0.f, -sqrtf(kG * kG + accel(t0) * accel(t0)) * kDt);
			s.delta_ang_dt = kDt;
			s.delta_vel_dt = kDt;
			_ekf.setIMUData(s);

			if (_use_mag && _time_us >= _next_mag_us) {
				_next_mag_us = _time_us + 20000;
				magSample m{};
				m.time_us = _time_us;
				m.mag = _mag_rotation * (Dcmf(attitude(_t)).transpose() * _field) + _mag_interference;
				_ekf.setMagData(m);
			}

			if (_time_us >= _next_flags_us) {
				_next_flags_us = _time_us + 100000;
				systemFlagUpdate flags{};
				flags.time_us = _time_us;
				flags.in_air = _t > 0.f;
				flags.at_rest = _t < 0.f;
				_ekf.setSystemFlagData(flags);
			}

			if (_gnss_on && _time_us >= _next_gnss_us) {
				_next_gnss_us = _time_us + 200000;
				const Vector2f heading(cosf(_yaw), sinf(_yaw));
				const Vector2f p = heading * distance(_t);
				gnssSample g = goodGnssSample(_time_us, 0.0, 0.0, 488.f);
				_ref.reproject(p(0), p(1), g.lat, g.lon);
				const Vector2f v = heading * speed(_t);
				g.vel = Vector3f(v(0), v(1), 0.f);
				_ekf.setGpsData(g);
			}

			if (_ekf.imu_updated()) {
				_ekf.update();
			}
		}
	}

	// horizontal position error against the truth of the delayed time (m)
	float positionError() const
	{
		const float t = _t - float(_ekf.time_latest_us() - _ekf.time_delayed_us()) * 1e-6f;
		const Vector2f truth = Vector2f(cosf(_yaw), sinf(_yaw)) * distance(t);
		float n = 0.f;
		float e = 0.f;
		_ref.project(_ekf.getLatLonAlt().latitude_deg(), _ekf.getLatLonAlt().longitude_deg(), n, e);
		return (Vector2f(n, e) - truth).norm();
	}

	float yawError() const
	{
		return fabsf(matrix::wrap_pi(math::Utilities::getEulerYaw(_ekf.state().quat_nominal) - _yaw));
	}

	EkfTestable _ekf;
	MapProjection _ref{kLat0, kLon0};
	float _yaw{100.f * kDegToRad};
	Vector3f _field{0.21f, 0.01f, 0.43f};
	Dcmf _mag_rotation{};
	bool _use_mag{false};
	Vector3f _mag_interference{};
	bool _gnss_on{true};
	float _t{-15.f};   // flight time: on the ground before 0
	uint64_t _time_us{1000000};
	uint64_t _next_mag_us{0};
	uint64_t _next_gnss_us{0};
	uint64_t _next_flags_us{0};
};

TEST_F(FlightFusionTest, WithoutMagnetometerYawIsAlignedInFlight)
{
	_ekf._params.ekf2_mag_type = MagFuseType::NONE;
	run(14.f);
	// on the ground GNSS passes its checks, but standing still tells nothing about yaw
	EXPECT_TRUE(_ekf.gnss_checks().passed());
	EXPECT_FALSE(_ekf.control_status().flags.yaw_align);
	EXPECT_FALSE(_ekf.control_status().flags.gnss_vel);
	EXPECT_FALSE(_ekf.yawEstimator().isActive());

	run(31.f);
	const filter_control_status_u &cs = _ekf.control_status();
	EXPECT_TRUE(_ekf.information_event_status().flags.yaw_aligned_to_imu_gps);
	ASSERT_TRUE(cs.flags.yaw_align);
	EXPECT_TRUE(cs.flags.gnss_vel);
	EXPECT_TRUE(cs.flags.gnss_pos);
	EXPECT_FALSE(cs.flags.mag);
	EXPECT_LT(yawError(), 3.f * kDegToRad);
}

TEST_F(FlightFusionTest, AMagnetometerTurnedRoundIsOverruledInFlight)
{
	_use_mag = true;
	_mag_rotation = Dcmf(Eulerf(0.f, 0.f, 3.14159265f));
	run(14.5f);
	// aligned on the ground to the turned field, and GNSS fused with that yaw while standing still
	ASSERT_TRUE(_ekf.control_status().flags.mag_hdg);
	ASSERT_TRUE(_ekf.control_status().flags.gnss_vel);
	EXPECT_GT(yawError(), 170.f * kDegToRad);
	_ekf.clear_information_events();

	run(30.5f);
	const filter_control_status_u &cs = _ekf.control_status();
	EXPECT_TRUE(_ekf.information_event_status().flags.yaw_aligned_to_imu_gps);
	EXPECT_TRUE(_ekf.information_event_status().flags.reset_vel_to_gps);
	EXPECT_TRUE(_ekf.information_event_status().flags.reset_pos_to_gps);
	EXPECT_FALSE(cs.flags.mag_hdg);
	EXPECT_FALSE(cs.flags.mag_3D);
	EXPECT_TRUE(cs.flags.gnss_vel);
	EXPECT_TRUE(cs.flags.gnss_pos);
	EXPECT_LT(yawError(), 3.f * kDegToRad);
}

// The heading-consistency check has already dropped the turned magnetometer when the emergency reset comes, so
// mag_fault is not set; yet the magnetometer is not taken back: after GNSS is lost for 40 s its rejected
// innovations keep it out and the heading stays, without a reset.
TEST_F(FlightFusionTest, AMagnetometerTurnedRoundStaysOutWhenGnssIsLost)
{
	_use_mag = true;
	_mag_rotation = Dcmf(Eulerf(0.f, 0.f, 3.14159265f));
	run(45.f);
	const filter_control_status_u &cs = _ekf.control_status();
	ASSERT_TRUE(_ekf.information_event_status().flags.yaw_aligned_to_imu_gps);
	ASSERT_LT(yawError(), 3.f * kDegToRad);
	EXPECT_FALSE(cs.flags.mag_fault);
	const uint8_t quat_resets = _ekf.state_reset_status().reset_count.quat;

	_gnss_on = false;

	for (int i = 0; i < 40; i++) {
		run(1.f);
		EXPECT_FALSE(cs.flags.mag_hdg || cs.flags.mag_3D) << i;
	}

	EXPECT_TRUE(cs.flags.yaw_align);
	EXPECT_LT(yawError(), 3.f * kDegToRad);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.quat, quat_resets);
}

// With the consistency threshold beyond pi the turned magnetometer is still in use at the emergency reset:
// it is marked faulty and heading use stops.
TEST_F(FlightFusionTest, AMagnetometerInUseAtTheEmergencyResetIsMarkedFaulty)
{
	_ekf._params.ekf2_head_noise = 3.3f;
	_use_mag = true;
	_mag_rotation = Dcmf(Eulerf(0.f, 0.f, 3.14159265f));
	bool in_use_at_reset = false;

	for (int i = 0; i < 450 && !_ekf.information_event_status().flags.yaw_aligned_to_imu_gps; i++) {
		in_use_at_reset = _ekf.control_status().flags.mag_hdg || _ekf.control_status().flags.mag_3D;
		run(0.1f);
	}

	ASSERT_TRUE(_ekf.information_event_status().flags.yaw_aligned_to_imu_gps);
	EXPECT_TRUE(in_use_at_reset);
	EXPECT_TRUE(_ekf.control_status().flags.mag_fault);
	run(10.f);
	EXPECT_FALSE(_ekf.control_status().flags.mag_hdg || _ekf.control_status().flags.mag_3D);
	EXPECT_LT(yawError(), 3.f * kDegToRad);
}

// +0.3 G along the body Z axis for 30 s: the field is disturbed, heading use stops, GNSS holds the yaw.
TEST_F(FlightFusionTest, MagneticInterferenceStopsHeadingUseWithoutAReset)
{
	_use_mag = true;
	_yaw = 30.f * kDegToRad;
	run(25.f);
	const filter_control_status_u &cs = _ekf.control_status();
	ASSERT_TRUE(cs.flags.mag_hdg);
	ASSERT_TRUE(cs.flags.gnss_vel);
	const uint8_t quat_resets = _ekf.state_reset_status().reset_count.quat;

	_mag_interference = Vector3f(0.f, 0.f, 0.3f);
	float worst = 0.f;

	for (int i = 0; i < 30; i++) {
		run(1.f);
		worst = fmaxf(worst, yawError());
		EXPECT_TRUE(cs.flags.mag_field_disturbed) << i;
		EXPECT_FALSE(cs.flags.mag_hdg) << i;
		EXPECT_FALSE(cs.flags.mag_3D) << i;
	}

	EXPECT_LT(worst, 3.f * kDegToRad);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.quat, quat_resets);
	EXPECT_TRUE(cs.flags.yaw_align);

	_mag_interference = Vector3f();
	run(20.f);
	EXPECT_FALSE(cs.flags.mag_field_disturbed);
	EXPECT_TRUE(cs.flags.mag_hdg);
	EXPECT_LT(yawError(), 3.f * kDegToRad);
	EXPECT_EQ(_ekf.state_reset_status().reset_count.quat, quat_resets);
}

// GNSS lost for 60 s in flight: dead reckoning on the magnetometer heading, then back within 1 s of requalifying.
TEST_F(FlightFusionTest, GnssLostForAMinuteIsTakenBackInFlight)
{
	_use_mag = true;
	run(25.f);
	const filter_control_status_u &cs = _ekf.control_status();
	ASSERT_TRUE(cs.flags.gnss_pos);
	ASSERT_FALSE(_ekf.horizontal_deadreckon_time_exceeded());

	_gnss_on = false;
	run(8.f);
	EXPECT_FALSE(cs.flags.gnss_pos);
	EXPECT_FALSE(cs.flags.gnss_vel);
	EXPECT_TRUE(_ekf.horizontal_deadreckon_time_exceeded()); // not valid for position control
	run(52.f);
	EXPECT_TRUE(cs.flags.yaw_align);
	EXPECT_TRUE(cs.flags.mag_hdg);

	// started by fusion or by a reset, whichever the dead-reckoned state allows
	const float dead_reckoned_error = positionError();
	_next_gnss_us = _time_us;
	_gnss_on = true;
	run(2.f);
	EXPECT_TRUE(cs.flags.gnss_pos);
	EXPECT_TRUE(cs.flags.gnss_vel);
	run(8.f);
	EXPECT_GT(dead_reckoned_error, 3.f);
	EXPECT_FALSE(_ekf.horizontal_deadreckon_time_exceeded());
	EXPECT_LT(positionError(), 1.5f);
}

} // namespace
