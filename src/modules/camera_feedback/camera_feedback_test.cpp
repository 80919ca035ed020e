// camera_feedback: each shot's geotag is the vehicle's position and attitude at the shot; with
// CAM_CAP_FBACK only measured exposures count; the height above ground; the camera attitude from a
// fresh gimbal status with and without yaw lock, a stale one ignored.

#include <gtest/gtest.h>

#include "CameraFeedback.hpp"

#include <bus_reset_test.h>
#include <driver_test_helpers.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <string>

extern "C" int camera_feedback_main(int argc, char *argv[]);

namespace
{

// Radians per degree, so that the gimbal cases can be written in degrees.
constexpr float kDeg = 0.017453292f;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(camera_feedback_main, "camera_feedback", line, out);
}

class CameraFeedbackTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override { vidi_test::reset_bus(); }

	void TearDown() override
	{
		// The module is stopped before the parameters and topics are reset, so that it does not
		// run on while its inputs are taken away.
		command("stop");
		param_test::reset_store();
		driver_test::release_topics({ORB_ID(camera_trigger), ORB_ID(camera_capture), ORB_ID(vehicle_global_position),
					     ORB_ID(vehicle_attitude), ORB_ID(gimbal_device_attitude_status)});
	}

	// Publishes a position and an attitude with current, non-zero timestamps, which the module
	// requires before it geotags. Roll 0.1 and pitch -0.2 are fixed, and the terrain altitude is
	// always 480 m; only its valid flag varies.
	void vehicle(double lat, double lon, float alt, float yaw, bool terrain = false)
	{
		vehicle_global_position_s g{};
		g.timestamp = hrt_absolute_time();
		g.lat = lat;
		g.lon = lon;
		g.alt = alt;
		g.terrain_alt = 480.f;
		g.terrain_alt_valid = terrain;
		_gpos_pub.publish(g);
		vehicle_attitude_s a{};
		a.timestamp = hrt_absolute_time();
		matrix::Quatf(matrix::Eulerf(0.1f, -0.2f, yaw)).copyTo(a.q);
		_att_pub.publish(a);
	}

	// A shot; the geotag it gave, if any.
	bool shoot(uint32_t seq, bool feedback, camera_capture_s &out, hrt_abstime stamp = 1)
	{
		camera_trigger_s t{};
		// The stamp argument is only a switch: zero gives a record without a time, any other value
		// gives the current time.
		t.timestamp = stamp != 0 ? hrt_absolute_time() : 0;
		t.timestamp_utc = 1700000000000000ull + seq;
		t.seq = seq;
		t.feedback = feedback;
		_trigger_pub.publish(t);
		// The module handles the trigger on its work queue, so it needs time to run before the
		// result is read. A false return means that nothing was published within these 2 ms.
		kav_usleep(2000);
		const bool got = _capture_sub.update(&out);
		EXPECT_TRUE(!got || out.timestamp == t.timestamp);
		return got;
	}

	vIDI::Publication<vehicle_global_position_s> _gpos_pub{ORB_ID(vehicle_global_position)};
	vIDI::Publication<vehicle_attitude_s> _att_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<camera_trigger_s> _trigger_pub{ORB_ID(camera_trigger)};
	vIDI::Subscription _capture_sub{ORB_ID(camera_capture)};
};

