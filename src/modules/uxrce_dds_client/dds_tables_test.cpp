/*
 * Checks the bridge's byte layouts, names, tables and stream handling against values worked out by
 * hand. The put_ helpers lay out CDR bytes without using the codecs, so the byte tests do not
 * depend on an encoder and a decoder agreeing with each other. Clock offset and current time are
 * passed in as arguments, which makes the expected timestamps exact; only the tests of the send
 * interval sleep. Tests that publish or subscribe use the DdsReaders fixture, because topics on
 * the bus outlive a single test.
 */
#include <gtest/gtest.h>

#include "AuxGlobalPositionDemux.h"
#include "RcvTopicsPubs.h"
#include "SendTopicsSubs.h"
#include "dds_entities.h"
#include "dds_names.h"
#include "SerialFraming.h"
#include "SrvBase.h"
#include "XrceClientSession.h"
#include "XrceSerialTransport.h"
#include "message_format.h"

#include <bus_reset_test.h>
#include <dds_codecs/dds_codecs.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <kav_os/fs.h>
#include <kav_os/termios.h>
#include <kav_os/time.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/action_request.h>
#include <vidi/topics/aux_global_position.h>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_odometry.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace uxrce_dds;

namespace
{

// Writes the low byte first whatever the host's byte order. A negative value is sign-extended by
// the cast and keeps its low bytes: int32_t -7 becomes F9 FF FF FF.
template<typename T>
void put_le(uint8_t *p, T v)
{
	for (size_t i = 0; i < sizeof(T); i++) {
		p[i] = uint8_t(uint64_t(v) >> (8 * i));
	}
}

void put_float(uint8_t *p, float f)
{
	// Goes through the bit pattern, since put_le on the float itself would convert the value to an
	// integer and lose the fraction.
	uint32_t u;
	memcpy(&u, &f, 4);
	put_le(p, u);
}

void put_double(uint8_t *p, double d)
{
	uint64_t u;
	memcpy(&u, &d, 8);
	put_le(p, u);
}

// Turns a failed generation into a text no real name can equal, so one EXPECT_EQ covers both the
// name and the return value.
std::string topic_name(const char *ns, const char *topic, uint32_t version)
{
	char name[TOPIC_NAME_SIZE];
	return generate_topic_name(name, sizeof(name), ns, topic, version) ? name : "<too long>";
}

} // namespace

TEST(DdsCodecs, CommandAckBytes)
{
	vehicle_command_ack_s ack{};
	ack.timestamp = 1'000'000;
	ack.command = 400;
	ack.result = 4;
	ack.result_param1 = 50;
	ack.result_param2 = -7;
	ack.target_system = 255;
	ack.target_component = 0x1234;
	ack.from_external = true;

	// Alignment leaves gaps that stay zero: bytes 14 and 15 before the int32 at 16, and byte 21
	// before the uint16 at 22. The last field ends at 25, with no padding after it.
	uint8_t expected[25] = {};
	put_le<uint64_t>(expected, 1'000'000 + 2500);
	put_le<uint32_t>(expected + 8, 400);
	expected[12] = 4;
	expected[13] = 50;
	put_le<int32_t>(expected + 16, -7);
	expected[20] = 255;
	put_le<uint16_t>(expected + 22, 0x1234);
	expected[24] = 1;

	uint8_t buf[32];
	// The gaps are compared too, so the buffer starts at zero in case the encoder skips over them.
	memset(buf, 0, sizeof(buf));
	ASSERT_EQ(dds_cdr::encode_vehicle_command_ack(&ack, buf, sizeof(buf), 2500), 25);
	EXPECT_EQ(0, memcmp(buf, expected, sizeof(expected)));
	// One byte less than the 25 needed must be refused.
	EXPECT_EQ(dds_cdr::encode_vehicle_command_ack(&ack, buf, 24, 0), -ENOSPC);
}

