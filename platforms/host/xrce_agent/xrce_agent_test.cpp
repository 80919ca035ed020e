// The agent's XRCE handling on byte strings: the client's messages written out byte by byte as the
// wire is laid down, the agent's answers compared byte for byte, the DDS side a recorder.

#include "serial_framer.h"
#include "xrce_agent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

using namespace xrce_agent;
using Bytes = std::vector<uint8_t>;

namespace
{

// One request the agent made of the backend, kept in arrival order in calls. a to d hold the
// string arguments in the order the call gave them; parent holds the domain for a participant.
// Fields that a request does not have stay empty or zero.
struct Call {
	std::string what;
	uint16_t id;
	uint16_t parent;
	std::string a, b, c, d;
	QosRequest qos;
	Bytes data;
};

// Records what the agent asks of DDS; refuses what refuse names.
class RecordingBackend : public DdsBackend
{
public:
	int create_participant(uint16_t id, int16_t domain, bool by_ref, const std::string &text) override
	{
		// The domain takes the parent's place in the record, cast to unsigned, so a test reads
		// domain 3 as parent 3 and a negative domain would appear wrapped.
		return record({by_ref ? "participant_ref" : "participant_xml", id, uint16_t(domain), text, "", "", "", {}, {}});
	}
	int create_topic(uint16_t id, uint16_t p, const std::string &n, const std::string &t) override
	{
		return record({"topic", id, p, n, t, "", "", {}, {}});
	}
	int create_publisher(uint16_t id, uint16_t p) override { return record({"publisher", id, p, "", "", "", "", {}, {}}); }
	int create_subscriber(uint16_t id, uint16_t p) override { return record({"subscriber", id, p, "", "", "", "", {}, {}}); }
	int create_writer(uint16_t id, uint16_t p, const std::string &n, const QosRequest &q) override
	{
		return record({"writer", id, p, n, "", "", "", q, {}});
	}
	int create_reader(uint16_t id, uint16_t p, const std::string &n, const QosRequest &q) override
	{
		return record({"reader", id, p, n, "", "", "", q, {}});
	}
	int create_replier(uint16_t id, uint16_t p, const std::string &rq, const std::string &rqt, const std::string &rr,
			   const std::string &rrt) override
	{
		return record({"replier", id, p, rq, rqt, rr, rrt, {}, {}});
	}
	// Returns nothing, so it does not go through record and refuse has no effect on it.
	void remove(uint16_t id) override { calls.push_back({"remove", id, 0, "", "", "", "", {}, {}}); }
	int write(uint16_t id, const uint8_t *s, size_t len) override
	{
		return record({"write", id, 0, "", "", "", "", {}, Bytes(s, s + len)});
	}
	int reply(uint16_t id, const uint8_t identity[SAMPLE_IDENTITY_SIZE], const uint8_t *s, size_t len) override
	{
		// Identity and sample are joined in one buffer, so a single comparison checks both their
		// bytes and where one ends and the other begins.
		Bytes d(identity, identity + SAMPLE_IDENTITY_SIZE);
		d.insert(d.end(), s, s + len);
		return record({"reply", id, 0, "", "", "", "", {}, d});
	}

	// The call is stored before it is refused, so a refused request still counts in calls. refuse
	// is matched against what, so it turns down each call of that kind until a test changes it.
	int record(Call c)
	{
		calls.push_back(c);
		return c.what == refuse ? -EIO : 0;
	}

