// A link on a simulated port with a ground station on the far end: start options, heartbeat,
// commands and acknowledgements, the parameter protocol, reception statistics, time sync, signing.

#include <gtest/gtest.h>

#include "mavlink_main.h"
#include "mavlink_ruzi.h"
#include "streams/stream_base.h"

#include <kav_chip/serial_model.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <lib/crc/crc32.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <bus_reset_test.h>
#include <vidi/Subscription.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/battery_info.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/camera_capture.h>
#include <vidi/topics/camera_status.h>
#include <vidi/topics/camera_trigger.h>
#include <vidi/topics/debug_vect.h>
#include <vidi/topics/event.h>
#include <vidi/topics/figure_eight_status.h>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/log_message.h>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/onboard_computer_status.h>
#include <vidi/topics/ping.h>
#include <vidi/topics/radio_status.h>
#include <vidi/topics/rpm.h>
#include <vidi/topics/sensor_hygrometer.h>
#include <vidi/topics/ruzi_stream.h>
#include <vidi/topics/ruzi_stream_ack.h>
#include <vidi/topics/tune_control.h>
#include <vidi/topics/uavcan_parameter_request.h>
#include <vidi/topics/uavcan_parameter_value.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/differential_pressure.h>
#include <vidi/topics/offboard_control_mode.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/transponder_report.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_rates_setpoint.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cmath>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The module's shell command. The tests call it in-process with C linkage, so a start option takes
// the same path here as when it is typed at the console.
extern "C" int mavlink_main(int argc, char *argv[]);

namespace
{

// The two ports differ in kind, and many expectations hang on that: the USB port forwards and
// serves files by default, runs at its own baud rate whatever -b says, and is the one over which a
// shell or a signing key is accepted.
constexpr const char *kUsb = "/dev/ttyACM0";
constexpr const char *kUart = "/dev/ttyS6";

// The mirror may be called from a link's thread while the test thread searches the log, so both
// take this lock.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void mirror(uint8_t, const char *text)
{
	std::lock_guard<std::mutex> lock(g_log_mutex);
	g_log.push_back(text);
}

// Matches a substring anywhere in the log since the case began. The log is not consumed, so a text
// that was already logged earlier in the same case satisfies the check again; a case that needs a
// second occurrence cannot prove it this way.
bool logged(const std::string &text)
{
	std::lock_guard<std::mutex> lock(g_log_mutex);

	for (const std::string &line : g_log) {
		if (line.find(text) != std::string::npos) {
			return true;
		}
	}

	return false;
}

// The strings are taken by value because argv needs writable characters. The pointers stay valid
// for the duration of the call, as the copies live until run() returns.
int run(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "mavlink";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	// The closing null is in the vector but not in the count: {"start", "-d", port} gives argc 4,
	// the command's own name included.
	return mavlink_main(int(argv.size() - 1), argv.data());
}

// A subscription that reads only what is published after it was made: the records earlier cases of
// this process left on a topic are skipped.
class FreshSubscription : public vIDI::Subscription
{
public:
	// Reads the topic empty at construction. Where this object is created therefore matters: it
	// has to stand after the traffic to be ignored and before the action whose record is expected.
	explicit FreshSubscription(const orb_metadata *meta, uint8_t instance = 0) : vIDI::Subscription(meta, instance)
	{
		// The topic type is not known here, so the scratch buffer is sized from the topic's own
		// metadata.
		std::vector<uint8_t> old(get_meta()->o_size);

		while (update(old.data())) {}
	}
};

// The ground station on the far end of a port: parses what the link sends, sends frames to it.
class Gcs : public kav::chip::SerialPeer
{
public:
	// The peer is bound as soon as the object exists. Creating it before the link is started lets
	// it see the link's first frames as well.
	explicit Gcs(const char *port) : _port(port) { kav::chip::serial_bind_peer(port, this); }
	// The test body's locals are destroyed before TearDown runs, so a link may still be sending
	// when the peer goes. Unbinding keeps the port from calling an object that is gone.
	~Gcs() override { kav::chip::serial_unbind(_port); }

	// Called with whatever piece of the stream the port hands over. The parser state lives in _rx
	// between calls, so a frame split over two writes is still put together; frames that do not
	// end in Ok are dropped.
	void on_tx(const uint8_t *data, size_t len) override
	{
		std::lock_guard<std::mutex> lock(_m);
		mav::message_s msg;

		for (size_t i = 0; i < len; ++i) {
			if (_rx.parse(data[i], msg) == mav::Framing::Ok) {
				_got.push_back(msg);
			}
		}
	}

	// Despite the name nothing is removed: the matching messages are copied, and a second take
	// without clear() returns them again together with the newer ones. Some cases count on that
	// and first expect 2 sends, then 4, of the same command.
	std::vector<mav::message_s> take(uint32_t msgid)
	{
		std::lock_guard<std::mutex> lock(_m);
		std::vector<mav::message_s> out;

		for (const auto &m : _got) {
			if (m.msgid == msgid) {
				out.push_back(m);
			}
		}

		return out;
	}

	// Empties the list but leaves the parser alone, so a frame that is half received at this
	// moment still completes and shows up afterwards.
	void clear()
	{
		std::lock_guard<std::mutex> lock(_m);
		_got.clear();
	}

	// Encodes on the station's own channel, which supplies the running sequence number and, if one
	// is attached, the signature. The defaults 255/190 are the ground station used throughout;
	// other ids play companions, radios or strangers. The wait at the end lets callers check the
	// effect directly after the call.
	template<typename T>
	void send(const T &msg, uint8_t sysid = 255, uint8_t compid = 190)
	{
		uint8_t frame[mav::MAX_FRAME_LEN];
		const size_t n = _tx.encode(sysid, compid, msg, frame);
		// An ASSERT in a helper leaves only the helper: after a failed injection the test is
		// marked failed but its body goes on.
		ASSERT_EQ(kav::chip::serial_inject(_port, frame, n), int(n));
		kav_usleep(30000);   // the receiver reads and dispatches
	}

	// Parameters left out stay 0 and those beyond the seventh are ignored. The target component is
	// fixed at 1, the vehicle's own; cases that address another component build the message
	// themselves.
	void command(uint16_t command, std::vector<float> params, uint8_t target_system = 1)
	{
		mav::command_long_s c{};
		// The seven parameters are separate struct fields, so a table of pointers is what lets a
		// list of values be assigned by index.
		float *p[7] = {&c.param1, &c.param2, &c.param3, &c.param4, &c.param5, &c.param6, &c.param7};

		for (size_t i = 0; i < params.size() && i < 7; ++i) {
			*p[i] = params[i];
		}

		c.command = command;
		c.target_system = target_system;
		c.target_component = 1;
		send(c);
	}

	// Type 6 is the ground station type in the MAVLink standard. This is what makes the link treat
	// 255/190 as its station; pilot input, follow-target reports and status texts depend on it.
	void heartbeat()
	{
		mav::heartbeat_s hb{};
		hb.type = 6;
		hb.autopilot = 8;
		hb.mavlink_version = 3;
		send(hb);
	}

	// Gives cases access to the sender state: setting the next sequence number fakes lost frames,
	// and attaching a signing record makes the following frames signed.
	mav::Channel &tx_channel() { return _tx; }
	mav::Channel &rx_channel() { return _rx; }

private:
	const char *_port;
	// Guards the receiving parser and the list of messages, which the link's side fills while the
	// test reads. The sending channel is used from the test alone and needs no lock.
	std::mutex _m;
	mav::Channel _rx, _tx;
	std::vector<mav::message_s> _got;
};

class MavlinkLinkTest : public testing::Test
{
protected:
	// Fixtures derived from this one inherit the function, and the framework runs it again for
	// each such suite, so what is called here has to bear repetition.
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_log_set_mirror(mirror);
		kav::chip::serial_register(kUsb, kav::chip::SerialKind::UsbCdc);
		kav::chip::serial_register(kUart, kav::chip::SerialKind::Uart);
		// Lets the parameter protocol answer from the first request. Without it parameter requests
		// stay unanswered until 20 s after the first link started.
		run({"boot_complete"});
	}

	void SetUp() override
	{
		std::lock_guard<std::mutex> lock(g_log_mutex);
		// Without this a text logged by an earlier case would satisfy logged() in this one.
		g_log.clear();
	}

	// Runs even when an ASSERT ended the body early, so no link is left on a device that the next
	// case wants to start.
	void TearDown() override { run({"stop-all"}); }

	// Uses EXPECT because an ASSERT cannot leave a function that returns a value; callers assert
	// on the returned pointer instead, which is null when no link runs on the device.
	static Mavlink *start_usb()
	{
		EXPECT_EQ(run({"start", "-d", kUsb}), 0);
		// The command returns before the link has finished its set-up; the wait lets the instance
		// settle before it is looked up.
		kav_usleep(50000);
		return Mavlink::get_instance_for_device(kUsb);
	}

	template<typename T>
	static T decoded(const mav::message_s &m)
	{
		T out;
		mav::decode(m, out);
		return out;
	}
};

// The ten-instance streams' shortcut: "none present" holds until the registry gains a node, and then
// the array is asked again (and says an instance is present once one is advertised).
TEST_F(MavlinkLinkTest, AbsentInstancesAskTheArrayAgainAfterANewNode)
{
	vIDI::SubscriptionMultiArray<sensor_hygrometer_s, 10> subs{ORB_ID::sensor_hygrometer};
	AbsentInstances absent;
	// The case rests on no earlier one in the process having left an instance of this topic; if
	// one had, it stops here instead of failing later for the wrong reason.
	ASSERT_TRUE(subs.none_present());
	EXPECT_TRUE(absent.none_present(subs));
	// Asked twice with nothing changed in between: the repeated question, which may be answered by
	// the shortcut, has to give the same result as the first.
	EXPECT_TRUE(absent.none_present(subs));

	vIDI::PublicationMulti<sensor_hygrometer_s> pub{ORB_ID(sensor_hygrometer)};
	ASSERT_TRUE(pub.publish(sensor_hygrometer_s{}));
	// Compared with the array and not with a fixed value, because this step checks only that the
	// shortcut asks again after the new node. The fixed answer is expected below, once the
	// instance's record has been read.
	EXPECT_EQ(absent.none_present(subs), subs.none_present());
	sensor_hygrometer_s out{};
	EXPECT_TRUE(subs[pub.get_instance()].update(&out));
	EXPECT_FALSE(absent.none_present(subs));
}

// Streams of topics with no node are skipped by the passes until the registry gains a node: the first
// record of a topic that appears later still goes out, one message per record.
TEST_F(MavlinkLinkTest, StreamsOfAbsentTopicsSendOnceTheTopicAppears)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	ASSERT_EQ(run({"stream", "-d", kUsb, "-s", "DEBUG_VECT", "-r", "50"}), 0);
	ASSERT_EQ(run({"stream", "-d", kUsb, "-s", "RAW_RPM", "-r", "50"}), 0);
	// At 50 Hz these 200 ms hold about ten turns of each stream with no topic to read, so the
	// skipping is really in effect before the topics appear.
	kav_usleep(200000);
	EXPECT_TRUE(gcs.take(mav::debug_vect_s::MSG_ID).empty());
	EXPECT_TRUE(gcs.take(mav::raw_rpm_s::MSG_ID).empty());

	// the messages of an id the link sent in the 100 ms after a publication
	auto sent_after = [&gcs](uint32_t msgid) {
		// Five periods at 50 Hz: a record sent more than once would show up as a second message
		// and fail the count of one.
		kav_usleep(100000);
		const auto got = gcs.take(msgid);
		gcs.clear();
		return got;
	};

	vIDI::Publication<debug_vect_s> vect_pub{ORB_ID(debug_vect)};
	vIDI::PublicationMulti<rpm_s> rpm_pub{ORB_ID(rpm)};
	debug_vect_s vect{};
	strcpy(vect.name, "probe");
	rpm_s rpm{};
	rpm.rpm_estimate = 1200.f;
	// The first round catches the first record after the topic appeared, the one most easily lost
	// by a stream that was being skipped; the second shows that the stream keeps running.
	const float xs[] = {1.5f, 2.5f};

	for (float x : xs) {
		vect.timestamp = hrt_absolute_time();
		vect.x = x;
		ASSERT_TRUE(vect_pub.publish(vect));
		const auto vects = sent_after(mav::debug_vect_s::MSG_ID);
		ASSERT_EQ(vects.size(), 1u) << x;
		EXPECT_EQ(decoded<mav::debug_vect_s>(vects[0]).x, x);

		rpm.timestamp = hrt_absolute_time();
		ASSERT_TRUE(rpm_pub.publish(rpm));
		const auto rpms = sent_after(mav::raw_rpm_s::MSG_ID);
		ASSERT_EQ(rpms.size(), 1u) << x;
		EXPECT_EQ(decoded<mav::raw_rpm_s>(rpms[0]).frequency, 1200.f);
	}
}

