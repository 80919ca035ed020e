// ekf2: the sample intake of an instance, through its topics into the filter's buffers: every field of every
// input record reaches its sample field, per axis, at the time the source's rule gives.

#include <gtest/gtest.h>

#include "ekf2_module.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/distance_sensor.h>
#include <vidi/topics/vehicle_odometry.h>
#include <vidi/topics/vehicle_optical_flow.h>
#include <vidi/topics/landing_target_pose.h>
#include <vidi/topics/launch_detection_status.h>
#include <vidi/topics/ranging_beacon.h>
#include <vidi/topics/sensor_combined.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_magnetometer.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace
{
using estimator::gnssSample;

// The filter's sample buffers, read through pointers to members that a derived class may name.
struct Buffers : Ekf {
	static constexpr auto gps = &Buffers::_gps_buffer;
	static constexpr auto mag = &Buffers::_mag_buffer;
	static constexpr auto baro = &Buffers::_baro_buffer;
	static constexpr auto range = &Buffers::_range_buffer;
	static constexpr auto beacon = &Buffers::_ranging_beacon_buffer;
	static constexpr auto aux_vel = &Buffers::_auxvel_buffer;
	static constexpr auto flags = &Buffers::_system_flag_buffer;
	static constexpr auto airspeed = &Buffers::_airspeed_buffer;
	static constexpr auto vision = &Buffers::_ext_vision_buffer;
	static constexpr auto flow = &Buffers::_flow_buffer;
	static constexpr auto flow_max_rate = &Buffers::_flow_max_rate;
	static constexpr auto flow_min_distance = &Buffers::_flow_min_distance;
	static constexpr auto flow_max_distance = &Buffers::_flow_max_distance;
	static constexpr auto air_density = &Buffers::_air_density;
};

// each axis of a vector as expected
template<typename V>
void expectAxes(const V &v, std::initializer_list<float> expected, const char *what)
{
	int i = 0;

	for (float e : expected) {
		EXPECT_FLOAT_EQ(v(i), e) << what << " axis " << i;
		i++;
	}
}

// half a filter period (10 ms) is taken from every stored time
constexpr int64_t kHalfPeriodUs = 5000;

class SampleIntakeTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	// the delays of the sources, distinct so that each is seen to use its own
	void SetUp() override
	{
		param_test::set_float("EKF2_MAG_DELAY", 20.f);
		param_test::set_float("EKF2_BARO_DELAY", 10.f);
		param_test::set_float("EKF2_RNGBC_DELAY", 30.f);
		param_test::set_float("EKF2_RNG_DELAY", 40.f);
		param_test::set_float("EKF2_AVEL_DELAY", 15.f);
		param_test::set_float("EKF2_ASP_DELAY", 50.f);
		param_test::set_float("EKF2_EV_DELAY", 25.f);
		param_test::set_float("EKF2_OF_DELAY", 35.f);
	}

	// an instance fed with IMU samples until its filter interface is initialised
	void start()
	{
		sensor_selection_s selection{};
		selection.timestamp = hrt_absolute_time();
		selection.accel_device_id = 1310988;
		selection.gyro_device_id = 1310996;
		vIDI::Publication<sensor_selection_s>{ORB_ID(sensor_selection)}.publish(selection);
		_ekf2 = new EKF2(false, kav::wq_configurations::INS0, false);
		ASSERT_NE(_ekf2, nullptr);
		_ekf2->ScheduleNow();

		feed(200);

		ASSERT_TRUE(_ekf2->ekf().initialised());
	}

	void TearDown() override
	{
		if (_ekf2 != nullptr) {
			_ekf2->request_stop();

			for (int i = 0; i < 1000 && !_ekf2->stopped(); i++) {
				kav_usleep(1000);
			}

			delete _ekf2;
		}

		param_test::reset_store();
	}

	// 5 ms IMU samples at rest; the instance runs once on each
	void feed(int samples = 1)
	{
		for (int i = 0; i < samples; i++) {
			sensor_combined_s s{};
			s.timestamp = hrt_absolute_time();
			s.gyro_integral_dt = 5000;
			s.accelerometer_m_s2[2] = -9.80665f;
			s.accelerometer_integral_dt = 5000;
			_imu_pub.publish(s);
			kav_usleep(5000);
		}
	}

	// the newest stored sample of a buffer, or nullptr when there is none
	template<typename S>
	const S *newest(TimestampedRingBuffer<S> *EstimatorInterface::*buffer) const
	{
		const TimestampedRingBuffer<S> *b = _ekf2->ekf().*buffer;
		return (b == nullptr || b->get_newest().time_us == 0) ? nullptr : &b->get_newest();
	}

	// the stored time of a sample taken at `time` with a delay (ms), within a microsecond of rounding
	static void expectStoredTime(uint64_t stored, uint64_t time, int64_t delay_ms, const char *what)
	{
		const int64_t expected = int64_t(time) - delay_ms * 1000 - kHalfPeriodUs;
		EXPECT_NEAR(double(int64_t(stored)), double(expected), 1.0) << what;
	}

	EKF2 *_ekf2{nullptr};
	vIDI::PublicationMulti<sensor_combined_s> _imu_pub{ORB_ID(sensor_combined)};
};