	std::vector<Call> calls;
	std::string refuse;
};

// A constant time lets the timestamp answer be compared byte for byte.
Time fixed_clock() { return Time{1700000000, 250000000}; }

// The agent's send function. ctx is the fixture's out vector; the bytes are copied, so a message
// can still be examined after the agent has gone on to build others.
void collect(void *ctx, const uint8_t *msg, size_t len)
{
	static_cast<std::vector<Bytes> *>(ctx)->push_back(Bytes(msg, msg + len));
}

void put16le(Bytes &b, uint16_t v)
{
	b.push_back(uint8_t(v));
	b.push_back(uint8_t(v >> 8));
}

void put32le(Bytes &b, uint32_t v)
{
	for (int i = 0; i < 4; i++) {
		b.push_back(uint8_t(v >> (8 * i)));
	}
}

// Object and request ids go high byte first, unlike the lengths and sequence numbers: 0x0155
// becomes 01 55 here, but 55 01 through put16le.
void put_id(Bytes &b, uint16_t v)
{
	b.push_back(uint8_t(v >> 8));
	b.push_back(uint8_t(v));
}

// Alignment counts from the start of the buffer given, so 6 bytes padded to 4 become 8, and 8 stay
// 8.
void pad_to(Bytes &b, size_t n)
{
	while (b.size() % n != 0) {
		b.push_back(0);
	}
}

// The length includes the closing zero: "rt/x" is written as 5, its four characters and a 0.
// Nothing is padded after it; whatever comes next aligns itself.
void put_string(Bytes &b, const std::string &s)
{
	pad_to(b, 4);
	put32le(b, uint32_t(s.size() + 1));
	b.insert(b.end(), s.begin(), s.end());
	b.push_back(0);
}

// A message of the client's session 0x81 (no key in the header) with submessages {id, flags, payload}.
struct Sub {
	uint8_t id;
	uint8_t flags;
	Bytes payload;
};

// Each submessage starts at a multiple of 4 from the start of the message, so padding goes before
// a submessage and never after the last one. The length field counts the payload without that
// padding.
Bytes message(uint8_t session, uint8_t stream, uint16_t seq, const std::vector<Sub> &subs)
{
	Bytes m{session, stream};
	put16le(m, seq);

	for (const Sub &s : subs) {
		pad_to(m, 4);
		m.push_back(s.id);
		m.push_back(s.flags);
		put16le(m, uint16_t(s.payload.size()));
		m.insert(m.end(), s.payload.begin(), s.payload.end());
	}

	return m;
}

// The session id 0x81 near the end is the one later messages must carry, and 0, 0, 0, 1 before it
// is the client key. Passing another major version gives a client the agent has to refuse.
Bytes create_client_payload(uint8_t major = 1)
{
	return Bytes{'X', 'R', 'C', 'E', major, 0, 0x0F, 0x0F, 0, 0, 0, 1, 0x81, 0, 0x00, 0x02};
}

// CREATE payloads as the client lays them out.
Bytes create_participant_xml(uint16_t req, const std::string &xml, int16_t domain)
{
	Bytes p;
	put_id(p, req);
	put_id(p, 0x0011);
	p.push_back(1);          // participant
	p.push_back(2);          // as XML
	put_string(p, xml);
	pad_to(p, 2);
	put16le(p, uint16_t(domain));
	return p;
}

// The inner representation is built in a buffer of its own and copied in at offset 12 (6 bytes, 2
// of padding, 4 of length). As 12 is a multiple of 4, strings aligned within inner are aligned
// within the payload too. The parent id follows without padding.
Bytes binary(uint16_t req, uint16_t id, uint8_t kind, const Bytes &inner, uint16_t parent)
{
	Bytes p;
	put_id(p, req);
	put_id(p, id);
	p.push_back(kind);
	p.push_back(3);          // in binary
	pad_to(p, 4);
	put32le(p, uint32_t(inner.size()));
	p.insert(p.end(), inner.begin(), inner.end());
	put_id(p, parent);
	return p;
}

Bytes topic_binary(const std::string &name, const std::string &type)
{
	Bytes b;
	put_string(b, name);
	put_string(b, type);
	return b;
}

Bytes endpoint_binary(const std::string &topic, uint8_t flags, bool depth, uint16_t d)
{
	Bytes b;
	put_string(b, topic);
	b.push_back(1);
	b.push_back(flags);
	b.push_back(depth ? 1 : 0);

	// A depth of 0 that is sent differs from no depth at all: the first writes a presence byte of
	// 1 and two zero bytes, the second only a presence byte of 0. The agent has to pass that
	// difference on in depth_present.
	if (depth) {
		pad_to(b, 2);
		put16le(b, d);
	}

	return b;
}

// The four bytes that open each request on an object. The agent repeats them at the start of its
// answer, which is how the tests match the two.
Bytes object_request(uint16_t req, uint16_t id)
{
	Bytes p;
	put_id(p, req);
	put_id(p, id);
	return p;
}

// stream is where the agent is to send the samples, which need not be the stream that carries this
// request.
Bytes read_data(uint16_t req, uint16_t id, uint8_t stream)
{
	Bytes p = object_request(req, id);
	p.push_back(stream);
	p.push_back(0);          // FORMAT_DATA
	p.push_back(0);          // no content filter
	p.push_back(1);          // delivery control
	// 0xFFFF is the sample count the agent treats as unlimited, so one READ_DATA goes on yielding
	// DATA for sample after sample.
	put16le(p, 0xFFFF);
	put16le(p, 0);
	put16le(p, 0);
	put16le(p, 0);
	return p;
}

Bytes with(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

class AgentTest : public ::testing::Test
{
protected:
	AgentTest() : agent(dds, collect, &out, fixed_clock) {}

	// Handling is synchronous: backend calls and session-level answers have happened on return.
	// Answers on a stream wait for agent.flush.
	void feed(const Bytes &m) { agent.handle_message(m.data(), m.size()); }

	// CREATE_CLIENT goes out under session id 0x80, since 0x81 does not exist until it is
	// accepted. Its answer is cleared so that tests see only their own output.
	void connect()
	{
		feed(message(0x80, 0, 0, {{0, 1, create_client_payload()}}));
		ASSERT_TRUE(agent.has_session());
		out.clear();
	}

	// The usual set-up on the reliable stream: participant, topic, publisher, writer (seq 0..3).
	void make_writer()
	{
		// The order matters: each object names a parent that must already exist, or the agent
		// answers with an unknown reference. In the flags, 0x01 marks little-endian, 0x02 asks for
		// reuse and 0x04 for replacement, so 0x05 makes the object whether or not the id is taken.
		feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, create_participant_xml(1, "<dds><participant><rtps><name>/kav_micro_xrce_dds</name></rtps></participant></dds>", 0)}}));
		feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(2, 0x0152, 2, topic_binary("rt/fmu/out/vehicle_status_v4", "kav_msgs::msg::dds_::VehicleStatus_"), 0x0011)}}));
		feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(3, 0x0153, 3, Bytes{0, 0}, 0x0011)}}));
		feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(4, 0x0155, 5, endpoint_binary("rt/fmu/out/vehicle_status_v4", 0x02, true, 0), 0x0153)}}));
	}

	// Acknowledges the reliable messages the last heartbeat in out named.
	void ack_reliable();

	// dds and out stand before agent because it is constructed with references to them; members
	// are built in this order and destroyed in reverse, so both outlive it.
	RecordingBackend dds;
	std::vector<Bytes> out;
	XrceAgent agent;
	// The client's next sequence number on stream 0x80. It must rise by one per message, since a
	// gap makes the agent hold back what follows, and it must return to 0 with a new session.
	uint16_t reliable_seq{0};
};

