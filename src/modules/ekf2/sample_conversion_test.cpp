// ekf2: the message-to-sample conversions and their validity rules.

#include <gtest/gtest.h>

#include "sample_conversion.hpp"

#include <cmath>

using namespace ekf2_samples;

TEST(Ekf2SampleConversion, QuaternionAcceptance)
{
	struct Case {
		float q[4];
		bool usable;
	};
	const Case cases[] = {
		{{0.5f, 0.5f, 0.5f, 0.5f}, true},
		{{1.f, 0.f, 0.f, 0.f}, true},
		{{1.f, 1.f, 0.f, 0.f}, false},          // norm
		{{0.f, 0.f, 0.f, 0.f}, false},          // all zero
		{{NAN, 0.f, 0.f, 1.f}, false},
		{{1.0001f, 0.f, 0.f, 0.f}, false},      // component above 1.00001
		{{0.999995f, 0.f, 0.f, 0.f}, true},     // norm within 1e-5
	};

	for (const Case &c : cases) {
		EXPECT_EQ(quaternionUsable(c.q), c.usable) << c.q[0] << " " << c.q[1];
	}
}

TEST(Ekf2SampleConversion, RelativeTimestampsTruncateAndWrap)
{
	struct Case {
		hrt_abstime message, imu;
		int16_t rel;
	};
	const Case cases[] = {
		{1000000, 1000000, 0},
		{1001000, 1000000, 10},            // a message from the future is positive
		{998750, 1000000, -13},            // both times divided first
		{1000000 + 3300000, 1000000, int16_t(33000)},   // beyond +3.27 s it wraps in 16 bits
	};

	for (const Case &c : cases) {
		EXPECT_EQ(relativeTimestamp(c.message, c.imu), c.rel) << c.message;
	}
}

TEST(Ekf2SampleConversion, Airspeed)
{
	airspeed_validated_s v{};
	v.timestamp = 5000;
	v.true_airspeed_m_s = 22.f;
	v.calibrated_airspeed_m_s = 20.f;
	estimator::airspeedSample s{};

	struct Case {
		int8_t source;
		float calibrated;
		bool sample;
		float eas2tas;
	};
	const Case cases[] = {{1, 20.f, true, 1.1f}, {4, 20.f, true, 1.1f}, {1, 0.f, true, 1.f}, {1, NAN, true, 1.f},
		{0, 20.f, false, 0.f}, {-1, 20.f, false, 0.f}};

	for (const Case &c : cases) {
		v.airspeed_source = c.source;
		v.calibrated_airspeed_m_s = c.calibrated;
		EXPECT_EQ(airspeedFromValidated(v, s), c.sample) << int(c.source);

		if (c.sample) {
			EXPECT_FLOAT_EQ(s.eas2tas, c.eas2tas);
			EXPECT_EQ(s.time_us, 5000u);
		}
	}

	airspeed_s raw{};
	raw.timestamp_sample = 7000;
	raw.true_airspeed_m_s = 22.f;
	raw.indicated_airspeed_m_s = 20.f;
	ASSERT_TRUE(airspeedFromRaw(raw, 1.5f, s));
	EXPECT_FLOAT_EQ(s.true_airspeed, 33.f);
	EXPECT_FLOAT_EQ(s.eas2tas, 1.1f);   // of the unscaled values
	raw.indicated_airspeed_m_s = 0.f;
	EXPECT_FALSE(airspeedFromRaw(raw, 1.f, s));
	raw.indicated_airspeed_m_s = NAN;
	EXPECT_FALSE(airspeedFromRaw(raw, 1.f, s));
}

TEST(Ekf2SampleConversion, ExternalVisionPartsAndVariances)
{
	vehicle_odometry_s o{};
	o.timestamp_sample = 1000;
	o.pose_frame = vehicle_odometry_s::POSE_FRAME_UNKNOWN;
	o.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_BODY_FRD;
	o.velocity[0] = 1.f;
	o.velocity_variance[0] = 0.5f;
	o.velocity_variance[1] = 1e-6f;
	o.velocity_variance[2] = NAN;
	o.q[0] = 1.f;
	estimator::extVisionSample s{};

	// an unknown pose frame: position NaN, velocity and orientation still make a sample
	ASSERT_TRUE(extVisionFromOdometry(o, 0.1f, 0.2f, 0.3f, true, s));
	EXPECT_TRUE(std::isnan(s.pos(0)));
	EXPECT_EQ(s.vel(0), 1.f);
	EXPECT_EQ(s.vel_frame, estimator::VelocityFrame::BODY_FRAME_FRD);
	// one reported variance is not finite: the noise parameter on every axis
	EXPECT_FLOAT_EQ(s.velocity_var(0), 0.01f);
	EXPECT_FLOAT_EQ(s.orientation_var(2), 0.09f);

	o.velocity_variance[2] = 0.f;
	ASSERT_TRUE(extVisionFromOdometry(o, 0.1f, 0.2f, 0.3f, true, s));
	EXPECT_FLOAT_EQ(s.velocity_var(0), 0.5f);    // reported, above the floor
	EXPECT_FLOAT_EQ(s.velocity_var(1), 0.01f);   // floored
	ASSERT_TRUE(extVisionFromOdometry(o, 0.1f, 0.2f, 0.3f, false, s));
	EXPECT_FLOAT_EQ(s.velocity_var(0), 0.01f);   // noise mode: the parameter

	// nothing valid: no sample
	o.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_UNKNOWN;
	o.q[0] = 0.f;
	EXPECT_FALSE(extVisionFromOdometry(o, 0.1f, 0.2f, 0.3f, true, s));

	o.pose_frame = vehicle_odometry_s::POSE_FRAME_NED;
	ASSERT_TRUE(extVisionFromOdometry(o, 0.1f, 0.2f, 0.3f, true, s));
	EXPECT_EQ(s.pos_frame, estimator::PositionFrame::LOCAL_FRAME_NED);
	EXPECT_TRUE(std::isnan(s.vel(0)));
}

TEST(Ekf2SampleConversion, OpticalFlow)
{
	vehicle_optical_flow_s f{};
	f.timestamp_sample = 100000;
	f.integration_timespan_us = 20000;
	f.pixel_flow[0] = 0.02f;
	f.delta_angle[2] = -0.01f;
	estimator::flowSample s{};
	ASSERT_TRUE(flowFromMessage(f, s));
	EXPECT_FLOAT_EQ(s.flow_rate(0), -1.f);
	EXPECT_FLOAT_EQ(s.gyro_rate(2), 0.5f);
	EXPECT_EQ(s.time_us, 90000u);

	// an empty span: zero rates at the sample time
	f.integration_timespan_us = 0;
	ASSERT_TRUE(flowFromMessage(f, s));
	EXPECT_EQ(s.flow_rate(0), 0.f);
	EXPECT_EQ(s.time_us, 100000u);

	// a span longer than the sample time does not wrap below zero
	f.timestamp_sample = 1000;
	f.integration_timespan_us = 500000;
	ASSERT_TRUE(flowFromMessage(f, s));
	EXPECT_EQ(s.time_us, 0u);

	f.integration_timespan_us = 1000000;
	EXPECT_FALSE(flowFromMessage(f, s));
	f.integration_timespan_us = 20000;
	f.pixel_flow[1] = NAN;
	EXPECT_FALSE(flowFromMessage(f, s));
}