sensor_gps_s gpsMessage(hrt_abstime now)
{
	sensor_gps_s g{};
	g.timestamp = now;
	g.timestamp_sample = now - 30000;
	g.latitude_deg = 47.1234567;
	g.longitude_deg = 8.7654321;
	g.altitude_msl_m = 488.25;
	g.altitude_ellipsoid_m = 536.5;
	g.vel_n_m_s = 1.5f;
	g.vel_e_m_s = -2.5f;
	g.vel_d_m_s = 0.75f;
	g.eph = 1.25f;
	g.epv = 2.5f;
	g.s_variance_m_s = 0.35f;
	g.fix_type = 3;
	g.satellites_used = 17;
	g.hdop = 0.9f;
	g.vdop = 1.2f;
	g.heading = 0.5f;
	g.heading_offset = 0.1f;
	g.heading_accuracy = 0.05f;
	g.spoofing_state = 3;
	g.jamming_state = 3;
	g.antenna_offset_x = 0.1f;
	g.antenna_offset_y = -0.2f;
	g.antenna_offset_z = 0.3f;
	g.vel_ned_valid = true;
	return g;
}

TEST_F(SampleIntakeTest, EveryGnssFieldReachesItsSampleField)
{
	start();
	vIDI::Publication<sensor_gps_s> pub{ORB_ID(vehicle_gps_position)};
	sensor_gps_s msg = gpsMessage(hrt_absolute_time());
	pub.publish(msg);
	feed();

	const gnssSample *g = newest(Buffers::gps);
	ASSERT_NE(g, nullptr);
	expectStoredTime(g->time_us, msg.timestamp_sample, 0, "GNSS: timestamp_sample, no delay");
	EXPECT_EQ(g->lat, 47.1234567);
	EXPECT_EQ(g->lon, 8.7654321);
	EXPECT_EQ(g->alt, 488.25f);
	expectAxes(g->vel, {1.5f, -2.5f, 0.75f}, "GNSS velocity");
	EXPECT_EQ(g->hacc, 1.25f);
	EXPECT_EQ(g->vacc, 2.5f);
	EXPECT_EQ(g->sacc, 0.35f);
	EXPECT_EQ(g->fix_type, 3);
	EXPECT_EQ(g->nsats, 17);
	EXPECT_NEAR(g->pdop, 1.5f, 1e-6f);
	EXPECT_EQ(g->yaw, 0.5f);
	EXPECT_EQ(g->yaw_acc, 0.05f);
	EXPECT_EQ(g->yaw_offset, 0.1f);
	EXPECT_TRUE(g->spoofed);
	EXPECT_TRUE(g->jammed);
	expectAxes(g->pos_body, {0.1f, -0.2f, 0.3f}, "antenna position");

	// only the detected states count; without a sample time the publication time is used
	feed(20);

	msg = gpsMessage(hrt_absolute_time());
	msg.spoofing_state = 2;
	msg.jamming_state = 2;
	msg.timestamp_sample = 0;
	pub.publish(msg);
	feed();
	g = newest(Buffers::gps);
	ASSERT_NE(g, nullptr);
	expectStoredTime(g->time_us, msg.timestamp, 0, "GNSS without a sample time");
	EXPECT_FALSE(g->spoofed);
	EXPECT_FALSE(g->jammed);

	// a fix without a valid velocity is ignored
	const uint64_t stored = g->time_us;

	feed(20);

	msg = gpsMessage(hrt_absolute_time());
	msg.vel_ned_valid = false;
	pub.publish(msg);
	feed();
	g = newest(Buffers::gps);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->time_us, stored);
}