TEST(DdsCodecs, CommandRequestBytes)
{
	// Byte 51 is padding, which puts the 16-bit source component at 52.
	uint8_t in[56] = {};
	put_le<uint64_t>(in, 10'003'000);
	put_float(in + 8, 1.f);
	put_float(in + 12, 2.f);
	put_float(in + 16, 3.f);
	put_float(in + 20, 4.f);
	put_double(in + 24, 47.5);
	put_double(in + 32, 8.25);
	put_float(in + 40, 488.f);
	put_le<uint32_t>(in + 44, 176);
	in[48] = 1;    // target_system
	in[49] = 1;    // target_component
	in[50] = 42;   // source_system
	put_le<uint16_t>(in + 52, 1001);
	in[54] = 3;    // confirmation
	in[55] = 1;    // from_external

	vehicle_command_s cmd{};
	// Decoding subtracts the offset that encoding adds: 10003000 - 3000 = 10000000. The current
	// time of 20 s lies later, so the stamp is not limited to it.
	ASSERT_EQ(dds_cdr::decode_vehicle_command(&cmd, in, sizeof(in), 3000, 20'000'000), 56);
	EXPECT_EQ(cmd.timestamp, 10'000'000u);
	EXPECT_EQ(cmd.param1, 1.f);
	EXPECT_EQ(cmd.param4, 4.f);
	EXPECT_EQ(cmd.param5, 47.5);
	EXPECT_EQ(cmd.param6, 8.25);
	EXPECT_EQ(cmd.param7, 488.f);
	EXPECT_EQ(cmd.command, 176u);
	EXPECT_EQ(cmd.target_system, 1);
	EXPECT_EQ(cmd.source_system, 42);
	EXPECT_EQ(cmd.source_component, 1001);
	EXPECT_EQ(cmd.confirmation, 3);
	EXPECT_TRUE(cmd.from_external);

	EXPECT_EQ(dds_cdr::decode_vehicle_command(&cmd, in, 55, 0, 0), -ENOSPC);
}

// Encodes and decodes with the same offset of 100, so outer and nested timestamps must both come
// back unchanged. The current time of 1000000 is later than either stamp, which keeps the limit on
// future times out of play.
TEST(DdsCodecs, NestedRoundTrip)
{
	position_setpoint_triplet_s t{};
	t.timestamp = 123456;
	t.previous.lat = 47.1;
	t.current.lat = 47.2;
	t.current.valid = true;
	t.next.alt = 500.f;
	t.next.timestamp = 654321;

	uint8_t buf[dds_cdr::CDR_SIZE_position_setpoint_triplet];
	ASSERT_EQ(dds_cdr::encode_position_setpoint_triplet(&t, buf, sizeof(buf), 100), int(sizeof(buf)));
	position_setpoint_triplet_s back{};
	ASSERT_EQ(dds_cdr::decode_position_setpoint_triplet(&back, buf, sizeof(buf), 100, 1'000'000), int(sizeof(buf)));
	EXPECT_EQ(back.timestamp, t.timestamp);
	EXPECT_EQ(back.previous.lat, 47.1);
	EXPECT_EQ(back.current.lat, 47.2);
	EXPECT_TRUE(back.current.valid);
	EXPECT_EQ(back.next.alt, 500.f);
	EXPECT_EQ(back.next.timestamp, 654321u);
}

TEST(DdsNames, TopicNames)
{
	EXPECT_EQ(topic_name("uav_3", "/fmu/out/vehicle_command_ack", 1), "rt/uav_3/fmu/out/vehicle_command_ack_v1");
	EXPECT_EQ(topic_name("", "/fmu/out/vehicle_status", 4), "rt/fmu/out/vehicle_status_v4");
	EXPECT_EQ(topic_name(nullptr, "/fmu/in/trajectory_setpoint", 0), "rt/fmu/in/trajectory_setpoint");
	// One character too long: "rt/" (3), the namespace (100), "/" (1) and
	// "fmu/out/vehicle_odometry" (24) make 128, which leaves no byte for the terminator in a
	// buffer of 128.
	EXPECT_EQ(topic_name(std::string(100, 'n').c_str(), "/fmu/out/vehicle_odometry", 0), "<too long>");

	EXPECT_TRUE(namespace_valid("uav_3/team_A"));
	EXPECT_TRUE(namespace_valid(""));

	for (const char *bad : {"uav 3", "uav-3", "a/../b", "x;rm", "ns\n"}) {
		EXPECT_FALSE(namespace_valid(bad)) << bad;
	}
}

