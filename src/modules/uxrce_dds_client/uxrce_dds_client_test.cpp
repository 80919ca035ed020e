// The client task on a simulated serial port with a small agent behind it: session set-up with
// every entity, time sync, topics both ways, the link watch and reconnection, and the start
// command's options.

#include <gtest/gtest.h>

#include "test_support/test_agent.h"

#include <bus_reset_test.h>
#include <dds_codecs/dds_codecs.h>
#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/message_format_request.h>
#include <vidi/topics/message_format_response.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

#include <algorithm>
#include <ctime>
#include <string>

extern "C" int uxrce_dds_client_main(int argc, char *argv[]);

using uxrce_dds_test::Bytes;
using uxrce_dds_test::TestAgent;

namespace
{

constexpr const char *kPort = "/dev/ttyS0";

int command(const std::string &line, std::string *out = nullptr)
{
	// The result is the one the client returns for that command line; the tests read 0 as accepted
	// and any other value as refused.
	return driver_test::command(uxrce_dds_client_main, "uxrce_dds_client", line, out);
}

class UxrceddsClientRun : public testing::Test
{
protected:
	// Runs once for the whole suite, so the port is registered a single time, while SetUp gives
	// each test fresh parameters, a fresh bus and a new agent.
	static void SetUpTestSuite()
	{
		param_test::start();
		kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart);
	}

	void SetUp() override
	{
		param_test::reset_store();
		vidi_test::reset_bus();
		agent.reset(new TestAgent(kPort));
	}

	// The order matters: the client is stopped and given 100 ms to leave the port before the agent
	// behind it is destroyed, and the topics are released last. Some tests have already stopped
	// the client, so the result of this stop is not checked.
	void TearDown() override
	{
		command("stop");
		kav_usleep(100000);
		agent.reset();
		driver_test::release_topics({ORB_ID(vehicle_command), ORB_ID(vehicle_command_ack), ORB_ID(vehicle_status),
					     ORB_ID(message_format_request), ORB_ID(message_format_response)});
	}

	// Waits up to timeout_us for status to show text.
	bool waitStatus(const std::string &text, uint64_t timeout_us)
	{
		// t counts the sleeps, not the time the status commands take, so the real wait can run
		// past timeout_us: 20000000 means 200 polls at least 100 ms apart. A timeout of 0 returns
		// false without asking once.
		for (uint64_t t = 0; t < timeout_us; t += 100000) {
			std::string out;
			command("status", &out);

			if (driver_test::contains(out, text)) {
				return true;
			}

			kav_usleep(100000);
		}

		return false;
	}

	// The low four bits of an object id give its kind and the rest its number: 0x0052 is number 5
	// of kind 2, a topic.
	size_t countCreated(uint8_t kind) const
	{
		return size_t(std::count_if(agent->created.begin(), agent->created.end(),
		[kind](const uxrce_dds_test::Created & c) { return (c.object_id & 0x0F) == kind; }));
	}

	// Returns the first match as a pointer into the agent's own list, or nullptr. Callers look
	// objects up after the client is connected and assert the result before using it.
	const uxrce_dds_test::Created *find(uint16_t object_id) const
	{
		for (const auto &c : agent->created) {
			if (c.object_id == object_id) {
				return &c;
			}
		}

		return nullptr;
	}

	// A fixture member returning void, because the ASSERT macros need a void function and the body
	// uses agent and waitStatus. A failed ASSERT leaves this function alone; the caller's loop
	// goes on to the next case.
	void silentAgent(const char *reason);

	std::unique_ptr<TestAgent> agent;
};

} // namespace

