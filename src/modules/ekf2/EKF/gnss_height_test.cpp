// GNSS height through the whole filter step: as height reference, as a secondary source beside the barometer,
// its fault in dead-reckoning mode and a broken altitude.
#include <gtest/gtest.h>

#include "ekf_test_helpers.h"

using namespace estimator;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{

class GnssHeightTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf.useGnssAndMag();
		_ekf._params.ekf2_gps_ctrl = 7;
		_ekf._params.ekf2_mag_type = MagFuseType::NONE;
		_ekf.fusionControl().baro.enabled = true;
	}

	// at rest; baro and GNSS each report their altitude
	void run(float seconds)
	{
		for (int i = 0; i < int(seconds * 200.f); i++) {
			const imuSample s = _imu.next();
			_ekf.setIMUData(s);

			if (i % 4 == 0) {
				_ekf.setBaroData(baroSample{s.time_us, _baro_alt, false});
			}

			if (_gnss_on && s.time_us >= _next_gnss_us) {
				_next_gnss_us = s.time_us + 200000;
				_ekf.setGpsData(goodGnssSample(s.time_us, kLat0, kLon0, _gnss_alt));
				_last_gnss_us = s.time_us;
			}

			if (_ekf.imu_updated()) {
				_ekf.update();

				if (_ekf.control_status().flags.tilt_align && !_ekf.control_status().flags.yaw_align) {
					_ekf.set_yaw_aligned(true);
				}
			}
		}
	}

	EkfTestable _ekf;
	ImuSimulator _imu{Quatf(), Vector3f(), 0.005f};
	float _baro_alt{300.f};
	float _gnss_alt{488.f};
	uint64_t _next_gnss_us{0};
	bool _gnss_on{true};
	uint64_t _last_gnss_us{0};
};

TEST_F(GnssHeightTest, AsReferenceTheAltitudeFollowsGnssAndTheBaroKeepsABias)
{
	_ekf._params.ekf2_hgt_ref = int32_t(HeightSensor::GNSS);
	run(3.f);
	EXPECT_EQ(_ekf._height_sensor_ref, HeightSensor::BARO); // by fallback until GNSS passes its checks
	run(15.f);

	const filter_control_status_u &cs = _ekf.control_status();
	ASSERT_TRUE(cs.flags.gps_hgt);
	EXPECT_EQ(_ekf._height_sensor_ref, HeightSensor::GNSS);
	EXPECT_TRUE(_ekf.information_event_status().flags.reset_hgt_to_gps);
	EXPECT_NEAR(_ekf.getLatLonAlt().altitude(), 488.f, 0.5f);
	// the first GNSS altitude set the altitude origin: the local height starts at 0
	EXPECT_NEAR(_ekf._local_origin_alt, 488.f, 0.5f);
	EXPECT_NEAR(_ekf.getPosition()(2), 0.f, 0.5f);
	EXPECT_TRUE(cs.flags.baro_hgt);
	EXPECT_NEAR(_ekf._baro_b_est.getBias(), 300.f - 488.f, 1.f);

	// a slow GNSS climb is followed
	_gnss_alt = 490.f;
	run(10.f);
	EXPECT_NEAR(_ekf.getLatLonAlt().altitude(), 490.f, 0.5f);
}

TEST_F(GnssHeightTest, BesideABaroReferenceGnssHeightKeepsItsOwnBias)
{
	_ekf._params.ekf2_hgt_ref = int32_t(HeightSensor::BARO);
	run(18.f);

	const filter_control_status_u &cs = _ekf.control_status();
	ASSERT_TRUE(cs.flags.gps_hgt);
	EXPECT_EQ(_ekf._height_sensor_ref, HeightSensor::BARO);
	EXPECT_NEAR(_ekf.getLatLonAlt().altitude(), 300.f, 0.5f);
	EXPECT_NEAR(_ekf._gps_hgt_b_est.getBias(), 488.f - 300.f, 1.f);
	EXPECT_FALSE(_ekf.information_event_status().flags.reset_hgt_to_gps);
}

// When the receiver falls silent GNSS height stops 1 s after its last sample arrived.
TEST_F(GnssHeightTest, GnssHeightStopsOneSecondAfterTheLastSample)
{
	_ekf._params.ekf2_hgt_ref = int32_t(HeightSensor::BARO);
	run(18.f);
	ASSERT_TRUE(_ekf.control_status().flags.gps_hgt);
	_gnss_on = false;
	const uint64_t stopped_after = timeUntil([this] { run(0.005f); },
	[this] { return !_ekf.control_status().flags.gps_hgt; }, _imu, _last_gnss_us);

	EXPECT_GE(stopped_after, 1000000u);
	EXPECT_LE(stopped_after, 1010000u);
}

// In dead-reckoning mode a GNSS altitude jump that cannot be reset is a fault: GNSS stops until 5 s of agreement.
TEST_F(GnssHeightTest, InDeadReckoningModeAnAltitudeJumpIsAFault)
{
	_ekf._params.ekf2_hgt_ref = int32_t(HeightSensor::BARO);
	_ekf._params.ekf2_gps_mode = int32_t(GnssMode::kDeadReckoning);
	run(18.f);
	ASSERT_TRUE(_ekf.control_status().flags.gps_hgt);

	_gnss_alt = 538.f;
	run(6.f);
	const filter_control_status_u &cs = _ekf.control_status();
	EXPECT_TRUE(cs.flags.gnss_hgt_fault);
	EXPECT_FALSE(cs.flags.gps_hgt);
	EXPECT_FALSE(cs.flags.gnss_vel); // GNSS velocity cannot continue beside a height fault
	EXPECT_NEAR(_ekf.getLatLonAlt().altitude(), 300.f, 1.f);

	_gnss_alt = 488.f;
	run(4.f);
	EXPECT_TRUE(cs.flags.gnss_hgt_fault);
	run(3.f);
	EXPECT_FALSE(cs.flags.gnss_hgt_fault);
	EXPECT_TRUE(cs.flags.gps_hgt);
}

TEST_F(GnssHeightTest, ANonFiniteAltitudeStopsGnssHeightAtOnce)
{
	_ekf._params.ekf2_hgt_ref = int32_t(HeightSensor::GNSS);
	run(18.f);
	ASSERT_TRUE(_ekf.control_status().flags.gps_hgt);
	_gnss_alt = NAN;
	run(0.5f);
	EXPECT_FALSE(_ekf.control_status().flags.gps_hgt);
	EXPECT_TRUE(std::isfinite(_ekf.getLatLonAlt().altitude()));
}

} // namespace