// Pins entries to their positions, because the index is part of the interface: reader object ids
// are computed from it, and the other tests address odometry as 20, the trajectory setpoint as 15
// and aux_global_position as 37.
TEST(DdsTables, WritersReadersAndIds)
{
	SendTopicsSubs subs;
	ASSERT_EQ(SendTopicsSubs::COUNT, 27u);
	EXPECT_STREQ(subs.send_subscriptions[0].orb_meta->o_name, "register_ext_component_reply");
	EXPECT_EQ(subs.send_subscriptions[20].orb_meta, ORB_ID(vehicle_odometry));
	EXPECT_EQ(subs.send_subscriptions[20].publish_interval_ms, 10u);
	EXPECT_EQ(subs.send_subscriptions[21].message_version, 4u);
	EXPECT_STREQ(subs.send_subscriptions[18].topic, "/fmu/out/vehicle_gps_position");
	EXPECT_STREQ(subs.send_subscriptions[18].dds_type_name, "SensorGps");
	EXPECT_EQ(subs.send_subscriptions[26].orb_meta, ORB_ID(gimbal_device_attitude_status));

	EXPECT_EQ(writer_object_id(ORB_ID(vehicle_status), 0), uint16_t(ORB_ID(vehicle_status)->o_id));
	// Each instance shifts the id by a whole topic count. For vehicle_status the same shift passes
	// the limit, and 0 stands for no id, as it does for a null topic.
	EXPECT_EQ(writer_object_id(ORB_ID(action_request), 6), 6 * ORB_TOPICS_COUNT);
	EXPECT_EQ(writer_object_id(ORB_ID(vehicle_status), 6), 0); // past 2046
	EXPECT_EQ(writer_object_id(nullptr, 0), 0);

	ASSERT_EQ(RcvTopicsPubs::COUNT, 38u);
	EXPECT_EQ(dds_cdr::receive_topics[2].meta, ORB_ID(config_overrides_request));
	EXPECT_STREQ(dds_cdr::receive_topics[2].dds_type, "ConfigOverrides");
	EXPECT_EQ(dds_cdr::receive_topics[20].queue_depth, 16);
	EXPECT_EQ(dds_cdr::receive_topics[21].meta, ORB_ID(vehicle_command_mode_executor));
	EXPECT_EQ(dds_cdr::receive_topics[37].meta, ORB_ID(aux_global_position));
	// 2048 + 37.
	EXPECT_EQ(reader_object_id(37), 2085);

	const Qos r = reader_qos(16);
	EXPECT_EQ(int(r.durability), 2);
	EXPECT_EQ(int(r.reliability), 1);
	EXPECT_EQ(int(r.history), 0);
	EXPECT_EQ(r.depth, 16);
	EXPECT_EQ(int(WRITER_QOS.durability), 0);
	EXPECT_EQ(WRITER_QOS.depth, 0);
}

// Starts the parameters once for the suite but resets the bus before each test, so that instance
// counts and "nothing published yet" hold in whatever order the tests run.
class DdsReaders : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override { vidi_test::reset_bus(); }
};