TEST_F(UxrceddsClientRun, SetsUpEverythingAndSendsTopics)
{
	// The index has to be set before start. It shows up as uav_7 in the participant's name and in
	// the topic names checked below.
	param_test::set_int("UXRCE_DDS_NS_IDX", 7);
	driver_test::LogLines log;
	ASSERT_EQ(command("start -t serial -d /dev/ttyS0 -b 921600"), 0);
	ASSERT_TRUE(waitStatus("Running, connected", 30000000)) << log.text();

	// participant, 38 readers and 27 writers with their topics and groups, one replier
	const uxrce_dds_test::Created *participant = find(0x0011);
	ASSERT_NE(participant, nullptr);
	EXPECT_EQ(participant->text, "<dds><participant><rtps><name>uav_7/kav_micro_xrce_dds</name></rtps></participant></dds>");
	// Each reader and each writer brings a topic of its own: 38 + 27 = 65.
	EXPECT_EQ(countCreated(0x2), 65u);
	EXPECT_EQ(countCreated(0x3), 27u);
	EXPECT_EQ(countCreated(0x4), 38u);
	EXPECT_EQ(countCreated(0x5), 27u);
	EXPECT_EQ(countCreated(0x6), 38u);
	EXPECT_EQ(countCreated(0x8), 1u);
	// One standing read request for each of the 38 readers plus one for the replier.
	EXPECT_EQ(agent->read_requests.size(), 39u);

	// the writer of vehicle_status: its topic and type
	const uint16_t status_id = uint16_t(ORB_ID(vehicle_status)->o_id);
	// An outgoing topic takes its object number from the bus id, shifted left by four to make room
	// for the kind. The topic ends in 2 and the data writer of the same number in 5.
	const uxrce_dds_test::Created *topic = find(uint16_t((status_id << 4) | 0x2));
	ASSERT_NE(topic, nullptr);
	EXPECT_EQ(topic->text, "rt/uav_7/fmu/out/vehicle_status_v4");
	EXPECT_EQ(topic->type, "kav_msgs::msg::dds_::VehicleStatus_");

	const uxrce_dds_test::Created *replier = find(uint16_t((2048 << 4) | 0x8));
	ASSERT_NE(replier, nullptr);
	EXPECT_EQ(replier->text, "vehicle_command");
	EXPECT_EQ(replier->type, "kav_msgs::srv::dds_::VehicleCommand_Request_");

	// time: synchronised with the agent's clock
	EXPECT_GE(agent->timestamps, 500u);
	EXPECT_TRUE(driver_test::contains(log.text(), "synchronized with time offset")) << log.text();
	std::string out;
	command("status", &out);
	EXPECT_TRUE(driver_test::contains(out, "timesync converged: true")) << out;
	EXPECT_TRUE(driver_test::contains(out, "Using transport:     serial")) << out;
	EXPECT_TRUE(driver_test::contains(out, "Session key:         1 (the default)")) << out;
	EXPECT_TRUE(driver_test::contains(log.text(), "session key is the default 1")) << log.text();

	// a vehicle_status goes out on the best-effort stream, its timestamp in the agent's time base
	vIDI::Publication<vehicle_status_s> pub{ORB_ID(vehicle_status)};
	vehicle_status_s status{};
	status.timestamp = hrt_absolute_time();
	status.nav_state = 14;
	// Remembers how much the agent had already received, so that the search below looks at nothing
	// written before this publish.
	const size_t before = agent->written.size();
	pub.publish(status);
	kav_usleep(300000);
	bool found = false;

	for (size_t i = before; i < agent->written.size(); i++) {
		const uxrce_dds_test::Written &w = agent->written[i];

		if (w.object_id == uint16_t((status_id << 4) | 0x5)) {
			found = true;
			EXPECT_EQ(w.stream_id, 0x01);
			// ASSERT rather than EXPECT, since the loop below indexes the first eight bytes and
			// must not run on a shorter sample.
			ASSERT_EQ(w.data.size(), 83u);
			uint64_t ts = 0;

			// The sample starts with its timestamp as a little-endian 64-bit number, so the bytes
			// are taken from the highest down: 0x10 0x27 followed by six zeros gives 0x2710, or
			// 10000.
			for (int b = 7; b >= 0; b--) {
				ts = (ts << 8) | w.data[size_t(b)];
			}

			// The offset is in nanoseconds and the timestamps in microseconds, hence the division
			// by 1000. The tolerance of 20000 is 20 ms of synchronisation error.
			EXPECT_NEAR(double(ts), double(status.timestamp) + double(TestAgent::CLOCK_OFFSET_NS / 1000), 20000.0);
		}
	}

	// Without this check the test would pass when no vehicle_status arrived at all, because the
	// checks in the loop would not run.
	EXPECT_TRUE(found);
}

TEST_F(UxrceddsClientRun, SilentAgentDropsTheLinkAndReconnects)
{
	struct Case {
		// With 3 the missing payload is expected to end the link; with 0 the same silence has to
		// be noticed by the unanswered pings instead.
		int32_t tx_timeout;
		const char *reason;
	} cases[] = {
		{3, "Payload TX rate zero for too long, disconnecting"}, // nothing published: no payload out
		{0, "No ping response, disconnecting"},
	};

	for (const Case &c : cases) {
		// Adds the expected reason to failures raised inside silentAgent, which both cases share.
		SCOPED_TRACE(c.reason);
		param_test::set_int("UXRCE_DDS_SYNCT", 0);
		param_test::set_int("UXRCE_DDS_TX_TO", c.tx_timeout);
		silentAgent(c.reason);
		// Each case needs a new client, as the next one changes parameters before its start.
		command("stop");
		kav_usleep(100000);
	}
}