TEST_F(MavlinkLinkTest, StartRefusals)
{
	struct Case {
		std::vector<std::string> args;
		const char *text;
	};
	// "normal" is refused because that mode is chosen by leaving -m out. 1200 is a number but not
	// an accepted rate, while "fast" fails already at parsing, hence the two different texts. The
	// log is not cleared between rows, so a new row needs a text that no other row produces.
	const Case cases[] = {
		{{"-d", kUart, "-m", "normal"}, "invalid mode"},
		{{"-d", kUart, "-r", "20000000"}, "invalid data rate '20000000'"},
		{{"-d", kUart, "-b", "1200"}, "invalid baud rate '1200'"},
		{{"-d", kUart, "-b", "fast"}, "baudrate parsing failed"},
		{{"-d", kUart, "-u", "14550"}, "UDP options not supported on this platform"},
		{{"-d", "/dev/ttyS99"}, "Device /dev/ttyS99 does not exist"},
		{{"-d", kUart, "-F", "-1"}, "Invalid value for iridium mode frequency."},
	};

	for (const Case &c : cases) {
		std::vector<std::string> args{"start"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		EXPECT_NE(run(args), 0) << c.text;
		EXPECT_TRUE(logged(c.text)) << c.text;
		// A refusal must not leave a half-made link in the instance table, or the next start on
		// the device would be turned away as already running.
		EXPECT_EQ(Mavlink::instance_count(), 0) << c.text;
	}
}

// Each mode's default streams and their rates (Hz; -1 unlimited) as a ground station on the USB link gets
// them, the streams this image builds; the messages of every link (HEARTBEAT, STATUSTEXT, COMMAND_LONG) and
// GPS_GLOBAL_ORIGIN, sent when the origin moves, aside. test/mavlink/streams_test.js counts the rates of
// the onboard mode on the wire of a booted image.
TEST_F(MavlinkLinkTest, EachModesDefaultStreamsAtTheirRates)
{
	struct Mode {
		const char *name;
		std::map<std::string, double> rates;
	};
	// The comparison below goes both ways, so a stream added to a mode, dropped from it or given
	// another rate needs its row changed here. The keys are the names the streams return from
	// get_name().
	const Mode modes[] = {
		{"onboard", {
			{"OPEN_DRONE_ID_ARM_STATUS", 1}, {"OPEN_DRONE_ID_SYSTEM", 1}, {"OPEN_DRONE_ID_LOCATION", 1},
			{"ADSB_VEHICLE", 5},
			{"TIMESYNC", 10}, {"HIGHRES_IMU", 50}, {"LOCAL_POSITION_NED", 30}, {"ATTITUDE", 100}, {"ALTITUDE", 10},
			{"DISTANCE_SENSOR", 10}, {"ESC_INFO", 10}, {"ESC_STATUS", 10}, {"OBSTACLE_DISTANCE", 10},
			{"ODOMETRY", 30}, {"ATTITUDE_QUATERNION", 50}, {"ATTITUDE_TARGET", 10}, {"AVAILABLE_MODES", 0.3},
			{"BATTERY_STATUS", 0.5}, {"CURRENT_MODE", 0.5}, {"EFI_STATUS", 2}, {"ESTIMATOR_STATUS", 1},
			{"EXTENDED_SYS_STATE", 5}, {"GLOBAL_POSITION_INT", 50}, {"GPS2_RAW", -1}, {"GPS_RAW_INT", -1},
			{"GPS_STATUS", 1}, {"HOME_POSITION", 0.5}, {"HYGROMETER_SENSOR", 1}, {"NAV_CONTROLLER_OUTPUT", 10},
			{"OPTICAL_FLOW_RAD", 10}, {"ORBIT_EXECUTION_STATUS", 5}, {"PING", 1}, {"POSITION_TARGET_GLOBAL_INT", 10},
			{"POSITION_TARGET_LOCAL_NED", 10}, {"RAW_RPM", 5}, {"RC_CHANNELS", 20}, {"SCALED_PRESSURE", 1},
			{"SERVO_OUTPUT_RAW_0", 10}, {"SYS_STATUS", 5}, {"SYSTEM_TIME", 1}, {"TIME_ESTIMATE_TO_TARGET", 1},
			{"VFR_HUD", 10}, {"VIBRATION", 0.5}, {"WIND_COV", 10}, {"DEBUG", 10}, {"DEBUG_FLOAT_ARRAY", 10},
			{"DEBUG_VECT", 10}, {"NAMED_VALUE_FLOAT", 10}, {"LINK_NODE_STATUS", 1},
			{"FIGURE_EIGHT_EXECUTION_STATUS", 5}, {"FUEL_STATUS", 1}, {"CAMERA_TRIGGER", -1}, {"CAMERA_IMAGE_CAPTURED", -1},
			{"GIMBAL_DEVICE_ATTITUDE_STATUS", 5}, {"GIMBAL_DEVICE_SET_ATTITUDE", 5}, {"GIMBAL_MANAGER_STATUS", 0.5},
			{"MOUNT_ORIENTATION", 10}
		}},
		{"normal", {
			{"OPEN_DRONE_ID_ARM_STATUS", 1}, {"OPEN_DRONE_ID_SYSTEM", 1}, {"OPEN_DRONE_ID_LOCATION", 1},
			{"ADSB_VEHICLE", 5},
			{"ALTITUDE", 1}, {"ATTITUDE", 15}, {"ATTITUDE_QUATERNION", 10}, {"ATTITUDE_TARGET", 2},
			{"AVAILABLE_MODES", 0.3}, {"BATTERY_STATUS", 0.5}, {"CURRENT_MODE", 0.5}, {"DISTANCE_SENSOR", 0.5},
			{"EFI_STATUS", 2}, {"ESC_INFO", 1}, {"ESC_STATUS", 1}, {"ESTIMATOR_STATUS", 0.5},
			{"EXTENDED_SYS_STATE", 1}, {"GLOBAL_POSITION_SENSOR", 5}, {"GLOBAL_POSITION_INT", 5}, {"GPS2_RAW", 1},
			{"GPS_RAW_INT", 5}, {"GPS_STATUS", 1}, {"HOME_POSITION", 0.5}, {"HYGROMETER_SENSOR", 0.1},
			{"LOCAL_POSITION_NED", 1}, {"NAV_CONTROLLER_OUTPUT", 1}, {"OBSTACLE_DISTANCE", 1},
			{"ORBIT_EXECUTION_STATUS", 2}, {"PING", 0.1}, {"POSITION_TARGET_GLOBAL_INT", 1},
			{"POSITION_TARGET_LOCAL_NED", 1.5}, {"RAW_RPM", 2}, {"RC_CHANNELS", 5}, {"SCALED_PRESSURE", 1},
			{"SERVO_OUTPUT_RAW_0", 1}, {"SYS_STATUS", 1}, {"TIME_ESTIMATE_TO_TARGET", 1}, {"VFR_HUD", 4},
			{"VIBRATION", 0.1}, {"WIND_COV", 0.5}, {"DEBUG", 1}, {"DEBUG_FLOAT_ARRAY", 1}, {"DEBUG_VECT", 1},
			{"NAMED_VALUE_FLOAT", 1}, {"LINK_NODE_STATUS", 1}, {"FIGURE_EIGHT_EXECUTION_STATUS", 5},
			{"FUEL_STATUS", 1}, {"CAMERA_IMAGE_CAPTURED", -1}, {"GIMBAL_DEVICE_ATTITUDE_STATUS", 5},
			{"GIMBAL_DEVICE_SET_ATTITUDE", 5}, {"GIMBAL_MANAGER_STATUS", 0.5}, {"MOUNT_ORIENTATION", 10}
		}},
		{"config", {
			{"OPEN_DRONE_ID_ARM_STATUS", 1}, {"OPEN_DRONE_ID_SYSTEM", 1}, {"OPEN_DRONE_ID_LOCATION", 1},
			{"ADSB_VEHICLE", 5},
			{"TIMESYNC", 10}, {"LOCAL_POSITION_NED", 30}, {"DISTANCE_SENSOR", 10}, {"ODOMETRY", 30}, {"ALTITUDE", 10},
			{"ATTITUDE", 50}, {"ATTITUDE_QUATERNION", 50}, {"ATTITUDE_TARGET", 8}, {"AVAILABLE_MODES", 0.3},
			{"BATTERY_STATUS", 0.5}, {"CURRENT_MODE", 0.5}, {"EFI_STATUS", 10}, {"ESC_INFO", 10}, {"ESC_STATUS", 10},
			{"ESTIMATOR_STATUS", 5}, {"EXTENDED_SYS_STATE", 2}, {"GLOBAL_POSITION_INT", 10}, {"GPS2_RAW", -1},
			{"GPS_RAW_INT", -1}, {"GPS_STATUS", 1}, {"HIGHRES_IMU", 50}, {"HOME_POSITION", 0.5},
			{"HYGROMETER_SENSOR", 1}, {"MAG_CAL_REPORT", 1}, {"MANUAL_CONTROL", 5}, {"NAV_CONTROLLER_OUTPUT", 10},
			{"OPTICAL_FLOW_RAD", 10}, {"ORBIT_EXECUTION_STATUS", 5}, {"PING", 1}, {"POSITION_TARGET_GLOBAL_INT", 10},
			{"RAW_RPM", 5}, {"RC_CHANNELS", 10}, {"SCALED_IMU", 25}, {"SCALED_IMU2", 25}, {"SCALED_IMU3", 25},
			{"SCALED_PRESSURE", 1}, {"SCALED_PRESSURE2", 1}, {"SERVO_OUTPUT_RAW_0", 20}, {"SERVO_OUTPUT_RAW_1", 20},
			{"SYS_STATUS", 1}, {"SYSTEM_TIME", 1}, {"TIME_ESTIMATE_TO_TARGET", 1}, {"VFR_HUD", 20},
			{"VIBRATION", 2.5}, {"WIND_COV", 10}, {"DEBUG", 50}, {"DEBUG_FLOAT_ARRAY", 50}, {"DEBUG_VECT", 50},
			{"NAMED_VALUE_FLOAT", 50}, {"LINK_NODE_STATUS", 1}, {"FIGURE_EIGHT_EXECUTION_STATUS", 5},
			{"FUEL_STATUS", 2}, {"CAMERA_TRIGGER", -1}, {"CAMERA_IMAGE_CAPTURED", -1},
			{"GIMBAL_DEVICE_ATTITUDE_STATUS", 5}, {"GIMBAL_MANAGER_STATUS", 0.5}, {"MOUNT_ORIENTATION", 10}
		}},
	};
	const std::set<std::string> every_link{"HEARTBEAT", "STATUSTEXT", "COMMAND_LONG", "GPS_GLOBAL_ORIGIN"};

	for (const Mode &m : modes) {
		SCOPED_TRACE(m.name);
		std::vector<std::string> start{"start", "-d", kUsb};

		// Passing "-m normal" would be refused, so this mode is reached by giving no mode at all.
		if (std::strcmp(m.name, "normal") != 0) {   // the mode without a name: no -m
			start.insert(start.end(), {"-m", m.name});
		}

		ASSERT_EQ(run(start), 0);
		kav_usleep(50000);
		Mavlink *link = Mavlink::get_instance_for_device(kUsb);
		ASSERT_NE(link, nullptr);
		std::map<std::string, double> configured;

		for (MavlinkStream *s = link->first_stream(); s != nullptr; s = s->next) {
			if (every_link.count(s->get_name()) == 0) {
				const int interval = s->get_interval();
				// Intervals are in microseconds: 20000 becomes 50 Hz, a negative interval becomes
				// the table's -1 for unlimited, and 0 is kept apart to avoid dividing by it.
				configured[s->get_name()] = interval < 0 ? -1.0 : interval > 0 ? 1e6 / interval : 0.0;
			}
		}

		for (const auto &[name, rate] : m.rates) {
			const auto it = configured.find(name);

			if (it == configured.end()) {
				ADD_FAILURE() << name << " is not configured";

			} else {
				// The tolerance is relative because intervals are whole microseconds: 30 Hz is
				// stored as 33333 us and reads back as 30.0003. Taking the absolute value keeps
				// the tolerance positive for the rows at -1.
				EXPECT_NEAR(it->second, rate, std::fabs(rate) * 1e-4) << name;
			}
		}

		// The other direction: a stream that the mode configures without a row in the table is
		// reported with its rate.
		for (const auto &[name, rate] : configured) {
			EXPECT_EQ(m.rates.count(name), 1u) << name << " at " << rate << " Hz is not in the mode's table";
		}

		// The next mode starts on the same device, which would be refused while this link still
		// runs.
		run({"stop-all"});
	}
}

TEST_F(MavlinkLinkTest, DataRatesModesAndDuplicateDevice)
{
	// "-r 0" leaves the rate to the link, which takes 2880 B/s at the default 57600 baud, half of
	// the 5760 bytes per second that the line carries at ten bits a byte. The loop delay of 3472
	// us is the time ten bytes take at that rate. "camera" is accepted as a mode name and ends up
	// as the onboard mode.
	ASSERT_EQ(run({"start", "-d", kUart, "-r", "0", "-m", "camera"}), 0);
	kav_usleep(50000);   // the link finishes its set-up
	Mavlink *uart = Mavlink::get_instance_for_device(kUart);
	ASSERT_NE(uart, nullptr);
	EXPECT_EQ(uart->get_data_rate(), 2880);
	EXPECT_EQ(uart->get_main_loop_delay(), 3472u);
	EXPECT_EQ(uart->get_mode(), MAVLINK_MODE_ONBOARD);
	EXPECT_FALSE(uart->is_usb_uart());
	EXPECT_TRUE(logged("mode: Onboard, data rate: 2880 B/s on /dev/ttyS6 @ 57600B"));

	// A second start on the same device fails and leaves the first link running; the instance
	// count tells this apart from a restart.
	EXPECT_NE(run({"start", "-d", kUart}), 0);
	EXPECT_TRUE(logged("/dev/ttyS6 already running"));
	EXPECT_EQ(Mavlink::instance_count(), 1);

	// The baud rate given here has no effect on a USB port: the log further down names 2000000.
	// The data rate given with -r, in contrast, is kept.
	ASSERT_EQ(run({"start", "-d", kUsb, "-b", "57600", "-r", "5000"}), 0);
	kav_usleep(50000);
	Mavlink *usb = Mavlink::get_instance_for_device(kUsb);
	ASSERT_NE(usb, nullptr);
	EXPECT_EQ(usb->get_data_rate(), 5000) << "a given -r stays";
	EXPECT_TRUE(usb->is_usb_uart());
	EXPECT_TRUE(usb->get_forwarding_on());
	EXPECT_TRUE(usb->ftp_enabled());
	EXPECT_TRUE(logged("on /dev/ttyACM0 @ 2000000B"));
	EXPECT_EQ(Mavlink::instance_count(), 2);

	EXPECT_EQ(run({"stop", "-d", kUart}), 0);
	EXPECT_EQ(Mavlink::instance_count(), 1);
	// Addressing a stopped link by its device is an error with exit code 1, even though another
	// link is still running.
	EXPECT_EQ(run({"stream", "-d", kUart, "-s", "PING", "-r", "1"}), 1);
	EXPECT_TRUE(logged("mavlink for device /dev/ttyS6 is not running"));
}

TEST_F(MavlinkLinkTest, HeartbeatAtOneHertzAndCommandsAnswered)
{
	Gcs gcs(kUsb);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);
	gcs.clear();
	// A window of 3.05 s at 1 Hz holds three or four beats depending on where it falls between two
	// of them, hence the two bounds.
	kav_usleep(3050000);
	const auto beats = gcs.take(mav::heartbeat_s::MSG_ID);
	EXPECT_GE(beats.size(), 3u);
	EXPECT_LE(beats.size(), 4u);
	ASSERT_FALSE(beats.empty());
	EXPECT_EQ(beats[0].sysid, 1);
	EXPECT_EQ(decoded<mav::heartbeat_s>(beats[0]).autopilot, 12);

	// a request the link answers itself
	gcs.command(512, {300});
	kav_usleep(50000);
	ASSERT_EQ(gcs.take(mav::protocol_version_s::MSG_ID).size(), 1u);
	auto acks = gcs.take(mav::command_ack_s::MSG_ID);
	ASSERT_EQ(acks.size(), 1u);
	EXPECT_EQ(decoded<mav::command_ack_s>(acks[0]).result, 0);
	EXPECT_EQ(decoded<mav::command_ack_s>(acks[0]).target_system, 255);

	// a catalogued message outside the image's streams is refused
	gcs.clear();
	gcs.command(512, {30});
	kav_usleep(50000);
	acks = gcs.take(mav::command_ack_s::MSG_ID);
	ASSERT_EQ(acks.size(), 1u);
	EXPECT_EQ(decoded<mav::command_ack_s>(acks[0]).result, 2);

	// other commands go to vehicle_command; their module answers
	FreshSubscription cmd_sub{ORB_ID(vehicle_command)};
	gcs.clear();
	gcs.command(400, {1.f, 0, 0, 0, 0, 0, 5.f});
	vehicle_command_s cmd{};
	ASSERT_TRUE(cmd_sub.update(&cmd));
	EXPECT_EQ(cmd.command, 400u);
	EXPECT_EQ(cmd.param1, 1.f);
	EXPECT_EQ(cmd.param7, 5.f);
	EXPECT_EQ(cmd.source_system, 255);
	EXPECT_EQ(cmd.source_component, 190);
	EXPECT_TRUE(cmd.from_external);
	// The link passes the command on without answering it. An acknowledgement from here would come
	// before the responsible module has decided.
	EXPECT_TRUE(gcs.take(mav::command_ack_s::MSG_ID).empty());

	// a command for another vehicle: ignored, no answer
	gcs.command(400, {1.f}, 5);
	EXPECT_FALSE(cmd_sub.updated());
	EXPECT_TRUE(logged("Ignore command 400 from 255/190 to 5/1"));
	EXPECT_TRUE(gcs.take(mav::command_ack_s::MSG_ID).empty());

	// param5/param6 standing for INT32_MAX are refused
	gcs.command(400, {1.f, 0, 0, 0, 2147483648.f, 2147483648.f});
	acks = gcs.take(mav::command_ack_s::MSG_ID);
	ASSERT_EQ(acks.size(), 1u);
	EXPECT_EQ(decoded<mav::command_ack_s>(acks[0]).result, 2);
	EXPECT_FALSE(cmd_sub.updated());
}

TEST_F(MavlinkLinkTest, MessageIntervalRequests)
{
	Gcs gcs(kUsb);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);

	struct Case {
		std::vector<float> params;
		uint8_t result;
	};
	// Command 511 takes a message id and an interval in microseconds; 0 is accepted and 4 failed.
	// NAN and 1e30 have no integer id to convert to, so they have to be caught before the
	// conversion. The last row also sets up the query that follows: it leaves PING at 250000 us.
	const Case cases[] = {
		{{1, 500000, 0.4f}, 0},           // param3 rounds to 0
		{{1, 500000, 0.6f}, 4},           // param3 asks for something not offered
		{{1, 500000, 0, 0, 0, 0, 1.f}, 4},   // a response target
		{{0, 500000}, 4},                 // id 0
		{{NAN, 500000}, 4},
		{{1e30f, 500000}, 4},
		{{123456, 500000}, 4},            // no such stream
		{{4, 250000}, 0},                 // PING at 4 Hz
	};

	for (const Case &c : cases) {
		gcs.clear();
		gcs.command(511, c.params);
		const auto acks = gcs.take(mav::command_ack_s::MSG_ID);
		ASSERT_EQ(acks.size(), 1u) << c.params[0];
		EXPECT_EQ(decoded<mav::command_ack_s>(acks[0]).result, c.result) << c.params[0];
	}

	gcs.clear();
	// Asks for the interval of message 4, PING, and so reads back what the table's last row
	// configured.
	gcs.command(510, {4});
	auto intervals = gcs.take(mav::message_interval_s::MSG_ID);
	ASSERT_EQ(intervals.size(), 1u);
	EXPECT_EQ(decoded<mav::message_interval_s>(intervals[0]).interval_us, 250000);
	gcs.clear();
	// Message 244 is MESSAGE_INTERVAL itself, and its second parameter names the stream in
	// question. An id without a stream is still answered, with -1.
	gcs.command(512, {244, 9999});
	intervals = gcs.take(mav::message_interval_s::MSG_ID);
	ASSERT_EQ(intervals.size(), 1u);
	EXPECT_EQ(decoded<mav::message_interval_s>(intervals[0]).interval_us, -1) << "a stream the link does not have";
	// Ids arrive as floats and are rounded to the nearest integer: -0.4 becomes 0 and 331.6
	// becomes 332. A clearly negative value becomes -1, which stands for no message.
	EXPECT_EQ(MavlinkReceiver::message_id_of(-0.4f), 0);
	EXPECT_EQ(MavlinkReceiver::message_id_of(-3.f), -1);
	EXPECT_EQ(MavlinkReceiver::message_id_of(331.6f), 332);
}

TEST_F(MavlinkLinkTest, CommandIntPositions)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	FreshSubscription cmd_sub{ORB_ID(vehicle_command)};

	struct Case {
		uint16_t command;
		uint8_t frame;
		int32_t x, y;
		double param5, param6;
	};
	// The scale depends on command and frame. A global position is in 1e-7 degrees, so 473977420
	// becomes 47.397742; a local one is in 1e-4 metres, so 12345 becomes 1.2345; command 16 keeps
	// its raw integers. INT32_MAX in x and y means not given and becomes NAN.
	const Case cases[] = {
		{16, 0, 473977420, 85455940, 473977420.0, 85455940.0},   // waypoint: no scaling
		{22, 0, 473977420, 85455940, 47.397742, 8.545594},       // takeoff in a global frame
		{179, 1, 12345, -6789, 1.2345, -0.6789},                 // home in a local frame
		{22, 6, INT32_MAX, INT32_MAX, NAN, NAN},
	};

	for (const Case &c : cases) {
		mav::command_int_s ci{};
		ci.command = c.command;
		ci.frame = c.frame;
		ci.x = c.x;
		ci.y = c.y;
		ci.z = 12.f;
		ci.target_system = 1;
		ci.target_component = 1;
		gcs.send(ci);
		vehicle_command_s cmd{};
		ASSERT_TRUE(cmd_sub.update(&cmd)) << c.command;

		// NAN compares unequal to everything, itself included, so this row needs a branch of its
		// own.
		if (std::isnan(c.param5)) {
			EXPECT_TRUE(std::isnan(cmd.param5) && std::isnan(cmd.param6));

		} else {
			// Positions must stay in double the whole way: a float near 47 has steps of about
			// 4e-6, far coarser than the 1e-9 allowed here.
			EXPECT_NEAR(cmd.param5, c.param5, 1e-9) << c.command;
			EXPECT_NEAR(cmd.param6, c.param6, 1e-9) << c.command;
		}

		EXPECT_EQ(cmd.param7, 12.f);
	}

	gcs.clear();
	mav::command_int_s bad{};
	bad.command = 22;
	// The target component stays 0 in this message, and the refusal is still logged and answered;
	// nothing reaches the command topic.
	bad.x = bad.y = 2146959360;
	bad.target_system = 1;
	gcs.send(bad);
	EXPECT_FALSE(cmd_sub.updated());
	EXPECT_TRUE(logged("x/y invalid of command 22"));
	ASSERT_EQ(gcs.take(mav::command_ack_s::MSG_ID).size(), 1u);
}

TEST_F(MavlinkLinkTest, ParameterListAndSetErrors)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	gcs.clear();
	// Asks for the whole list. The answer starts with a _HASH_CHECK entry that is not a stored
	// parameter, followed by one value for each used parameter.
	mav::param_request_list_s req{};
	req.target_system = 1;
	req.target_component = 1;
	gcs.send(req);
	kav_usleep(500000);
	const auto values = gcs.take(mav::param_value_s::MSG_ID);
	ASSERT_GT(values.size(), 10u);
	const auto hash = decoded<mav::param_value_s>(values[0]);
	EXPECT_EQ(std::string(hash.param_id, 11), "_HASH_CHECK");
	EXPECT_EQ(hash.param_type, 5);
	const unsigned count = decoded<mav::param_value_s>(values[1]).param_count;
	// One more message than the announced count, because the hash entry is not included in it.
	ASSERT_EQ(values.size(), count + 1);
	std::vector<bool> seen(count, false);

	for (size_t i = 1; i < values.size(); ++i) {
		const auto v = decoded<mav::param_value_s>(values[i]);
		ASSERT_LT(v.param_index, count);
		// The number of values equals the count and the indexes are below it; with no index seen
		// twice, each one must have come exactly once.
		EXPECT_FALSE(seen[v.param_index]) << "twice: " << std::string(v.param_id, strnlen(v.param_id, 16));
		seen[v.param_index] = true;
		// 6 is a 32-bit integer and 9 a float in the MAVLink type numbering; the store has no
		// other kinds.
		EXPECT_TRUE(v.param_type == 6 || v.param_type == 9);
	}

	struct Case {
		const char *name;
		uint8_t type;
		float value;
		uint8_t error;   // 0: accepted
	};
	int32_t seven_bits = 7;
	float seven;
	// An integer parameter travels as its raw bits in the float field. Writing 7.f instead would
	// send a different bit pattern, which the receiver would store as a large integer.
	memcpy(&seven, &seven_bits, 4);
	// The error numbers are those of PARAM_ERROR, with 0 meaning that no error is expected. The
	// accepted row stands last, so the check after the loop can expect its 7 to be in the store,
	// and the rows before it show that a refusal left the parameter alone.
	const Case cases[] = {
		{"NO_SUCH_PARAM", 9, 1.f, 1},
		{"MAV_RADIO_TOUT", 9, 3.f, 7},      // integer parameter set as a float
		{"MAV_0_HL_FREQ", 6, 1.f, 7},       // float parameter set as an integer
		{"MAV_RADIO_TOUT", 3, 1.f, 6},      // a type the store has not
		{"MAV_0_HL_FREQ", 9, NAN, 7},
		{"_HASH_CHECK", 5, 0.f, 5},
		{"MAV_RADIO_TOUT", 6, seven, 0},
	};

	for (const Case &c : cases) {
		gcs.clear();
		mav::param_set_s set{};
		set.target_system = 1;
		set.target_component = 1;
		// The struct starts zeroed and one byte less than the field is copied, so the name is
		// always terminated.
		strncpy(set.param_id, c.name, sizeof(set.param_id) - 1);
		set.param_type = c.type;
		set.param_value = c.value;
		gcs.send(set);
		const auto errors = gcs.take(mav::param_error_s::MSG_ID);

		if (c.error == 0) {
			EXPECT_TRUE(errors.empty()) << c.name;
			const auto echo = gcs.take(mav::param_value_s::MSG_ID);
			ASSERT_FALSE(echo.empty()) << c.name;
			const mav::param_value_s v = decoded<mav::param_value_s>(echo[0]);
			// Compared byte by byte, because the field holds integer bits and a comparison as
			// floats would not be about the number 7.
			EXPECT_EQ(memcmp(&v.param_value, &seven, 4), 0);

		} else {
			ASSERT_EQ(errors.size(), 1u) << c.name;
			EXPECT_EQ(decoded<mav::param_error_s>(errors[0]).error, c.error) << c.name;
		}
	}

	EXPECT_EQ(param_test::get_int("MAV_RADIO_TOUT"), 7);
	EXPECT_EQ(param_test::get_float("MAV_0_HL_FREQ"), 0.015f) << "refused sets change nothing";
	// The store outlives the case. Later ones rely on this timeout, among them the radio case that
	// waits 5.2 s for it.
	param_test::set_int("MAV_RADIO_TOUT", 5);
}