// EKF2_GPS_YAW_OFF stands in for an antenna offset the receiver does not report: the heading is taken about it.
TEST_F(SampleIntakeTest, TheYawOffsetParameterReplacesOnlyAMissingOffset)
{
	param_test::set_float("EKF2_GPS_YAW_OFF", 90.f);
	start();
	vIDI::Publication<sensor_gps_s> pub{ORB_ID(vehicle_gps_position)};
	struct Case {
		float offset;
		float yaw;
		float yaw_offset;
	};
	const float pi = 3.14159265f;
	const Case cases[] = {{NAN, 0.5f - 0.5f * pi, 0.5f * pi}, {0.1f, 0.5f, 0.1f}};

	for (const Case &c : cases) {
		sensor_gps_s msg = gpsMessage(hrt_absolute_time());
		msg.heading_offset = c.offset;
		pub.publish(msg);
		feed();
		const gnssSample *g = newest(Buffers::gps);
		ASSERT_NE(g, nullptr);
		EXPECT_NEAR(g->yaw, c.yaw, 1e-6f) << c.offset;
		EXPECT_NEAR(g->yaw_offset, c.yaw_offset, 1e-6f) << c.offset;

		feed(20);
	}
}

// Magnetometer and barometer: sample time, the three axes or the height, the air density, and a reset on a new
// device or calibration (the first message always is one).
TEST_F(SampleIntakeTest, MagnetometerAndBarometerSamplesAndTheirResets)
{
	start();
	vIDI::Publication<vehicle_magnetometer_s> mag_pub{ORB_ID(vehicle_magnetometer)};
	vIDI::Publication<vehicle_air_data_s> baro_pub{ORB_ID(vehicle_air_data)};
	struct Case {
		uint32_t device_id;
		uint8_t calibration_count;
		bool reset;
	};
	const Case cases[] = {{77, 0, true}, {77, 0, false}, {78, 0, true}, {78, 1, true}, {78, 1, false}};

	for (const Case &c : cases) {
		const hrt_abstime now = hrt_absolute_time();
		vehicle_magnetometer_s mag{};
		mag.timestamp = now;
		mag.timestamp_sample = now - 7000;
		mag.device_id = c.device_id;
		mag.calibration_count = c.calibration_count;
		mag.magnetometer_ga[0] = 0.21f;
		mag.magnetometer_ga[1] = -0.05f;
		mag.magnetometer_ga[2] = 0.43f;
		mag_pub.publish(mag);
		vehicle_air_data_s air{};
		air.timestamp = now;
		air.timestamp_sample = now - 3000;
		air.baro_device_id = c.device_id;
		air.calibration_count = c.calibration_count;
		air.baro_alt_meter = 488.5f;
		air.rho = 1.1f;
		baro_pub.publish(air);
		feed();

		const estimator::magSample *m = newest(Buffers::mag);
		ASSERT_NE(m, nullptr);
		expectStoredTime(m->time_us, mag.timestamp_sample, 20, "magnetometer");
		expectAxes(m->mag, {0.21f, -0.05f, 0.43f}, "magnetic field");
		EXPECT_EQ(m->reset, c.reset) << c.device_id << " " << int(c.calibration_count);
		const estimator::baroSample *b = newest(Buffers::baro);
		ASSERT_NE(b, nullptr);
		expectStoredTime(b->time_us, air.timestamp_sample, 10, "barometer");
		EXPECT_EQ(b->hgt, 488.5f);
		EXPECT_EQ(b->reset, c.reset) << c.device_id << " " << int(c.calibration_count);
		EXPECT_EQ(_ekf2->ekf().*Buffers::air_density, 1.1f);

		feed(20);
	}
}