void UxrceddsClientRun::silentAgent(const char *reason)
{
	// Set again for each case: a failed ASSERT in an earlier run can return while the agent is
	// still silent.
	agent->answering = true;
	driver_test::LogLines log;
	ASSERT_EQ(command("start -d /dev/ttyS0 -b p:SER_TEL1_BAUD"), 0);
	ASSERT_TRUE(waitStatus("Running, connected", 20000000)) << log.text();

	// Taken before the agent goes silent, so the measured time covers the whole silence, including
	// up to one 100 ms poll of waitStatus. The 20 s wait is longer than the 6 s limit, so a slow
	// disconnect is reported as slow and not as missing.
	const hrt_abstime silent_since = hrt_absolute_time();
	agent->answering = false;
	ASSERT_TRUE(waitStatus("Running, disconnected", 20000000)) << log.text();
	EXPECT_LT(hrt_absolute_time() - silent_since, 6000000u);
	EXPECT_TRUE(driver_test::contains(log.text(), reason)) << log.text();
	EXPECT_TRUE(driver_test::contains(log.text(), "session disconnected, attempting to reconnect...")) << log.text();
	// Read while the agent is still silent, so a higher count afterwards can come only from the
	// reconnection.
	const unsigned sessions = agent->sessions;

	agent->answering = true;
	ASSERT_TRUE(waitStatus("Running, connected", 20000000)) << log.text();
	EXPECT_GT(agent->sessions, sessions);
}

TEST_F(UxrceddsClientRun, KeyZeroAndLongNamespaceFailEverySetUp)
{
	struct Case {
		const char *start;
		int32_t key;
		const char *text;
	} cases[] = {
		{"start -d /dev/ttyS0", 0, "session key must be different from zero"},
		{"start -d /dev/ttyS0 -n ", 1, "create entities failed: namespace too long"},
	};

	for (const Case &c : cases) {
		param_test::set_int("UXRCE_DDS_KEY", c.key);
		param_test::set_int("UXRCE_DDS_SYNCT", 0);
		std::string start = c.start;

		// A trailing space marks the case that still needs its namespace; 600 characters are
		// appended to make it too long for the entity names.
		if (start.back() == ' ') {
			start += std::string(600, 'n');
		}

		driver_test::LogLines log;
		// start succeeds even though the set-up cannot: these errors arise later in the running
		// client and are seen in its log.
		ASSERT_EQ(command(start), 0);
		// At one attempt a second, 3.5 s leaves room for more than the two failures required
		// below.
		kav_usleep(3500000);
		// The client is still running and logging, so the search works on one copy whose positions
		// stay valid.
		const std::string text = log.text();
		size_t count = 0;

		for (size_t at = text.find(c.text); at != std::string::npos; at = text.find(c.text, at + 1)) {
			count++;
		}

		EXPECT_GE(count, 2u) << text; // retried each second
		EXPECT_TRUE(driver_test::contains(text, "session setup failed, will retry now")) << text;
		command("stop");
		kav_usleep(100000);
	}
}

// Each refused line must return non-zero, print its reason and leave no client running, which the
// status command confirms.
TEST_F(UxrceddsClientRun, StartOptions)
{
	struct Case {
		const char *line;
		const char *text;
	} cases[] = {
		{"start -t udp", "udp transport not available"},
		{"start -d /dev/ttyS0 -h 10.0.0.2", "unrecognized flag"},
		{"start -d /dev/ttyS0 -p 8888", "unrecognized flag"},
		{"start -t can -d /dev/ttyS0", "unknown transport: can"},
		{"start -t serial", "Missing device"},
		{"start -d /dev/ttyS0 -b p:NO_SUCH_PARAM", "baudrate parsing failed"},
		{"start -d /dev/ttyS0 -n uav-1", "invalid namespace"},
	};

	for (const Case &c : cases) {
		std::string out;
		EXPECT_NE(command(c.line, &out), 0) << c.line;
		EXPECT_TRUE(driver_test::contains(out, c.text)) << c.line << ": " << out;
		std::string status;
		command("status", &status);
		EXPECT_FALSE(driver_test::contains(status, "Running")) << c.line;
	}

	std::string out;
	command("frobnicate", &out);
	EXPECT_TRUE(driver_test::contains(out, "unknown command")) << out;
}