// A parameter that becomes used while a slow link downloads the list (a calibration writing its
// slot a few seconds after boot) moves no other entry: every index arrives with the name it keeps,
// and the new one follows at the end with the grown count; one used after the list follows it.
TEST_F(MavlinkLinkTest, ParameterListStableWhileAParameterBecomesUsed)
{
	Gcs gcs(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "921600", "-m", "config"}), 0);
	kav_usleep(50000);
	gcs.clear();
	param_t fresh = 0;

	// Looks for a parameter that nothing has asked for yet, since only one of those can become
	// used during the download.
	while (fresh < param_count() && param_used(fresh)) {
		fresh++;
	}

	ASSERT_LT(fresh, param_count());
	mav::param_request_list_s req{};
	req.target_system = 1;
	req.target_component = 1;
	gcs.send(req);   // a serial link sends 3 entries per 10 ms: the list is still running
	// Taken while the list is running and before the new parameter is touched; this is the count
	// that the list started with.
	const unsigned count_before = param_count_used();
	// Called for its side effect: looking a parameter up by name marks it as used. The handle it
	// returns is not needed.
	param_find(param_name(fresh));
	// At 3 entries per 10 ms this leaves time for about 900 entries, the late one included.
	kav_usleep(3000000);

	const unsigned count = param_count_used();
	ASSERT_EQ(count, count_before + 1);
	std::vector<int> seen(count, 0);

	for (const auto &m : gcs.take(mav::param_value_s::MSG_ID)) {
		const auto v = decoded<mav::param_value_s>(m);
		const std::string name(v.param_id, strnlen(v.param_id, 16));

		if (name == "_HASH_CHECK") {
			continue;
		}

		ASSERT_LT(v.param_index, count) << name;
		// The index is resolved in the store after the download, when the new parameter is already
		// in. An entry that had been shifted by it would now carry another parameter's name.
		EXPECT_EQ(name, param_name(param_for_used_index(v.param_index))) << "index " << v.param_index;
		// Values sent before the change announce the old count and later ones the new count; both
		// are right at their time.
		EXPECT_TRUE(v.param_count == count_before || v.param_count == count) << name;
		seen[v.param_index]++;
	}

	for (unsigned i = 0; i < count; i++) {
		// Counts and does not merely tick off: an entry sent twice would mean that the download
		// started over or stepped back, an entry at 0 that it was skipped.
		EXPECT_EQ(seen[i], 1) << "index " << i << " " << param_name(param_for_used_index(i));
	}

	// Indexes start at 0, so with count_before parameters in use the first free one is
	// count_before itself.
	EXPECT_EQ(param_get_used_index(fresh), int(count_before)) << "the new one goes to the end";

	// used once the list is over: it follows the list by itself
	param_t later = fresh;

	while (later < param_count() && param_used(later)) {
		later++;
	}

	ASSERT_LT(later, param_count());
	gcs.clear();
	param_find(param_name(later));
	kav_usleep(100000);
	const auto after = gcs.take(mav::param_value_s::MSG_ID);
	// Exactly one message: the new parameter is sent alone and does not set off the whole list
	// again.
	ASSERT_EQ(after.size(), 1u);
	const auto v = decoded<mav::param_value_s>(after[0]);
	EXPECT_EQ(std::string(v.param_id, strnlen(v.param_id, 16)), param_name(later));
	EXPECT_EQ(v.param_index, count);
	EXPECT_EQ(v.param_count, count + 1);
}

TEST_F(MavlinkLinkTest, ParameterRequestsBridgedToCanNodes)
{
	Gcs gcs(kUsb);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);
	FreshSubscription requests{ORB_ID(uavcan_parameter_request)};
	vIDI::Publication<uavcan_parameter_value_s> values{ORB_ID(uavcan_parameter_value)};

	// For requests to a CAN node the target component is the node's id. The parameter name stays
	// empty, so the index alone selects the entry.
	auto read = [&](uint8_t component, int16_t index) {
		mav::param_request_read_s req{};
		req.target_system = 1;
		req.target_component = component;
		req.param_index = index;
		gcs.send(req);
	};

	read(42, 3);
	uavcan_parameter_request_s r{};
	ASSERT_TRUE(requests.update(&r));
	// The record carries the id of the MAVLink message that caused it: 20 for a read here and 23
	// for a set further down.
	EXPECT_EQ(r.message_type, 20);
	EXPECT_EQ(r.node_id, 42);
	EXPECT_EQ(r.param_index, 3);

	// the next reads wait in the queue until the node answered; an 11th is dropped
	for (int16_t i = 4; i < 14; ++i) {
		read(42, i);
	}

	EXPECT_FALSE(requests.updated());
	EXPECT_EQ(link->receiver().parameters_manager().uavcan_queued(), 10u);

	gcs.clear();
	// The node answers the open request, index 3. Its type 8 has no counterpart in the store's
	// types and comes out as 6 on the wire, with -7 as integer bits in the float field, which is
	// why the value is copied back with memcpy.
	uavcan_parameter_value_s v{};
	v.node_id = 42;
	v.param_index = 3;
	v.param_count = 50;
	v.param_type = 8;
	v.int_value = -7;
	strncpy(v.param_id, "ESC_RATE", sizeof(v.param_id) - 1);
	values.publish(v);
	kav_usleep(30000);
	const auto answer = gcs.take(mav::param_value_s::MSG_ID);
	ASSERT_EQ(answer.size(), 1u);
	EXPECT_EQ(answer[0].compid, 42) << "sent as the node";
	const auto pv = decoded<mav::param_value_s>(answer[0]);
	int32_t back;
	memcpy(&back, &pv.param_value, 4);
	EXPECT_EQ(back, -7);
	EXPECT_EQ(pv.param_type, 6);
	// The answer serves two ends: it goes on to the station, and it frees the queue for the next
	// read.
	ASSERT_TRUE(requests.update(&r));
	EXPECT_EQ(r.param_index, 4) << "the next queued read goes out";

	// a MAVLink camera seen on component 101 keeps its requests off the CAN bus
	camera_status_s cam{};
	// A current timestamp together with the system and component ids is what marks component 101
	// as a camera in use.
	cam.timestamp = hrt_absolute_time();
	cam.active_sys_id = 1;
	cam.active_comp_id = 101;
	vIDI::Publication<camera_status_s> cam_pub{ORB_ID(camera_status)};
	cam_pub.publish(cam);
	mav::param_set_s set{};
	set.target_system = 1;
	set.target_component = 101;
	strncpy(set.param_id, "CAM_MODE", sizeof(set.param_id) - 1);
	set.param_type = 9;
	gcs.send(set);
	EXPECT_FALSE(requests.updated());
	// The same message to a component that is not the camera does reach the CAN side, so the
	// silence before it was caused by the camera and not by the message. An index of -1 says that
	// the parameter is selected by name.
	set.target_component = 60;
	gcs.send(set);
	ASSERT_TRUE(requests.update(&r));
	EXPECT_EQ(r.message_type, 23);
	EXPECT_EQ(r.param_type, 9);
	EXPECT_EQ(r.param_index, -1);
}

// A station's command 2600 (CONTROL_HIGH_LATENCY) switching high-latency transmission on.
void command_high_latency_on()
{
	vIDI::Publication<vehicle_command_s> cmd_pub{ORB_ID(vehicle_command)};
	vehicle_command_s cmd{};
	cmd.command = 2600;
	cmd.param1 = 1.f;
	// These source ids are where the acknowledgement is sent back to; the iridium case checks
	// them.
	cmd.source_system = 255;
	cmd.source_component = 190;
	cmd.from_external = true;
	cmd.timestamp = hrt_absolute_time();
	cmd_pub.publish(cmd);
}