TEST_F(SampleIntakeTest, RangingBeaconAndAuxiliaryVelocity)
{
	start();
	vIDI::Publication<ranging_beacon_s> beacon_pub{ORB_ID(ranging_beacon)};
	vIDI::Publication<landing_target_pose_s> target_pub{ORB_ID(landing_target_pose)};

	// the reported accuracy, or EKF2_RNGBC_NOISE (30 m) when there is none
	for (float accuracy : {2.f, NAN}) {
		const hrt_abstime now = hrt_absolute_time();
		ranging_beacon_s beacon{};
		beacon.timestamp = now;
		beacon.timestamp_sample = now - 4000;
		beacon.beacon_id = 9;
		beacon.lat = 47.5;
		beacon.lon = 8.25;
		beacon.alt = 520.5f;
		beacon.range = 123.25f;
		beacon.range_accuracy = accuracy;
		beacon_pub.publish(beacon);
		feed();
		const estimator::rangingBeaconSample *s = newest(Buffers::beacon);
		ASSERT_NE(s, nullptr);
		expectStoredTime(s->time_us, beacon.timestamp_sample, 30, "ranging beacon");
		EXPECT_EQ(s->beacon_id, 9);
		EXPECT_EQ(s->beacon_lat, 47.5);
		EXPECT_EQ(s->beacon_lon, 8.25);
		EXPECT_EQ(s->beacon_alt, 520.5f);
		EXPECT_EQ(s->range_m, 123.25f);
		EXPECT_EQ(s->range_var, std::isfinite(accuracy) ? 4.f : 900.f);

		feed(20);
	}

	// the vehicle's velocity relative to the target, only when the estimator may fuse it
	for (bool valid : {true, false}) {
		const estimator::auxVelSample *before = newest(Buffers::aux_vel);
		const uint64_t time_before = before != nullptr ? before->time_us : 0;
		landing_target_pose_s target{};
		target.timestamp = hrt_absolute_time();
		target.vx_rel = 0.5f;
		target.vy_rel = -0.25f;
		target.cov_vx_rel = 0.04f;
		target.cov_vy_rel = 0.09f;
		target.rel_vel_ekf2_valid = valid;
		target_pub.publish(target);
		feed();
		const estimator::auxVelSample *s = newest(Buffers::aux_vel);
		ASSERT_NE(s, nullptr);

		if (valid) {
			expectStoredTime(s->time_us, target.timestamp, 15, "auxiliary velocity");
			expectAxes(s->vel, {-0.5f, 0.25f}, "auxiliary velocity");
			expectAxes(s->velVar, {0.04f, 0.09f}, "auxiliary velocity variance");

		} else {
			EXPECT_EQ(s->time_us, time_before);
		}

		feed(20);
	}
}

