// Collision prevention: sector geometry, how readings enter the map, bad obstacle messages, and the
// hold without data with its warnings and loiter request.

#include <gtest/gtest.h>

#include "CollisionPrevention.hpp"
#include "ObstacleMath.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

using matrix::Vector2f;

namespace
{

// Held wherever g_warnings is touched, so the log callback may append from another thread while a
// test counts.
std::mutex g_mutex;
std::vector<std::string> g_warnings;

// Only the exact warning severity is kept, so errors never show up in countWarnings().
void mirror(uint8_t severity, const char *text)
{
	if (severity == kav_log_severity(_KAV_LOG_LEVEL_WARN)) {
		std::lock_guard<std::mutex> lock(g_mutex);
		g_warnings.push_back(text);
	}
}

// Matches by substring, so callers can leave out any prefix the logger adds; a message counts once
// however often it contains the text.
size_t countWarnings(const std::string &text)
{
	std::lock_guard<std::mutex> lock(g_mutex);
	size_t n = 0;

	for (const std::string &w : g_warnings) {
		if (w.find(text) != std::string::npos) { n++; }
	}

	return n;
}

// param_set_no_notification() takes an untyped pointer, so the overload must match the parameter's
// stored type: 2.f for a float parameter, int32_t(3) for an integer one. As no notification goes
// out, tests call updateParams() afterwards.
void setParam(const char *name, float value) { param_set_no_notification(param_find(name), &value); }
void setParam(const char *name, int32_t value) { param_set_no_notification(param_find(name), &value); }

// Exposes the map for the tests.
class TestCollisionPrevention : public CollisionPrevention
{
public:
	TestCollisionPrevention() : CollisionPrevention(nullptr) {}
	const obstacle_distance_s &map() const { return _obstacle_map_body_frame; }
	void update() { _updateObstacleMap(); }
};

// Builds a valid forward reading with a range of 0.2 to 20 m. The field of view is given in
// degrees and stored in radians; tests change single fields of the result to get their special
// cases.
distance_sensor_s forwardSensor(float reading, float h_fov_deg = 30.f)
{
	distance_sensor_s s{};
	s.timestamp = hrt_absolute_time();
	s.min_distance = .2f;
	s.max_distance = 20.f;
	s.current_distance = reading;
	s.h_fov = h_fov_deg * float(M_PI) / 180.f;
	s.signal_quality = 100;
	s.orientation = distance_sensor_s::ROTATION_YAW_0;
	s.q[0] = NAN;
	return s;
}

} // namespace

class CollisionPreventionTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_log_set_mirror(mirror);
	}

	void SetUp() override
	{
		std::lock_guard<std::mutex> lock(g_mutex);
		g_warnings.clear();
	}

	// Parameters live in a store outside the fixture, so without this reset a value set by one
	// test would carry over into the next.
	void TearDown() override { param_test::reset_store(); }

	vIDI::Publication<distance_sensor_s> _sensor_pub{ORB_ID(distance_sensor)};
	vIDI::Publication<obstacle_distance_s> _obstacle_pub{ORB_ID(obstacle_distance)};
};

TEST(ObstacleMath, SectorsAndAngles)
{
	EXPECT_EQ(ObstacleMath::get_bin_at_angle(5.f, 0.f), 0);
	EXPECT_EQ(ObstacleMath::get_bin_at_angle(5.f, 2.5f), 1);
	EXPECT_EQ(ObstacleMath::get_bin_at_angle(5.f, 357.6f), 0);
	EXPECT_EQ(ObstacleMath::get_bin_at_angle(5.f, -5.f), 71);
	EXPECT_EQ(ObstacleMath::wrap_bin(-1, 72), 71);
	EXPECT_EQ(ObstacleMath::wrap_bin(72, 72), 0);
	EXPECT_FLOAT_EQ(ObstacleMath::wrap_360(-90.f), 270.f);
	EXPECT_FLOAT_EQ(ObstacleMath::wrap_360(720.f), 0.f);
	EXPECT_FLOAT_EQ(ObstacleMath::get_lower_bound_angle(0, 5.f, 0.f), 357.5f);
	EXPECT_FLOAT_EQ(ObstacleMath::get_lower_bound_angle(1, 5.f, 0.f), 2.5f);
	EXPECT_FLOAT_EQ(ObstacleMath::sensor_orientation_to_yaw_offset(ObstacleMath::ROTATION_YAW_270, nullptr),
			-float(M_PI_2));

	// a reading pitched 60 deg down counts half horizontally
	float d = 10.f;
	ObstacleMath::project_distance_on_horizontal_plane(d, 0.f, matrix::Quatf(matrix::Eulerf(0.f, -float(M_PI) / 3.f, 0.f)));
	EXPECT_NEAR(d, 5.f, 1e-4f);
}