// The submessages of the agent's messages with stream id and submessage id, as {stream, id, payload}.
struct SeenSub {
	uint8_t session;
	uint8_t stream;
	// Taken from the message header, so submessages packed into one message show the same number.
	uint16_t seq;
	uint8_t id;
	Bytes payload;
};

// Splits the agent's messages into submessages in sending order. It starts at offset 4, which fits
// session ids 0x80 and 0x81, whose headers carry no key.
std::vector<SeenSub> submessages(const std::vector<Bytes> &msgs)
{
	std::vector<SeenSub> subs;

	for (const Bytes &m : msgs) {
		size_t pos = 4;

		while (pos + 4 <= m.size()) {
			const size_t len = size_t(m[pos + 2] | (m[pos + 3] << 8));
			// The length is put together low byte first, so the flag that announces this byte
			// order is checked with it.
			EXPECT_EQ(m[pos + 1] & 1, 1) << "little-endian flag";
			subs.push_back(SeenSub{m[0], m[1], uint16_t(m[2] | (m[3] << 8)), m[pos],
					       Bytes(m.begin() + long(pos + 4), m.begin() + long(pos + 4 + len))});
			// Skips the padding to the next multiple of 4: a submessage at 4 with 6 payload bytes
			// ends at 14, and (4 + 4 + 6 + 3) rounded down gives 16.
			pos = (pos + 4 + len + 3) & ~size_t(3);
		}
	}

	return subs;
}

// Plays a client that has received everything. A heartbeat's payload is the first unacknowledged
// number, the last sent one and the stream; the answer names last + 1 as next expected with an
// empty missing mask. With last 0 it sends 1. The loop runs over a decoded copy, so answers added
// to out meanwhile do no harm.
void AgentTest::ack_reliable()
{
	for (const SeenSub &s : submessages(out)) {
		if (s.id == uint8_t(SubmessageId::Heartbeat)) {
			const uint16_t next = uint16_t((s.payload[2] | (s.payload[3] << 8)) + 1);
			feed(message(0x81, 0, 0, {{10, 1, Bytes{uint8_t(next), uint8_t(next >> 8), 0, 0, 0x80}}}));
		}
	}
}

} // namespace

TEST(SerialFramer, FramesAreReadAcrossSplitsWithEscapesAndBadOnesAreCounted)
{
	// CRC-16/ARC check value
	const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	EXPECT_EQ(SerialFramer::crc16(check, sizeof(check)), 0xBB3D);

	// a client's frame written out: flag, source 1, destination 0, length 3, payload with a flag
	// and an escape byte inside, CRC
	const Bytes payload{0x7E, 0x41, 0x7D};
	// The CRC covers the payload alone, before escaping. Here it is 0x6990, sent as 90 69; neither
	// byte is a flag or an escape, so both can be appended as they are.
	const uint16_t crc = SerialFramer::crc16(payload.data(), payload.size());
	// The length 3 counts payload bytes before escaping. 7E goes out as 7D 5E and 7D as 7D 5D, the
	// second byte being the original XOR 0x20.
	Bytes frame{0x7E, 0x01, 0x00, 0x03, 0x00, 0x7D, 0x5E, 0x41, 0x7D, 0x5D};
	frame.push_back(uint8_t(crc));
	frame.push_back(uint8_t(crc >> 8));

	SerialFramer f;
	std::vector<Bytes> got;
	Bytes bad_crc = frame;
	// Index 7 is the payload byte 0x41, so the payload changes while the CRC sent with it stays
	// the same.
	bad_crc[7] ^= 1;
	Bytes to_other = frame;
	to_other[2] = 0x05;
	// Six bytes end on an escape byte, so the flag of the next frame arrives where an escaped byte
	// was due and must still begin a new frame.
	Bytes cut(frame.begin(), frame.begin() + 6);
	Bytes stream;

	// The cut frame stands right before a good one, which shows that the frame that interrupts it
	// is itself not lost.
	for (const Bytes *b : {&frame, &bad_crc, &to_other, &cut, &frame}) {
		stream.insert(stream.end(), b->begin(), b->end());
	}

	for (uint8_t b : stream) {
		// push returns true on the byte that completes a good frame; the payload is copied then,
		// before further bytes are pushed.
		if (f.push(b)) {
			got.push_back(f.payload());
		}
	}

	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0], payload);
	EXPECT_EQ(got[1], payload);
	EXPECT_EQ(f.dropped(), 3u); // bad CRC, other address, cut by the next flag

	// the agent's frame of the same payload: from 0 to 1, the same escapes
	Bytes encoded;
	SerialFramer::encode(payload.data(), payload.size(), encoded);
	Bytes expected{0x7E, 0x00, 0x01, 0x03, 0x00, 0x7D, 0x5E, 0x41, 0x7D, 0x5D};
	// The same CRC as in the client's frame, although the addresses are swapped, because they are
	// not part of it.
	expected.push_back(uint8_t(crc));
	expected.push_back(uint8_t(crc >> 8));
	EXPECT_EQ(encoded, expected);

	// an over-long length is dropped without reading on
	SerialFramer g;
	const Bytes huge{0x7E, 0x01, 0x00, 0xFF, 0xFF, 0x00};

	for (uint8_t b : huge) {
		EXPECT_FALSE(g.push(b));
	}

	EXPECT_EQ(g.dropped(), 1u);
}