// The system flags from the vehicle status, the land detector and the launch detector, each only while its
// message is less than 3 s old; without them the vehicle counts as in air and not at rest.
TEST_F(SampleIntakeTest, SystemFlagsFollowStatusLandingAndLaunch)
{
	param_test::set_int("EKF2_POS_LOCK", 1);
	start();
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_land_detected_s> land_pub{ORB_ID(vehicle_land_detected)};
	vIDI::Publication<launch_detection_status_s> launch_pub{ORB_ID(launch_detection_status)};
	struct Case {
		const char *what;
		int64_t age_us;             // of every message
		bool armed, fixed_wing, transition, landed, at_rest, ground_effect, waiting_for_launch;
		estimator::systemFlagUpdate expected;   // without its time
	};
	const Case cases[] = {
		{"disarmed multicopter, landed at rest", 0, false, false, false, true, true, false, false,
			{0, true, false, false, false, false, false}},
		{"armed plane in transition, flying in ground effect", 0, true, true, true, false, false, true, false,
			{0, false, true, true, true, false, true}},
		{"waiting for a launch", 2900000, true, true, false, false, false, false, true,
			{0, false, true, true, false, true, false}},
		{"messages 3 s old", 3000000, false, true, true, true, true, true, true,
			{0, false, true, false, false, false, false}},
	};

	for (const Case &c : cases) {
		const hrt_abstime now = hrt_absolute_time();
		vehicle_status_s status{};
		status.timestamp = now - c.age_us;
		status.arming_state = c.armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		status.vehicle_type = c.fixed_wing ? vehicle_status_s::VEHICLE_TYPE_FIXED_WING
				      : vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		status.in_transition_mode = c.transition;
		status_pub.publish(status);
		vehicle_land_detected_s land{};
		land.timestamp = now - c.age_us;
		land.landed = c.landed;
		land.at_rest = c.at_rest;
		land.in_ground_effect = c.ground_effect;
		land_pub.publish(land);
		launch_detection_status_s launch{};
		launch.timestamp = now - c.age_us;
		launch.launch_detection_state = c.waiting_for_launch ? launch_detection_status_s::STATE_WAITING_FOR_LAUNCH
						: launch_detection_status_s::STATE_FLYING;
		launch_pub.publish(launch);
		feed();

		const estimator::systemFlagUpdate *f = newest(Buffers::flags);
		ASSERT_NE(f, nullptr);
		expectStoredTime(f->time_us, now, 0, c.what);
		EXPECT_EQ(f->at_rest, c.expected.at_rest) << c.what;
		EXPECT_EQ(f->in_air, c.expected.in_air) << c.what;
		EXPECT_EQ(f->is_fixed_wing, c.expected.is_fixed_wing) << c.what;
		EXPECT_EQ(f->gnd_effect, c.expected.gnd_effect) << c.what;
		// landed with EKF2_POS_LOCK, but no global position yet: no constant position from the land detector
		EXPECT_EQ(f->constant_pos, c.expected.constant_pos) << c.what;
		EXPECT_EQ(f->in_transition, c.expected.in_transition) << c.what;

		feed(20);
	}
}

// The first downward-facing distance sensor with a message of the last 100 ms is selected (that message is not
// used); its next messages are, with its limits; after 1 s without one it is dropped.
TEST_F(SampleIntakeTest, TheDownwardDistanceSensorIsSelectedAndUsed)
{
	start();
	vIDI::PublicationMulti<distance_sensor_s> forward{ORB_ID(distance_sensor)};
	vIDI::PublicationMulti<distance_sensor_s> down{ORB_ID(distance_sensor)};

	auto publish = [&](float distance, int8_t quality) {
		distance_sensor_s d{};
		d.timestamp = hrt_absolute_time() - 2000;
		d.min_distance = 0.2f;
		d.max_distance = 12.f;
		d.current_distance = distance;
		d.signal_quality = quality;
		d.orientation = distance_sensor_s::ROTATION_FORWARD_FACING;
		forward.publish(d);
		d.min_distance = 0.3f;
		d.max_distance = 25.f;
		d.orientation = distance_sensor_s::ROTATION_DOWNWARD_FACING;
		down.publish(d);
		return d.timestamp;
	};

	publish(1.5f, 80);
	feed();
	EXPECT_EQ(newest(Buffers::range), nullptr);

	feed(20);

	const uint64_t t = publish(2.5f, 90);
	feed();
	const estimator::sensor::rangeSample *r = newest(Buffers::range);
	ASSERT_NE(r, nullptr);
	expectStoredTime(r->time_us, t, 40, "range finder: the message time");
	EXPECT_EQ(r->rng, 2.5f);
	EXPECT_EQ(r->quality, 90);
	EXPECT_EQ(_ekf2->ekf().range_sensor().getValidMinVal(), 0.3f);
	EXPECT_EQ(_ekf2->ekf().range_sensor().getValidMaxVal(), 25.f);

	// while the distance sensor reports, a flow sensor's distance is no range sample
	feed(20);
	publish(2.5f, 90);
	feed(6);
	vehicle_optical_flow_s flow{};
	flow.timestamp = flow.timestamp_sample = hrt_absolute_time();
	flow.integration_timespan_us = 20000;
	flow.distance_m = 7.5f;
	vIDI::Publication<vehicle_optical_flow_s> flow_pub{ORB_ID(vehicle_optical_flow)};
	flow_pub.publish(flow);
	feed();
	EXPECT_EQ(newest(Buffers::range)->rng, 2.5f);
}