TEST_F(CollisionPreventionTest, ForwardSensorFillsItsSectors)
{
	TestCollisionPrevention cp;
	_sensor_pub.publish(forwardSensor(4.f));
	cp.update();

	for (int i = 0; i < 72; i++) {
		// Half of the 30 degree view is 15 degrees, or three 5 degree sectors to each side of
		// sector 0: 1 to 3 on one side and, wrapped, 69 to 71 on the other.
		const bool in_fov = i >= 69 || i <= 3;
		EXPECT_EQ(cp.map().distances[i] != UINT16_MAX, in_fov) << i;
	}

	EXPECT_EQ(cp.map().distances[0], 400);

	// nothing in range: free up to the range
	distance_sensor_s none = forwardSensor(-1.f);
	// A reading of -1 with zero signal quality stands for a working sensor that sees nothing, so
	// the sector takes the full 20 m range, 2000 cm.
	none.signal_quality = 0;
	_sensor_pub.publish(none);
	cp.update();
	EXPECT_EQ(cp.map().distances[0], 2000);

	// at or below the minimum distance: ignored
	_sensor_pub.publish(forwardSensor(.1f));
	cp.update();
	// The 2000 is left over from the previous reading, which shows that the too-close one changed
	// nothing.
	EXPECT_EQ(cp.map().distances[0], 2000);
}

TEST_F(CollisionPreventionTest, ShortRangeObstacleNotClearedByLongRangeSensor)
{
	TestCollisionPrevention cp;
	distance_sensor_s short_range = forwardSensor(3.f);
	short_range.max_distance = 5.f;
	_sensor_pub.publish(short_range);
	cp.update();
	// Stops the test here on failure, since the later checks only mean something if the 3 m
	// obstacle was entered.
	ASSERT_EQ(cp.map().distances[0], 300);

	distance_sensor_s long_free = forwardSensor(20.f); // free up to 20 m
	_sensor_pub.publish(long_free);
	cp.update();
	EXPECT_EQ(cp.map().distances[0], 300) << "the longer-range sensor cannot clear it";

	// A reading equal to the sensor's own 5 m range means free space, and this time it replaces
	// the 3 m obstacle because the range matches the one that entered it.
	short_range.current_distance = 5.f;
	short_range.timestamp = hrt_absolute_time();
	_sensor_pub.publish(short_range);
	cp.update();
	EXPECT_EQ(cp.map().distances[0], 500) << "the same kind of sensor clears it";
}

TEST_F(CollisionPreventionTest, BadObstacleMessages)
{
	struct Case {
		const char *name;
		uint8_t frame;
		float increment;
		float angle_offset;
		bool entered;
		bool warned;
	} cases[] = {
		{"body frame", obstacle_distance_s::MAV_FRAME_BODY_FRD, 5.f, 0.f, true, false},
		{"fine sectors", obstacle_distance_s::MAV_FRAME_BODY_FRD, 2.5f, 0.f, true, false},
		{"unsupported frame", 7, 5.f, 0.f, false, true},
		{"zero increment", obstacle_distance_s::MAV_FRAME_BODY_FRD, 0.f, 0.f, false, false},
		{"NaN increment", obstacle_distance_s::MAV_FRAME_BODY_FRD, NAN, 0.f, false, false},
		{"NaN offset", obstacle_distance_s::MAV_FRAME_BODY_FRD, 5.f, NAN, false, false},
	};

	for (const Case &c : cases) {
		// The cases share one test body, so the warnings are cleared by hand; otherwise the one
		// from the unsupported frame would be counted again in the cases after it. The new object
		// below gives each case an empty map in the same way.
		SetUp();
		TestCollisionPrevention cp;
		obstacle_distance_s msg{};
		msg.timestamp = hrt_absolute_time();
		msg.frame = c.frame;
		msg.increment = c.increment;
		msg.angle_offset = c.angle_offset;
		msg.min_distance = 20;
		msg.max_distance = 2000;

		// 700 cm lies inside the message's limits of 20 and 2000, so the distance itself gives no
		// reason to refuse an entry.
		for (uint16_t &d : msg.distances) { d = 700; }

		_obstacle_pub.publish(msg);
		cp.update();
		// Sector 10 is at 50 degrees, which both accepted spacings cover: message sector 10 at 5
		// degrees and 20 at 2.5 degrees.
		EXPECT_EQ(cp.map().distances[10] == 700, c.entered) << c.name;
		EXPECT_EQ(countWarnings("Obstacle message received in unsupported frame 7") == 1, c.warned) << c.name;

		// Message sectors end at 72 x 2.5 = 180 degrees, while map sector 40 is at 200 degrees and
		// so must stay without data.
		if (c.increment == 2.5f) {
			// 72 message sectors of 2.5 deg cover only the first half of the map
			EXPECT_EQ(cp.map().distances[40], UINT16_MAX) << c.name;
		}
	}
}