// The first four distinct ids (5, 9, 7, 2) take instances 0 to 3 in order of arrival. The second 5
// goes back to instance 0, and the fifth distinct id, 8, finds none left. An expected instance of
// -1 skips the look at the bus.
TEST_F(DdsReaders, AuxGlobalPositionSourcesTakeInstancesInTurn)
{
	RcvTopicsPubs pubs;
	const uint8_t ids[] = {5, 9, 5, 7, 2, 8};
	const int expected_ret[] = {0, 0, 0, 0, 0, -EBUSY};
	const int expected_instance[] = {0, 1, 0, 2, 3, -1};

	for (size_t k = 0; k < sizeof(ids); k++) {
		aux_global_position_s p{};
		p.timestamp = 1000;
		p.id = ids[k];
		// A different latitude each round proves that the copy below is this round's record and
		// not the earlier one from the same id.
		p.lat = 47. + k;
		uint8_t buf[dds_cdr::CDR_SIZE_aux_global_position];
		ASSERT_GT(dds_cdr::encode_aux_global_position(&p, buf, sizeof(buf), 0), 0);
		EXPECT_EQ(pubs.on_data(reader_object_id(37), buf, sizeof(buf), 0, 2000), expected_ret[k]) << k;

		if (expected_instance[k] >= 0) {
			vIDI::Subscription sub{ORB_ID(aux_global_position), uint8_t(expected_instance[k])};
			aux_global_position_s got{};
			ASSERT_TRUE(sub.copy(&got)) << k;
			EXPECT_EQ(got.id, ids[k]);
			EXPECT_EQ(got.lat, 47. + k);
		}
	}

	EXPECT_EQ(orb_group_count(ORB_ID(aux_global_position)), 4);
	EXPECT_EQ(pubs.num_dropped, 1u);
}

TEST_F(DdsReaders, FutureTimeBecomesNowAndBadPayloadsAreDropped)
{
	RcvTopicsPubs pubs;
	trajectory_setpoint_s sp{};
	sp.timestamp = 7'000'000; // agent time; offset 1 s -> 6 s local, 2 s after now
	uint8_t buf[dds_cdr::CDR_SIZE_trajectory_setpoint];
	ASSERT_GT(dds_cdr::encode_trajectory_setpoint(&sp, buf, sizeof(buf), 0), 0);

	vIDI::Subscription sub{ORB_ID(trajectory_setpoint)};
	ASSERT_EQ(pubs.on_data(reader_object_id(15), buf, sizeof(buf), 1'000'000, 4'000'000), 0);
	trajectory_setpoint_s got{};
	ASSERT_TRUE(sub.update(&got));
	EXPECT_EQ(got.timestamp, 4'000'000u);

	// Three ways to be refused: a payload one byte short, an index just past the last reader, and
	// an id below the reader range.
	EXPECT_EQ(pubs.on_data(reader_object_id(15), buf, sizeof(buf) - 1, 0, 0), -ENOSPC);
	EXPECT_EQ(pubs.on_data(reader_object_id(38), buf, sizeof(buf), 0, 0), -ENOENT);
	EXPECT_EQ(pubs.on_data(7, buf, sizeof(buf), 0, 0), -ENOENT);
	EXPECT_FALSE(sub.updated());
	EXPECT_EQ(pubs.num_dropped, 3u);
	// Refused payloads count as received too: three full ones and one that is a byte short.
	EXPECT_EQ(pubs.num_payload_received, 4 * sizeof(buf) - 1);
}