// The validated airspeed (at its publication time) is used whenever it arrives, even one that gives no sample
// (source 0); the raw airspeed (at its sample time, the true airspeed scaled) only when none came for 3 s.
TEST_F(SampleIntakeTest, ValidatedAirspeedOrRawAfterThreeSecondsWithout)
{
	start();
	vIDI::Publication<airspeed_validated_s> validated_pub{ORB_ID(airspeed_validated)};
	vIDI::Publication<airspeed_s> raw_pub{ORB_ID(airspeed)};

	auto publishRaw = [&] {
		airspeed_s raw{};
		raw.timestamp = hrt_absolute_time();
		raw.timestamp_sample = raw.timestamp - 6000;
		raw.true_airspeed_m_s = 18.f;
		raw.indicated_airspeed_m_s = 15.f;
		raw_pub.publish(raw);
		return raw.timestamp_sample;
	};

	airspeed_validated_s v{};
	v.timestamp = hrt_absolute_time();
	v.true_airspeed_m_s = 22.f;
	v.calibrated_airspeed_m_s = 20.f;
	v.airspeed_source = airspeed_validated_s::SOURCE_SENSOR_1;
	validated_pub.publish(v);
	feed();
	const estimator::airspeedSample *a = newest(Buffers::airspeed);
	ASSERT_NE(a, nullptr);
	expectStoredTime(a->time_us, v.timestamp, 50, "validated airspeed");
	EXPECT_EQ(a->true_airspeed, 22.f);
	EXPECT_FLOAT_EQ(a->eas2tas, 1.1f);
	EXPECT_FALSE(_ekf2->ekf().synthetic_airspeed());

	// a source 0 message blocks the raw airspeed for 3 s from its time
	feed(20);
	v.timestamp = hrt_absolute_time();
	v.airspeed_source = airspeed_validated_s::SOURCE_GROUND_MINUS_WIND;
	validated_pub.publish(v);
	feed();
	const uint64_t blocked_from = v.timestamp;
	const uint64_t last_validated = newest(Buffers::airspeed)->time_us;

	while (hrt_absolute_time() < blocked_from + 2990000) {
		publishRaw();
		feed(20);
		ASSERT_EQ(newest(Buffers::airspeed)->time_us, last_validated) << hrt_absolute_time() - blocked_from;
	}

	feed(4);
	const uint64_t raw_time = publishRaw();
	feed();
	a = newest(Buffers::airspeed);
	expectStoredTime(a->time_us, raw_time, 50, "raw airspeed");
	EXPECT_EQ(a->true_airspeed, 18.f);
	EXPECT_FLOAT_EQ(a->eas2tas, 1.2f);
}