TEST_F(MavlinkLinkTest, IridiumTransmissionAndGimbalRelay)
{
	Gcs gcs(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200", "-m", "iridium"}), 0);
	kav_usleep(50000);
	Mavlink *link = Mavlink::get_instance_for_device(kUart);
	ASSERT_NE(link, nullptr);
	EXPECT_EQ(link->telemetry_status().type, telemetry_status_s::LINK_TYPE_IRIDIUM);
	// no base streams: HIGH_LATENCY2 alone, at the default -F rate
	ASSERT_NE(link->first_stream(), nullptr);
	EXPECT_STREQ(link->first_stream()->get_name(), "HIGH_LATENCY2");
	// The stream list holds a single entry. The usual streams would use up a link of this
	// bandwidth.
	EXPECT_EQ(link->first_stream()->next, nullptr);
	// 0.015 Hz is one message in about 66.7 s; the interval is a whole number of microseconds, so
	// it is compared with a millisecond to spare.
	EXPECT_NEAR(link->first_stream()->get_interval(), 1e6 / 0.015, 1e3);

	// a ground station in contact: the high-latency link goes quiet
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	vehicle_status_s status{};
	status.gcs_connection_lost = false;
	status_pub.publish(status);
	kav_usleep(50000);
	EXPECT_FALSE(link->transmitting_enabled());

	// Made before the command, so the link's own acknowledgement cannot slip by unread.
	FreshSubscription acks{ORB_ID(vehicle_command_ack)};
	command_high_latency_on();
	kav_usleep(50000);
	EXPECT_TRUE(link->transmitting_enabled());
	EXPECT_TRUE(logged("Enable transmitting with IRIDIUM mavlink on device /dev/ttyS6 by command"));
	vehicle_command_ack_s ack{};
	ASSERT_TRUE(acks.update(&ack));
	EXPECT_EQ(ack.command, 2600u);
	EXPECT_EQ(ack.result, 0);
	EXPECT_EQ(ack.target_system, 255);
	EXPECT_EQ(ack.target_component, 190);
	// The answer is the vehicle's own and must not be marked as external, which would make it look
	// like something received over a link.
	EXPECT_FALSE(ack.from_external);
	run({"stop-all"});

	// every mode relays gimbal commands as COMMAND_LONG
	Gcs usb(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	usb.clear();
	vIDI::Publication<vehicle_command_s> gimbal_pub{ORB_ID(gimbal_v1_command)};
	vehicle_command_s g{};
	g.command = 205;
	g.param1 = 10.f;
	// The topic holds this parameter as a double and the message as a float; 2.5 is exact in both,
	// so it can be compared without a tolerance.
	g.param5 = 2.5;
	g.target_system = 1;
	g.target_component = 154;
	gimbal_pub.publish(g);
	kav_usleep(50000);
	const auto relayed = usb.take(mav::command_long_s::MSG_ID);
	ASSERT_EQ(relayed.size(), 1u);
	const auto c = decoded<mav::command_long_s>(relayed[0]);
	EXPECT_EQ(c.command, 205);
	EXPECT_EQ(c.param1, 10.f);
	EXPECT_EQ(c.param5, 2.5f);
	EXPECT_EQ(c.target_component, 154);
	EXPECT_EQ(c.confirmation, 0);
}

// The HIGH_LATENCY2 messages a station receives (also those since the last wait) while `seconds` of
// virtual time pass in 10 ms steps, with the times they came; feed(t) runs every 100 ms (t: seconds since
// the start of the wait).
// With first_only the wait ends at the first message.
struct HighLatencyTrace {
	std::vector<mav::high_latency2_s> msgs;
	std::vector<hrt_abstime> times;
	// When the wait began; times[0] minus this is the delay of the first message.
	hrt_abstime start;
};

template<typename Feed>
HighLatencyTrace watch_high_latency(Gcs &gcs, float seconds, Feed feed, bool first_only = false)
{
	HighLatencyTrace trace;
	trace.start = hrt_absolute_time();
	// Rounds to whole 10 ms steps, so that a duration such as 0.1 s, which a float does not hold
	// exactly, still gives 10 steps and not 9.
	const int steps = int(seconds * 100.f + 0.5f);

	for (int i = 0; i < steps; ++i) {
		if (i % 10 == 0) {
			feed(float(i) * 0.01f);
		}

		// The wait comes after the feed, so a record published in this step can already show its
		// effect in the same step.
		kav_usleep(10000);

		for (const auto &m : gcs.take(mav::high_latency2_s::MSG_ID)) {
			mav::high_latency2_s hl;
			mav::decode(m, hl);
			trace.msgs.push_back(hl);
			trace.times.push_back(hrt_absolute_time());
		}

		// take() copies, so without this the next step would count the same messages again.
		gcs.clear();

		if (first_only && !trace.msgs.empty()) {
			break;
		}
	}

	return trace;
}

// The high-latency cases start from a bus without records: a command 2600 or a station's state left by
// an earlier case would switch the new link on or off at its first pass.
class MavlinkHighLatencyTest : public MavlinkLinkTest
{
protected:
	void SetUp() override
	{
		MavlinkLinkTest::SetUp();
		// Done before the body starts a link, so that the state published by the case itself is
		// the first that the link sees.
		vidi_test::reset_bus();
	}

	// The commander's word on the ground station (the vehicle disarmed).
	void station_lost(bool lost)
	{
		// The other fields stay zero, so each call replaces the whole vehicle status and not only
		// the station's state.
		vehicle_status_s status{};
		status.arming_state = vehicle_status_s::ARMING_STATE_DISARMED;
		status.gcs_connection_lost = lost;
		_status_pub.publish(status);
	}

	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
};

// Mode 6 at -F 0.1: silent while a ground station is in contact, then one message every 10 s once the
// station is lost or command 2600 asks; while silent the statistics go on and restart every 60 s.
TEST_F(MavlinkHighLatencyTest, SilentUntilTheStationIsLostThenEveryPeriod)
{
	vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
	station_lost(false);

	Gcs gcs(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200", "-m", "6", "-F", "0.1"}), 0);
	kav_usleep(50000);
	Mavlink *link = Mavlink::get_instance_for_device(kUart);
	ASSERT_NE(link, nullptr);
	ASSERT_NE(link->first_stream(), nullptr);
	// 0.1 Hz is one message per 10000000 us; the bounds on the message times below follow from
	// this period.
	EXPECT_EQ(link->first_stream()->get_interval(), 10000000);

	// Captured by reference in the feed below, so changing it later in the case changes the climb
	// that is being published.
	float vz = 1.f;
	auto moving = [&](float) {
		vehicle_local_position_s lpos{};
		lpos.timestamp = hrt_absolute_time();
		lpos.vx = 3.f;
		// The vertical axis points down, so a climb of 1 m/s is published as -1.
		lpos.vz = -vz;
		lpos_pub.publish(lpos);
	};

	// Three full periods of silence, so the result does not hang on where a single period begins.
	EXPECT_TRUE(watch_high_latency(gcs, 30.f, moving).msgs.empty()) << "the station is in contact";

	command_high_latency_on();
	HighLatencyTrace on = watch_high_latency(gcs, 35.f, moving);
	// 35 s at one message per 10 s, starting at once, hold the messages at about 0, 10, 20 and 30
	// s.
	ASSERT_EQ(on.msgs.size(), 4u) << "at once, then every 10 s";
	EXPECT_LT(on.times[0] - on.start, 30000u);

	for (size_t i = 1; i < on.times.size(); ++i) {
		EXPECT_NEAR(double(on.times[i] - on.times[i - 1]), 10e6, 20e3) << i;
	}

	// The second message is looked at because its period lies wholly within this feed. 3 m/s in
	// steps of 0.2 gives 15, and 1 m/s of climb in steps of 0.1 gives 10.
	EXPECT_EQ(on.msgs[1].groundspeed, 15);   // 3 m/s in 0.2 m/s
	EXPECT_EQ(on.msgs[1].climb_rate, 10);
	EXPECT_EQ(on.msgs[1].autopilot, 12);

	// the station back: silent for 75 s; a climb of 12 m/s more than 60 s before the end is forgotten,
	// one of 5 m/s in the silence's last 10 s is not
	station_lost(false);
	auto silent = [&](float t) {
		// The peaks are chosen around the restart of the statistics at 60 s: 12 m/s falls into the
		// part that is dropped, 5 m/s into the part that is kept.
		vz = (t >= 1.f && t < 1.2f) ? 12.f : ((t >= 65.f && t < 70.f) ? 5.f : 1.f);
		moving(t);
	};
	EXPECT_TRUE(watch_high_latency(gcs, 75.f, silent).msgs.empty());
	EXPECT_TRUE(logged("Disable transmitting with IRIDIUM mavlink on device /dev/ttyS6"));

	// the station lost: at once, then 10 s later
	vz = 1.f;
	station_lost(true);
	HighLatencyTrace lost = watch_high_latency(gcs, 12.f, moving);
	ASSERT_EQ(lost.msgs.size(), 2u);
	EXPECT_LT(lost.times[0] - lost.start, 30000u);
	EXPECT_NEAR(double(lost.times[1] - lost.times[0]), 10e6, 20e3);
	// 5 m/s gives 50. A value of 120 would show that the peak from the first minute survived, and
	// 10 would show that the silent time was not counted at all.
	EXPECT_EQ(lost.msgs[0].climb_rate, 50) << "the silent period's statistics since their last restart";
	EXPECT_EQ(lost.msgs[1].climb_rate, 10);
	EXPECT_TRUE(logged("Enable transmitting with IRIDIUM mavlink on device /dev/ttyS6"));
}

// With -w the link stays silent until it has received a message.
TEST_F(MavlinkHighLatencyTest, WaitsForTheFirstReceivedMessage)
{
	vIDI::Publication<airspeed_s> airspeed_pub{ORB_ID(airspeed)};
	// With the station lost the link would transmit at once, so the silence that follows can be
	// put down to -w alone.
	station_lost(true);

	Gcs gcs(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200", "-m", "iridium", "-F", "0.1", "-w"}), 0);
	auto flying = [&](float) {
		airspeed_s a{};
		a.timestamp = hrt_absolute_time();
		a.indicated_airspeed_m_s = 12.f;
		a.confidence = 1.f;
		airspeed_pub.publish(a);
	};
	// Two and a half periods with samples to report: there is news to send, and it is still held
	// back.
	EXPECT_TRUE(watch_high_latency(gcs, 25.f, flying).msgs.empty());
	gcs.heartbeat();
	// Half a second is far shorter than the 10 s period, so the message has to be sent on
	// reception and not at the next turn. 12 m/s in steps of 0.2 gives 60.
	const HighLatencyTrace t = watch_high_latency(gcs, 0.5f, flying);
	ASSERT_EQ(t.msgs.size(), 1u);
	EXPECT_EQ(t.msgs[0].airspeed, 60);
}

// The scaled fields, each case one period of 10 s.
TEST_F(MavlinkHighLatencyTest, ScaledFields)
{
	// Needed before the start, otherwise the link could stay silent for a station in contact and
	// no case would get its message.
	station_lost(true);

	Gcs gcs(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200", "-m", "iridium", "-F", "0.1"}), 0);

	vIDI::Publication<airspeed_s> airspeed_pub{ORB_ID(airspeed)};
	vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_attitude_s> att_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_global_position_s> gpos_pub{ORB_ID(vehicle_global_position)};
	vIDI::Publication<battery_status_s> battery0_pub{ORB_ID(battery_status)};
	// The second battery needs a topic instance of its own; two plain publications would write to
	// the same one and only the last value would remain.
	vIDI::PublicationMulti<battery_status_s> battery1_pub{ORB_ID(battery_status)};
	const float deg = matrix::pi<float> / 180.f;

	auto airspeeds = [&](std::vector<float> v) {
		for (float x : v) {
			airspeed_s a{};
			a.timestamp = hrt_absolute_time();
			a.indicated_airspeed_m_s = x;
			a.confidence = 1.f;
			airspeed_pub.publish(a);
			// The samples are spaced out so that the link reads them one by one. Published back to
			// back, earlier ones could be replaced before they enter the average or the maximum.
			kav_usleep(20000);
		}
	};
	auto climbs = [&](std::vector<float> v) {
		for (float x : v) {
			vehicle_local_position_s l{};
			l.timestamp = hrt_absolute_time();
			l.vz = x;
			lpos_pub.publish(l);
			kav_usleep(20000);
		}
	};
	auto heading = [&](float yaw_deg) {
		vehicle_attitude_s a{};
		a.timestamp = hrt_absolute_time();
		// The message's heading is derived from the attitude quaternion, so the yaw angle is
		// turned into one here with roll and pitch at zero.
		matrix::Quatf(matrix::Eulerf(0.f, 0.f, yaw_deg * deg)).copyTo(a.q);
		att_pub.publish(a);
	};
	auto position = [&](float alt) {
		vehicle_global_position_s g{};
		g.timestamp = hrt_absolute_time();
		g.lat = 47.3977419;
		g.lon = -8.5455938;
		g.alt = alt;
		gpos_pub.publish(g);
	};
	auto batteries = [&](float r0, float r1) {
		battery_status_s b{};
		b.timestamp = hrt_absolute_time();
		b.connected = true;
		b.remaining = r0;
		battery0_pub.publish(b);
		b.remaining = r1;
		battery1_pub.publish(b);
	};

	// A row publishes its records, waits for one message and compares a single field of it as an
	// integer, so that fields of different widths and signs fit into one table.
	struct Case {
		const char *what;
		std::function<void()> publish;
		std::function<int(const mav::high_latency2_s &)> field;
		int expected;
	};
	// The expected numbers: a mean of 17.3 m/s is 86.5 steps of 0.2 and rounds to 87. 14 m/s would
	// be 140 steps of 0.1 and stops at 127, the end of a signed byte. Heading is in steps of 2
	// degrees: 359 gives 179, 360 wraps to 0, and -90 is 270 and gives 135. Of two batteries the
	// lower one is reported. An altitude of 40000 m stops at 32767, the end of a signed 16-bit
	// field.
	const Case cases[] = {
		{"average airspeed 17.3 m/s in 0.2 m/s", [&] { airspeeds({17.0f, 17.3f, 17.6f}); },
		 [](const mav::high_latency2_s & m) { return int(m.airspeed); }, 87},
		{"maximum climb 14 m/s clamped", [&] { climbs({-3.f, 14.f, 2.f}); },
		 [](const mav::high_latency2_s & m) { return int(m.climb_rate); }, 127},
		{"heading 359 deg", [&] { heading(359.f); }, [](const mav::high_latency2_s & m) { return int(m.heading); }, 179},
		{"heading 360 deg wraps", [&] { heading(360.f); }, [](const mav::high_latency2_s & m) { return int(m.heading); }, 0},
		{"heading -90 deg", [&] { heading(-90.f); }, [](const mav::high_latency2_s & m) { return int(m.heading); }, 135},
		{"two batteries at 0.40 and 0.35", [&] { batteries(0.40f, 0.35f); },
		 [](const mav::high_latency2_s & m) { return int(m.battery); }, 35},
		{"altitude 488.5 m rounded away from zero", [&] { climbs({0.f}); position(488.5f); },
		 [](const mav::high_latency2_s & m) { return int(m.altitude); }, 489},
		{"altitude 40000 m clamped", [&] { climbs({0.f}); position(40000.f); },
		 [](const mav::high_latency2_s & m) { return int(m.altitude); }, 32767},
		{"longitude in 1e-7 deg", [&] { climbs({0.f}); position(0.f); },
		 [](const mav::high_latency2_s & m) { return int(m.longitude); }, -85455938},
	};

	auto none = [](float) {};
	kav_usleep(300000);   // the statistics count samples once the pass rate is known
	airspeeds({1.f});
	// Brings the test into step with the link: from this message on, each row has a whole period
	// to itself.
	ASSERT_FALSE(watch_high_latency(gcs, 10.5f, none, true).msgs.empty()) << "a period after the start";

	// each case's records right after a message, so the next one holds them alone
	for (const Case &c : cases) {
		c.publish();
		// Half a second longer than the period, so the next message falls inside the wait, which
		// then ends with it.
		const HighLatencyTrace t = watch_high_latency(gcs, 10.5f, none, true);
		ASSERT_EQ(t.msgs.size(), 1u) << c.what;
		EXPECT_EQ(c.field(t.msgs[0]), c.expected) << c.what;
	}

	// a period without samples or news sends nothing; the next message comes with the next news
	EXPECT_TRUE(watch_high_latency(gcs, 15.f, none).msgs.empty());
	airspeeds({10.f});
	// The message is already overdue, so it leaves within 100 ms of the new sample and does not
	// wait for another period. 10 m/s in steps of 0.2 gives 50.
	const HighLatencyTrace late = watch_high_latency(gcs, 0.1f, none);
	ASSERT_EQ(late.msgs.size(), 1u);
	EXPECT_EQ(late.msgs[0].airspeed, 50);
}

TEST_F(MavlinkLinkTest, ForwardingBetweenLinks)
{
	Gcs radio(kUart);
	Gcs usb(kUsb);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200", "-f"}), 0);
	ASSERT_NE(start_usb(), nullptr);   // forwards by default

	// the USB side has a ground station; a companion on the radio side sends its heartbeat
	usb.heartbeat();
	usb.clear();
	mav::heartbeat_s hb{};
	hb.type = 18;
	// The companion shares the vehicle's system id and differs only in its component, 191. From
	// this heartbeat the link learns which side that component is on, and the addressed command
	// below depends on it.
	radio.send(hb, 1, 191);
	kav_usleep(50000);
	auto forwarded = usb.take(mav::heartbeat_s::MSG_ID);
	bool from_companion = false;

	for (const auto &m : forwarded) {
		// The USB link also sends the vehicle's own heartbeats, so the forwarded one has to be
		// picked out by its sender.
		from_companion |= m.sysid == 1 && m.compid == 191;
	}

	EXPECT_TRUE(from_companion) << "heartbeats are forwarded with MAV_HB_FORW_EN";

	// a command for a component only the radio side has seen goes there, not to the vehicle itself
	FreshSubscription cmd_sub{ORB_ID(vehicle_command)};
	radio.clear();
	mav::command_long_s c{};
	c.command = 2000;
	c.target_system = 1;
	c.target_component = 191;
	usb.send(c);
	kav_usleep(50000);
	const auto on_radio = radio.take(mav::command_long_s::MSG_ID);
	ASSERT_EQ(on_radio.size(), 1u);
	// A forwarded frame keeps the station's ids; had the vehicle produced the command anew, it
	// would carry the vehicle's.
	EXPECT_EQ(on_radio[0].sysid, 255) << "sent unchanged";
	EXPECT_FALSE(cmd_sub.updated());
	EXPECT_FALSE(logged("Ignore command 2000")) << "the forwarded copy reaches it";

	// a command for the vehicle itself is not forwarded
	radio.clear();
	c.target_component = 1;
	usb.send(c);
	kav_usleep(50000);
	EXPECT_TRUE(radio.take(mav::command_long_s::MSG_ID).empty());
	EXPECT_TRUE(cmd_sub.updated());
}

TEST_F(MavlinkLinkTest, StatusTextsOnlyToGroundStations)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	// heartbeats count from 2.5 s after boot; texts of earlier cases are older than 5 s then, too old to send
	kav_usleep(5100000);
	orb_advert_t pub = nullptr;
	mavlink_log_info(&pub, "before any ground station");
	kav_usleep(100000);
	// The text is held back and not thrown away: it comes first once a ground station has been
	// heard, which the count of four further down includes.
	EXPECT_TRUE(gcs.take(mav::statustext_s::MSG_ID).empty());

	// 120 characters against 50 per message give chunks of 50, 50 and 20. A different letter in
	// each chunk shows which part arrived where.
	const std::string long_text = std::string(50, 'a') + std::string(50, 'b') + std::string(20, 'c');
	gcs.heartbeat();
	mavlink_log_critical(&pub, "%s", long_text.c_str());
	kav_usleep(100000);
	const auto texts = gcs.take(mav::statustext_s::MSG_ID);
	ASSERT_EQ(texts.size(), 4u) << "the earlier text, then three chunks";
	const auto first = decoded<mav::statustext_s>(texts[0]);
	EXPECT_EQ(std::string(first.text, strnlen(first.text, 50)), "before any ground station");
	const auto c0 = decoded<mav::statustext_s>(texts[1]);
	const auto c2 = decoded<mav::statustext_s>(texts[3]);
	EXPECT_EQ(c0.severity, 2);
	EXPECT_EQ(c0.chunk_seq, 0);
	EXPECT_EQ(c2.chunk_seq, 2);
	// The chunks of one text share an id, which is how a station puts them together; a separate
	// text has to have another id, or the two would be joined.
	EXPECT_EQ(uint16_t(c2.id), uint16_t(c0.id));
	EXPECT_NE(uint16_t(c0.id), uint16_t(first.id));
	EXPECT_EQ(std::string(c2.text, strnlen(c2.text, 50)), std::string(20, 'c'));
}

TEST_F(MavlinkLinkTest, RadioStatusControlsTheRate)
{
	Gcs radio(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200", "-s"}), 0);
	kav_usleep(50000);
	Mavlink *link = Mavlink::get_instance_for_device(kUart);
	ASSERT_NE(link, nullptr);
	mav::radio_status_s rs{};
	// Reports come from 51/68, a sender that is neither the station nor the vehicle. The number of
	// reports matters as much as their content, since each one moves the rate factor by a step.
	auto report = [&](uint8_t txbuf, int times) {
		rs.txbuf = txbuf;

		for (int i = 0; i < times; ++i) {
			radio.send(rs, 51, 68);
		}
	};

	report(20, 5);
	// Each report of a nearly full buffer multiplies the factor by 0.8, so five give 0.328. The
	// factor then stays as it is while the buffer is in the middle range, although the critical
	// flag is already cleared.
	EXPECT_NEAR(link->get_rate_mult(), powf(0.8f, 5), 1e-3f);
	EXPECT_TRUE(link->radio_status_critical());
	report(40, 3);
	EXPECT_NEAR(link->get_rate_mult(), powf(0.8f, 5), 1e-3f) << "35..50 leaves the factor";
	EXPECT_FALSE(link->radio_status_critical());
	report(60, 2);
	// Recovery is much slower than the reduction: two good reports raise the factor by 2.5 percent
	// each, from 0.328 to 0.344.
	EXPECT_NEAR(link->get_rate_mult(), powf(0.8f, 5) * 1.025f * 1.025f, 1e-3f);
	report(10, 30);
	// From 0.344 nine reductions already reach the floor; the remaining reports show that the
	// factor does not fall below it.
	EXPECT_NEAR(link->get_rate_mult(), 0.05f, 1e-4f) << "the rate multiplier stops at 0.05";

	// a silent radio counts as absent after MAV_RADIO_TOUT and the factor returns to 1
	kav_usleep(5200000);
	// The wait is slightly longer than the 5 s of the timeout parameter, counted from the last
	// report.
	EXPECT_TRUE(logged("instance 0: RADIO_STATUS timeout"));
	EXPECT_NEAR(link->get_rate_mult(), 1.f, 1e-4f);
}

TEST_F(MavlinkLinkTest, RadioStatusIsPublished)
{
	Gcs radio(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200"}), 0);
	kav_usleep(50000);
	vIDI::Subscription sub{ORB_ID(radio_status)};
	mav::radio_status_s rs{};
	// A value of its own for each field, so that two fields exchanged on the way to the topic,
	// such as the local and the remote signal strength, cannot go unnoticed.
	rs.rssi = 200;
	rs.remrssi = 190;
	rs.txbuf = 80;
	rs.noise = 30;
	rs.remnoise = 25;
	rs.rxerrors = 7;
	rs.fixed = 3;
	radio.send(rs, 51, 68);
	kav_usleep(20000);
	radio_status_s out{};
	ASSERT_TRUE(sub.update(&out));
	EXPECT_GT(out.timestamp, 0u);
	EXPECT_EQ(out.rssi, 200);
	EXPECT_EQ(out.remote_rssi, 190);
	EXPECT_EQ(out.txbuf, 80);
	EXPECT_EQ(out.noise, 30);
	EXPECT_EQ(out.remote_noise, 25);
	EXPECT_EQ(out.rxerrors, 7);
	EXPECT_EQ(out.fix, 3);
}

TEST_F(MavlinkLinkTest, AnArmingAuthorisationCountsOnlyFromTheAuthoriser)
{
	param_test::set_int("COM_ARM_AUTH_ID", 10);
	Gcs peer(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200"}), 0);
	kav_usleep(50000);
	FreshSubscription acks{ORB_ID(vehicle_command_ack)};
	mav::command_ack_s grant{};
	grant.command = 3001;
	grant.result = 0;
	// Travels with the answer and is compared below, to show that the acknowledgement is passed on
	// with its parameters and not only with its command.
	grant.result_param2 = 60;
	grant.target_system = 1;
	grant.target_component = 1;
	vehicle_command_ack_s out{};

	struct Case { uint8_t sysid; uint16_t command; bool published; };
	// The sender's system id alone tells the first three rows apart. The last row shows that the
	// filter applies to command 3001 and not to acknowledgements in general; without it a link
	// that dropped everything from system 255 would also pass.
	const Case cases[] {
		{255, 3001, false},   // a ground station cannot grant arming
		{11, 3001, false},
		{10, 3001, true},     // the authoriser can
		{255, 400, true},     // other answers come from anyone
	};

	for (const Case &c : cases) {
		grant.command = c.command;
		peer.send(grant, c.sysid, 1);
		kav_usleep(20000);
		// A refused grant leaves no record at all, so a module listening to the topic cannot
		// mistake it for a valid one.
		ASSERT_EQ(acks.update(&out), c.published) << int(c.sysid) << " " << c.command;

		if (c.published) {
			EXPECT_EQ(out.command, c.command);
			EXPECT_EQ(out.result_param2, 60);
		}
	}
}

TEST_F(MavlinkLinkTest, PingRequestsAnsweredAndRepliesMeasured)
{
	Gcs gcs(kUsb);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);
	FreshSubscription ping_sub{ORB_ID(ping), 0};

	// a request (target 0/0) comes back at once with its sequence and time, addressed to the sender
	mav::ping_s request{};
	// The time goes back unchanged, so the one who asked can take the difference on its own clock,
	// and the two clocks need not agree.
	request.time_usec = 123456789;
	request.seq = 7;
	gcs.send(request);
	bool answered = false;

	for (const auto &m : gcs.take(mav::ping_s::MSG_ID)) {
		const auto p = decoded<mav::ping_s>(m);
		// The link sends pings of its own as well, so the answer is searched for by its content
		// and not taken by position.
		answered |= p.target_system == 255 && p.target_component == 190 && p.seq == 7 && p.time_usec == 123456789;
	}

	EXPECT_TRUE(answered);
	EXPECT_FALSE(ping_sub.updated()) << "a request is not a measurement";
	// The request leaves the statistics untouched as well; otherwise a station's pings would spoil
	// the link's own round trip figures.
	EXPECT_EQ(link->ping_statistics().last_ping_time, 0u);

	// replies to the link's own pings: round trip from their time, gaps in the sequence dropped
	auto reply = [&](uint32_t seq, uint32_t age_us, uint8_t target_system = 1) {
		mav::ping_s p{};
		// The reply pretends to answer a ping that was sent age_us ago, so a chosen round trip can
		// be tested without waiting for it.
		p.time_usec = hrt_absolute_time() - age_us;
		p.seq = seq;
		p.target_system = target_system;
		p.target_component = 1;
		gcs.send(p);
	};
	ping_s rec{};
	reply(5, 40000);
	ASSERT_TRUE(ping_sub.update(&rec));
	EXPECT_EQ(rec.ping_sequence, 5u);
	EXPECT_EQ(rec.dropped_packets, 0u) << "the first reply starts the count";
	EXPECT_EQ(rec.system_id, 255);
	EXPECT_EQ(rec.component_id, 190);
	EXPECT_GE(rec.rtt_ms, 40.f);
	// The measured time is the pretended age plus what the simulated delivery takes, hence a range
	// and not an exact value.
	EXPECT_LT(rec.rtt_ms, 45.f);
	const float first = rec.rtt_ms;
	EXPECT_FLOAT_EQ(link->ping_statistics().mean_rtt, first) << "the mean of one reply is its round trip";

	reply(8, 10000);
	ASSERT_TRUE(ping_sub.update(&rec));
	// The gap between replies 5 and 8 is 8 - 5 - 1 = 2.
	EXPECT_EQ(rec.dropped_packets, 2u) << "6 and 7 never came back";
	const ping_statistics_s stats = link->ping_statistics();
	EXPECT_EQ(stats.last_ping_seq, 8u);
	EXPECT_FLOAT_EQ(stats.last_rtt, rec.rtt_ms);
	EXPECT_FLOAT_EQ(stats.mean_rtt, (first + rec.rtt_ms) / 2.f);
	EXPECT_FLOAT_EQ(stats.max_rtt, first);
	// The first reply was given 40 ms of age and the second 10 ms, so the first is the maximum and
	// the second the minimum.
	EXPECT_FLOAT_EQ(stats.min_rtt, rec.rtt_ms);

	reply(9, 1000, 2);
	EXPECT_FALSE(ping_sub.updated()) << "a ping for another system is ignored";
	EXPECT_EQ(link->ping_statistics().last_ping_seq, 8u);
}

TEST_F(MavlinkLinkTest, ChangedParametersAreResent)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	gcs.clear();
	// Set straight in the store and not through the link: the link has to notice the change by
	// itself and tell the station.
	param_test::set_int("MAV_RADIO_TOUT", 9);
	kav_usleep(1200000);   // parameter_update is looked at once per second
	int sent = 0;

	for (const auto &m : gcs.take(mav::param_value_s::MSG_ID)) {
		const auto v = decoded<mav::param_value_s>(m);
		int32_t value;
		memcpy(&value, &v.param_value, 4);
		// Counts messages with the right name and the new value. Other parameters may be sent in
		// the same time, because earlier cases changed them, and must not disturb the count.
		sent += std::string(v.param_id, strnlen(v.param_id, 16)) == "MAV_RADIO_TOUT" && value == 9;
	}

	EXPECT_EQ(sent, 1) << "sent once";
	param_test::set_int("MAV_RADIO_TOUT", 5);
}

TEST_F(MavlinkLinkTest, AtMostSixLinks)
{
	// Six ports beside the fixture's UART, which is kept free so that the seventh start can fail
	// only because of the limit and not because its device is in use.
	const char *ports[] = {"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4", "/dev/ttyS5", "/dev/ttyS7"};

	for (const char *port : ports) {
		kav::chip::serial_register(port, kav::chip::SerialKind::Uart);
		ASSERT_EQ(run({"start", "-d", port, "-b", "115200"}), 0) << port;
	}

	EXPECT_EQ(Mavlink::instance_count(), 6);
	EXPECT_EQ(run({"start", "-d", kUart}), 1);
	EXPECT_TRUE(logged("Maximum MAVLink instance count of 6 reached."));
	EXPECT_EQ(run({"status"}), 0);
	EXPECT_EQ(run({"stop-all"}), 0);
	EXPECT_EQ(Mavlink::instance_count(), 0);
	// The status command answers through its exit code as well: 0 while links run and 1 when there
	// are none.
	EXPECT_EQ(run({"status"}), 1) << "no link";
}

TEST_F(MavlinkLinkTest, AvailableAndCurrentModes)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	vehicle_status_s status{};
	status.vehicle_type = 1;
	status.valid_nav_states_mask = (1u << 0) | (1u << 2) | (1u << 15);   // manual, position, stabilized
	status.can_set_nav_states_mask = (1u << 0) | (1u << 2);
	status.nav_state_display = 2;
	status.nav_state_user_intention = 2;
	status_pub.publish(status);
	kav_usleep(2100000);   // CURRENT_MODE goes at 0.5 Hz
	const auto current = gcs.take(mav::current_mode_s::MSG_ID);
	ASSERT_FALSE(current.empty());
	const auto cm = decoded<mav::current_mode_s>(current.back());
	EXPECT_EQ(cm.standard_mode, 1) << "position hold";
	// The vehicle's own mode number, 3, sits in the third byte of the custom mode, hence the shift
	// by 16.
	EXPECT_EQ(cm.custom_mode, 3u << 16);

	gcs.clear();
	// Message 435 with 0 as second parameter asks for all modes; a number from 1 up asks for that
	// one mode.
	gcs.command(512, {435, 0});
	kav_usleep(100000);
	auto modes = gcs.take(mav::available_modes_s::MSG_ID);
	ASSERT_EQ(modes.size(), 3u);

	for (unsigned i = 0; i < 3; ++i) {
		const auto m = decoded<mav::available_modes_s>(modes[i]);
		EXPECT_EQ(m.number_modes, 3);
		// Mode indexes start at 1 and number only the modes whose bit is set: bits 0, 2 and 15
		// become 1, 2 and 3.
		EXPECT_EQ(m.mode_index, i + 1);
	}

	const auto manual = decoded<mav::available_modes_s>(modes[0]);
	EXPECT_EQ(std::string(manual.mode_name), "Manual");
	EXPECT_EQ(manual.properties, 1u) << "advanced";
	const auto position = decoded<mav::available_modes_s>(modes[1]);
	EXPECT_EQ(position.standard_mode, 1);
	EXPECT_EQ(position.mode_name[0], '\0') << "standard modes carry no name";
	const auto stabilized = decoded<mav::available_modes_s>(modes[2]);
	// Bit 15 is in the mask of valid modes but not in the one of modes that can be set, which adds
	// the 2 to the 1 for advanced.
	EXPECT_EQ(stabilized.properties, 1u | 2u) << "advanced, not selectable";
	EXPECT_EQ(std::string(stabilized.mode_name), "Stabilized");

	gcs.clear();
	gcs.command(512, {435, 2});
	modes = gcs.take(mav::available_modes_s::MSG_ID);
	ASSERT_EQ(modes.size(), 1u);
	EXPECT_EQ(decoded<mav::available_modes_s>(modes[0]).mode_index, 2);
	gcs.clear();
	// One beyond the three modes: refused with an acknowledgement, so the station is not left
	// waiting for a message.
	gcs.command(512, {435, 4});
	EXPECT_TRUE(gcs.take(mav::available_modes_s::MSG_ID).empty());
	const auto acks = gcs.take(mav::command_ack_s::MSG_ID);
	ASSERT_EQ(acks.size(), 1u);
	EXPECT_EQ(decoded<mav::command_ack_s>(acks[0]).result, 2);
}

TEST_F(MavlinkLinkTest, LostMessagesBySequence)
{
	Gcs gcs(kUsb);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);
	mav::heartbeat_s hb{};
	hb.type = 6;

	// Sequence numbers are bytes and are followed separately for each component. Going from 254 to
	// 0 skips 255, one lost message, while 255 to 0 is the normal wrap. The first message of
	// component 2 has nothing to be compared with and adds no loss.
	struct Step {
		uint8_t compid;
		uint8_t seq;
		uint32_t lost;   // in total
	};
	// 254 then 0 loses one; 255 then 0 none
	const Step steps[] = {{1, 254, 0}, {1, 0, 1}, {2, 255, 1}, {2, 0, 1}};

	for (const Step &s : steps) {
		// Sets the number that the next encoded frame will carry; the gap is made by the sender
		// and no frame really gets lost.
		gcs.tx_channel().status().current_tx_seq = s.seq;
		gcs.send(hb, 42, s.compid);
		EXPECT_EQ(link->telemetry_status().rx_message_lost_count, s.lost) << int(s.seq);
	}

	EXPECT_EQ(link->telemetry_status().rx_message_count, 4u);
	EXPECT_TRUE(link->receiver().component_was_seen(42, 1));
	// Zero works as a wildcard: 42/0 asks for any component of system 42, and 0/0 whether anyone
	// at all has been heard.
	EXPECT_TRUE(link->receiver().component_was_seen(42, 0));
	EXPECT_TRUE(link->receiver().component_was_seen(0, 0));
	EXPECT_FALSE(link->receiver().component_was_seen(43, 0));

	// garbage and a bad checksum are counted, not dispatched
	const uint8_t noise[] = {0xFD, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x01, 0x00, 0x00, 0x00, 0x06, 0x12, 0x34};
	kav::chip::serial_inject(kUsb, noise, sizeof(noise));
	kav_usleep(30000);
	// How many errors the parser counts for a stretch of garbage is left open; that the message
	// count stays at 4 shows that nothing was dispatched.
	EXPECT_GE(link->telemetry_status().rx_parse_errors, 1u);
	EXPECT_EQ(link->telemetry_status().rx_message_count, 4u);
}

TEST_F(MavlinkLinkTest, TimesyncAndSystemTime)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	gcs.clear();
	mav::timesync_s req{};
	// A request carries a time in ts1 and leaves tc1 at zero. The answer returns ts1 unchanged and
	// fills in tc1 from the vehicle's clock.
	req.ts1 = 5;
	const uint64_t before = hrt_absolute_time();
	gcs.send(req);
	const auto replies = gcs.take(mav::timesync_s::MSG_ID);
	ASSERT_EQ(replies.size(), 1u);
	const auto r = decoded<mav::timesync_s>(replies[0]);
	EXPECT_EQ(r.ts1, 5);
	// The reply is in nanoseconds and the vehicle's clock in microseconds, hence the factor 1000.
	// Reading the clock before and after encloses the reply without assuming a delay.
	EXPECT_GE(r.tc1, int64_t(before) * 1000);
	EXPECT_LE(r.tc1, int64_t(hrt_absolute_time()) * 1000);
	EXPECT_EQ(r.target_system, 255);

	const time_t base = 1700000000;
	struct Case {
		int64_t ahead_s;
		bool sets;
	};
	// Small differences are left alone, here 30 s, and the clock is not set back by a message from
	// the past. 61 s ahead is enough to set it.
	const Case cases[] = {{30, false}, {-100, false}, {61, true}};

	for (const Case &c : cases) {
		// The clock is put back to the same base for each row, so that a row does not inherit the
		// time set by the one before it.
		timespec ts{base, 0};
		kav_clock_settime(KAV_CLOCK_REALTIME, &ts);
		mav::system_time_s st{};
		st.time_unix_usec = uint64_t(base + c.ahead_s) * 1000000 + 250000;
		gcs.send(st);
		timespec now{};
		kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
		if (c.sets) {
			EXPECT_GE(now.tv_sec, base + c.ahead_s) << c.ahead_s;

		} else {
			// The clock has run on a little from the base while the message was handled, so it is
			// checked against a small margin and not for equality.
			EXPECT_LT(now.tv_sec, base + 5) << c.ahead_s;
		}
	}

	// A clock near 1970 would take almost any later date, so only the plausibility limit can keep
	// this message from setting it.
	timespec early{1000, 0};
	kav_clock_settime(KAV_CLOCK_REALTIME, &early);
	mav::system_time_s at_limit{};
	at_limit.time_unix_usec = 1234567890ull * 1000000;
	gcs.send(at_limit);
	timespec now{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
	EXPECT_LT(now.tv_sec, 2000) << "1234567890 s exactly is not a plausible date";
}

TEST_F(MavlinkLinkTest, SigningSetUpOverUsbOnly)
{
	param_test::Storage storage;
	// Two links run side by side: one over a radio port, where the key has to be refused, and one
	// over USB, where it is accepted.
	Gcs uart_gcs(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200"}), 0);
	Gcs gcs(kUsb);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);

	mav::setup_signing_s setup{};
	setup.target_system = 1;
	setup.target_component = 1;
	setup.initial_timestamp = 5000000000ull;

	for (int i = 0; i < 32; ++i) {
		// A pattern with no zero byte, clearly different from the blank key that switches signing
		// off at the end of the case.
		setup.secret_key[i] = uint8_t(0xA0 + i);
	}

	const std::string key_file = storage.host_dir() + "/sd/mavlink/mavlink-signing-key.bin";
	// The radio link is tried first, while no key exists yet. After an accepted key, the absence
	// of the file could no longer be checked.
	uart_gcs.send(setup);
	EXPECT_TRUE(logged("MAVLink signing: key only accepted over USB"));
	struct stat st {};
	EXPECT_NE(stat(key_file.c_str(), &st), 0) << "no key stored from a radio";

	gcs.send(setup);
	EXPECT_TRUE(logged("MAVLink signing key accepted"));
	ASSERT_EQ(stat(key_file.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 40);
	// Only the owner may read or write the file, since whoever can read the key can sign commands.
	EXPECT_EQ(st.st_mode & 0777, 0600u);

	// the link signs now; an unsigned command is dropped, an unsigned heartbeat is taken
	gcs.clear();
	// Longer than the one-second heartbeat period, so at least one beat was built after the key
	// had been taken in.
	kav_usleep(1100000);
	const auto beats = gcs.take(mav::heartbeat_s::MSG_ID);
	ASSERT_FALSE(beats.empty());
	EXPECT_TRUE(beats.back().incompat_flags & mav::INCOMPAT_FLAG_SIGNED);
	gcs.command(512, {300});
	EXPECT_TRUE(gcs.take(mav::command_ack_s::MSG_ID).empty());
	const uint32_t received = link->telemetry_status().rx_message_count;
	gcs.heartbeat();
	// Heartbeats are let in unsigned so that the presence of a station is still noticed; the
	// unsigned command just before had no effect.
	EXPECT_EQ(link->telemetry_status().rx_message_count, received + 1);

	mav::signing_s signing{};
	memcpy(signing.secret_key, setup.secret_key, 32);
	signing.flags = mav::SIGNING_FLAG_SIGN_OUTGOING;
	// Signing timestamps have to move forward. Starting above the timestamp that came with the key
	// keeps the station's first signed frame from being refused as old.
	signing.timestamp = setup.initial_timestamp + 100;
	// The channel keeps only the pointer, so the record has to stay alive as long as it is
	// attached; setting the pointer to null makes the following frames unsigned.
	gcs.tx_channel().status().signing = &signing;
	gcs.command(512, {300});
	EXPECT_EQ(gcs.take(mav::command_ack_s::MSG_ID).size(), 1u) << "a signed command is accepted";

	// a frame of the full 280 bytes leaves whole
	mav::logging_data_s data{};
	// Trailing zero bytes are cut from a MAVLink 2 payload. Filled with a nonzero value the
	// payload keeps its 255 bytes, and with 10 of header, 2 of checksum and 13 of signature the
	// frame has the full 280.
	memset(data.data, 0x5A, sizeof(data.data));
	gcs.clear();
	EXPECT_TRUE(link->send(data));
	kav_usleep(10000);
	const auto logging = gcs.take(mav::logging_data_s::MSG_ID);
	ASSERT_EQ(logging.size(), 1u);
	EXPECT_EQ(logging[0].len, 255);
	EXPECT_TRUE(logging[0].incompat_flags & mav::INCOMPAT_FLAG_SIGNED);

	// the other link reloads the key from the file on its next pass
	kav_usleep(50000);
	// Cleared after the link has had a pass to read the key file, so that the beats looked at
	// below were sent afterwards.
	uart_gcs.clear();
	kav_usleep(1100000);
	const auto uart_beats = uart_gcs.take(mav::heartbeat_s::MSG_ID);
	ASSERT_FALSE(uart_beats.empty());
	EXPECT_TRUE(uart_beats.back().incompat_flags & mav::INCOMPAT_FLAG_SIGNED);

	// a blank key must come signed to switch signing off: unsigned, it is dropped like any frame
	mav::setup_signing_s blank{};
	blank.target_system = 1;
	gcs.tx_channel().status().signing = nullptr;
	gcs.send(blank);
	gcs.clear();
	gcs.command(512, {300});
	// The silence shows that signing is still on: with signing off, the unsigned request would
	// have been answered.
	EXPECT_TRUE(gcs.take(mav::command_ack_s::MSG_ID).empty()) << "still signing";
	gcs.tx_channel().status().signing = &signing;
	gcs.send(blank);
	EXPECT_TRUE(logged("MAVLink signing disabled"));
	// Back to unsigned frames, because the last step has to show that the link accepts them again.
	gcs.tx_channel().status().signing = nullptr;
	gcs.clear();
	gcs.command(512, {300});
	EXPECT_EQ(gcs.take(mav::command_ack_s::MSG_ID).size(), 1u) << "unsigned frames pass again";
	const auto zeros = param_test::read_host_file(key_file);
	EXPECT_EQ(zeros, std::vector<uint8_t>(40, 0));
}

// Without "mavlink boot_complete": the parameter protocol starts 20 s after the first link.
class MavlinkBootTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Sets up what it needs itself and does not derive from the other fixture, whose set-up
		// completes boot and would take away the state tested here.
		param_test::start();
		kav_log_set_mirror(mirror);
		kav::chip::serial_register(kUsb, kav::chip::SerialKind::UsbCdc);
		Mavlink::reset_boot_state();   // the link cases of this process completed boot
	}

	void TearDown() override { run({"stop-all"}); }
};

TEST_F(MavlinkBootTest, ParametersWaitForBootOrTwentySeconds)
{
	ASSERT_FALSE(Mavlink::boot_complete());
	Gcs gcs(kUsb);
	ASSERT_EQ(run({"start", "-d", kUsb}), 0);
	mav::param_request_read_s req{};
	req.target_system = 1;
	req.target_component = 1;
	req.param_index = 0;
	// answers to the read of index 0 (values changed by earlier cases may be sent on their own)
	auto answers = [&] {
		unsigned n = 0;

		for (const auto &m : gcs.take(mav::param_value_s::MSG_ID)) {
			mav::param_value_s value;
			mav::decode(m, value);
			// Adds 1 for a value with index 0 and 0 for the rest.
			n += value.param_index == 0;
		}

		gcs.clear();
		return n;
	};
	gcs.send(req);
	kav_usleep(100000);
	EXPECT_EQ(answers(), 0u) << "boot has not completed";

	// Counted from the start of the first link since the reset, not from the start of this test,
	// and with the comparison as strict as the text says: after 20 s, not at 20 s.
	while (hrt_absolute_time() - Mavlink::first_start_time() <= 20000000) {
		kav_usleep(500000);
	}

	gcs.send(req);   // the first frame after 20 s completes boot and is not passed on itself
	kav_usleep(100000);
	EXPECT_TRUE(logged("system boot did not complete in 20 seconds"));
	EXPECT_TRUE(Mavlink::boot_complete());
	EXPECT_EQ(answers(), 0u);
	// The same request again. The one before was used up in completing boot, so a station has to
	// repeat it to get an answer.
	gcs.send(req);
	kav_usleep(100000);
	EXPECT_EQ(answers(), 1u);
}

} // namespace

namespace
{

// A command from the vehicle itself, 1/1, to another component of the same system, 1/100. That
// combination is what makes a link send it out; cases change one field at a time to see it kept
// back.
vehicle_command_s camera_command(hrt_abstime timestamp)
{
	vehicle_command_s cmd{};
	cmd.timestamp = timestamp;
	cmd.command = 2000;   // image start capture
	cmd.target_system = 1;
	cmd.target_component = 100;
	cmd.source_system = 1;
	cmd.source_component = 1;
	return cmd;
}

std::string text_of(const log_message_s &m)
{
	// Bounded by the field's size, because a text that fills the field has no terminator.
	return std::string(m.text, strnlen(m.text, sizeof(m.text)));
}

} // namespace

TEST_F(MavlinkLinkTest, CommandsToOtherComponentsRepeatUntilAcknowledged)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	vIDI::Publication<vehicle_command_s> pub{ORB_ID(vehicle_command)};
	gcs.clear();
	pub.publish(camera_command(hrt_absolute_time()));
	// Long enough for the last retry, and with time left over in which a fifth send would show up
	// and fail the count.
	kav_usleep(2200000);
	auto sent = gcs.take(mav::command_long_s::MSG_ID);
	ASSERT_EQ(sent.size(), 4u) << "the first send and three retries";

	for (unsigned i = 0; i < sent.size(); ++i) {
		const auto c = decoded<mav::command_long_s>(sent[i]);
		EXPECT_EQ(c.command, 2000);
		EXPECT_EQ(c.target_component, 100);
		// The confirmation field counts the repetitions: 0 for the first send, then 1, 2 and 3.
		// The receiver can tell by it that this is the same command again.
		EXPECT_EQ(c.confirmation, i);
	}

	// answered after the first send: no repetition
	gcs.clear();
	pub.publish(camera_command(hrt_absolute_time()));
	kav_usleep(100000);
	mav::command_ack_s ack{};
	ack.command = 2000;
	ack.target_system = 1;
	ack.target_component = 1;
	// Sent by 1/100, the component the command went to, and addressed to 1/1, where it came from;
	// both have to match the command in waiting.
	gcs.send(ack, 1, 100);
	kav_usleep(1500000);
	EXPECT_EQ(gcs.take(mav::command_long_s::MSG_ID).size(), 1u);

	// an answer from another system does not count
	gcs.clear();
	pub.publish(camera_command(hrt_absolute_time()));
	kav_usleep(100000);
	// The same acknowledgement, now from system 2. The component and the command still match, so
	// the system id alone makes the difference, and the retries go on.
	gcs.send(ack, 2, 100);
	kav_usleep(600000);
	EXPECT_EQ(gcs.take(mav::command_long_s::MSG_ID).size(), 2u);
	// it runs out its retries here, not on the links of a later test
	kav_usleep(1500000);
	// Nothing was cleared since the first send, so this counts all four and not only the sends
	// since the last check.
	EXPECT_EQ(gcs.take(mav::command_long_s::MSG_ID).size(), 4u) << "the first send and three retries";

	// commands from a link and the vehicle's own commands to itself stay on the vehicle
	gcs.clear();
	vehicle_command_s external = camera_command(hrt_absolute_time());
	// Commands that came in over a link are marked as external. Sending them out again would pass
	// the same command round between links.
	external.from_external = true;
	pub.publish(external);
	vehicle_command_s internal = camera_command(hrt_absolute_time() + 1);
	internal.target_component = 1;
	pub.publish(internal);
	kav_usleep(100000);
	EXPECT_TRUE(gcs.take(mav::command_long_s::MSG_ID).empty());
}