TEST_F(AgentTest, CreateClientIsAnsweredByStatusAgentAndPingByInfoWithoutSession)
{
	// the ping, before any session: session 0x80, stream 0, sequence 0
	feed(message(0x80, 0, 0, {{2, 1, with(object_request(0x0001, 0xFFFD), Bytes{2, 0, 0, 0})}}));
	ASSERT_EQ(out.size(), 1u);
	// The answer opens with the ping's own request id 0x0001 and object id 0xFFFD, and it is there
	// without a flush.
	EXPECT_EQ(out[0], (Bytes{0x80, 0x00, 0x00, 0x00, 0x06, 0x01, 0x10, 0x00,
				 0x00, 0x01, 0xFF, 0xFD, 0x00, 0x00, 0x00, 0x01, 0x0D, 0x00, 0x01, 0x00, 0, 0, 0, 0}));
	EXPECT_FALSE(agent.has_session());

	out.clear();
	feed(message(0x80, 0, 0, {{0, 1, create_client_payload()}}));
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0], (Bytes{0x80, 0x00, 0x00, 0x00, 0x04, 0x01, 0x0B, 0x00,
				 0x00, 0x00, 'X', 'R', 'C', 'E', 0x01, 0x00, 0x00, 0x00, 0x00}));
	EXPECT_TRUE(agent.has_session());

	// another major version: refused as incompatible
	out.clear();
	feed(message(0x80, 0, 0, {{0, 1, create_client_payload(2)}}));
	ASSERT_EQ(out.size(), 1u);
	// Offset 8 is the first payload byte: 4 bytes of message header, then 4 of submessage header.
	EXPECT_EQ(out[0][8], STATUS_ERR_INCOMPATIBLE);
}

TEST_F(AgentTest, ObjectsAreMadeWithTheirNamesAndQosAndAnsweredOnTheReliableStream)
{
	connect();
	make_writer();
	// a reader: subscriber, topic, reader with reliable, keep-all, depth 5
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(5, 0x0804, 4, Bytes{0, 0}, 0x0011)}}));
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(6, 0x0802, 2, topic_binary("rt/fmu/in/trajectory_setpoint", "kav_msgs::msg::dds_::TrajectorySetpoint_"), 0x0011)}}));
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(7, 0x0806, 6, endpoint_binary("rt/fmu/in/trajectory_setpoint", 0x05, true, 5), 0x0804)}}));
	agent.flush(0);

	ASSERT_EQ(dds.calls.size(), 7u);
	EXPECT_EQ(dds.calls[0].what, "participant_xml");
	EXPECT_EQ(dds.calls[0].a, "<dds><participant><rtps><name>/kav_micro_xrce_dds</name></rtps></participant></dds>");
	EXPECT_EQ(dds.calls[1].what, "topic");
	EXPECT_EQ(dds.calls[1].a, "rt/fmu/out/vehicle_status_v4");
	EXPECT_EQ(dds.calls[1].b, "kav_msgs::msg::dds_::VehicleStatus_");
	EXPECT_EQ(dds.calls[1].parent, 0x0011);
	EXPECT_EQ(dds.calls[3].what, "writer");
	EXPECT_EQ(dds.calls[3].parent, 0x0153);
	EXPECT_EQ(dds.calls[3].a, "rt/fmu/out/vehicle_status_v4");
	EXPECT_TRUE(dds.calls[3].qos.present);
	EXPECT_EQ(dds.calls[3].qos.flags, QOS_TRANSIENT_LOCAL);
	EXPECT_TRUE(dds.calls[3].qos.depth_present);
	// Depth 0 was sent explicitly, so it is present and zero; the agent must not turn it into an
	// absent one.
	EXPECT_EQ(dds.calls[3].qos.depth, 0);
	EXPECT_EQ(dds.calls[6].what, "reader");
	EXPECT_EQ(dds.calls[6].qos.flags, QOS_RELIABLE | QOS_KEEP_ALL);
	EXPECT_EQ(dds.calls[6].qos.depth, 5);

	// the seven answers in order on reliable stream 0x80 from sequence 0, then a heartbeat
	const std::vector<SeenSub> subs = submessages(out);
	std::vector<Bytes> statuses;

	for (const SeenSub &s : subs) {
		if (s.id == uint8_t(SubmessageId::Status)) {
			EXPECT_EQ(s.stream, 0x80);
			EXPECT_EQ(s.session, 0x81);
			// The answers were queued over seven requests but flushed once, so they share a single
			// message with sequence number 0.
			EXPECT_EQ(s.seq, 0);
			statuses.push_back(s.payload);
		}
	}

	ASSERT_EQ(statuses.size(), 7u);
	EXPECT_EQ(statuses[0], (Bytes{0x00, 0x01, 0x00, 0x11, 0x00, 0x00}));
	EXPECT_EQ(statuses[3], (Bytes{0x00, 0x04, 0x01, 0x55, 0x00, 0x00}));
	EXPECT_EQ(statuses[6], (Bytes{0x00, 0x07, 0x08, 0x06, 0x00, 0x00}));
	ASSERT_EQ(subs.back().id, uint8_t(SubmessageId::Heartbeat));
	EXPECT_EQ(subs.back().stream, 0);
	// First unacknowledged 0, last sent 0, for stream 0x80. The heartbeat itself travels on stream
	// 0.
	EXPECT_EQ(subs.back().payload, (Bytes{0x00, 0x00, 0x00, 0x00, 0x80}));

	// and an acknowledgement of each reliable message received: next expected 7, nothing missing
	bool acked = false;

	for (const SeenSub &s : subs) {
		acked = acked || (s.id == uint8_t(SubmessageId::AckNack) && s.payload == Bytes{0x07, 0x00, 0x00, 0x00, 0x80});
	}

	EXPECT_TRUE(acked);
}