// Vision odometry: frames, each axis, the orientation normalised, and each variance floored by its own noise
// parameter (EKF2_EVP_NOISE 0.2 m, EKF2_EVV_NOISE 0.3 m/s, EKF2_EVA_NOISE 0.05 rad) or replaced by it
// (EKF2_EV_NOISE_MD 1).
TEST_F(SampleIntakeTest, VisionOdometryReachesTheVisionSample)
{
	param_test::set_float("EKF2_EVP_NOISE", 0.2f);
	param_test::set_float("EKF2_EVV_NOISE", 0.3f);
	param_test::set_float("EKF2_EVA_NOISE", 0.05f);
	start();
	vIDI::Publication<vehicle_odometry_s> pub{ORB_ID(vehicle_visual_odometry)};
	vehicle_odometry_s odom{};
	odom.timestamp = hrt_absolute_time();
	odom.timestamp_sample = odom.timestamp - 8000;
	odom.pose_frame = vehicle_odometry_s::POSE_FRAME_FRD;
	odom.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_NED;
	const float position[3] {1.5f, -2.5f, 3.5f};
	const float velocity[3] {0.25f, -0.5f, 0.75f};
	const float q[4] {0.5f, 0.5f, -0.5f, 0.5f};
	const float position_variance[3] {0.01f, 0.09f, 0.16f};
	const float velocity_variance[3] {0.04f, 0.16f, 0.01f};
	const float orientation_variance[3] {0.0001f, 0.01f, 0.0009f};
	memcpy(odom.position, position, sizeof(position));
	memcpy(odom.velocity, velocity, sizeof(velocity));
	memcpy(odom.q, q, sizeof(q));
	memcpy(odom.position_variance, position_variance, sizeof(position_variance));
	memcpy(odom.velocity_variance, velocity_variance, sizeof(velocity_variance));
	memcpy(odom.orientation_variance, orientation_variance, sizeof(orientation_variance));
	odom.reset_counter = 7;
	odom.quality = 55;
	pub.publish(odom);
	feed();

	const estimator::extVisionSample *ev = newest(Buffers::vision);
	ASSERT_NE(ev, nullptr);
	expectStoredTime(ev->time_us, odom.timestamp_sample, 25, "vision");
	EXPECT_EQ(ev->pos_frame, estimator::PositionFrame::LOCAL_FRAME_FRD);
	EXPECT_EQ(ev->vel_frame, estimator::VelocityFrame::LOCAL_FRAME_NED);
	expectAxes(ev->pos, {1.5f, -2.5f, 3.5f}, "vision position");
	expectAxes(ev->vel, {0.25f, -0.5f, 0.75f}, "vision velocity");
	expectAxes(ev->quat, {0.5f, 0.5f, -0.5f, 0.5f}, "vision orientation");
	// the larger of each reported variance and the parameter's square
	expectAxes(ev->position_var, {0.04f, 0.09f, 0.16f}, "vision position variance");
	expectAxes(ev->velocity_var, {0.09f, 0.16f, 0.09f}, "vision velocity variance");
	expectAxes(ev->orientation_var, {0.0025f, 0.01f, 0.0025f}, "vision orientation variance");
	EXPECT_EQ(ev->reset_counter, 7);
	EXPECT_EQ(ev->quality, 55);
}

// Optical flow: the rates are the negated integrals over the span, the sample lies at the middle of the span,
// the sensor's limits go to the filter; its distance is a range sample while no distance sensor reports.
TEST_F(SampleIntakeTest, OpticalFlowReachesTheFlowSampleAndItsDistanceTheRange)
{
	start();
	vIDI::Publication<vehicle_optical_flow_s> pub{ORB_ID(vehicle_optical_flow)};
	vehicle_optical_flow_s flow{};
	flow.timestamp = hrt_absolute_time();
	flow.timestamp_sample = flow.timestamp - 4000;
	flow.integration_timespan_us = 20000;
	flow.pixel_flow[0] = 0.01f;
	flow.pixel_flow[1] = -0.02f;
	flow.delta_angle[0] = 0.004f;
	flow.delta_angle[1] = -0.006f;
	flow.delta_angle[2] = 0.008f;
	flow.distance_m = 3.25f;
	flow.quality = 204;
	flow.max_flow_rate = 2.5f;
	flow.min_ground_distance = 0.3f;
	flow.max_ground_distance = 8.f;
	pub.publish(flow);
	feed();

	const estimator::flowSample *f = newest(Buffers::flow);
	ASSERT_NE(f, nullptr);
	expectStoredTime(f->time_us, flow.timestamp_sample - 10000, 35, "flow: the middle of the span");
	expectAxes(f->flow_rate, {-0.5f, 1.f}, "flow rate");
	expectAxes(f->gyro_rate, {-0.2f, 0.3f, -0.4f}, "flow gyro rate");
	EXPECT_EQ(f->quality, 204);
	EXPECT_EQ(_ekf2->ekf().*Buffers::flow_max_rate, 2.5f);
	EXPECT_EQ(_ekf2->ekf().*Buffers::flow_min_distance, 0.3f);
	EXPECT_EQ(_ekf2->ekf().*Buffers::flow_max_distance, 8.f);

	const estimator::sensor::rangeSample *r = newest(Buffers::range);
	ASSERT_NE(r, nullptr);
	expectStoredTime(r->time_us, flow.timestamp_sample, 40, "range from the flow sensor");
	EXPECT_EQ(r->rng, 3.25f);
	EXPECT_EQ(r->quality, 80);          // 204 of 255
	EXPECT_EQ(_ekf2->ekf().range_sensor().getValidMinVal(), 0.3f);
	EXPECT_EQ(_ekf2->ekf().range_sensor().getValidMaxVal(), 8.f);
}

} // namespace