// Camera shots: CAMERA_TRIGGER on every link, the capture commands once, to the camera seen on its
// link only (IMAGE_START_CAPTURE with the image sequence, DO_DIGICAM_CONTROL), none lost while the
// camera answers late; no message for a measured exposure; CAMERA_IMAGE_CAPTURED of a geotag.
TEST_F(MavlinkLinkTest, CameraShotsAndGeotags)
{
	Gcs radio(kUart);
	Gcs usb(kUsb);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "921600", "-m", "onboard"}), 0);
	ASSERT_EQ(run({"start", "-d", kUsb, "-m", "onboard"}), 0);
	kav_usleep(50000);
	mav::heartbeat_s hb{};
	hb.type = 30;   // a camera
	// The camera is heard on the radio link alone; the capture commands must therefore appear
	// there and nowhere else.
	radio.send(hb, 1, 100);
	radio.clear();
	usb.clear();

	vIDI::Publication<camera_trigger_s> trigger_pub{ORB_ID(camera_trigger)};
	const int kShots = 5;

	for (int i = 0; i < kShots; i++) {
		camera_trigger_s t{};
		t.timestamp = hrt_absolute_time();
		t.seq = uint32_t(i);
		trigger_pub.publish(t);
		// Five shots in half a second, quicker than unanswered commands run out of retries, so
		// more commands are waiting than the sender can track at once.
		kav_usleep(100000);
	}

	camera_trigger_s measured{};
	measured.timestamp = hrt_absolute_time();
	measured.seq = 77;
	// Feedback marks the record as the measured moment of an exposure that has already happened. A
	// message or a capture command for it would count the same shot twice.
	measured.feedback = true;
	trigger_pub.publish(measured);
	kav_usleep(100000);

	// Both links report the triggers, whether or not they have a camera, in the order in which
	// they were published and without the measured one.
	for (Gcs *link : {&radio, &usb}) {
		const auto triggers = link->take(mav::camera_trigger_s::MSG_ID);
		ASSERT_EQ(triggers.size(), size_t(kShots));

		for (int i = 0; i < kShots; i++) {
			EXPECT_EQ(decoded<mav::camera_trigger_s>(triggers[i]).seq, uint32_t(i));
		}
	}

	const auto on_usb = usb.take(mav::command_long_s::MSG_ID);
	EXPECT_TRUE(on_usb.empty()) << "no camera on the USB link";

	// the camera never answers: each capture command goes with its three retries, none is replaced in
	// the sender's three slots
	kav_usleep(5000000);
	std::vector<int> first_sends;
	std::map<int, int> sends;
	int digicam = 0;

	for (const auto &m : radio.take(mav::command_long_s::MSG_ID)) {
		const auto c = decoded<mav::command_long_s>(m);
		EXPECT_EQ(c.target_component, 100);

		// This command is not repeated: five shots give five messages in all, while each image
		// start command is sent four times.
		if (c.command == 203) {
			digicam++;
			EXPECT_FLOAT_EQ(c.param5, 1.f);
			EXPECT_TRUE(std::isnan(c.param1));

		} else if (c.command == 2000) {
			// The fourth parameter is the image sequence. It counts from 1, while the trigger
			// records start at 0.
			sends[int(c.param4)]++;

			if (c.confirmation == 0) {
				// Recorded for first sends only; the retries of different images overlap in time
				// and would hide the order in which the shots were commanded.
				first_sends.push_back(int(c.param4));
			}

			EXPECT_FLOAT_EQ(c.param3, 1.f);
		}
	}

	for (int n = 1; n <= kShots; n++) {
		EXPECT_EQ(sends[n], 4) << "image " << n;
	}

	EXPECT_EQ(digicam, kShots);
	EXPECT_EQ(first_sends, (std::vector<int> {1, 2, 3, 4, 5})) << "one IMAGE_START_CAPTURE a shot, in order";

	// a geotag
	vIDI::Publication<camera_capture_s> capture_pub{ORB_ID(camera_capture)};
	camera_capture_s g{};
	// Microseconds since boot; the message carries whole milliseconds, so the rest is cut off:
	// 123456789 gives 123456.
	g.timestamp = 123456789;
	g.timestamp_utc = 1700000000123456ull;
	g.seq = 4;
	// Degrees go out as integers in 1e-7 degrees and heights in millimetres: 47.3977419 becomes
	// 473977419, 512.25 m becomes 512250 and 24.5 m becomes 24500.
	g.lat = 47.3977419;
	g.lon = -8.5455938;
	g.alt = 512.25f;
	g.ground_distance = 24.5f;
	g.q[0] = 1.f;
	g.result = 1;
	usb.clear();
	capture_pub.publish(g);
	kav_usleep(50000);
	const auto captured = usb.take(mav::camera_image_captured_s::MSG_ID);
	ASSERT_EQ(captured.size(), 1u);
	const auto m = decoded<mav::camera_image_captured_s>(captured[0]);
	EXPECT_EQ(m.time_utc, 1700000000123456ull);
	EXPECT_EQ(m.time_boot_ms, 123456u);
	EXPECT_EQ(m.lat, 473977419);
	EXPECT_EQ(m.lon, -85455938);
	EXPECT_EQ(m.alt, 512250);
	EXPECT_EQ(m.relative_alt, 24500);
	EXPECT_EQ(m.image_index, 4);
	EXPECT_EQ(m.camera_id, 1);
	EXPECT_EQ(m.capture_result, 1);
	EXPECT_FLOAT_EQ(m.q[0], 1.f);
}