TEST_F(AgentTest, RefusalsAndReferencesGiveTheirStatus)
{
	connect();
	make_writer();
	agent.flush(0);
	out.clear();

	// The flags choose what happens when the id is taken: 0x01 refuses, 0x03 accepts an identical
	// object and reports a match.
	struct Case {
		const char *what;
		Bytes create;
		uint8_t flags;
		uint8_t status;
	} cases[] = {
		{"a writer on a publisher that does not exist", binary(10, 0x0255, 5, endpoint_binary("rt/x", 0, false, 0), 0x0993), 0x01, STATUS_ERR_UNKNOWN_REFERENCE},
		{"the topic again without reuse or replace", binary(11, 0x0152, 2, topic_binary("rt/fmu/out/vehicle_status_v4", "kav_msgs::msg::dds_::VehicleStatus_"), 0x0011), 0x01, STATUS_ERR_ALREADY_EXISTS},
		{"the same topic with reuse", binary(12, 0x0152, 2, topic_binary("rt/fmu/out/vehicle_status_v4", "kav_msgs::msg::dds_::VehicleStatus_"), 0x0011), 0x03, STATUS_OK_MATCHED},
		{"another topic under the id with reuse", binary(13, 0x0152, 2, topic_binary("rt/other", "T"), 0x0011), 0x03, STATUS_ERR_MISMATCH},
		{"an object id whose kind differs from the variant's", binary(14, 0x0153, 2, topic_binary("rt/a", "T"), 0x0011), 0x01, STATUS_ERR_INVALID_DATA},
		{"a requester", binary(15, 0x0157, 7, topic_binary("s", "T"), 0x0011), 0x01, STATUS_ERR_INVALID_DATA},
	};

	for (const Case &c : cases) {
		out.clear();
		feed(message(0x81, 0x80, reliable_seq++, {{1, c.flags, c.create}}));
		agent.flush(0);
		// Stays 0xFF if no status arrives, so a missing answer fails the comparison instead of
		// passing for the previous case's result.
		uint8_t status = 0xFF;

		for (const SeenSub &s : submessages(out)) {
			if (s.id == uint8_t(SubmessageId::Status)) {
				// Byte 4 follows the request id and the object id, two bytes each.
				status = s.payload[4];
			}
		}

		EXPECT_EQ(status, c.status) << c.what;
		ack_reliable(); // so that the window never fills
	}

	// a DDS refusal is an error status; nothing kept
	dds.refuse = "publisher";
	out.clear();
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(20, 0x0263, 3, Bytes{0, 0}, 0x0011)}}));
	agent.flush(0);
	// Index 0 is the acknowledgement of the CREATE message, which a flush sends ahead of the
	// queued answers; the status comes second.
	EXPECT_EQ(submessages(out)[1].payload[4], STATUS_ERR_DDS_ERROR);

	// replace deletes the old writer before making the new one
	dds.calls.clear();
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(21, 0x0155, 5, endpoint_binary("rt/fmu/out/vehicle_status_v4", 0x00, false, 0), 0x0153)}}));
	ASSERT_EQ(dds.calls.size(), 2u);
	EXPECT_EQ(dds.calls[0].what, "remove");
	EXPECT_EQ(dds.calls[0].id, 0x0155);
	EXPECT_EQ(dds.calls[1].what, "writer");
	EXPECT_FALSE(dds.calls[1].qos.depth_present);

	// deleting the participant deletes what is in it, children first
	dds.calls.clear();
	feed(message(0x81, 0x80, reliable_seq++, {{3, 1, object_request(22, 0x0011)}}));
	// The topic, the writer, the publisher and the participant. The refused publisher 0x0263 is
	// not among them, which shows that no trace of it was kept.
	ASSERT_EQ(dds.calls.size(), 4u);
	EXPECT_EQ(dds.calls[3].id, 0x0011);
	EXPECT_EQ(dds.calls[0].id, 0x0152);
	EXPECT_EQ(dds.calls[1].id, 0x0155); // the writer before its publisher
	EXPECT_EQ(dds.calls[2].id, 0x0153);
	EXPECT_EQ(agent.object_count(), 0u);
}

TEST_F(AgentTest, DataCrossesBothWays)
{
	connect();
	make_writer();
	dds.calls.clear();

	// WRITE_DATA on the best-effort stream: the sample's bytes reach the writer; an old sequence
	// number and a writer that does not exist are dropped
	const Bytes sample{1, 2, 3, 4, 5, 6, 7, 8, 9};
	feed(message(0x81, 0x01, 5, {{7, 1, with(object_request(0, 0x0155), sample)}}));
	feed(message(0x81, 0x01, 5, {{7, 1, with(object_request(0, 0x0155), sample)}}));
	feed(message(0x81, 0x01, 4, {{7, 1, with(object_request(0, 0x0155), sample)}}));
	feed(message(0x81, 0x01, 6, {{7, 1, with(object_request(0, 0x0955), sample)}}));
	ASSERT_EQ(dds.calls.size(), 1u);
	EXPECT_EQ(dds.calls[0].what, "write");
	EXPECT_EQ(dds.calls[0].data, sample);
	// Sequence number 5 a second time and then 4. The first 5 was accepted although nothing came
	// before it, since best-effort input may jump forward.
	EXPECT_EQ(agent.counters().stale, 2u);
	EXPECT_EQ(agent.counters().unknown_id, 1u);

	// a reader with READ_DATA on the best-effort input stream: each sample becomes DATA
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(5, 0x0804, 4, Bytes{0, 0}, 0x0011)}}));
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(6, 0x0802, 2, topic_binary("rt/fmu/in/x", "T"), 0x0011)}}));
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(7, 0x0806, 6, endpoint_binary("rt/fmu/in/x", 0, true, 2), 0x0804)}}));
	feed(message(0x81, 0x80, reliable_seq++, {{8, 1, read_data(8, 0x0806, 0x01)}}));
	agent.flush(0);
	out.clear();
	agent.on_sample(0x0806, nullptr, sample.data(), sample.size());
	// Only two bytes of the sample, to show that the given length reaches the client without
	// padding.
	agent.on_sample(0x0806, nullptr, sample.data(), 2);
	agent.on_sample(0x0996, nullptr, sample.data(), sample.size()); // no read for it
	agent.flush(1);

	std::vector<SeenSub> data;

	for (const SeenSub &s : submessages(out)) {
		if (s.id == uint8_t(SubmessageId::Data)) {
			data.push_back(s);
		}
	}

	ASSERT_EQ(data.size(), 2u);
	EXPECT_EQ(data[0].stream, 0x01);
	// DATA begins with the request id 8 of the READ_DATA and the reader's id, then the sample as
	// it came.
	EXPECT_EQ(data[0].payload, with(Bytes{0x00, 0x08, 0x08, 0x06}, sample));
	EXPECT_EQ(data[1].payload, (Bytes{0x00, 0x08, 0x08, 0x06, 1, 2}));
}

