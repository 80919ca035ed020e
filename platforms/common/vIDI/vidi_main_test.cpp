// The `vidi` command: start, status, top and usage, with their exact texts.

#include "output_capture_test.h"

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <vidi/DeviceMaster.hpp>
#include <vidi/Manager.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensor_temp.h>
#include <vidi/topics/vehicle_roi.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace
{

int run(std::vector<std::string> args)
{
	std::vector<char *> argv;

	for (std::string &a : args) {
		argv.push_back(a.data());
	}

	argv.push_back(nullptr);
	return vidi_main(int(args.size()), argv.data());
}

// What the registry holds: the number of nodes and the longest topic name among them.
void registry_extent(int &nodes, int &longest)
{
	nodes = 0;
	longest = 0;
	vIDI::Manager *m = vIDI::Manager::get_instance();

	for (size_t id = 0; id < ORB_TOPICS_COUNT; id++) {
		for (uint8_t i = 0; i < ORB_MULTI_MAX_INSTANCES; i++) {
			if (m->orb_device_node_exists(static_cast<ORB_ID>(id), i)) {
				nodes++;
				longest = std::max(longest, int(strlen(orb_get_topics()[id]->o_name)));
			}
		}
	}
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

class VidiCommandTest : public testing::Test
{
protected:
	void SetUp() override { vidi_test::start_platform(); }
};

TEST_F(VidiCommandTest, StartTwiceAndUsage)
{
	std::string out = vidi_test::capture([] { EXPECT_EQ(run({"vidi", "start"}), 0); });
	EXPECT_EQ(out, "WARN  [vIDI] already loaded\n");

	out = vidi_test::capture([] { EXPECT_EQ(run({"vidi"}), -1); });
	const std::string usage = "Usage: vidi <command> [arguments...]\n"
				  " Commands:\n"
				  "\n   status        Print topic statistics\n"
				  "\n   top           Monitor topic publication rates\n"
				  "     [-a]        print all instead of only currently publishing topics with subscribers\n"
				  "     [-1]        run only once, then exit\n";
	EXPECT_EQ(out.substr(0, usage.size()), usage);
	EXPECT_NE(out.find("<filter1> [<filter2>]"), std::string::npos);
	EXPECT_NE(out.find("topic(s) to match (implies -a)"), std::string::npos);
	EXPECT_EQ(vidi_test::capture([] { EXPECT_EQ(run({"vidi", "bogus"}), 0); }), out);
}

TEST_F(VidiCommandTest, StatusListsAdvertisedNodes)
{
	vIDI::Publication<vehicle_roi_s> roi{ORB_ID(vehicle_roi)};
	ASSERT_TRUE(roi.publish(vehicle_roi_s{}));
	vIDI::Subscription sub1{ORB_ID(vehicle_roi)};
	vIDI::Subscription sub2{ORB_ID(vehicle_roi)};
	const int unadvertised = orb_subscribe(ORB_ID(sensor_temp));

	int nodes = 0;
	int width = 0;
	registry_extent(nodes, width);
	const std::string out = vidi_test::capture([] { EXPECT_EQ(run({"vidi", "status"}), 0); });
	const std::string header = format("%-*s INST #SUB #Q SIZE PATH\n", width - 2, "TOPIC NAME");
	EXPECT_EQ(out.substr(0, header.size()), header);
	EXPECT_NE(out.find(format("%-*s %2i %4i %2i %4i %s\n", width, "vehicle_roi", 0, 2, 1,
				  int(ORB_ID(vehicle_roi)->o_size), "/obj/vehicle_roi0")), std::string::npos) << out;
	EXPECT_EQ(out.find("sensor_temp"), std::string::npos);
	orb_unsubscribe(unadvertised);
}

// Publishes sensor_gps at 100 Hz.
class GpsPublisher : public kav::ScheduledWorkItem
{
public:
	explicit GpsPublisher(const kav::wq_config_t &config) : ScheduledWorkItem("gps_pub", config) {}
	using ScheduledWorkItem::ScheduleClear;

private:
	void Run() override { _pub.publish(sensor_gps_s{}); }
	vIDI::Publication<sensor_gps_s> _pub{ORB_ID(sensor_gps)};
};

TEST_F(VidiCommandTest, TopOnceWithAFilterListsMatchingTopicsAfterTwoSeconds)
{
	vIDI::Publication<sensor_temp_s> idle{ORB_ID(sensor_temp)};
	ASSERT_TRUE(idle.advertise());
	vIDI::Publication<vehicle_roi_s> other{ORB_ID(vehicle_roi)};
	ASSERT_TRUE(other.advertise());
	GpsPublisher gps(kav::wq_configurations::hp_default);
	gps.ScheduleOnInterval(10000, 5000);
	kav_usleep(100000);   // the node exists and publishes
	vIDI::Subscription gps_sub{ORB_ID(sensor_gps)};
	int nodes = 0;
	int width = 0;
	registry_extent(nodes, width);
	(void)width;
	int matched_width = 0;

	for (size_t id = 0; id < ORB_TOPICS_COUNT; id++) {
		const char *name = orb_get_topics()[id]->o_name;

		for (uint8_t i = 0; i < ORB_MULTI_MAX_INSTANCES; i++) {
			if (strstr(name, "sensor") && vIDI::Manager::get_instance()->orb_device_node_exists(static_cast<ORB_ID>(id), i)) {
				matched_width = std::max(matched_width, int(strlen(name)));
			}
		}
	}

	const hrt_abstime t0 = hrt_absolute_time();
	const std::string out = vidi_test::capture([] { EXPECT_EQ(run({"vidi", "top", "-1", "sensor"}), 0); });
	EXPECT_EQ(hrt_absolute_time() - t0, 2000000u);
	gps.ScheduleClear();

	const int gps_size = ORB_ID(sensor_gps)->o_size;
	const std::string head = format("\033[2J\n\033[Kupdate: 1s, topics: %i, total publications: %i, %.1f kB/s\n"
					"\033[K%-*s INST #SUB RATE #Q SIZE\n", nodes, 100, 100 * gps_size * 0.001,
					matched_width - 2, "TOPIC NAME");
	EXPECT_EQ(out.substr(0, head.size()), head) << out;
	EXPECT_NE(out.find(format("\033[K%-*s %2i %4i %4i %2i %4i \n", matched_width, "sensor_gps", 0, 1, 100, 1, gps_size)),
		  std::string::npos) << out;
	EXPECT_NE(out.find(format("\033[K%-*s %2i %4i %4i %2i %4i \n", matched_width, "sensor_temp", 0, 0, 0, 1,
				  int(ORB_ID(sensor_temp)->o_size))), std::string::npos) << out;
	EXPECT_EQ(out.find("vehicle_roi"), std::string::npos);
	EXPECT_EQ(out.find("\033[H"), std::string::npos);
}

TEST_F(VidiCommandTest, TopOnceShowsOnlyActiveTopicsWithSubscribers)
{
	GpsPublisher gps(kav::wq_configurations::lp_default);
	gps.ScheduleOnInterval(10000, 5000);
	vIDI::Publication<sensor_temp_s> idle{ORB_ID(sensor_temp)};
	ASSERT_TRUE(idle.advertise());
	kav_usleep(100000);
	std::string out = vidi_test::capture([] { EXPECT_EQ(run({"vidi", "top", "-1"}), 0); });
	EXPECT_EQ(out.find("sensor_gps"), std::string::npos) << "no subscriber yet";

	vIDI::Subscription gps_sub{ORB_ID(sensor_gps)};
	out = vidi_test::capture([] { EXPECT_EQ(run({"vidi", "top", "-1"}), 0); });
	gps.ScheduleClear();
	EXPECT_NE(out.find("sensor_gps"), std::string::npos) << out;
	EXPECT_EQ(out.find("sensor_temp"), std::string::npos) << out;
}

} // namespace