// FOLLOW_TARGET only from the link's ground station, then only from that one; the velocity in its order.
TEST_F(MavlinkLinkTest, FollowTargetOnlyFromTheGroundStation)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	// Heartbeats count towards a ground station only from 2.5 s after boot, so an earlier one
	// would leave the link without a station and the case would fail for that reason.
	kav_usleep(2600000);
	FreshSubscription target_sub{ORB_ID(follow_target)};
	mav::follow_target_s t{};
	t.lat = 473977420;
	t.lon = 85455940;
	t.alt = 490.5f;
	// Three different values, one of them negative, so that an exchange of axes or a lost sign
	// shows up.
	t.vel[0] = 2.f;
	t.vel[1] = -1.f;
	t.vel[2] = .5f;
	t.est_capabilities = 3;
	gcs.send(t);
	EXPECT_FALSE(target_sub.updated()) << "no ground station heartbeat yet";

	gcs.heartbeat();
	gcs.send(t);
	follow_target_s f{};
	ASSERT_TRUE(target_sub.update(&f));
	EXPECT_DOUBLE_EQ(f.lat, 47.397742);
	EXPECT_DOUBLE_EQ(f.lon, 8.545594);
	EXPECT_FLOAT_EQ(f.alt, 490.5f);
	EXPECT_FLOAT_EQ(f.vx, 2.f);
	EXPECT_FLOAT_EQ(f.vy, -1.f);
	EXPECT_FLOAT_EQ(f.vz, .5f);
	EXPECT_EQ(f.est_cap, 3);

	// The station is identified by system and component together: the first message has the right
	// component and the wrong system, the second the other way round.
	gcs.send(t, 42, 190);
	gcs.send(t, 255, 191);
	EXPECT_FALSE(target_sub.updated()) << "another system or component";

	// a second ground station on the link: its reports are not taken, the first one's still are
	mav::heartbeat_s hb{};
	hb.type = 6;
	hb.autopilot = 8;
	hb.mavlink_version = 3;
	// A heartbeat makes 42/190 a ground station like the first, so what keeps its reports out is
	// the choice already made, not a lack of standing.
	gcs.send(hb, 42, 190);
	gcs.send(t, 42, 190);
	EXPECT_FALSE(target_sub.updated()) << "the second station";
	gcs.heartbeat();
	// Checks that the appearance of the second station has not unseated the first.
	gcs.send(t);
	EXPECT_TRUE(target_sub.updated());
}

TEST_F(MavlinkLinkTest, PilotInputOnlyFromTheGroundStation)
{
	Gcs gcs(kUsb);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);
	kav_usleep(2600000);
	FreshSubscription manual_sub{ORB_ID(manual_control_input), 0};
	FreshSubscription rc_sub{ORB_ID(input_rc), 0};
	// Sticks are in thousandths: x 500 becomes 0.5 and y -250 becomes -0.25. Throttle runs from 0
	// to 1000 and is spread over -1 to 1, so 750 becomes 0.5. A yaw outside the range is replaced
	// by 0 and does not spoil the other axes. The extension bit has to be set for aux1 to count;
	// its 300 becomes 0.3.
	mav::manual_control_s mc{};
	mc.x = 500;
	mc.y = -250;
	mc.z = 750;
	mc.r = 1001;   // out of range
	mc.enabled_extensions = 1 << 2;
	mc.aux1 = 300;
	gcs.send(mc);
	EXPECT_FALSE(manual_sub.updated()) << "no ground station heartbeat yet";

	gcs.heartbeat();
	gcs.send(mc);
	manual_control_setpoint_s sp{};
	ASSERT_TRUE(manual_sub.update(&sp));
	EXPECT_FLOAT_EQ(sp.pitch, 0.5f);
	EXPECT_FLOAT_EQ(sp.roll, -0.25f);
	EXPECT_FLOAT_EQ(sp.throttle, 0.5f);
	EXPECT_EQ(sp.yaw, 0.f);
	EXPECT_FLOAT_EQ(sp.aux1, 0.3f);
	EXPECT_TRUE(sp.valid);
	// The source number depends on the link, so input from two links can be told apart.
	EXPECT_EQ(sp.data_source, link->get_instance_id() + 2);
	gcs.send(mc, 255, 191);
	gcs.send(mc, 42, 190);
	EXPECT_FALSE(manual_sub.updated()) << "another component or system is not the ground station";

	struct Case {
		const char *name;
		uint16_t first, from5, from9;
		uint8_t count;
	};
	// 65535 means that a channel is to be ignored. The second row has it from channel 5 on and so
	// ends with 4 channels. In the third row channels 5 to 8 hold 0 and still count, giving 8.
	const Case cases[] {
		{"1-8 set, 9-18 zero", 1500, 1500, 0, 8},
		{"5-18 ignored", 1500, 65535, 65535, 4},
		{"5-8 zero, 9-18 ignored", 1500, 0, 65535, 8},
	};

	for (const Case &c : cases) {
		mav::rc_channels_override_s rc{};
		uint16_t v[18];

		for (int i = 0; i < 18; ++i) {
			v[i] = i < 4 ? c.first : (i < 8 ? c.from5 : c.from9);
		}

		// The first eight channels and the last ten are two separate runs of fields in the
		// message, hence two copies.
		memcpy(&rc.chan1_raw, v, 8 * sizeof(uint16_t));
		memcpy(&rc.chan9_raw, v + 8, 10 * sizeof(uint16_t));
		rc.target_system = 1;
		gcs.send(rc);
		input_rc_s in{};
		ASSERT_TRUE(rc_sub.update(&in)) << c.name;
		EXPECT_EQ(in.channel_count, c.count) << c.name;
		EXPECT_EQ(in.values[0], c.first) << c.name;
		// The last channel reads 0 in all three rows, also where 65535 was sent: the ignore value
		// must not reach the topic as if it were a pulse width.
		EXPECT_EQ(in.values[17], 0) << c.name;
		EXPECT_EQ(in.input_source, input_rc_s::RC_INPUT_SOURCE_MAVLINK);
		EXPECT_EQ(in.rssi, 100);
	}
}

TEST_F(MavlinkLinkTest, StatusTextsOfOwnComponentsReassembled)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	FreshSubscription log_sub{ORB_ID(log_message)};
	const std::string text = std::string(50, 'a') + std::string(50, 'b') + std::string(20, 'c');
	// Cuts 50 characters out of the text by the chunk's number. The last chunk has only 20, and
	// the zeros behind them mark the end. The sender is 1/191, a component of the vehicle's own
	// system.
	auto chunk = [&](unsigned seq, uint16_t id) {
		mav::statustext_s s{};
		s.severity = 4;
		s.id = id;
		s.chunk_seq = uint8_t(seq);
		const std::string part = text.substr(50 * seq, 50);
		memcpy(s.text, part.data(), part.size());
		gcs.send(s, 1, 191);
	};
	// Reads the topic empty and returns the newest text, or an empty string if nothing came. It is
	// also called once just to drop what is already there.
	auto last_text = [&]() {
		log_message_s m{};
		std::string out;

		while (log_sub.update(&m)) {
			out = text_of(m);
		}

		return out;
	};

	last_text();

	for (unsigned i = 0; i < 3; ++i) {
		chunk(i, 7);
	}

	EXPECT_EQ(last_text(), text);
	chunk(0, 8);
	// Chunk 1 is left out. The text is still logged, with a marker where the gap is, so the
	// operator sees that something was lost.
	chunk(2, 8);
	EXPECT_EQ(last_text(), std::string(50, 'a') + "[ missing ... ]" + std::string(20, 'c'));

	mav::statustext_s other{};
	memcpy(other.text, "from another vehicle", 20);
	// The text of another system is not taken into the vehicle's own log.
	gcs.send(other, 2, 191);
	EXPECT_EQ(last_text(), "");
}

TEST_F(MavlinkLinkTest, ShellOnTheUsbLinkForItsOpenerOnly)
{
	Gcs uart_gcs(kUart);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "921600"}), 0);
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	// Flag 2 asks for a reply and keeps the session open. The line must fit into the message's
	// data field, so longer input is sent in pieces.
	auto shell = [](Gcs &g, const char *line, uint8_t flags = 2, uint8_t compid = 190) {
		mav::serial_control_s sc{};
		sc.device = 10;
		sc.flags = flags;
		sc.count = uint8_t(strlen(line));
		memcpy(sc.data, line, sc.count);
		g.send(sc, 255, compid);
	};
	// Collects what came within 300 ms into one string, because a line of output may be spread
	// over several messages, and returns their number.
	auto replies = [](Gcs &g, std::string &out) {
		kav_usleep(300000);
		size_t n = 0;

		for (const auto &m : g.take(mav::serial_control_s::MSG_ID)) {
			const auto r = decoded<mav::serial_control_s>(m);
			EXPECT_LE(r.count, 70);
			EXPECT_EQ(r.flags, 1) << "a reply";
			EXPECT_EQ(r.target_component, 190);
			out.append(reinterpret_cast<const char *>(r.data), r.count);
			++n;
		}

		g.clear();
		return n;
	};

	shell(uart_gcs, "echo nope\n");
	std::string out;
	EXPECT_EQ(replies(uart_gcs, out), 0u) << "no shell on a radio link";

	const std::string word(100, 'x');
	// An empty input is enough to open the session, and 255/190 becomes its owner.
	shell(gcs, "");
	// 106 bytes in all: 5 for "echo ", 100 for the word and 1 for the newline, sent as 70 and 36.
	const std::string line = "echo " + word + "\n";
	shell(gcs, line.substr(0, 70).c_str());   // at most 70 bytes a message
	shell(gcs, line.substr(70).c_str());
	EXPECT_GE(replies(gcs, out), 2u) << "more than 70 bytes come in several replies";
	// The word alone is longer than a message can hold, so finding it whole proves that the pieces
	// came complete and in order.
	EXPECT_NE(out.find(word), std::string::npos) << out;

	out.clear();
	// The same system but another component, which is enough to be turned away.
	shell(gcs, "echo intruder\n", 2, 191);
	replies(gcs, out);
	EXPECT_EQ(out.find("intruder"), std::string::npos) << "the session belongs to its opener";

	shell(gcs, "", 2, 190);
	shell(gcs, "", 0, 190);   // without RESPOND: the session ends
	kav_usleep(100000);
	EXPECT_TRUE(logged("Stopping mavlink shell"));
}

TEST_F(MavlinkLinkTest, EventsGapFreeAndOnRequest)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	kav_usleep(100000);
	vIDI::Publication<event_s> pub{ORB_ID(event)};
	// The absolute number does not matter: events left out earlier in the process may already have
	// shifted what the stations see. For that reason only the differences between received numbers
	// are checked.
	uint16_t seq = 100;
	auto publish = [&](uint8_t levels) {
		event_s e{};
		e.timestamp = hrt_absolute_time();
		e.id = 0x1234;
		e.event_sequence = seq++;
		e.log_levels = levels;
		pub.publish(e);
		kav_usleep(20000);
	};

	for (int i = 0; i < 5; ++i) {
		publish(i == 2 ? 0x99 : 0x66);   // the third only for the log
	}

	kav_usleep(100000);
	std::vector<uint16_t> got;

	for (const auto &m : gcs.take(mav::event_s::MSG_ID)) {
		got.push_back(decoded<mav::event_s>(m).sequence);
	}

	ASSERT_EQ(got.size(), 4u) << "a disabled event is not sent";

	for (size_t i = 1; i < got.size(); ++i) {
		// The subtraction is cut to 16 bits, so the check would also hold where the sequence wraps
		// from 65535 to 0.
		EXPECT_EQ(uint16_t(got[i] - got[i - 1]), 1u) << "gap-free";
	}

	ASSERT_FALSE(gcs.take(mav::current_event_sequence_s::MSG_ID).empty());

	// one the station skipped comes again; one never held is an error naming the oldest held
	gcs.clear();
	mav::request_event_s req{};
	req.first_sequence = got[1];
	// First and last are equal, which asks for a single event.
	req.last_sequence = got[1];
	gcs.send(req);
	auto again = gcs.take(mav::event_s::MSG_ID);
	ASSERT_EQ(again.size(), 1u);
	EXPECT_EQ(decoded<mav::event_s>(again[0]).sequence, got[1]);
	// 30 before the first event received here, so outside what the link holds. Cutting to 16 bits
	// keeps the number valid even below 30.
	req.first_sequence = req.last_sequence = uint16_t(got[0] - 30);
	gcs.send(req);
	const auto errors = gcs.take(mav::response_event_error_s::MSG_ID);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(decoded<mav::response_event_error_s>(errors[0]).sequence_oldest_available, got[0]);
	EXPECT_EQ(decoded<mav::response_event_error_s>(errors[0]).target_system, 255);
}

TEST_F(MavlinkLinkTest, TunesNoteByNote)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	FreshSubscription tune_sub{ORB_ID(tune_control)};
	mav::play_tune_v2_s v2{};
	v2.format = 2;
	memcpy(v2.tune, "CDE", 3);
	gcs.send(v2);
	EXPECT_TRUE(logged("Tune format 2 not supported"));
	EXPECT_FALSE(tune_sub.updated());

	mav::play_tune_s tune{};
	// At tempo 120 an eighth note lasts a quarter of a second, so the three notes are over well
	// within the 2 s that follow.
	memcpy(tune.tune, "MNT120L8CDE", 11);
	gcs.send(tune);
	kav_usleep(2000000);
	std::vector<tune_control_s> notes;
	tune_control_s tc;

	while (tune_sub.update(&tc)) {
		notes.push_back(tc);
	}

	ASSERT_EQ(notes.size(), 3u) << "three notes, then the tune ends";

	for (size_t i = 1; i < notes.size(); ++i) {
		// A note may start only when the one before has ended together with its pause. If the
		// notes were published all at once, later ones could replace those still to be played.
		EXPECT_GE(notes[i].timestamp, notes[i - 1].timestamp + notes[i - 1].duration + notes[i - 1].silence)
				<< "each note after the previous one";
	}

	// The frequencies confirm that the notes came in the order of the string.
	EXPECT_LT(notes[0].frequency, notes[2].frequency) << "C below E";
}

// ADSB_VEHICLE in: a report marked for retransmission with the link it came in on; the other links
// relay it as the vehicle's, the one it came in on does not send it back.
TEST_F(MavlinkLinkTest, TrafficRelayedOnTheOtherLinksOnly)
{
	Gcs radio(kUart);
	Gcs usb(kUsb);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200"}), 0);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);
	FreshSubscription sub{ORB_ID(transponder_report)};
	mav::adsb_vehicle_s m{};
	m.ICAO_address = 0x4b1234;
	m.lat = 474012345;
	m.lon = 85512345;
	m.altitude = 1234567;
	m.heading = 9000;
	m.hor_velocity = 5000;
	// The report comes in with 0x80 set beside the known bits. In the record that bit is gone and
	// the retransmission flag is there; the relayed message has neither.
	m.flags = 0x1f | 0x80;
	memcpy(m.callsign, "SWR123  ", 9);
	radio.clear();
	usb.clear();
	usb.send(m, 200, 156);
	kav_usleep(50000);
	transponder_report_s r{};
	ASSERT_TRUE(sub.update(&r));
	EXPECT_EQ(r.icao_address, 0x4b1234u);
	EXPECT_EQ(r.flags, transponder_report_s::KAV_ADSB_FLAGS_RETRANSLATE | 0x1f);
	// Numbered from 1, so that link 0 differs from a record whose field was never filled in.
	EXPECT_EQ(r.source_link, link->get_instance_id() + 1);

	kav_usleep(500000);   // the relay runs at 5 Hz
	const auto own = [](const std::vector<mav::message_s> &msgs) {
		std::vector<mav::adsb_vehicle_s> out;

		for (const mav::message_s &msg : msgs) {
			// The USB link may also forward the original frame, which keeps its sender 200. The
			// relay's message carries the vehicle's system id, and only that one is counted.
			if (msg.sysid == mavlink_system.sysid) {
				out.push_back(decoded<mav::adsb_vehicle_s>(msg));
			}
		}

		return out;
	};
	const auto relayed = own(radio.take(mav::adsb_vehicle_s::MSG_ID));
	ASSERT_EQ(relayed.size(), 1u);
	EXPECT_EQ(relayed[0].ICAO_address, 0x4b1234u);
	EXPECT_EQ(relayed[0].lat, 474012345);
	EXPECT_EQ(relayed[0].flags, 0x1f);
	// The link that brought the report must stay silent, or two vehicles relaying to each other
	// would send the same aircraft back and forth.
	EXPECT_TRUE(own(usb.take(mav::adsb_vehicle_s::MSG_ID)).empty()) << "echoed back";
}