TEST_F(CameraFeedbackTest, GeotagIsThePositionAndAttitudeAtTheShot)
{
	ASSERT_EQ(command("start"), 0);
	camera_capture_s c{};
	// This trigger is used up without a geotag; publishing a position afterwards does not bring it
	// back.
	EXPECT_FALSE(shoot(0, false, c)) << "no position yet";

	for (uint32_t i = 0; i < 3; i++) {
		const double lat = 47.397742 + 1e-4 * i, lon = 8.545594 - 2e-4 * i;
		const float alt = 500.f + float(i), yaw = 0.5f * float(i);
		// Only the last round has valid terrain: altitude 502 m less 480 m gives a ground distance
		// of 22 m. The first two rounds expect -1.
		vehicle(lat, lon, alt, yaw, i == 2);
		ASSERT_TRUE(shoot(i, false, c)) << i;
		EXPECT_EQ(c.seq, i);
		EXPECT_EQ(c.timestamp_utc, 1700000000000000ull + i);
		EXPECT_DOUBLE_EQ(c.lat, lat);
		EXPECT_DOUBLE_EQ(c.lon, lon);
		EXPECT_FLOAT_EQ(c.alt, alt);
		EXPECT_FLOAT_EQ(c.ground_distance, i == 2 ? alt - 480.f : -1.f);
		const matrix::Eulerf e{matrix::Quatf(c.q)};
		EXPECT_NEAR(e.phi(), 0.1f, 1e-5f);
		EXPECT_NEAR(e.theta(), -0.2f, 1e-5f);
		EXPECT_NEAR(e.psi(), yaw, 1e-5f);
		EXPECT_EQ(c.result, 1);
	}

	// Position and attitude are valid by now, so the missing trigger time alone must cause the
	// drop.
	EXPECT_FALSE(shoot(9, false, c, 0)) << "a record without a time";
}

TEST_F(CameraFeedbackTest, WithCaptureFeedbackOnlyMeasuredExposuresCount)
{
	// Set before the start, because the module reads this parameter only in its constructor.
	param_test::set_int("CAM_CAP_FBACK", 1);
	ASSERT_EQ(command("start"), 0);
	vehicle(47.0, 8.0, 400.f, 0.f);
	camera_capture_s c{};
	EXPECT_FALSE(shoot(0, false, c)) << "the commanded shot";
	// The same sequence number is sent again, now with the feedback flag set: the dropped
	// commanded shot must not block the measured one.
	ASSERT_TRUE(shoot(0, true, c)) << "the exposure";
	EXPECT_EQ(c.seq, 0u);
}

TEST_F(CameraFeedbackTest, CameraAttitudeFromTheGimbal)
{
	// Vehicle and gimbal have different yaws, 90 and 20 deg, so each outcome is distinct: 110 when
	// combined, 20 for the gimbal alone, 90 for the vehicle alone.
	const matrix::Quatf vehicle_q(matrix::Eulerf(0.f, 0.f, 90.f * kDeg));
	const matrix::Quatf gimbal_q(matrix::Eulerf(0.f, -30.f * kDeg, 20.f * kDeg));
	const hrt_abstime now = 10000000;
	// The stamps are relative to a fixed now, which keeps the freshness limit independent of the
	// real clock. The stale case has the yaw lock flag set, so a gimbal status used by mistake
	// would show as yaw 20 instead of 90.
	struct Case {
		const char *what;
		uint16_t flags;
		hrt_abstime stamp;
		float pitch_deg, yaw_deg;
	} cases[] = {
		{"relative yaw: turned by the vehicle's", 0, now - 500000, -30.f, 110.f},
		{"yaw lock: the gimbal's own", 16, now - 500000, -30.f, 20.f},
		{"in the future: fresh", 0, now + 1000, -30.f, 110.f},
		{"older than 1 s: the vehicle's", 16, now - 1000001, 0.f, 90.f},
		{"none: the vehicle's", 0, 0, 0.f, 90.f},
	};

	for (const Case &c : cases) {
		gimbal_device_attitude_status_s g{};
		g.timestamp = c.stamp;
		g.device_flags = c.flags;
		gimbal_q.copyTo(g.q);
		const matrix::Eulerf e{CameraFeedback::camera_attitude(vehicle_q, &g, now)};
		EXPECT_NEAR(e.theta(), c.pitch_deg * kDeg, 1e-4f) << c.what;
		EXPECT_NEAR(e.psi(), c.yaw_deg * kDeg, 1e-4f) << c.what;
	}
}

TEST_F(CameraFeedbackTest, UnknownVerb)
{
	std::string out;
	EXPECT_NE(command("geotag", &out), 0);
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
}

} // namespace