TEST_F(AgentTest, ReplierTakesRequestsWithTheirIdentityAndSendsReplies)
{
	connect();
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, create_participant_xml(1, "<name>x</name>", 3)}}));
	Bytes replier;
	put_string(replier, "fmu/vehicle_command");
	put_string(replier, "kav_msgs::srv::dds_::VehicleCommand_Request_");
	put_string(replier, "kav_msgs::srv::dds_::VehicleCommand_Response_");
	replier.push_back(0);
	replier.push_back(0);
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(2, 0x8008, 8, replier, 0x0011)}}));
	feed(message(0x81, 0x80, reliable_seq++, {{8, 1, read_data(3, 0x8008, 0x80)}}));
	// The participant and the replier; READ_DATA is kept in the agent and asks nothing of the
	// backend.
	ASSERT_EQ(dds.calls.size(), 2u);
	EXPECT_EQ(dds.calls[0].parent, 3); // the domain
	// The DDS topic names are derived from the service name: fmu/vehicle_command gets rq/ and
	// Request around it for requests, rr/ and Reply for replies.
	EXPECT_EQ(dds.calls[1].a, "rq/fmu/vehicle_commandRequest");
	EXPECT_EQ(dds.calls[1].b, "kav_msgs::srv::dds_::VehicleCommand_Request_");
	EXPECT_EQ(dds.calls[1].c, "rr/fmu/vehicle_commandReply");
	EXPECT_EQ(dds.calls[1].d, "kav_msgs::srv::dds_::VehicleCommand_Response_");
	agent.flush(0);
	// Acknowledges the message with the two statuses, so that nothing old is resent and the next
	// output begins with the request's DATA.
	ack_reliable();
	out.clear();

	// a request: DATA on the reliable stream with the identity before the sample
	Bytes identity(SAMPLE_IDENTITY_SIZE);

	for (size_t i = 0; i < identity.size(); i++) {
		// Each byte differs from its neighbours, so a shifted or reordered identity would show.
		identity[i] = uint8_t(0xA0 + i);
	}

	const Bytes request{9, 8, 7, 6};
	agent.on_sample(0x8008, identity.data(), request.data(), request.size());
	agent.flush(1);
	const std::vector<SeenSub> subs = submessages(out);
	ASSERT_GE(subs.size(), 1u);
	EXPECT_EQ(subs[0].id, uint8_t(SubmessageId::Data));
	EXPECT_EQ(subs[0].stream, 0x80);
	EXPECT_EQ(subs[0].seq, 1); // after the statuses' message 0
	EXPECT_EQ(subs[0].payload, with(with(Bytes{0x00, 0x03, 0x80, 0x08}, identity), request));

	// the reply on the reliable stream: the identity, then the sample
	dds.calls.clear();
	const Bytes ack{1, 2, 3};
	feed(message(0x81, 0x80, reliable_seq++, {{7, 1, with(with(object_request(9, 0x8008), identity), ack)}}));
	ASSERT_EQ(dds.calls.size(), 1u);
	EXPECT_EQ(dds.calls[0].what, "reply");
	EXPECT_EQ(dds.calls[0].data, with(identity, ack));

	// a reply too short to carry an identity is dropped
	const uint32_t malformed = agent.counters().malformed;
	feed(message(0x81, 0x80, reliable_seq++, {{7, 1, with(object_request(10, 0x8008), ack)}}));
	EXPECT_EQ(dds.calls.size(), 1u);
	EXPECT_EQ(agent.counters().malformed, malformed + 1);
}