TEST_F(MavlinkLinkTest, OnboardComputerStatusPublishedAndKeptOffFromLowBandwidthLinks)
{
	Gcs radio(kUart);
	Gcs usb(kUsb);
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "115200", "-m", "low_bandwidth", "-f"}), 0);
	ASSERT_NE(start_usb(), nullptr);
	usb.heartbeat();
	radio.heartbeat();
	FreshSubscription sub{ORB_ID(onboard_computer_status)};

	// every field a value of its own
	mav::onboard_computer_status_s m{};
	m.time_usec = 123456789;
	m.uptime = 3600000;
	m.ram_usage = 1500;
	m.ram_total = 4096;
	m.type = 2;
	m.temperature_board = -12;

	// Each array starts at a number of its own and rises with the index, so neither two arrays
	// exchanged nor a shifted element could pass. The signed arrays hold negative values, to show
	// a sign lost in the copy.
	for (unsigned i = 0; i < 4; ++i) {
		m.storage_type[i] = 10 + i;
		m.storage_usage[i] = 20 + i;
		m.storage_total[i] = 30 + i;
		m.fan_speed[i] = int16_t(-1000 - int(i));
		m.gpu_cores[i] = uint8_t(40 + i);
	}

	for (unsigned i = 0; i < 6; ++i) {
		m.link_type[i] = 50 + i;
		m.link_tx_rate[i] = 60 + i;
		m.link_rx_rate[i] = 70 + i;
		m.link_tx_max[i] = 80 + i;
		m.link_rx_max[i] = 90 + i;
	}

	for (unsigned i = 0; i < 8; ++i) {
		m.cpu_cores[i] = uint8_t(100 + i);
		m.temperature_core[i] = int8_t(-20 - int(i));
	}

	for (unsigned i = 0; i < 10; ++i) {
		m.cpu_combined[i] = uint8_t(110 + i);
		m.gpu_combined[i] = uint8_t(120 + i);
	}

	radio.clear();
	usb.send(m, 1, 191);
	kav_usleep(50000);
	onboard_computer_status_s c{};
	ASSERT_TRUE(sub.update(&c));
	EXPECT_EQ(c.uptime, m.uptime);
	EXPECT_EQ(c.ram_usage, m.ram_usage);
	EXPECT_EQ(c.ram_total, m.ram_total);
	EXPECT_EQ(c.type, m.type);
	EXPECT_EQ(c.temperature_board, m.temperature_board);
	// Topic and message hold these arrays with the same element type and length, so their bytes
	// can be compared directly.
	EXPECT_EQ(memcmp(c.storage_type, m.storage_type, sizeof(c.storage_type)), 0);
	EXPECT_EQ(memcmp(c.storage_usage, m.storage_usage, sizeof(c.storage_usage)), 0);
	EXPECT_EQ(memcmp(c.storage_total, m.storage_total, sizeof(c.storage_total)), 0);
	EXPECT_EQ(memcmp(c.fan_speed, m.fan_speed, sizeof(c.fan_speed)), 0);
	EXPECT_EQ(memcmp(c.gpu_cores, m.gpu_cores, sizeof(c.gpu_cores)), 0);
	EXPECT_EQ(memcmp(c.link_type, m.link_type, sizeof(c.link_type)), 0);
	EXPECT_EQ(memcmp(c.link_tx_rate, m.link_tx_rate, sizeof(c.link_tx_rate)), 0);
	EXPECT_EQ(memcmp(c.link_rx_rate, m.link_rx_rate, sizeof(c.link_rx_rate)), 0);
	EXPECT_EQ(memcmp(c.link_tx_max, m.link_tx_max, sizeof(c.link_tx_max)), 0);
	EXPECT_EQ(memcmp(c.link_rx_max, m.link_rx_max, sizeof(c.link_rx_max)), 0);
	EXPECT_EQ(memcmp(c.cpu_cores, m.cpu_cores, sizeof(c.cpu_cores)), 0);
	EXPECT_EQ(memcmp(c.temperature_core, m.temperature_core, sizeof(c.temperature_core)), 0);
	EXPECT_EQ(memcmp(c.cpu_combined, m.cpu_combined, sizeof(c.cpu_combined)), 0);
	EXPECT_EQ(memcmp(c.gpu_combined, m.gpu_combined, sizeof(c.gpu_combined)), 0);
	EXPECT_FALSE(radio.take(mav::onboard_computer_status_s::MSG_ID).empty()) << "forwarded to the radio";

	// from the low-bandwidth radio: taken in, not passed on; its heartbeat still is
	usb.clear();
	// A new uptime, so that a record left over from the first message cannot pass for this one.
	m.uptime = 7200000;
	radio.send(m, 1, 191);
	mav::heartbeat_s hb{};
	hb.type = 18;
	radio.send(hb, 1, 191);
	kav_usleep(50000);
	ASSERT_TRUE(sub.update(&c));
	EXPECT_EQ(c.uptime, 7200000u);
	EXPECT_TRUE(usb.take(mav::onboard_computer_status_s::MSG_ID).empty());
	bool heartbeat_forwarded = false;

	for (const auto &f : usb.take(mav::heartbeat_s::MSG_ID)) {
		// The heartbeat came over the same link at the same time. Its arrival shows that
		// forwarding works, so the absence of the status message is a deliberate exception and not
		// a dead link.
		heartbeat_forwarded |= f.sysid == 1 && f.compid == 191;
	}

	EXPECT_TRUE(heartbeat_forwarded) << "the link forwards other messages";
}

TEST_F(MavlinkLinkTest, BatteryInfoAndFigureEightStreams)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	ASSERT_EQ(run({"stream", "-d", kUsb, "-s", "BATTERY_INFO", "-r", "20"}), 0);
	ASSERT_EQ(run({"stream", "-d", kUsb, "-s", "FIGURE_EIGHT_EXECUTION_STATUS", "-r", "20"}), 0);
	vIDI::Publication<battery_info_s> info_pub{ORB_ID(battery_info)};
	vIDI::Publication<battery_status_s> status_pub{ORB_ID(battery_status)};
	vIDI::Publication<figure_eight_status_s> eight_pub{ORB_ID(figure_eight_status)};
	battery_status_s status{};
	status.id = 1;
	status.capacity = 2200;
	status.state_of_health = 100;
	// The stream combines two topics and needs the battery's own data first; a status record alone
	// has to leave it silent.
	status_pub.publish(status);   // before any battery_info: nothing to send
	kav_usleep(200000);
	EXPECT_TRUE(gcs.take(mav::battery_info_s::MSG_ID).empty());

	battery_info_s info{};
	info.id = 1;
	strcpy(info.serial_number, "12345");
	info_pub.publish(info);
	kav_usleep(100000);
	figure_eight_status_s eight{};
	eight.timestamp = hrt_absolute_time();
	eight.major_radius = 80.f;
	eight.minor_radius = -30.f;
	eight.orientation = 0.5f;
	eight.frame = 5;
	eight.x = 473977419;
	eight.y = 85455938;
	eight.z = 120.f;
	// Cleared after the info record has been read and before the new status record, so the one
	// message expected below can only come from that status.
	gcs.clear();
	status_pub.publish(status);
	eight_pub.publish(eight);
	kav_usleep(200000);

	const auto infos = gcs.take(mav::battery_info_s::MSG_ID);
	ASSERT_EQ(infos.size(), 1u) << "one per new status record";
	const auto bi = decoded<mav::battery_info_s>(infos[0]);
	// Batteries are numbered from 1 in the topic and from 0 in the message.
	EXPECT_EQ(bi.id, 0);
	EXPECT_STREQ(bi.serial_number, "12345");
	// 2200 mAh in the status record becomes 2.2 Ah.
	EXPECT_FLOAT_EQ(bi.design_capacity, 2.2f);
	const auto eights = gcs.take(mav::figure_eight_execution_status_s::MSG_ID);
	ASSERT_EQ(eights.size(), 1u);
	const auto fe = decoded<mav::figure_eight_execution_status_s>(eights[0]);
	EXPECT_EQ(fe.time_usec, eight.timestamp);
	EXPECT_EQ(fe.major_radius, 80.f);
	EXPECT_EQ(fe.minor_radius, -30.f);
	EXPECT_EQ(fe.orientation, 0.5f);
	EXPECT_EQ(fe.frame, 5);
	EXPECT_EQ(fe.x, 473977419);
	EXPECT_EQ(fe.y, 85455938);
	EXPECT_EQ(fe.z, 120.f);
}

TEST(MavlinkInputs, BatteryAndDistanceSensorConversions)
{
	mav::battery_status_s m{};
	// 65535 marks an unused cell. The fourth entry is valid but stands behind an unused one, so it
	// is not counted and the voltage is 4.0 + 4.0 = 8 V.
	const uint16_t mv[10] {4000, 4000, 65535, 4000, 65535, 65535, 65535, 65535, 65535, 65535};
	memcpy(m.voltages, mv, sizeof(mv));
	m.current_battery = -1;
	m.battery_remaining = 6;
	// The largest value stands for a temperature that is not known, which the topic expresses as
	// NAN; a current of -1 stays -1 with the same meaning.
	m.temperature = INT16_MAX;
	battery_status_s b;
	MavlinkInputs::battery(m, 1000, 0.15f, 0.07f, 0.05f, b);
	EXPECT_EQ(b.cell_count, 2) << "cells up to the first 65535";
	EXPECT_FLOAT_EQ(b.voltage_v, 8.f);
	EXPECT_EQ(b.current_a, -1.f);
	EXPECT_FLOAT_EQ(b.remaining, 0.06f);
	EXPECT_TRUE(std::isnan(b.temperature));
	// 6 percent lies below the critical 0.07 and above the emergency 0.05.
	EXPECT_EQ(b.warning, battery_status_s::WARNING_CRITICAL);
	EXPECT_TRUE(b.connected);

	mav::distance_sensor_s d{};
	d.current_distance = 250;
	d.covariance = 4;
	d.signal_quality = 50;
	distance_sensor_s out;
	const uint32_t id = MavlinkInputs::device_id(1, 42, 0x94);
	MavlinkInputs::distance_sensor(d, id, 1000, out);
	EXPECT_FLOAT_EQ(out.current_distance, 2.5f);
	// 4 square centimetres are 4e-4 square metres: the factor is 0.01 squared and not 0.01.
	EXPECT_FLOAT_EQ(out.variance, 4e-4f);
	// In the message 0 means unknown, so the real values begin at 1 and are mapped back to a scale
	// that begins at 0: 1 becomes 0 and 50 becomes 49.
	EXPECT_EQ(out.signal_quality, 49);
	EXPECT_EQ(out.device_id, id);
	EXPECT_EQ(id & 0x7, 6u) << "bus type MAVLink";
	d.signal_quality = 0;
	MavlinkInputs::distance_sensor(d, id, 1000, out);
	EXPECT_EQ(out.signal_quality, -1) << "unknown";
	d.signal_quality = 1;
	MavlinkInputs::distance_sensor(d, id, 1000, out);
	EXPECT_EQ(out.signal_quality, 0);
}

// ---- live log streaming ----

TEST(MavlinkRUzi, MessagesPerPeriodFromTheDataRate)
{
	struct Case {
		int datarate;
		int messages;
	};
	// The counts agree with 267-byte frames, 255 of payload and 12 around them, in 100 ms at 70
	// percent of the rate, rounded up: 57600 B/s give 4032 bytes or 15.1 frames, so 16; 5000 B/s
	// give 350 bytes, so 2. At least one message is allowed, even at a rate of 0, so that a stream
	// cannot stand still for good.
	const Case cases[] = {{57600, 16}, {5000, 2}, {100000, 27}, {10, 1}, {0, 1}};

	for (const Case &c : cases) {
		EXPECT_EQ(MavlinkRUzi::max_num_messages(c.datarate, 0.7f), c.messages) << c.datarate << " B/s";
	}
}

class MavlinkRUziTest : public MavlinkLinkTest
{
protected:
	static ruzi_stream_s chunk(uint16_t sequence, bool need_ack)
	{
		ruzi_stream_s c{};
		c.timestamp = hrt_absolute_time();
		c.msg_sequence = sequence;
		c.length = 249;
		c.first_message_offset = uint8_t(sequence % 200);
		c.flags = need_ack ? ruzi_stream_s::FLAGS_NEED_ACK : 0;
		// The fill depends on the sequence, so a chunk can be recognised by its content: chunk 0
		// holds 0x40 throughout, and its last valid byte, number 248, is checked.
		memset(c.data, 0x40 + sequence % 64, sizeof(c.data));
		return c;
	}

	// LOGGING_START from the station, answered as the logger answers it.
	void start_streaming(Gcs &gcs, uint8_t result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED)
	{
		// Subscribed before the command is sent. Older commands may still be read first, so the
		// loop below goes on until it finds the start command.
		vIDI::Subscription cmd_sub{ORB_ID(vehicle_command)};
		gcs.command(2510, {0});
		vehicle_command_s cmd{};
		bool forwarded = false;

		while (!forwarded && cmd_sub.update(&cmd)) {
			forwarded = cmd.command == 2510;
		}

		ASSERT_TRUE(forwarded) << "the command goes on to the logger";
		// Plays the logger. Without this answer the link would give the stream up after 300 ms.
		answer(2510, result);
	}

	void answer(uint16_t command, uint8_t result)
	{
		vehicle_command_ack_s ack{};
		ack.timestamp = hrt_absolute_time();
		ack.command = command;
		ack.result = result;
		// Addressed to the station that asked, as the logger would do; the link itself looks at
		// the command and the result.
		ack.target_system = 255;
		ack.target_component = 190;
		_ack_pub.publish(ack);
		kav_usleep(20000);
	}

	// The sequences of the data frames of one kind the station got.
	static std::vector<uint16_t> sequences(Gcs &gcs, uint32_t msgid)
	{
		std::vector<uint16_t> out;

		for (const auto &m : gcs.take(msgid)) {
			// Used for both kinds of data message. They have the same layout, so the acknowledged
			// kind can be decoded as the plain one.
			out.push_back(decoded<mav::logging_data_s>(m).sequence);
		}

		return out;
	}

	static void logging_ack(Gcs &gcs, uint16_t sequence)
	{
		mav::logging_ack_s ack{};
		ack.sequence = sequence;
		ack.target_system = 1;
		ack.target_component = 1;
		gcs.send(ack);
	}

	vIDI::Publication<ruzi_stream_s> _stream_pub{ORB_ID(ruzi_stream)};
	vIDI::Publication<vehicle_command_ack_s> _ack_pub{ORB_ID(vehicle_command_ack)};
};

TEST_F(MavlinkRUziTest, ChunksForwardedAcknowledgedAndResent)
{
	Gcs gcs(kUsb);
	Mavlink *link = start_usb();
	ASSERT_NE(link, nullptr);
	// Lies in the topic when the stream begins. The end of the case checks that it was never sent,
	// since a station that joins now could not use it.
	_stream_pub.publish(chunk(900, false));   // queued before the request: not sent
	start_streaming(gcs);
	ASSERT_TRUE(link->ruzi_streaming());
	vIDI::Subscription ack_sub{ORB_ID(ruzi_stream_ack)};
	gcs.clear();

	_stream_pub.publish(chunk(0, false));
	_stream_pub.publish(chunk(1, true));
	_stream_pub.publish(chunk(2, false));
	kav_usleep(30000);
	const auto data = gcs.take(mav::logging_data_s::MSG_ID);
	// Chunk 0 goes out, chunk 1 goes out as the kind that needs an answer, and chunk 2 is held
	// back until the answer has come, so the station cannot miss the part that the rest relies on.
	ASSERT_EQ(data.size(), 1u) << "the chunk after one that needs its ack waits";
	const auto first = decoded<mav::logging_data_s>(data[0]);
	EXPECT_EQ(first.sequence, 0);
	EXPECT_EQ(first.target_system, 255);
	EXPECT_EQ(first.target_component, 190);
	EXPECT_EQ(first.length, 249);
	EXPECT_EQ(first.data[248], 0x40);
	EXPECT_EQ(sequences(gcs, mav::logging_data_acked_s::MSG_ID), std::vector<uint16_t> {1});

	// An acknowledgement for another sequence must not release the waiting chunk, nor be passed on
	// to the logger.
	logging_ack(gcs, 7);   // not the awaited chunk
	EXPECT_FALSE(ack_sub.updated());
	logging_ack(gcs, 1);
	ruzi_stream_ack_s ack{};
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.msg_sequence, 1);
	kav_usleep(20000);
	// Chunk 0 is still in the list because nothing was cleared; chunk 2 is the new one.
	EXPECT_EQ(sequences(gcs, mav::logging_data_s::MSG_ID), (std::vector<uint16_t> {0, 2}));
	logging_ack(gcs, 1);
	EXPECT_FALSE(ack_sub.updated()) << "an answered chunk is acknowledged once";

	// a chunk nobody acknowledges: 50 sends 50 ms apart, then the link gives up
	gcs.clear();
	_stream_pub.publish(chunk(3, true));
	// 50 sends 50 ms apart take 2.5 s. The stream is still open after 2.4 s and has ended 200 ms
	// later, so the two checks enclose the moment at which the link gives up.
	kav_usleep(2400000);
	EXPECT_TRUE(link->ruzi_streaming());
	kav_usleep(200000);
	EXPECT_EQ(sequences(gcs, mav::logging_data_acked_s::MSG_ID), std::vector<uint16_t>(50, 3));
	EXPECT_FALSE(link->ruzi_streaming());
	// The streamer's result is negative but not -1, so the link logs a warning before it stops the
	// stream.
	EXPECT_TRUE(logged("mavlink ruzi stream update failed, stopping (-110)"));

	for (const auto &m : gcs.take(mav::logging_data_s::MSG_ID)) {
		EXPECT_NE(decoded<mav::logging_data_s>(m).sequence, 900) << "old data is not sent";
	}
}