TEST(DdsMessageFormat, Answers)
{
	struct Case {
		uint16_t version;
		const char *name;
		const orb_metadata *match; // null: no success
	} cases[] = {
		{1, "/fmu/out/vehicle_status", ORB_ID(vehicle_status)},
		{1, "kav/fmu/in/vehicle_command", ORB_ID(vehicle_command)},
		{1, "vehicle_status", nullptr},          // no '/'
		{2, "/fmu/out/vehicle_status", nullptr}, // other protocol
		{1, "/fmu/out/no_such_topic", nullptr},
		{1, "/fmu/out/", nullptr},
	};

	for (const Case &c : cases) {
		message_format_request_s req{};
		req.protocol_version = c.version;
		// Copies no terminator; the zeroed request supplies it.
		memcpy(req.topic_name, c.name, strlen(c.name));
		const message_format_response_s r = message_format_answer(req, 777);
		EXPECT_EQ(r.success, c.match != nullptr) << c.name;
		EXPECT_EQ(r.message_hash, c.match ? c.match->message_hash : 0u) << c.name;
		EXPECT_STREQ(r.topic_name, c.name);
		// The answer carries version 1 even to the request that came with version 2.
		EXPECT_EQ(r.protocol_version, 1);
		EXPECT_EQ(r.timestamp, 777u);
	}

	// 50 characters without a terminator end in a topic name all the same
	message_format_request_s req{};
	req.protocol_version = 1;
	// 35 times 'x' and the 15 characters of "/vehicle_status" fill the field exactly.
	const std::string full = std::string(50 - strlen("/vehicle_status"), 'x') + "/vehicle_status";
	memcpy(req.topic_name, full.data(), 50);
	EXPECT_TRUE(message_format_answer(req, 0).success);
}

TEST_F(DdsReaders, WritersSendNewDataAtMostOncePerInterval)
{
	SendTopicsSubs subs;
	ASSERT_EQ(subs.subscribe(), 0);
	const size_t odometry = 20;
	ASSERT_EQ(subs.send_subscriptions[odometry].orb_meta, ORB_ID(vehicle_odometry));
	uint8_t buf[dds_cdr::CDR_SIZE_vehicle_odometry];
	EXPECT_EQ(subs.encode_update(odometry, buf, sizeof(buf), 0), 0); // nothing published yet

	vIDI::Publication<vehicle_odometry_s> pub{ORB_ID(vehicle_odometry)};
	int sent = 0;

	// 200 Hz for 100 ms: the interval's grid lets about one in two through
	for (int i = 0; i < 20; i++) {
		vehicle_odometry_s odom{};
		odom.timestamp = 1000 + i;
		pub.publish(odom);
		// Called after every publish, as a poll loop would; a return of 0 means that the interval
		// has not passed yet. Records come every 5 ms against an interval of 10 ms, so 20 of them
		// give about 10 sends, with one either way allowed for timing.
		const int n = subs.encode_update(odometry, buf, sizeof(buf), 500);

		if (n > 0) {
			EXPECT_EQ(n, 114);
			uint64_t stamp = 0;
			memcpy(&stamp, buf, sizeof(stamp));
			EXPECT_EQ(stamp, 1000u + i + 500);
			sent++;
		}

		kav_usleep(5000);
	}

	EXPECT_GE(sent, 9);
	EXPECT_LE(sent, 11);

	// the newest record waits for its interval and for room
	kav_usleep(10000);
	// A buffer that is too small must not use up the record: the next call still delivers it, with
	// stamp 1000 + 19 from the last publish. The call after that finds nothing new.
	EXPECT_EQ(subs.encode_update(odometry, buf, sizeof(buf) - 1, 0), -ENOSPC);
	ASSERT_EQ(subs.encode_update(odometry, buf, sizeof(buf), 0), 114);
	uint64_t stamp = 0;
	memcpy(&stamp, buf, sizeof(stamp));
	EXPECT_EQ(stamp, 1019u);
	EXPECT_EQ(subs.encode_update(odometry, buf, sizeof(buf), 0), 0);

	subs.reset();
	EXPECT_EQ(subs.fds[odometry].fd, -1);
	// After reset the topic has no subscription, which is an error and not just "no data".
	EXPECT_EQ(subs.encode_update(odometry, buf, sizeof(buf), 0), -EINVAL);
}