TEST_F(AgentTest, ReliableInputIsDeliveredInOrderAndGapsAreNamed)
{
	connect();
	feed(message(0x81, 0x80, 1, {{1, 0x05, binary(2, 0x0013, 3, Bytes{0, 0}, 0x0011)}}));
	EXPECT_TRUE(dds.calls.empty()); // waits for message 0
	agent.flush(0);
	std::vector<SeenSub> subs = submessages(out);
	ASSERT_EQ(subs.size(), 1u);
	EXPECT_EQ(subs[0].id, uint8_t(SubmessageId::AckNack));
	// The mask counts from the expected number: bit 0 stands for 0 itself. Message 1 is already
	// held, so its bit is clear.
	EXPECT_EQ(subs[0].payload, (Bytes{0x00, 0x00, 0x01, 0x00, 0x80})); // expects 0, 0 missing

	feed(message(0x81, 0x80, 0, {{1, 0x05, create_participant_xml(1, "<name>x</name>", 0)}}));
	// Message 0 releases the held message 1 in the same call. The order counts, as the publisher
	// names the participant as its parent.
	ASSERT_EQ(dds.calls.size(), 2u);
	EXPECT_EQ(dds.calls[0].what, "participant_xml");
	EXPECT_EQ(dds.calls[1].what, "publisher");

	// a heartbeat whose first is 5: 2..4 are given up, 5 is awaited
	out.clear();
	feed(message(0x81, 0, 0, {{11, 1, Bytes{0x05, 0x00, 0x06, 0x00, 0x80}}}));
	agent.flush(1);
	subs = submessages(out);
	ASSERT_GE(subs.size(), 1u);
	// The heartbeat names 5 to 6 as available, so expected moves from 2 to 5 and bits 0 and 1 of
	// the mask, value 3, ask for both.
	EXPECT_EQ(subs[0].payload, (Bytes{0x05, 0x00, 0x03, 0x00, 0x80}));
}

TEST_F(AgentTest, ReliableOutputKeepsFourUnacknowledgedAndResendsTheNamedOnes)
{
	connect();
	feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, create_participant_xml(1, "<name>x</name>", 0)}}));
	agent.flush(0);
	// six statuses in six flushes: six messages wanted (1..6), three go out beside the unacknowledged 0
	out.clear();

	for (uint16_t i = 0; i < 6; i++) {
		// Shifting by 4 changes the id but keeps the kind in its low bits: 0x0023, 0x0033, up to
		// 0x0073. A flush per request puts each status in a message of its own.
		feed(message(0x81, 0x80, reliable_seq++, {{1, 0x05, binary(uint16_t(2 + i), uint16_t(0x0023 + (i << 4)), 3, Bytes{0, 0}, 0x0011)}}));
		agent.flush(0);
	}

	// Heartbeats and acknowledgements travel on stream 0, so the filter leaves the numbers of the
	// reliable messages in sending order, resent ones included.
	auto reliable_seqs = [this]() {
		std::vector<uint16_t> seqs;

		for (const SeenSub &s : submessages(out)) {
			if (s.stream == 0x80) {
				seqs.push_back(s.seq);
			}
		}

		return seqs;
	};
	EXPECT_EQ(reliable_seqs(), (std::vector<uint16_t> {1, 2, 3})); // 0 is the participant's, unacknowledged

	// the client has 0 and 1, misses 2, has 3: 2 again, then 4 and 5 within the window
	out.clear();
	feed(message(0x81, 0, 0, {{10, 1, Bytes{0x02, 0x00, 0x01, 0x00, 0x80}}}));
	agent.flush(0);
	// 0 and 1 are acknowledged, so the window covers 2 to 5. 3 is unacknowledged but not named as
	// missing, so it is not sent again; 6 has to wait.
	EXPECT_EQ(reliable_seqs(), (std::vector<uint16_t> {2, 4, 5}));

	// no new message and no acknowledgement: a heartbeat each period only
	out.clear();
	agent.flush(50);
	EXPECT_TRUE(out.empty());
	agent.flush(XrceAgent::HEARTBEAT_PERIOD_MS + 1);
	const std::vector<SeenSub> hb = submessages(out);
	ASSERT_EQ(hb.size(), 1u);
	// First unacknowledged 2, last sent 5. The waiting message 6 is not announced, as the client
	// could only ask for it in vain.
	EXPECT_EQ(hb[0].payload, (Bytes{0x02, 0x00, 0x05, 0x00, 0x80}));

	// 2..5 acknowledged: the last waiting one (6) goes; all acknowledged: silence
	feed(message(0x81, 0, 0, {{10, 1, Bytes{0x06, 0x00, 0x00, 0x00, 0x80}}}));
	out.clear();
	agent.flush(200);
	EXPECT_EQ(reliable_seqs(), (std::vector<uint16_t> {6}));
	feed(message(0x81, 0, 0, {{10, 1, Bytes{0x07, 0x00, 0x00, 0x00, 0x80}}}));
	out.clear();
	agent.flush(1000);
	// Well past the heartbeat period, yet with nothing unacknowledged there is nothing to
	// announce.
	EXPECT_TRUE(out.empty());
}

TEST_F(AgentTest, TimestampIsAnsweredWithTheAgentClockAndTheClientsTimeEchoed)
{
	connect();
	Bytes t;
	put32le(t, 12);
	put32le(t, 345);
	feed(message(0x81, 0, 0, {{14, 1, t}}));
	ASSERT_EQ(out.size(), 1u);
	// The payload is 0x18, or 24, bytes: three times of 8 bytes. The first two come from the
	// agent's clock and are equal only because it stands still here; the third is the client's
	// own.
	Bytes expected{0x81, 0x00, 0x00, 0x00, 0x0F, 0x01, 0x18, 0x00};
	put32le(expected, 1700000000);
	put32le(expected, 250000000);
	put32le(expected, 1700000000);
	put32le(expected, 250000000);
	put32le(expected, 12);
	put32le(expected, 345);
	EXPECT_EQ(out[0], expected);
}