TEST_F(MavlinkRUziTest, OneStreamingLinkStartedAndStoppedByTheLogger)
{
	Gcs gcs(kUsb);
	Gcs uart_gcs(kUart);
	Mavlink *link = start_usb();
	ASSERT_EQ(run({"start", "-d", kUart, "-b", "921600", "-r", "5000"}), 0);
	kav_usleep(50000);
	Mavlink *uart = Mavlink::get_instance_for_device(kUart);
	ASSERT_NE(link, nullptr);
	ASSERT_NE(uart, nullptr);

	// the logger does not answer: the streamer is given up after 300 ms, without a warning of the link
	gcs.command(2510, {0});
	EXPECT_TRUE(link->ruzi_streaming());
	kav_usleep(350000);
	EXPECT_FALSE(link->ruzi_streaming());
	EXPECT_TRUE(logged("no ack from logger (is it running?)"));
	// This end is reported by the streamer itself with -1, which the link takes as an ordinary end
	// and does not log again.
	EXPECT_FALSE(logged("mavlink ruzi stream update failed"));

	// a refused start is no start either
	start_streaming(gcs, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	kav_usleep(300000);
	EXPECT_FALSE(link->ruzi_streaming());

	start_streaming(gcs);
	ASSERT_TRUE(link->ruzi_streaming());
	start_streaming(uart_gcs);
	// The command was accepted by the logger, but the second link gets no streamer while the first
	// has one.
	EXPECT_FALSE(uart->ruzi_streaming()) << "one link streams at a time";

	// the 5000 B/s link would have sent two chunks per 100 ms; the USB link sends what is queued
	for (uint16_t i = 0; i < 10; ++i) {
		_stream_pub.publish(chunk(i, false));
	}

	kav_usleep(20000);
	// All ten within 20 ms: the USB link's rate allows far more than is queued here.
	EXPECT_EQ(gcs.take(mav::logging_data_s::MSG_ID).size(), 10u);
	EXPECT_TRUE(uart_gcs.take(mav::logging_data_s::MSG_ID).empty());

	answer(2511, vehicle_command_ack_s::VEHICLE_CMD_RESULT_IN_PROGRESS);
	// Work in progress is not the end; stopping now could cut off the last chunks that the logger
	// still wants to send.
	EXPECT_TRUE(link->ruzi_streaming());
	answer(2511, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_FALSE(link->ruzi_streaming());

	// now the slow link may stream, at its share of the rate
	start_streaming(uart_gcs);
	ASSERT_TRUE(uart->ruzi_streaming());
	uart_gcs.clear();

	for (uint16_t i = 0; i < 10; ++i) {
		_stream_pub.publish(chunk(i, false));
	}

	kav_usleep(50000);
	// 50 ms lie within the first period, which allows two messages, as the table of rates above
	// says for 5000 B/s.
	EXPECT_EQ(uart_gcs.take(mav::logging_data_s::MSG_ID).size(), 2u) << "two per 100 ms at 5000 B/s";
	kav_usleep(400000);
	// Ten chunks at two per period need five periods, beginning at about 0, 100, 200, 300 and 400
	// ms; 450 ms cover them.
	EXPECT_EQ(uart_gcs.take(mav::logging_data_s::MSG_ID).size(), 10u);
}

namespace
{

// Companion setpoints: forwarding on, addressing, the one OFFBOARD sender and the refusals' texts.
TEST_F(MavlinkLinkTest, OffboardSetpointsAddressedAndFromOneSender)
{
	// Set before the link starts. The vehicle type decides in which direction the thrust of an
	// attitude target is applied, which is checked further down.
	param_test::set_int("MAV_TYPE", 2);
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	vehicle_status_s status{};
	status.nav_state = vehicle_status_s::NAVIGATION_STATE_OFFBOARD;
	status.accepts_offboard_setpoints = true;
	status_pub.publish(status);
	FreshSubscription ocm_sub{ORB_ID(offboard_control_mode)};
	FreshSubscription sp_sub{ORB_ID(trajectory_setpoint)};

	mav::set_position_target_local_ned_s m{};
	m.coordinate_frame = 1;
	// A set bit means that the field is ignored. Here the lowest three bits are clear, so the
	// position is used, while velocity, acceleration, yaw and yaw rate are not.
	m.type_mask = 0x0FF8;
	m.x = 3.f;
	m.target_system = 7;   // not us
	gcs.send(m, 42, 1);
	offboard_control_mode_s ocm{};
	trajectory_setpoint_s sp{};
	EXPECT_FALSE(ocm_sub.update(&ocm));

	// Target 0 addresses every system, so the same message is now accepted.
	m.target_system = 0;
	gcs.send(m, 42, 1);
	ASSERT_TRUE(ocm_sub.update(&ocm));
	EXPECT_TRUE(ocm.position);
	EXPECT_FALSE(ocm.velocity || ocm.acceleration || ocm.attitude || ocm.body_rate);
	ASSERT_TRUE(sp_sub.update(&sp));
	EXPECT_FLOAT_EQ(sp.position[0], 3.f);
	// An ignored field is passed on as NAN and not as 0, which the controller would take for a
	// wish to face north.
	EXPECT_TRUE(std::isnan(sp.yaw));

	m.x = 9.f;
	// The first accepted sender keeps control while OFFBOARD lasts, so two companions cannot pull
	// the vehicle in turns.
	gcs.send(m, 43, 1);   // a second sender while OFFBOARD lasts
	EXPECT_FALSE(ocm_sub.update(&ocm));

	// All fields are ignored, so there is nothing to fly to. The message comes from the accepted
	// sender, so its refusal is due to the mask alone.
	m.type_mask = 0x0FFF;
	gcs.send(m, 42, 1);
	EXPECT_FALSE(ocm_sub.update(&ocm));
	EXPECT_TRUE(logged("SET_POSITION_TARGET_LOCAL_NED invalid"));
	m.type_mask = 0;
	m.coordinate_frame = 3;
	gcs.send(m, 42, 1);
	EXPECT_TRUE(logged("SET_POSITION_TARGET_LOCAL_NED coordinate frame 3 unsupported"));

	// attitude ignored, rates used: rates only; 0x81 nothing at all
	FreshSubscription att_sp_sub{ORB_ID(vehicle_attitude_setpoint)};
	FreshSubscription rates_sub{ORB_ID(vehicle_rates_setpoint)};
	mav::set_attitude_target_s a{};
	// 0x80 ignores the attitude and leaves the three rates in use.
	a.type_mask = 0x80;
	a.body_roll_rate = 0.5f;
	a.thrust = 0.4f;
	gcs.send(a, 42, 1);
	ASSERT_TRUE(ocm_sub.update(&ocm));
	EXPECT_TRUE(ocm.body_rate);
	EXPECT_FALSE(ocm.attitude);
	vehicle_rates_setpoint_s rates{};
	ASSERT_TRUE(rates_sub.update(&rates));
	EXPECT_FLOAT_EQ(rates.roll, 0.5f);
	// The body's vertical axis points down, so upward thrust of a multicopter is negative.
	EXPECT_FLOAT_EQ(rates.thrust_body[2], -0.4f) << "a quadrotor link";
	vehicle_attitude_setpoint_s att_sp{};
	EXPECT_FALSE(att_sp_sub.update(&att_sp));
	a.type_mask = 0x81;
	gcs.send(a, 42, 1);
	EXPECT_FALSE(ocm_sub.update(&ocm));

	// out of OFFBOARD the sender lock ends and another sender is heard
	status.nav_state = vehicle_status_s::NAVIGATION_STATE_POSCTL;
	// The same sender that was turned away before, with a message of the same kind, is now heard;
	// only the flight mode has changed.
	status_pub.publish(status);
	m.type_mask = 0x0FF8;
	m.coordinate_frame = 1;
	gcs.send(m, 43, 1);
	EXPECT_TRUE(ocm_sub.update(&ocm));
	// The status and the type stay behind in the topic and the store, so both are put back for the
	// cases that follow.
	status_pub.publish(vehicle_status_s{});
	param_test::set_int("MAV_TYPE", 0);
}

TEST_F(MavlinkLinkTest, ExternalSetpointsIgnoredWithoutForwarding)
{
	// Set before the link starts; the message itself is one that is accepted when forwarding is
	// on.
	param_test::set_int("MAV_FWDEXTSP", 0);
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	FreshSubscription ocm_sub{ORB_ID(offboard_control_mode)};
	mav::set_position_target_local_ned_s m{};
	m.coordinate_frame = 1;
	m.type_mask = 0x0FF8;
	gcs.send(m, 42, 1);
	offboard_control_mode_s ocm{};
	EXPECT_FALSE(ocm_sub.update(&ocm));
	param_test::set_int("MAV_FWDEXTSP", 1);
}

// Each refused setpoint or odometry message tells the operator (a warning ending in a tab) and sends
// its event at Error/Error with the frame or estimator type as argument; nothing is published.
TEST_F(MavlinkLinkTest, RefusedCompanionInputsTellTheOperator)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
	vehicle_local_position_s lpos{};
	// A valid global reference lets a global target be converted to local coordinates, so the rows
	// with a global target are refused for the reason they name and not for want of a position.
	lpos.xy_global = lpos.z_global = true;
	lpos.ref_lat = 47.4;
	lpos.ref_lon = 8.5;
	lpos_pub.publish(lpos);

	mav::set_position_target_local_ned_s local{};
	local.coordinate_frame = 1;
	mav::set_position_target_global_int_s global{};
	global.coordinate_frame = 5;
	mav::odometry_s odometry{};
	odometry.frame_id = 1;
	odometry.q[0] = 1.f;
	// Bits 6 to 8 are clear, so the acceleration is used, and bit 9 says that it is meant as a
	// force.
	constexpr uint16_t ACCEL_FORCE = 0x0E3F;   // acceleration as a force, nothing else

	struct Case {
		std::function<void()> send;
		const char *text;
		const char *event;
		int argument;   // -1: none
	};
	// Each row copies a message that would be acceptable and changes one thing in it, so the text
	// and the event can be traced to that change.
	const Case cases[] = {
		{[&] { auto m = local; m.coordinate_frame = 3; gcs.send(m, 42, 1); },
		 "SET_POSITION_TARGET_LOCAL_NED coordinate frame 3 unsupported\t", "mavlink_rcv_sp_target_unsup_coord", 3},
		{[&] { auto m = local; m.type_mask = ACCEL_FORCE; gcs.send(m, 42, 1); },
		 "SET_POSITION_TARGET_LOCAL_NED force not supported\t", "mavlink_rcv_sp_target_unsup_force", -1},
		{[&] { auto m = local; m.type_mask = 0x0FFF; gcs.send(m, 42, 1); },
		 "SET_POSITION_TARGET_LOCAL_NED invalid\t", "mavlink_rcv_sp_target_invalid", -1},
		{[&] { auto m = global; m.coordinate_frame = 3; gcs.send(m, 42, 1); },
		 "SET_POSITION_TARGET_GLOBAL_INT invalid coordinate frame 3\t", "mavlink_rcv_sp_target_gl_invalid_coord", 3},
		{[&] { auto m = global; m.type_mask = ACCEL_FORCE; gcs.send(m, 42, 1); },
		 "SET_POSITION_TARGET_GLOBAL_INT force not supported\t", "mavlink_rcv_sp_target_gl_unsup_force", -1},
		{[&] { auto m = odometry; m.estimator_type = 5; gcs.send(m, 42, 197); },
		 "ODOMETRY: estimator_type 5 unsupported\t", "mavlink_rcv_odom_unsup_estimator_type", 5},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.event);
		// New subscriptions for every row: the texts and events of the row before are skipped and
		// cannot satisfy this one.
		FreshSubscription log_sub{ORB_ID(mavlink_log)};
		FreshSubscription event_sub{ORB_ID(event)};
		FreshSubscription ocm_sub{ORB_ID(offboard_control_mode)};
		FreshSubscription visual_sub{ORB_ID(vehicle_visual_odometry)};
		FreshSubscription mocap_sub{ORB_ID(vehicle_mocap_odometry)};
		c.send();

		mavlink_log_s text{};
		ASSERT_TRUE(log_sub.update(&text));
		EXPECT_STREQ(text.text, c.text);
		EXPECT_EQ(text.severity, 4) << "warning";
		event_s e{};
		bool sent = false;

		// Other events may come in between, so the topic is read until the expected id turns up or
		// nothing is left.
		while (!sent && event_sub.update(&e)) {
			sent = e.id == events::ID(c.event);
		}

		ASSERT_TRUE(sent);
		EXPECT_EQ(e.log_levels, 0x33) << "Error/Error";

		// Only rows whose event carries an argument are compared; the others say -1.
		if (c.argument >= 0) {
			EXPECT_EQ(e.arguments[0], c.argument);
		}

		offboard_control_mode_s ocm{};
		vehicle_odometry_s odom{};
		EXPECT_FALSE(ocm_sub.update(&ocm) || visual_sub.update(&odom) || mocap_sub.update(&odom));
	}

	// Takes the reference away again, since a later case might otherwise find a valid position.
	lpos_pub.publish(vehicle_local_position_s{});
}

// Hardware in the loop: HIL_SENSOR with every field publishes the simulated IMU, magnetometer,
// barometer and airspeed sensor and a HIL battery; without HIL nothing.
TEST_F(MavlinkLinkTest, HilSensorPublishesTheSimulatedSensors)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	FreshSubscription accel_sub{ORB_ID(sensor_accel)};
	FreshSubscription baro_sub{ORB_ID(sensor_baro)};
	FreshSubscription dp_sub{ORB_ID(differential_pressure)};
	FreshSubscription mag_sub{ORB_ID(sensor_mag)};
	mav::hil_sensor_s h{};
	h.xacc = 0.1f; h.yacc = 0.2f; h.zacc = -9.8f;
	h.xgyro = 0.01f;
	h.xmag = 0.2f;
	// The message gives pressures in hectopascal and the topics in pascal: 1013.25 becomes 101325
	// and the differential 0.5 becomes 50.
	h.abs_pressure = 1013.25f;
	h.diff_pressure = 0.5f;
	h.temperature = 21.f;
	// All 13 field bits are set, so each simulated sensor has data.
	h.fields_updated = 0x1FFF;
	gcs.send(h, 1, 1);
	sensor_baro_s baro{};
	// Without this check a stray message on a real vehicle could feed simulated values to the
	// estimator unnoticed.
	EXPECT_FALSE(baro_sub.update(&baro)) << "HIL is off";

	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	vehicle_status_s status{};
	status.hil_state = vehicle_status_s::HIL_STATE_ON;
	status_pub.publish(status);
	// The link has to see the new vehicle status before the next message arrives.
	kav_usleep(50000);
	FreshSubscription battery_sub{ORB_ID(battery_status)};
	gcs.send(h, 1, 1);

	sensor_accel_s accel{};
	ASSERT_TRUE(accel_sub.update(&accel));
	EXPECT_EQ(accel.device_id, 1310988u);
	EXPECT_NEAR(accel.z, -9.8f, 1e-3f);
	sensor_mag_s mag{};
	ASSERT_TRUE(mag_sub.update(&mag));
	EXPECT_EQ(mag.device_id, 197388u);
	ASSERT_TRUE(baro_sub.update(&baro));
	EXPECT_EQ(baro.device_id, 6620172u);
	EXPECT_FLOAT_EQ(baro.pressure, 101325.f);
	EXPECT_FLOAT_EQ(baro.temperature, 21.f);
	differential_pressure_s dp{};
	ASSERT_TRUE(dp_sub.update(&dp));
	EXPECT_EQ(dp.device_id, 1377548u);
	EXPECT_FLOAT_EQ(dp.differential_pressure_pa, 50.f);
	battery_status_s bat{};
	ASSERT_TRUE(battery_sub.update(&bat));
	EXPECT_TRUE(bat.connected);
	EXPECT_FLOAT_EQ(bat.current_a, 10.f);

	// without the pressure altitude bit no barometer and no temperature
	h.fields_updated = 0x1FFF & ~(1u << 11);
	gcs.send(h, 1, 1);
	EXPECT_FALSE(baro_sub.update(&baro));
	// The differential pressure is still published; it only lacks a temperature, which is NAN and
	// not 0 degrees.
	ASSERT_TRUE(dp_sub.update(&dp));
	EXPECT_TRUE(std::isnan(dp.temperature));

	// the battery follows a parameter change
	param_test::set_int("BAT1_N_CELLS", 4);
	// Parameter changes are looked at once per second, so the wait is slightly longer than that.
	kav_usleep(1100000);
	gcs.send(h, 1, 1);
	ASSERT_TRUE(battery_sub.update(&bat));
	EXPECT_EQ(bat.cell_count, 4);
	EXPECT_NEAR(bat.voltage_v, 15.66f, 1e-4f);
	// The link is stopped before the store is reset, so it cannot take the reset itself for
	// changes to send.
	run({"stop-all"});
	param_test::reset_store();   // no changed value left for a later link to send on its own
	status_pub.publish(vehicle_status_s{});
}

// External estimates by estimator type, and simulated GNSS from the own system without HIL.
TEST_F(MavlinkLinkTest, OdometryTopicsAndHilGpsSources)
{
	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	FreshSubscription visual_sub{ORB_ID(vehicle_visual_odometry)};
	FreshSubscription mocap_sub{ORB_ID(vehicle_mocap_odometry)};
	mav::odometry_s o{};
	// Frame 4 has its axes to the east, north and up, while the topic uses north, east and down:
	// (1, 2, 3) becomes (2, 1, -3).
	o.frame_id = 4;
	o.x = 1.f; o.y = 2.f; o.z = 3.f;
	o.q[0] = 1.f;
	o.estimator_type = 6;
	gcs.send(o, 42, 197);
	vehicle_odometry_s odom{};
	ASSERT_TRUE(mocap_sub.update(&odom));
	EXPECT_FLOAT_EQ(odom.position[0], 2.f);
	EXPECT_FLOAT_EQ(odom.position[2], -3.f);
	EXPECT_GT(odom.timestamp, 0u);
	EXPECT_FALSE(visual_sub.update(&odom));
	// The estimator type decides the topic: 6 goes to motion capture and 3 to visual odometry,
	// while 4 is refused with a text and published on neither.
	o.estimator_type = 4;
	gcs.send(o, 42, 197);
	EXPECT_FALSE(visual_sub.update(&odom) || mocap_sub.update(&odom));
	EXPECT_TRUE(logged("ODOMETRY: estimator_type 4 unsupported"));
	o.estimator_type = 3;
	gcs.send(o, 42, 197);
	EXPECT_TRUE(visual_sub.update(&odom));

	FreshSubscription gps_sub{ORB_ID(sensor_gps)};
	mav::hil_gps_s g{};
	g.lat = 473977420;
	g.fix_type = 3;
	gcs.send(g, 1, 1);
	sensor_gps_s gps{};
	EXPECT_FALSE(gps_sub.update(&gps)) << "neither HIL nor MAV_USEHILGPS";
	run({"stop-all"});
	// Changed while no link runs and followed by a new start, so the new link has the value from
	// the beginning.
	param_test::set_int("MAV_USEHILGPS", 1);
	ASSERT_NE(start_usb(), nullptr);
	// Only the vehicle's own system may supply simulated positions, even with the parameter on.
	gcs.send(g, 42, 1);
	EXPECT_FALSE(gps_sub.update(&gps)) << "another system's";
	gcs.send(g, 1, 1);
	ASSERT_TRUE(gps_sub.update(&gps));
	EXPECT_DOUBLE_EQ(gps.latitude_deg, 47.397742);
	EXPECT_EQ(gps.device_id, 0xAF0106u) << "MAVLink bus type 6, link 0, system 1, type 175";
	param_test::set_int("MAV_USEHILGPS", 0);
}

} // namespace

// STORAGE_INFORMATION of the card as the host's file system counts it (storage 0 "all" and 1 only, no
// card: count and status 0), and the general metadata location with the CRC of the file served.
TEST_F(MavlinkLinkTest, StorageAndMetadataOnRequest)
{
	// A writable array, because mkdtemp replaces the final letters with the name it chose.
	char dir[] = "/tmp/kav_storage_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string root = dir;
	ASSERT_EQ(mkdir((root + "/card").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((root + "/etc").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((root + "/etc/extras").c_str(), 0755), 0);
	std::string content;

	// 700 bytes that run through all 256 byte values, so a reader that treats the file as text or
	// stops at a zero byte gets another checksum.
	for (int i = 0; i < 700; i++) {
		content.push_back(char(i * 7 + 3));
	}

	FILE *f = fopen((root + "/etc/extras/component_general.json.xz").c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
	fclose(f);
	// Host directories are mounted where the vehicle expects its card and its read-only files;
	// both have to be in place before the link is asked.
	ASSERT_EQ(kav_mount((root + "/card").c_str(), "/fs/microsd", 0), 0);
	ASSERT_EQ(kav_mount((root + "/etc").c_str(), "/etc", KAV_MS_RDONLY), 0);

	Gcs gcs(kUsb);
	ASSERT_NE(start_usb(), nullptr);
	// the answer to one request: the message (if any) and the acknowledgement's result
	auto request = [&gcs](float message, float param2, std::vector<mav::message_s> &got) {
		gcs.clear();
		gcs.command(512, {message, param2});
		kav_usleep(50000);
		got = gcs.take(uint32_t(message));
		const auto acks = gcs.take(mav::command_ack_s::MSG_ID);
		// -1 is not a valid result, so a reply with no acknowledgement or with more than one fails
		// whatever the row expects.
		return acks.size() == 1 ? int(decoded<mav::command_ack_s>(acks[0]).result) : -1;
	};

	struct statvfs host {};
	// The host's own figures for the same directory are the reference that the message is compared
	// with.
	ASSERT_EQ(statvfs((root + "/card").c_str(), &host), 0);
	const double mib = 1024.0 * 1024.0;
	struct Case {
		// The number is rounded before it is judged, so 0.6 means storage 1. NAN and INFINITY have
		// no storage number and are refused with 2, as are 2 and -1.
		float storage;
		bool sent;
	} cases[] = {{0.f, true}, {1.f, true}, {0.6f, true}, {2.f, false}, {-1.f, false}, {NAN, false}, {INFINITY, false}};

	for (const Case &c : cases) {
		std::vector<mav::message_s> got;
		EXPECT_EQ(request(261, c.storage, got), c.sent ? 0 : 2) << c.storage;
		ASSERT_EQ(got.size(), c.sent ? 1u : 0u) << c.storage;

		if (c.sent) {
			const auto m = decoded<mav::storage_information_s>(got[0]);
			EXPECT_EQ(m.storage_id, 1);
			EXPECT_EQ(m.storage_count, 1);
			EXPECT_EQ(m.status, 2);
			EXPECT_FLOAT_EQ(m.total_capacity, float(double(host.f_frsize) * double(host.f_blocks) / mib));
			// Other programs on the host may write while the test runs, so free space gets a
			// margin of 64 MiB; the total does not change and is compared directly.
			EXPECT_NEAR(m.available_capacity, double(host.f_frsize) * double(host.f_bavail) / mib, 64.0);
			EXPECT_NEAR(m.used_capacity + m.available_capacity, m.total_capacity, 1e-3 * m.total_capacity);
		}
	}

	// the metadata file's location and CRC, in both messages
	uint32_t crc = crc32part(reinterpret_cast<const uint8_t *>(content.data()), content.size(), 0);
	std::vector<mav::message_s> got;
	EXPECT_EQ(request(395, 0.f, got), 0);
	ASSERT_EQ(got.size(), 1u);
	const auto info = decoded<mav::component_information_s>(got[0]);
	EXPECT_STREQ(info.general_metadata_uri, "mftp://etc/extras/component_general.json.xz");
	EXPECT_EQ(info.general_metadata_file_crc, crc);
	EXPECT_EQ(info.peripherals_metadata_file_crc, 0u);
	EXPECT_EQ(info.peripherals_metadata_uri[0], '\0');
	EXPECT_EQ(request(397, 0.f, got), 0);
	ASSERT_EQ(got.size(), 1u);
	const auto meta = decoded<mav::component_metadata_s>(got[0]);
	EXPECT_STREQ(meta.uri, "mftp://etc/extras/component_general.json.xz");
	EXPECT_EQ(meta.file_crc, crc);

	// not sent on their own
	gcs.clear();
	// These messages are sent on request only; longer than a second of silence shows that no
	// stream was set up for them.
	kav_usleep(1500000);
	EXPECT_TRUE(gcs.take(mav::component_information_s::MSG_ID).empty());
	EXPECT_TRUE(gcs.take(mav::component_metadata_s::MSG_ID).empty());

	// no card
	kav_umount("/fs/microsd");
	// A card that is not there is still a valid question: the request is accepted and the answer
	// says that there is no storage.
	EXPECT_EQ(request(261, 1.f, got), 0);
	ASSERT_EQ(got.size(), 1u);
	const auto none = decoded<mav::storage_information_s>(got[0]);
	EXPECT_EQ(none.storage_count, 0);
	EXPECT_EQ(none.status, 0);
	EXPECT_EQ(none.total_capacity, 0.f);

	// The directory is unmounted before it is deleted, so that no mount is left pointing at files
	// that no longer exist.
	kav_umount("/etc");
	ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}
