// The logged topic sets: profiles, optional topics, rate factor and the topic file with bad lines.

#include "logged_topics.h"

#include <kav_os/fs.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/vidi_topics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace kav::logger;

namespace
{

// Returns the interval of the first entry with this topic and instance. An interval of 0 is valid,
// so a missing entry is reported as -1, which a uint16_t interval can never equal.
int find(const LoggedTopics &t, ORB_ID id, int instance)
{
	const RequestedSubscriptionArray &s = t.subscriptions();

	for (int i = 0; i < s.count; i++) {
		if (s.sub[i].id == orb_id_size_t(id) && s.sub[i].instance == instance) { return s.sub[i].interval_ms; }
	}

	return -1;
}

// Gives each test its own temporary folder, mounted as /fs, so a file written to _dir is opened by
// the code under test as /fs/topics.txt.
class LoggedTopicsTest : public testing::Test
{
protected:
	void SetUp() override
	{
		param_test::start();
		// A writable array, because mkdtemp replaces the XXXXXX in place.
		char dir[] = "/tmp/kav_topics_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs", 0), 0);
	}

	void TearDown() override
	{
		kav_umount("/fs");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	// The temporary stream closes at the end of the statement, so the text is on disk before the
	// test reads it.
	void topic_file(const std::string &text) { std::ofstream(_dir + "/topics.txt") << text; }

	std::string _dir;
};

} // namespace

TEST_F(LoggedTopicsTest, DefaultSetWithOptionalTopicsAndOverrides)
{
	LoggedTopics t;
	// No test creates none.txt, so the list comes from the profile sets alone.
	ASSERT_TRUE(t.initialize_logged_topics(int32_t(SDLogProfileMask::DEFAULT) | int32_t(SDLogProfileMask::HIGH_RATE),
					       "/fs/none.txt"));
	EXPECT_EQ(find(t, ORB_ID::actuator_armed, 0), 0);
	EXPECT_EQ(find(t, ORB_ID::battery_status, 2), 200);
	EXPECT_EQ(find(t, ORB_ID::sensor_baro, 3), 1000);            // not optional: kept until it appears
	EXPECT_EQ(find(t, ORB_ID::vehicle_attitude, 0), 0);          // the high-rate set overrides 50 ms
	EXPECT_EQ(find(t, ORB_ID::sensor_gyro, 0), -1);              // optional and not advertised
	EXPECT_EQ(find(t, ORB_ID::can_interface_status, 1), 100);    // the last entry

	// The first optional topic left out is remembered; at most 40 are.
	ASSERT_EQ(t.subscriptions().num_excluded_optional_topic_ids, RequestedSubscriptionArray::MAX_EXCLUDED_OPTIONAL_TOPICS_NUM);
	EXPECT_EQ(t.subscriptions().excluded_optional_topic_ids[0], orb_id_size_t(ORB_ID::actuator_controls_status_0));
	EXPECT_LE(t.subscriptions().count, RequestedSubscriptionArray::MAX_TOPICS_NUM);
}

TEST_F(LoggedTopicsTest, AdvertisedOptionalTopicIsTakenAndRateFactorApplies)
{
	// Published before the list is built, because an optional topic that is not advertised by then
	// is left out.
	vIDI::PublicationMulti<sensor_accel_s> pub{ORB_ID(sensor_accel)};
	sensor_accel_s a{};
	pub.publish(a);

	LoggedTopics t(2.f);
	ASSERT_TRUE(t.initialize_logged_topics(int32_t(SDLogProfileMask::THERMAL_CALIBRATION), "/fs/none.txt"));
	EXPECT_EQ(find(t, ORB_ID::sensor_accel, 0), 50);   // 100 ms / 2
	// Adding a listed topic again changes its entry: 1000 ms / 2 = 500. A second entry appended
	// behind it would go unnoticed by find(), which would still return 50.
	t.add_topic("sensor_accel", 1000, 0, true);
	EXPECT_EQ(find(t, ORB_ID::sensor_accel, 0), 500);
}

TEST_F(LoggedTopicsTest, MissionTopicsComeFirst)
{
	LoggedTopics t;
	t.initialize_mission_topics(MissionLogType::Complete);
	EXPECT_EQ(t.num_mission_subs(), 4);
	EXPECT_EQ(t.subscriptions().sub[0].id, orb_id_size_t(ORB_ID::camera_capture));
	EXPECT_EQ(find(t, ORB_ID::vehicle_status, 0), 1000);
}

TEST_F(LoggedTopicsTest, TopicFileLinesGoodAndBad)
{
	topic_file("# comment\n"
		   "sensor_accel, 50\n"
		   "sensor_gyro 20 2\n"
		   "no_such_topic 10\n"
		   "vehicle_status abc\n" +
		   std::string(100, 'x') + "\n"
		   "x\n"
		   "actuator_armed");
	LoggedTopics t;
	// The three are sensor_accel, sensor_gyro and actuator_armed. The last has neither an interval
	// nor a closing newline and still counts, with interval 0.
	EXPECT_EQ(t.add_topics_from_file("/fs/topics.txt"), 3);
	EXPECT_EQ(find(t, ORB_ID::sensor_accel, 0), 50);
	// A line without an instance covers instance 9 as well as 0, while "20 2" adds instance 2 and
	// not 0.
	EXPECT_EQ(find(t, ORB_ID::sensor_accel, 9), 50);
	EXPECT_EQ(find(t, ORB_ID::sensor_gyro, 2), 20);
	EXPECT_EQ(find(t, ORB_ID::sensor_gyro, 0), -1);
	// An interval that is not a number drops the whole line instead of falling back to 0.
	EXPECT_EQ(find(t, ORB_ID::vehicle_status, 0), -1);
	EXPECT_EQ(find(t, ORB_ID::actuator_armed, 0), 0);
	EXPECT_EQ(t.add_topics_from_file("/fs/missing.txt"), -1);
}

TEST_F(LoggedTopicsTest, EmptyProfileFallsBackToTheDefaultSet)
{
	LoggedTopics t;
	// Profile 0 selects no set and the file is absent, so without the fallback the list would stay
	// empty and the call would return false.
	ASSERT_TRUE(t.initialize_logged_topics(0, "/fs/none.txt"));
	EXPECT_EQ(find(t, ORB_ID::actuator_armed, 0), 0);
}
