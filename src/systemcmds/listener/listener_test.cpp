// `listener` and the message printer: exact texts for every basic type and the annotations.

#include "output_capture_test.h"

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/drivers/device/Device.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/print_message.hpp>
#include <vidi/topics/all_topics.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int listener_main(int argc, char *argv[]);

namespace
{

// The strings are taken by value because listener_main gets a char *argv[]: each pointer refers
// into this call's own copies, which live until the command returns.
int run(std::vector<std::string> args)
{
	std::vector<char *> argv;

	for (std::string &a : args) {
		argv.push_back(a.data());
	}

	argv.push_back(nullptr);
	return listener_main(int(args.size()), argv.data());
}

// Here args carries the program name as its first element. A wrong exit status is a non-fatal
// failure inside the capture, so the printed text is still returned and compared.
std::string listen(std::vector<std::string> args, int expected_result = 0)
{
	return vidi_test::capture([&] { EXPECT_EQ(run(args), expected_result); });
}

std::string floats(const float (&v)[4])
{
	char buf[96];
	snprintf(buf, sizeof(buf), "[%.5f, %.5f, %.5f, %.5f]", double(v[0]), double(v[1]), double(v[2]), double(v[3]));
	return buf;
}

class ListenerTest : public testing::Test
{
protected:
	void SetUp() override
	{
		vidi_test::start_platform();

		// Tests subtract up to 1.5 s from the present time; waiting until the clock has passed 10
		// s keeps those timestamps above zero, and a zero timestamp prints without an age.
		if (hrt_absolute_time() < 10000000) {
			kav_usleep(10000000);
		}
	}
};

TEST_F(ListenerTest, IntegersFloatsAndText)
{
	uavcan_parameter_value_s r{};
	// 1500000 us before now must print as exactly 1.500000 seconds, so the clock must not advance
	// between this line and the print.
	r.timestamp = hrt_absolute_time() - 1500000;
	// This value needs more than 32 bits, -7 needs a sign and 300 does not fit in 8 bits, so a
	// print through a narrower or unsigned type changes the text.
	r.int_value = -1234567890123;
	r.real_value = 2.5f;
	r.param_index = -7;
	r.param_count = 300;
	r.node_id = 12;
	strcpy(r.param_id, "MC_ROLL_P");
	r.param_type = 3;
	vIDI::Publication<uavcan_parameter_value_s> pub{ORB_ID(uavcan_parameter_value)};
	ASSERT_TRUE(pub.publish(r));

	EXPECT_EQ(listen({"listener", "uavcan_parameter_value"}),
		  "\nTOPIC: uavcan_parameter_value\n"
		  " uavcan_parameter_value\n"
		  "    timestamp: " + std::to_string(r.timestamp) + " (1.500000 seconds ago)\n"
		  "    int_value: -1234567890123\n"
		  "    real_value: 2.50000\n"
		  "    param_index: -7\n"
		  "    param_count: 300\n"
		  "    node_id: 12\n"
		  "    param_id: \"MC_ROLL_P\"\n"
		  "    param_type: 3\n");
}

TEST_F(ListenerTest, DoublesQuaternionAndSmallIntegers)
{
	camera_capture_s r{};
	r.timestamp_utc = 5;
	r.lat = 47.3977419;
	r.lon = -8.5455938;
	// Above the INT32 maximum of 2147483647: printed as signed 32 bits it would read -294967296.
	r.seq = 4000000000u;
	r.alt = 488.5f;
	r.ground_distance = 1.25f;
	const float deg = float(M_PI / 180);
	const matrix::Quatf q{matrix::Eulerf{30.f * deg, -20.f * deg, 100.f * deg}};
	q.copyTo(r.q);
	r.result = -3;
	vIDI::Publication<camera_capture_s> pub{ORB_ID(camera_capture)};
	ASSERT_TRUE(pub.publish(r));

	EXPECT_EQ(listen({"listener", "camera_capture"}),
		  "\nTOPIC: camera_capture\n"
		  " camera_capture\n"
		  "    timestamp: 0\n"
		  "    timestamp_utc: 5\n"
		  "    lat: 47.397742\n"
		  "    lon: -8.545594\n"
		  "    seq: 4000000000\n"
		  "    alt: 488.50000\n"
		  "    ground_distance: 1.25000\n"
		  "    q: " + floats(r.q) + " (Roll: 30.0 deg, Pitch: -20.0 deg, Yaw: 100.0 deg)\n"
		  "    result: -3\n");
}

TEST_F(ListenerTest, SampleTimeAndDeviceId)
{
	sensor_mag_s r{};
	r.timestamp = hrt_absolute_time();
	r.timestamp_sample = r.timestamp - 250;
	// The expected 4595209 is 0x461E09: device type 0x46, then address 0x1E, then a low byte with
	// the bus number and bus type.
	r.device_id = device::Device::make_device_id(device::Device::DeviceBusType_I2C, 1, 0x1E, 0x46);
	r.x = 0.1f;
	r.y = -0.2f;
	r.z = 0.45f;
	r.temperature = 31.f;
	r.error_count = 2;
	vIDI::Publication<sensor_mag_s> pub{ORB_ID(sensor_mag)};
	ASSERT_TRUE(pub.publish(r));

	EXPECT_EQ(listen({"listener", "sensor_mag"}),
		  "\nTOPIC: sensor_mag\n"
		  " sensor_mag\n"
		  "    timestamp: " + std::to_string(r.timestamp) + " (0.000000 seconds ago)\n"
		  "    timestamp_sample: " + std::to_string(r.timestamp_sample) + " (250 us before timestamp)\n"
		  "    device_id: 4595209 (Type: 0x46, I2C:1 (0x1E))\n"
		  "    x: 0.10000\n"
		  "    y: -0.20000\n"
		  "    z: 0.45000\n"
		  "    temperature: 31.00000\n"
		  "    error_count: 2\n");
}

TEST_F(ListenerTest, FlagsBoolsAndPaddingAreAnnotatedOrSkipped)
{
	estimator_status_s r{};
	// 0x1F is 31, five set bits, shown in groups of four from the right as 1'1111; 0x10000 shows
	// sixteen zeros after the one, and a zero value gets no binary part.
	r.health_flags = 0x1F;
	r.control_mode_flags = 0x10000;
	r.filter_fault_flags = 0;
	vIDI::Publication<estimator_status_s> pub{ORB_ID(estimator_status)};
	ASSERT_TRUE(pub.publish(r));
	const std::string out = listen({"listener", "estimator_status"});
	EXPECT_NE(out.find("\n    health_flags: 31 (0b1'1111)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\n    control_mode_flags: 65536 (0b1'0000'0000'0000'0000)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\n    filter_fault_flags: 0\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("_padding"), std::string::npos);

	actuator_armed_s armed{};
	armed.armed = true;
	vIDI::Publication<actuator_armed_s> armed_pub{ORB_ID(actuator_armed)};
	ASSERT_TRUE(armed_pub.publish(armed));
	const std::string armed_out = listen({"listener", "actuator_armed"});
	EXPECT_NE(armed_out.find("\n    armed: True\n    prearmed: False\n"), std::string::npos) << armed_out;
}

TEST_F(ListenerTest, NestedStructuresAndArrays)
{
	esc_status_s r{};
	// The count is 2, yet the last check expects esc[11]: the printer lists the whole array
	// whatever the count says.
	r.esc_count = 2;
	r.esc[1].esc_rpm = -1500;
	vIDI::Publication<esc_status_s> pub{ORB_ID(esc_status)};
	ASSERT_TRUE(pub.publish(r));
	const std::string out = listen({"listener", "esc_status"});
	EXPECT_NE(out.find("\n  esc[0] (esc_report):\n    timestamp: 0\n"), std::string::npos) << out;
	const size_t esc1 = out.find("\n  esc[1] (esc_report):\n");
	ASSERT_NE(esc1, std::string::npos) << out;
	// The search starts at the header of esc[1], so a match inside esc[0] does not count.
	EXPECT_NE(out.find("    esc_rpm: -1500\n", esc1), std::string::npos) << out;
	EXPECT_NE(out.find("  esc[11] (esc_report):\n"), std::string::npos) << out;
}

TEST_F(ListenerTest, InstancesAndUnpublishedTopics)
{
	EXPECT_EQ(listen({"listener", "gps_dump"}), "never published\n");
	EXPECT_EQ(listen({"listener", "gps_dump", "-i", "2"}), "never published\n");
	EXPECT_EQ(listen({"listener", "no_such_topic"}, -1), "Topic no_such_topic did not match any known topics\n");

	// The expected text needs a on instance 0 with val 1 and b on instance 1 with val 2, so keep
	// the order of these lines and of the publish calls.
	vIDI::PublicationMulti<orb_test_s> a{ORB_ID(orb_multitest)};
	vIDI::PublicationMulti<orb_test_s> b{ORB_ID(orb_multitest)};
	ASSERT_TRUE(a.publish(orb_test_s{0, 1, {}}));
	ASSERT_TRUE(b.publish(orb_test_s{0, 2, {}}));
	EXPECT_EQ(listen({"listener", "orb_multitest"}),
		  "\nTOPIC: orb_multitest 2 instances\n"
		  "\nInstance 0:\n orb_multitest\n    timestamp: 0\n    val: 1\n"
		  "\nInstance 1:\n orb_multitest\n    timestamp: 0\n    val: 2\n");
	// Asking for one instance changes the heading: it names the instance and adds the message
	// counter #1, which the listing of all instances lacks.
	EXPECT_EQ(listen({"listener", "orb_multitest", "-i", "1"}),
		  "\nTOPIC: orb_multitest instance 1 #1\n orb_multitest\n    timestamp: 0\n    val: 2\n");

	vIDI::Publication<orb_test_large_s> large{ORB_ID(orb_test_large)};
	ASSERT_TRUE(large.publish(orb_test_large_s{}));
	// The heading is printed before the size check fails at 528 bytes against a limit of 512, and
	// the command still returns 0.
	EXPECT_EQ(listen({"listener", "orb_test_large"}),
		  "\nTOPIC: orb_test_large\nERROR [listener] topic orb_test_large too large (528 > 512)\n");
}

TEST_F(ListenerTest, TypedPrintChecksTheStructure)
{
	orb_test_s r{};
	r.val = -5;
	EXPECT_EQ(vidi_test::capture([&] { print_message(ORB_ID(orb_test), r); }), " orb_test\n    timestamp: 0\n    val: -5\n");
	// orb_test_s takes 16 bytes and sensor_mag 40, so the size comparison stops the print before
	// any field is shown with the wrong layout.
	EXPECT_EQ(vidi_test::capture([&] { print_message(ORB_ID(sensor_mag), r); }),
		  "unexpected message size for sensor_mag: 16 != 40\n");
}

TEST_F(ListenerTest, UsageAndBadOptions)
{
	const std::string usage = listen({"listener"}, 1);
	EXPECT_EQ(usage.rfind("Usage: listener <command> [arguments...]\n", 0), 0u) << usage;
	EXPECT_NE(usage.find("vIDI topic name"), std::string::npos);
	EXPECT_NE(usage.find("Subscription rate (unlimited if 0)"), std::string::npos);
	// An unknown option, a missing value and a value that is not a number each give the whole
	// usage text and -1, against 1 for the call without a topic.
	EXPECT_EQ(listen({"listener", "orb_test", "-x", "1"}, -1), usage);
	EXPECT_EQ(listen({"listener", "orb_test", "-n"}, -1), usage);
	EXPECT_EQ(listen({"listener", "orb_test", "-n", "two"}, -1), usage);
}

// Publishes tune_control records, one every 100 ms, numbered from 1.
class TunePublisher : public kav::ScheduledWorkItem
{
public:
	explicit TunePublisher(int total) : ScheduledWorkItem("tune_pub", kav::wq_configurations::lp_default), _left(total) {}

private:
	void Run() override
	{
		// The interval keeps calling Run after the last record. With total 2 the first two calls
		// publish tune_id 1 and 2, and later ones do nothing, which gives the silence the test
		// waits for.
		if (_left-- > 0) {
			tune_control_s r{};
			r.tune_id = uint8_t(++_sent);
			_pub.publish(r);
		}
	}

	vIDI::Publication<tune_control_s> _pub{ORB_ID(tune_control)};
	int _left;
	int _sent{0};
};

TEST_F(ListenerTest, CountedMessagesThenGivesUpAfterTwoSecondsOfSilence)
{
	TunePublisher pub(2);
	pub.ScheduleOnInterval(100000);
	kav_usleep(50000);   // the first record is out
	const hrt_abstime t0 = hrt_absolute_time();
	// Five messages are asked for and two arrive. The second comes 100 ms after the start, 50 ms
	// after t0, and the 2 s timeout runs from there: 50000 + 2000000 us in all.
	const std::string out = listen({"listener", "tune_control", "-n", "5"});
	// The new subscription sees the newest record at once, then the second one 50 ms later.
	EXPECT_EQ(hrt_absolute_time() - t0, 50000u + 2000000u);
	// The terminal sequences clear the screen and move the cursor home; they precede each counted
	// message.
	const std::string clear = "\033[2J\n\033[H";
	EXPECT_EQ(out.rfind(clear + "\nTOPIC: tune_control instance 0 #1\n tune_control\n", 0), 0u) << out;
	EXPECT_NE(out.find(clear + "\nTOPIC: tune_control instance 0 #2\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("#3"), std::string::npos) << out;
	const std::string tail = "Waited for 2.0 seconds without a message. Giving up.\n";
	EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

} // namespace