TEST_F(AgentTest, DeletingTheClientEndsTheSessionAndANewCreateClientStartsAfresh)
{
	connect();
	make_writer();
	feed(message(0x80, 0, 0, {{0, 1, create_client_payload()}}));
	EXPECT_TRUE(agent.has_session());
	EXPECT_EQ(agent.object_count(), 0u); // the old session's objects went
	EXPECT_EQ(dds.calls.back().what, "remove");

	// the streams start again from 0
	dds.calls.clear();
	// The new session expects 0 again; going on from 4 would leave the messages waiting for the
	// ones before them.
	reliable_seq = 0;
	make_writer();
	EXPECT_EQ(dds.calls.size(), 4u);

	out.clear();
	feed(message(0x81, 0, 0, {{3, 1, object_request(40, 0xFFFE)}}));
	EXPECT_FALSE(agent.has_session());
	EXPECT_EQ(agent.object_count(), 0u);
	ASSERT_EQ(out.size(), 1u);
	// The status of request 40 (0x28) still carries session 0x81 and comes without a flush,
	// although the session has ended by then.
	EXPECT_EQ(out[0], (Bytes{0x81, 0x00, 0x00, 0x00, 0x05, 0x01, 0x06, 0x00, 0x00, 0x28, 0xFF, 0xFE, 0x00, 0x00}));

	// after the session: its messages are another session's
	feed(message(0x81, 0x01, 9, {{7, 1, with(object_request(0, 0x0155), Bytes{1})}}));
	EXPECT_EQ(agent.counters().wrong_session, 1u);
}

TEST_F(AgentTest, BadInputIsDroppedAndCounted)
{
	connect();
	make_writer();
	agent.flush(0);
	dds.calls.clear();

	struct Case {
		const char *what;
		// The sequence numbers matter. Best-effort ones rise from 0x20, so no case is dropped as
		// stale before its fault is seen. Reliable ones follow make_writer's 0 to 3 as 4, 5 and 6,
		// so each is delivered at once, and a bad CREATE must still use up its number.
		Bytes msg;
	} cases[] = {
		{"a header cut short", Bytes{0x81, 0x01}},
		{"a submessage running past the message", Bytes{0x81, 0x01, 0x20, 0x00, 0x07, 0x01, 0x40, 0x00, 0x00}},
		{"a submessage header cut short", Bytes{0x81, 0x01, 0x21, 0x00, 0x07, 0x01}},
		{"a short WRITE_DATA", message(0x81, 0x01, 0x22, {{7, 1, Bytes{0x00}}})},
		{"a WRITE_DATA of another format", message(0x81, 0x01, 0x23, {{7, 0x03, with(object_request(0, 0x0155), Bytes{1})}})},
		{"a short CREATE", message(0x81, 0x80, 4, {{1, 0x05, Bytes{0x00, 0x09, 0x01}}})},
		{"a CREATE whose string runs past its end", message(0x81, 0x80, 5, {{1, 0x05, Bytes{0x00, 0x0A, 0x00, 0x11, 0x01, 0x02, 0, 0, 0xFF, 0xFF, 0, 0}}})},
		{"a short READ_DATA", message(0x81, 0x80, 6, {{8, 1, Bytes{0x00, 0x0B, 0x08}}})},
		{"a short ACKNACK", message(0x81, 0, 0, {{10, 1, Bytes{0x00}}})},
		{"a short HEARTBEAT", message(0x81, 0, 0, {{11, 1, Bytes{0x00, 0x00}}})},
		{"a short TIMESTAMP", message(0x81, 0, 0, {{14, 1, Bytes{0x01}}})},
		{"a short GET_INFO", message(0x80, 0, 0, {{2, 1, Bytes{0x01}}})},
		{"a short CREATE_CLIENT", message(0x80, 0, 0, {{0, 1, Bytes{'X', 'R'}}})},
		{"a CREATE_CLIENT without the cookie", message(0x80, 0, 0, {{0, 1, Bytes{'Y', 'R', 'C', 'E', 1, 0, 0, 0, 0, 0, 0, 1, 0x81, 0, 0, 2}}})},
		{"an unknown submessage", message(0x81, 0x01, 0x24, {{0x33, 1, Bytes{1, 2, 3, 4}}})},
		{"a fragment", message(0x81, 0x01, 0x25, {{13, 1, Bytes{1, 2, 3, 4}}})},
		{"another session", message(0x85, 0x01, 0x26, {{7, 1, with(object_request(0, 0x0155), Bytes{1})}})},
		{"a keyed session's message for another key", Bytes{0x01, 0x01, 0x27, 0x00, 0, 0, 0, 9, 0x07, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x55, 0x01}},
	};

	for (const Case &c : cases) {
		// A copy, because counters() returns a reference to the live values, which feed changes.
		const XrceAgent::Counters before = agent.counters();
		feed(c.msg);
		const XrceAgent::Counters &after = agent.counters();
		const uint32_t counted = (after.malformed - before.malformed) + (after.wrong_session - before.wrong_session)
					 + (after.unknown_id - before.unknown_id);
		// Exactly one: a fault must neither pass unseen nor be counted under two headings.
		EXPECT_EQ(counted, 1u) << c.what;
	}

	EXPECT_TRUE(agent.has_session());
	EXPECT_TRUE(dds.calls.empty());

	// noise of every length never crashes it
	std::mt19937 rng(7);

	for (int i = 0; i < 20000; i++) {
		// Lengths run from 0 to 63, the empty message included.
		Bytes noise(rng() % 64);

		for (uint8_t &b : noise) {
			b = uint8_t(rng());
		}

		// About half of the noise gets the open session's id and a stream in use, so that it
		// passes the session check and reaches the submessage parsing. The length is tested first
		// because two bytes are overwritten.
		if (noise.size() >= 2 && rng() % 2) {
			noise[0] = 0x81;
			noise[1] = uint8_t(rng() % 2 ? 0x80 : 0x01);
		}

		feed(noise);
		// Time moves on by one millisecond per round, so heartbeat periods run out in the midst of
		// the noise too.
		agent.flush(uint64_t(i));
	}
}