namespace
{

// Works out as 0x8008. The first reader has the same number 2048 and is 0x8006, so the kind bits
// alone tell the two apart.
constexpr uint16_t kReplier = (2048 << 4) | 0x8;

// Builds the payload of a service request: 24 bytes of sample identity, all set to sample_tag,
// then the encoded command. The tag comes back in the reply and shows which request was answered.
Bytes command_request(uint32_t command, uint8_t sample_tag)
{
	Bytes b(24, sample_tag); // the request's sample identity
	vehicle_command_s cmd{};
	cmd.command = command;
	cmd.source_system = 1;
	// 1000 does not fit in one byte, so the check on the received command would catch this field
	// being narrowed on the way.
	cmd.source_component = 1000;
	uint8_t cdr[dds_cdr::CDR_SIZE_vehicle_command];
	EXPECT_EQ(dds_cdr::encode_vehicle_command(&cmd, cdr, sizeof(cdr), 0), int(sizeof(cdr)));
	b.insert(b.end(), cdr, cdr + sizeof(cdr));
	return b;
}

// A reply: the sample identity it answers and the acknowledgement.
struct Reply {
	uint8_t sample_tag;
	vehicle_command_ack_s ack;
};

// Decodes replies in the order they were written. Each is 49 bytes: 24 of identity and 25 of
// acknowledgement. One of another size is reported and left out, so the decoder does not read past
// its end.
std::vector<Reply> replies(const std::vector<uxrce_dds_test::Written> &written)
{
	std::vector<Reply> out;

	for (const uxrce_dds_test::Written &w : written) {
		Reply r{};
		EXPECT_EQ(w.stream_id, 0x80);
		EXPECT_EQ(w.data.size(), 24u + 25u);

		if (w.data.size() == 49u) {
			r.sample_tag = w.data[0];
			EXPECT_GE(dds_cdr::decode_vehicle_command_ack(&r.ack, w.data.data() + 24, 25, 0, hrt_absolute_time()), 0);
			out.push_back(r);
		}
	}

	return out;
}

} // namespace