TEST(DdsNames, ServiceNames)
{
	struct Case {
		const char *ns;
		const char *request_topic;
		const char *reply_topic;
	} cases[] = {
		{nullptr, "rq/fmu/vehicle_commandRequest", "rr/fmu/vehicle_commandReply"},
		{"uav_3", "rq/uav_3/fmu/vehicle_commandRequest", "rr/uav_3/fmu/vehicle_commandReply"},
	};

	for (const Case &c : cases) {
		ServiceNames names;
		ASSERT_TRUE(build_service_names(names, c.ns, "vehicle_command", "VehicleCommand"));
		EXPECT_STREQ(names.request_topic, c.request_topic);
		EXPECT_STREQ(names.reply_topic, c.reply_topic);
		EXPECT_STREQ(names.request_type, "kav_msgs::srv::dds_::VehicleCommand_Request_");
		EXPECT_STREQ(names.reply_type, "kav_msgs::srv::dds_::VehicleCommand_Response_");
	}

	// 127 characters at most
	ServiceNames names;
	// 97 characters bring the request topic to exactly 127; one more must fail. The request topic
	// sets the limit, as "Request" is longer than "Reply".
	const std::string ns(127 - strlen("rq//fmu/vehicle_commandRequest"), 'n');
	EXPECT_TRUE(build_service_names(names, ns.c_str(), "vehicle_command", "VehicleCommand"));
	EXPECT_FALSE(build_service_names(names, (ns + "n").c_str(), "vehicle_command", "VehicleCommand"));
}

// Runs the real session and transport over a pipe and then reads back what the agent would get.
// The odometry sample does not fit behind the 400-byte one, so update has to flush the stream and
// write the sample into the emptied buffer instead of dropping it.
TEST_F(DdsReaders, FullStreamIsFlushedAndTheTopicWrittenInTheFreedSpace)
{
	int to_agent[2];
	ASSERT_EQ(kav_pipe(to_agent), 0);
	XrceSerialTransport transport;
	transport.init(-1, to_agent[1]);
	XrceClientSession session(transport, 1);
	uint8_t buffer[2048];
	const uint8_t best_effort = session.create_output_best_effort_stream(buffer, sizeof(buffer));

	SendTopicsSubs subs;
	ASSERT_EQ(subs.subscribe(), 0);
	const size_t odometry = 20;
	// Stands in for a writer created on the agent, which this test does not have.
	subs.send_subscriptions[odometry].data_writer = 7;
	vIDI::Publication<vehicle_odometry_s> pub{ORB_ID(vehicle_odometry)};
	vehicle_odometry_s odom{};
	odom.timestamp = 5;
	kav_usleep(20000); // past the subscription's interval
	pub.publish(odom);
	// No poll runs here, so the readiness it would report is set by hand.
	subs.fds[odometry].revents = KAV_POLLIN;

	// a sample already fills the message but for 100 bytes
	ASSERT_NE(session.prepare_output_stream(best_effort, xrce_object_id(3, ObjectKind::DataWriter), 400), nullptr);
	subs.update(session, best_effort, 0);
	// Counts only the payload sent by update, not the 400 bytes reserved directly on the session.
	EXPECT_EQ(subs.num_payload_sent, 114u);

	// two messages: the earlier sample alone, then the odometry
	uint8_t bytes[2048];
	int waiting = 0;
	// Asking for the waiting byte count first keeps the read below from blocking on an empty pipe
	// when nothing was flushed.
	ASSERT_EQ(kav_ioctl(to_agent[0], KAV_FIONREAD, (unsigned long)(uintptr_t)&waiting), 0);
	ASSERT_GT(waiting, 0);
	const kav_ssize_t n = kav_read(to_agent[0], bytes, sizeof(bytes));
	ASSERT_GT(n, 0);
	SerialFraming agent(0, 1);
	std::vector<size_t> lengths;

	for (kav_ssize_t i = 0; i < n; i++) {
		// push is true at the byte that completes a frame, so each entry is the length of one
		// message.
		if (agent.push(bytes[i])) {
			lengths.push_back(agent.payload_length());
		}
	}

	// Message header, submessage header, and request and object id take 4 bytes each, which gives
	// 412 and 126.
	EXPECT_EQ(lengths, (std::vector<size_t> {4 + 4 + 4 + 400, 4 + 4 + 4 + 114}));
	kav_close(to_agent[0]);
	kav_close(to_agent[1]);
}