TEST_F(CollisionPreventionTest, HoldsWithoutDataAndAsksForLoiter)
{
	setParam("CP_DIST", 2.f);
	setParam("MAV_SYS_ID", int32_t(3));
	setParam("MAV_COMP_ID", int32_t(5));
	TestCollisionPrevention cp;
	cp.updateParams();
	vIDI::Subscription command_sub{ORB_ID(vehicle_command)};
	int loiter_requests = 0;
	// Negative means no request seen yet, so the check for at least 5 s below also fails if none
	// ever arrives.
	float first_request_s = -1.f;

	for (int k = 0; k < 350; k++) { // 7 s
		ASSERT_TRUE(cp.is_active());
		Vector2f accel(2.f, 0.f);
		cp.modifySetpoint(accel, Vector2f(1.f, 0.f));
		// Exact comparison on purpose: without data the setpoint must be replaced by zero, not
		// merely scaled down.
		ASSERT_TRUE(accel(0) == 0.f && accel(1) == 0.f);
		vehicle_command_s command;

		// Drains the topic on each pass, so several commands published in one step are all
		// examined.
		while (command_sub.update(&command)) {
			if (command.command == vehicle_command_s::VEHICLE_CMD_DO_SET_MODE) {
				loiter_requests++;
				EXPECT_EQ(command.source_system, 3);
				EXPECT_EQ(command.target_system, 3);
				EXPECT_EQ(command.source_component, 5);
				EXPECT_FLOAT_EQ(command.param2, 4.f);
				EXPECT_FLOAT_EQ(command.param3, 3.f);

				if (first_request_s < 0.f) { first_request_s = k * .02f; }
			}
		}

		kav_usleep(20000);
	}

	// a warning a second after the first second; a loiter request with each one after 5 s
	EXPECT_NEAR(double(countWarnings("No obstacle data, not moving...")), 6.0, 1.0);
	EXPECT_GE(first_request_s, 5.f);
	EXPECT_GE(loiter_requests, 1);
	// With about one warning a second, requests can fall near seconds 5, 6 and 7, hence at most
	// three.
	EXPECT_LE(loiter_requests, 3);
}

TEST_F(CollisionPreventionTest, GuidanceAngleOutOfRangeStaysInTheMap)
{
	// a guidance angle beyond half a turn is limited, so no sector index runs negative
	setParam("CP_DIST", 1.f);
	// 500 degrees is 100 sectors of 5 degrees, more than the whole map. An index of -100 would
	// still be -28 after wrap_bin() adds its single turn.
	setParam("CP_GUIDE_ANG", 500.f);
	TestCollisionPrevention cp;
	cp.updateParams();
	ASSERT_TRUE(cp.is_active());

	for (int k = 0; k < 5; k++) {
		_sensor_pub.publish(forwardSensor(4.f, 60.f));
		Vector2f accel(1.f, 0.f);
		cp.modifySetpoint(accel, Vector2f(1.f, 0.f));
		EXPECT_TRUE(accel.isAllFinite());
		kav_usleep(20000);
	}
}