TEST_F(UxrceddsClientRun, CommandServiceAndIncomingTopics)
{
	param_test::set_int("UXRCE_DDS_SYNCT", 0);
	// The test publishes little, so the transmit timeout is turned off to keep it from dropping
	// the link midway.
	param_test::set_int("UXRCE_DDS_TX_TO", 0);
	driver_test::LogLines log;
	ASSERT_EQ(command("start -d /dev/ttyS0"), 0);
	ASSERT_TRUE(waitStatus("Running, connected", 20000000)) << log.text();

	// a message-format request read from DDS is answered on the writer of the responses
	message_format_request_s request{};
	request.protocol_version = 1;
	strncpy(request.topic_name, "fmu/out/vehicle_status", sizeof(request.topic_name));
	uint8_t cdr[dds_cdr::CDR_SIZE_message_format_request];
	ASSERT_GT(dds_cdr::encode_message_format_request(&request, cdr, sizeof(cdr), 0), 0);
	const size_t mark = agent->written.size();
	// The object id is (2052 << 4) | 6 = 0x8046, the reader numbered four after the first. This
	// number depends on the order of the incoming topics and has to follow it if topics are
	// inserted.
	agent->send_data(0x01, uint16_t(((2048 + 4) << 4) | 0x6), 7, Bytes(cdr, cdr + sizeof(cdr)));
	kav_usleep(200000);
	const uint16_t response_writer = uint16_t((ORB_ID(message_format_response)->o_id << 4) | 0x5);
	const std::vector<uxrce_dds_test::Written> responses = agent->written_to(response_writer, mark);
	ASSERT_EQ(responses.size(), 1u);
	message_format_response_s response{};
	ASSERT_GE(dds_cdr::decode_message_format_response(&response, responses[0].data.data(), responses[0].data.size(), 0,
			hrt_absolute_time()), 0);
	EXPECT_TRUE(response.success);
	EXPECT_STREQ(response.topic_name, "fmu/out/vehicle_status");

	// a request for command 400 becomes vehicle_command; the reply waits for its acknowledgement
	vIDI::Subscription command_sub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> ack_pub{ORB_ID(vehicle_command_ack)};
	const size_t before = agent->written.size();
	agent->send_data(0x80, kReplier, 9, command_request(400, 0xA1));
	kav_usleep(100000);
	vehicle_command_s cmd{};
	ASSERT_TRUE(command_sub.update(&cmd));
	EXPECT_EQ(cmd.command, 400u);
	EXPECT_EQ(cmd.source_component, 1000);
	EXPECT_TRUE(agent->written_to(kReplier, before).empty());

	// a second request while the first waits is turned away at once
	agent->send_data(0x80, kReplier, 10, command_request(176, 0xB2));
	kav_usleep(100000);
	// The refused request must not reach the bus, or the command would be carried out although its
	// sender was told no.
	EXPECT_FALSE(command_sub.updated());

	// None but the last may complete the waiting request. The first is for the refused command.
	// The second is published about 300 ms after request 400 but dated 500 ms back, some 200 ms
	// before that request, so it is too old. Longer sleeps above would need a larger age here.
	struct Ack {
		uint32_t command;
		int64_t age_us; // the acknowledgement's time before now
	} acks[] = {{176, 0}, {400, 500000}, {400, 0}};

	for (const Ack &a : acks) {
		vehicle_command_ack_s ack{};
		ack.timestamp = hrt_absolute_time() - uint64_t(a.age_us);
		ack.command = a.command;
		ack.result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
		ack_pub.publish(ack);
		kav_usleep(100000);
	}

	const std::vector<Reply> got = replies(agent->written_to(kReplier, before));
	// One refusal and one acceptance. The refusal comes first although its request came second,
	// because the first request was still waiting for its acknowledgement.
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].sample_tag, 0xB2);
	EXPECT_EQ(got[0].ack.command, 176u);
	EXPECT_EQ(got[0].ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_EQ(got[1].sample_tag, 0xA1);
	EXPECT_EQ(got[1].ack.command, 400u);
	EXPECT_EQ(got[1].ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
}

TEST_F(UxrceddsClientRun, SyncClockSetsOnlyTheStandInClock)
{
	param_test::set_int("UXRCE_DDS_SYNCC", 1);
	timespec early{};
	// Starts the clock far from the agent's time, so a reading near the agent's time at the end
	// shows that the client set it.
	early.tv_sec = 1000;
	ASSERT_EQ(kav_clock_settime(KAV_CLOCK_REALTIME, &early), 0);
	driver_test::LogLines log;
	ASSERT_EQ(command("start -d /dev/ttyS0"), 0);
	ASSERT_TRUE(waitStatus("Running, connected", 30000000)) << log.text();

	// the agent's clock is the client's plus its offset: 1e9 s, a day in September 2001
	EXPECT_TRUE(driver_test::contains(log.text(), "successfully set system clock: Sun 2001-09-09")) << log.text();
	timespec now{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
	// Both terms are turned into seconds, the offset from nanoseconds and the uptime from
	// microseconds. The margin of 2 s covers the whole-second tv_sec and the synchronisation
	// error.
	const double expected_s = double(TestAgent::CLOCK_OFFSET_NS) * 1e-9 + double(hrt_absolute_time()) * 1e-6;
	EXPECT_NEAR(double(now.tv_sec), expected_s, 2.0);
}

TEST_F(UxrceddsClientRun, DataFlowKeepsTheLinkWithoutPongs)
{
	param_test::set_int("UXRCE_DDS_SYNCT", 0);
	driver_test::LogLines log;
	ASSERT_EQ(command("start -d /dev/ttyS0"), 0);
	ASSERT_TRUE(waitStatus("Running, connected", 20000000)) << log.text();
	// Turned off once connected, so the set-up is unaffected and what follows depends on data
	// alone.
	agent->answer_pings = false;
	vIDI::Publication<vehicle_status_s> pub{ORB_ID(vehicle_status)};

	// payload both ways for 5 s: no pings needed
	for (int i = 0; i < 50; i++) {
		vehicle_status_s status{};
		status.timestamp = hrt_absolute_time();
		pub.publish(status);
		// Eight bytes for the first reader, 0x8006. They serve as incoming traffic; the test does
		// not look at what they decode to.
		agent->send_data(0x01, uint16_t((2048 << 4) | 0x6), 1, Bytes(8, 0x00));
		kav_usleep(100000);
	}

	std::string out;
	command("status", &out);
	EXPECT_TRUE(driver_test::contains(out, "Running, connected")) << out;
	EXPECT_FALSE(driver_test::contains(log.text(), "disconnecting")) << log.text();

	// the agent falls silent while topics still go out: three missed pings drop the link
	bool dropped = false;

	// Up to 80 rounds of 100 ms, or 8 s, ending as soon as the drop is logged. Publishing goes on
	// so that outgoing payload is present and the missing incoming side is what ends the link.
	for (int i = 0; i < 80 && !dropped; i++) {
		vehicle_status_s status{};
		status.timestamp = hrt_absolute_time();
		pub.publish(status);
		kav_usleep(100000);
		dropped = driver_test::contains(log.text(), "No ping response, disconnecting");
	}

	EXPECT_TRUE(dropped) << log.text();
}
