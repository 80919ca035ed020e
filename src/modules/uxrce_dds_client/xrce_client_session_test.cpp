// The client session against a scripted agent: the agent's answers are framed into one pipe
// before the client runs, and what the client sent is read back from the other.

#include <gtest/gtest.h>

#include "SerialFraming.h"
#include "XrceClientSession.h"
#include "XrceSerialTransport.h"

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <kav_os/termios.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace uxrce_dds;

namespace
{

using Bytes = std::vector<uint8_t>;

// A message: header (session 0x81 or 0x80, stream, sequence) and submessages (id, payload).
struct Sub {
	uint8_t id;
	Bytes payload;
};

// Builds an unframed message. The sequence number and the lengths are little-endian, and each
// submessage starts on a multiple of four: after a first STATUS of 4 + 6 bytes the message is 14
// long, so two zeros go in before the next. The length field leaves this padding out, and nothing
// is added after the last submessage.
Bytes message(uint8_t session, uint8_t stream, uint16_t seq, const std::vector<Sub> &subs)
{
	Bytes m{session, stream, uint8_t(seq), uint8_t(seq >> 8)};

	for (const Sub &s : subs) {
		while (m.size() % 4) {
			m.push_back(0);
		}

		m.push_back(s.id);
		m.push_back(0x01);
		m.push_back(uint8_t(s.payload.size()));
		m.push_back(uint8_t(s.payload.size() >> 8));
		m.insert(m.end(), s.payload.begin(), s.payload.end());
	}

	return m;
}

// Request and object ids go out high byte first, unlike the sequence and length in the header:
// object 0x0055 becomes 0x00, 0x55.
Sub status(uint16_t request, uint16_t object, uint8_t result)
{
	return Sub{0x05, {uint8_t(request >> 8), uint8_t(request), uint8_t(object >> 8), uint8_t(object), result, 0x00}};
}

const Sub status_agent{0x04, {0x00, 0x00, 'X', 'R', 'C', 'E', 0x01, 0x00, 0x0F, 0x0F, 0x00}};

// Client and agent share one thread, so an answer has to be in the pipe before the client call
// that waits for it; otherwise that call can only time out.
class ScriptedAgent : public testing::Test
{
protected:
	void SetUp() override
	{
		// SetUp runs before every test, but the clock is to be started once per process, hence the
		// static flag.
		static bool clock_started = false;

		if (!clock_started) {
			hrt_init();
			clock_started = true;
		}

		ASSERT_EQ(kav_pipe(_to_client), 0);
		ASSERT_EQ(kav_pipe(_to_agent), 0);
		// Index 0 of a pipe is its read end and index 1 its write end. The client reads from
		// _to_client and writes to _to_agent; the helpers below use the opposite ends.
		transport.init(_to_client[0], _to_agent[1]);
	}

	void TearDown() override
	{
		for (int fd : {_to_client[0], _to_client[1], _to_agent[0], _to_agent[1]}) {
			kav_close(fd);
		}
	}

	// Frames the message and queues it for the client. A failed ASSERT returns from this helper
	// but does not stop the test that called it.
	void send(const Bytes &msg)
	{
		uint8_t out[1200];
		const int n = _framing.encode(msg.data(), msg.size(), out, sizeof(out));
		ASSERT_GT(n, 0);
		ASSERT_EQ(kav_write(_to_client[1], out, size_t(n)), n);
	}

	// Skips the framing, so that a test can queue a frame it has damaged itself.
	void send_raw(const Bytes &bytes) { ASSERT_EQ(kav_write(_to_client[1], bytes.data(), bytes.size()), kav_ssize_t(bytes.size())); }

	// Everything the client sent since the last call.
	std::vector<Bytes> sent()
	{
		std::vector<Bytes> got;
		int avail = 0;

		// Asks how many bytes are waiting before each read, because a read on an empty pipe would
		// block the test's only thread.
		while (kav_ioctl(_to_agent[0], KAV_FIONREAD, (unsigned long)(uintptr_t)&avail) == 0 && avail > 0) {
			uint8_t buf[512];
			const kav_ssize_t n = kav_read(_to_agent[0], buf, sizeof(buf));

			for (kav_ssize_t i = 0; i < n; i++) {
				// A frame may be spread over several reads; _framing keeps the unfinished part
				// between them. A finished payload is copied out before the next byte is pushed.
				if (_framing.push(buf[i])) {
					got.emplace_back(_framing.payload(), _framing.payload() + _framing.payload_length());
				}
			}
		}

		return got;
	}

	// For tests whose subject starts after the set-up. The last call throws away what create()
	// sent, so the next sent() begins with the test's own traffic.
	void create_session()
	{
		send(message(0x80, 0x00, 0, {status_agent}));
		ASSERT_TRUE(session.create());
		sent();
	}

	// Has to stay above session: members are constructed in declaration order and session is built
	// from it. The pipe ends are attached later, in SetUp.
	XrceSerialTransport transport;
	XrceClientSession session{transport, 1};

	uint8_t reliable_out[2048];
	uint8_t best_effort_out[2048];
	uint8_t reliable_in[2048];

private:
	int _to_client[2] {-1, -1};
	int _to_agent[2] {-1, -1};
	SerialFraming _framing{0, 1};
};

struct Topic {
	std::vector<uint16_t> readers;
	std::vector<Bytes> data;
};

// ctx is the Topic given when the callback was registered. The bytes are copied because the test
// looks at them after the callback has returned.
void on_topic(XrceClientSession &, XrceObjectId reader, uint16_t, uint8_t, const uint8_t *data, size_t len, void *ctx)
{
	Topic *t = static_cast<Topic *>(ctx);
	t->readers.push_back(reader.id);
	t->data.emplace_back(data, data + len);
}

// Holds the latest request; count tells a request that never came from one with empty data and
// reveals a second delivery.
struct Request {
	SampleIdentity sample_id{};
	Bytes data;
	int count{0};
};

void on_request(XrceClientSession &, XrceObjectId, uint16_t, const SampleIdentity &sample_id, const uint8_t *data,
		size_t len, void *ctx)
{
	Request *r = static_cast<Request *>(ctx);
	r->sample_id = sample_id;
	r->data.assign(data, data + len);
	r->count++;
}

} // namespace

TEST_F(ScriptedAgent, CreatesSessionAndEntities)
{
	send(message(0x80, 0x00, 0, {status_agent}));
	ASSERT_TRUE(session.create());
	std::vector<Bytes> out = sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0][4], 0x00); // CREATE_CLIENT
	// Byte 20 is the session id the client asks for: 4 bytes of message header, 4 of submessage
	// header and 12 into the payload. Later messages carry the same 0x81.
	EXPECT_EQ(out[0][24 - 4], 0x81);

	const uint8_t reliable = session.create_output_reliable_stream(reliable_out, sizeof(reliable_out));
	session.create_input_reliable_stream(reliable_in, sizeof(reliable_in));
	const XrceObjectId participant = xrce_object_id(1, ObjectKind::Participant);
	const uint16_t requests[4] = {
		session.buffer_create_participant_xml(reliable, participant, 0, "<dds/>"),
		session.buffer_create_topic_bin(reliable, xrce_object_id(5, ObjectKind::Topic), participant, "rt/a", "T_"),
		session.buffer_create_publisher_bin(reliable, xrce_object_id(5, ObjectKind::Publisher), participant),
		session.buffer_create_datawriter_bin(reliable, xrce_object_id(5, ObjectKind::DataWriter),
						     xrce_object_id(5, ObjectKind::Publisher), "rt/a", WRITER_QOS),
	};
	// Request ids count up from 1 in a new session. The statuses scripted below rely on that,
	// since they are written with 1 to 4 as fixed numbers.
	EXPECT_EQ(requests[0], 1);
	EXPECT_EQ(requests[3], 4);

	// the statuses come back on the agent's reliable stream, one refused
	send(message(0x81, 0x80, 0, {status(1, 0x0011, 0x00), status(2, 0x0052, 0x00), status(3, 0x0053, 0x00),
				     status(4, 0x0055, 0x82)}));
	uint8_t result[4];
	// False although all four statuses arrive, because one is an error. The results are filled in
	// even so, which lets the caller see which entity was refused.
	EXPECT_FALSE(session.run_session_until_all_status(1000, requests, result, 4));
	EXPECT_EQ(result[0], 0x00);
	EXPECT_EQ(result[3], 0x82);

	out = sent();
	ASSERT_EQ(out.size(), 2u); // the creates in one reliable message, then the acknowledgement
	const Bytes &m = out[0];
	ASSERT_GE(m.size(), 4u);
	EXPECT_EQ(Bytes(m.begin(), m.begin() + 4), (Bytes{0x81, 0x80, 0x00, 0x00}));

	// the topic: CREATE with replace, request 2, id 0x0052, binary {"rt/a", "T_"}, participant 0x0011
	const Bytes topic{0x01, 0x05, 33, 0x00, 0x00, 0x02, 0x00, 0x52, 0x02, 0x03, 0x00, 0x00, 19, 0, 0, 0,
			  5, 0, 0, 0, 'r', 't', '/', 'a', 0, 0, 0, 0, 3, 0, 0, 0, 'T', '_', 0, 0x00, 0x11};
	// Searched for, as the creates share one message and its place depends on those before it. The
	// length 33 is 4 for the ids, 4 for kind and format, 4 for the inner length, 19 for the
	// strings and 2 for the participant. In the 19, three zeros follow "rt/a" and its terminator
	// so that the next string length is aligned: 4 + 5 + 3 + 4 + 3.
	EXPECT_NE(std::search(m.begin(), m.end(), topic.begin(), topic.end()), m.end());

	// the writer's QoS: transient local, best effort, keep last, depth 0
	const Bytes writer{0x00, 0x04, 0x00, 0x55, 0x05, 0x03, 0x00, 0x00, 14, 0, 0, 0, 5, 0, 0, 0, 'r', 't', '/', 'a', 0,
			   0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x53};
	// The inner length is 14: 4 for the string length, 5 for "rt/a" with its terminator and 5 for
	// the QoS. The publisher's id 0x0053 follows outside it.
	EXPECT_NE(std::search(m.begin(), m.end(), writer.begin(), writer.end()), m.end());

	// The acknowledgement names the next sequence number expected: 1, after message 0 came in,
	// with no bits set for missing messages.
	EXPECT_EQ(out[1], message(0x81, 0x00, 0, {Sub{0x0A, {0x01, 0x00, 0x00, 0x00, 0x80}}}));
}

TEST_F(ScriptedAgent, DataBothWays)
{
	create_session();
	const uint8_t reliable = session.create_output_reliable_stream(reliable_out, sizeof(reliable_out));
	const uint8_t best_effort = session.create_output_best_effort_stream(best_effort_out, sizeof(best_effort_out));
	session.create_input_reliable_stream(reliable_in, sizeof(reliable_in));
	Topic topic;
	Request request;
	session.set_topic_callback(on_topic, &topic);
	session.set_request_callback(on_request, &request);

	// READ_DATA for reader 2048 on the best-effort input stream, unlimited samples
	const uint16_t req = session.buffer_request_data(reliable, xrce_object_id(2048, ObjectKind::DataReader),
			     STREAM_BEST_EFFORT, MAX_SAMPLES_UNLIMITED);
	session.flash_output_streams();
	std::vector<Bytes> out = sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0], message(0x81, 0x80, 0, {Sub{0x08, {uint8_t(req >> 8), uint8_t(req), 0x80, 0x06, 0x01, 0x00, 0x00,
					    0x01, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}}}));

	// samples from the agent: a reader's on best effort, a replier's request on reliable
	send(message(0x81, 0x01, 0, {Sub{0x09, {0x00, 0x01, 0x80, 0x06, 0xAA, 0xBB}}}));
	// Four bytes of request and object id, the 24 identity bytes numbered 0 to 23, then two bytes
	// of data. The numbering makes a shifted or cut identity visible.
	Bytes request_data{0x00, 0x02, 0x00, 0x08};

	for (uint8_t i = 0; i < 24; i++) {
		request_data.push_back(i);
	}

	request_data.insert(request_data.end(), {0x11, 0x22});
	send(message(0x81, 0x80, 0, {Sub{0x09, request_data}}));
	// A timeout of 0 does not wait for more, but still handles both messages already in the pipe.
	ASSERT_TRUE(session.run_session_timeout(0));
	ASSERT_EQ(topic.data.size(), 1u);
	EXPECT_EQ(topic.readers[0], 2048);
	EXPECT_EQ(topic.data[0], (Bytes{0xAA, 0xBB}));
	ASSERT_EQ(request.count, 1);
	// The identity is handed over separately, so the data holds just the two bytes behind it.
	EXPECT_EQ(request.data, (Bytes{0x11, 0x22}));
	EXPECT_EQ(request.sample_id.bytes[23], 23);

	// a sample written to writer 5 on best effort, the reply with the request's identity on reliable
	uint8_t *p = session.prepare_output_stream(best_effort, xrce_object_id(5, ObjectKind::DataWriter), 3);
	ASSERT_NE(p, nullptr);
	memcpy(p, "\x01\x02\x03", 3);
	const uint8_t reply[1] = {0x5A};
	ASSERT_NE(session.buffer_reply(reliable, xrce_object_id(0, ObjectKind::Replier), request.sample_id, reply, 1), 0);
	session.flash_output_streams();
	out = sent();
	// The acknowledgement is from the earlier run: sent() has not been called since, so it is
	// still first in the pipe.
	ASSERT_EQ(out.size(), 3u); // ACKNACK for the request, the sample, the reply
	EXPECT_EQ(out[1], message(0x81, 0x01, 0, {Sub{0x07, {0x00, 0x00, 0x00, 0x55, 0x01, 0x02, 0x03}}}));
	// The reply takes the request id after READ_DATA's, which shows that the sample in between
	// used none; it went out with id 0. The identity is bytes 4 to 27 of the request, returned
	// unchanged.
	Bytes reply_payload{0x00, uint8_t(req + 1), 0x00, 0x08};
	reply_payload.insert(reply_payload.end(), request_data.begin() + 4, request_data.begin() + 28);
	reply_payload.push_back(0x5A);
	EXPECT_EQ(out[2], message(0x81, 0x80, 1, {Sub{0x07, reply_payload}}));
}

TEST_F(ScriptedAgent, LostReliableMessageResentAfterAckNack)
{
	create_session();
	const uint8_t reliable = session.create_output_reliable_stream(reliable_out, sizeof(reliable_out));
	const XrceObjectId participant = xrce_object_id(1, ObjectKind::Participant);
	ASSERT_NE(session.buffer_create_participant_ref(reliable, participant, 0, "a"), 0);
	// Flushing after each create puts the two in separate messages, 0 and 1, so that one can be
	// lost without the other.
	session.flash_output_streams();
	ASSERT_NE(session.buffer_create_participant_ref(reliable, participant, 0, "b"), 0);
	session.flash_output_streams();
	std::vector<Bytes> first = sent();
	ASSERT_EQ(first.size(), 2u);
	EXPECT_EQ(first[1][2], 1); // sequence 1

	// a HEARTBEAT announces both while unacknowledged
	ASSERT_TRUE(session.run_session_timeout(150));
	std::vector<Bytes> out = sent();
	ASSERT_GE(out.size(), 1u);
	// First unacknowledged message 0, last message 1, for stream 0x80. Further heartbeats may
	// follow within the 150 ms, so just the first is compared.
	EXPECT_EQ(out[0], message(0x81, 0x00, 0, {Sub{0x0B, {0x00, 0x00, 0x01, 0x00, 0x80}}}));

	// message 0 is missing at the agent: only it is resent
	send(message(0x81, 0x00, 0, {Sub{0x0A, {0x00, 0x00, 0x01, 0x00, 0x80}}}));
	ASSERT_TRUE(session.run_session_timeout(0));
	out = sent();
	ASSERT_EQ(out.size(), 1u);
	// The resent message is byte for byte the first one, with its old sequence number, which is
	// how the agent can put it in its place.
	EXPECT_EQ(out[0], first[0]);
	EXPECT_EQ(session.resent(), 1u);

	// all acknowledged: no more heartbeats; the history takes four new messages
	send(message(0x81, 0x00, 0, {Sub{0x0A, {0x02, 0x00, 0x00, 0x00, 0x80}}}));
	// The acknowledgement's base of 2 confirms messages 0 and 1. The wait is twice the 150 ms that
	// brought a heartbeat above, so silence here means that heartbeats have stopped.
	ASSERT_TRUE(session.run_session_timeout(300));
	EXPECT_TRUE(sent().empty());

	for (int i = 0; i < 4; i++) {
		EXPECT_NE(session.buffer_create_participant_ref(reliable, participant, 0, "c"), 0) << i;
		session.flash_output_streams();
	}

	// A request id of 0 reports that nothing was buffered. Four unacknowledged messages fill the
	// history, and a fifth has to wait until the agent confirms some.
	EXPECT_EQ(session.buffer_create_participant_ref(reliable, participant, 0, "d"), 0); // history full
}

TEST_F(ScriptedAgent, ReliableInputDeliveredInOrder)
{
	create_session();
	session.create_input_reliable_stream(reliable_in, sizeof(reliable_in));
	Topic topic;
	session.set_topic_callback(on_topic, &topic);
	auto data = [](uint8_t v) { return Sub{0x09, {0x00, 0x01, 0x80, 0x06, v}}; };

	// message 1 before 0: held back, 0 reported missing
	send(message(0x81, 0x80, 1, {data(1)}));
	ASSERT_TRUE(session.run_session_timeout(0));
	EXPECT_TRUE(topic.data.empty());
	std::vector<Bytes> out = sent();
	ASSERT_EQ(out.size(), 1u);
	// Base 0 with bit 0 set asks for message 0. Message 1 is kept and does not have to be sent
	// again.
	EXPECT_EQ(out[0], message(0x81, 0x00, 0, {Sub{0x0A, {0x00, 0x00, 0x01, 0x00, 0x80}}}));

	send(message(0x81, 0x80, 0, {data(0)}));
	send(message(0x81, 0x80, 0, {data(0)})); // a duplicate
	ASSERT_TRUE(session.run_session_timeout(0));
	// Message 0 releases the held message 1 behind it, and the copy adds nothing: two samples from
	// three arrivals.
	ASSERT_EQ(topic.data.size(), 2u);
	EXPECT_EQ(topic.data[0], Bytes{0});
	EXPECT_EQ(topic.data[1], Bytes{1});
	out = sent();
	ASSERT_FALSE(out.empty());
	// How many acknowledgements are sent on the way is left open; the last must say that 2 is next
	// and nothing is missing.
	EXPECT_EQ(out.back(), message(0x81, 0x00, 0, {Sub{0x0A, {0x02, 0x00, 0x00, 0x00, 0x80}}}));

	// the agent announces 2..4 and has dropped 2: the client skips to 3 and asks for 3 and 4
	send(message(0x81, 0x00, 0, {Sub{0x0B, {0x03, 0x00, 0x04, 0x00, 0x80}}}));
	ASSERT_TRUE(session.run_session_timeout(0));
	out = sent();
	ASSERT_EQ(out.size(), 1u);
	// Bit n stands for message base + n, so base 3 with bits 0 and 1 set, 0x03, asks for 3 and 4.
	EXPECT_EQ(out[0], message(0x81, 0x00, 0, {Sub{0x0A, {0x03, 0x00, 0x03, 0x00, 0x80}}}));
}

TEST_F(ScriptedAgent, BadInputDroppedAndCounted)
{
	create_session();
	session.create_input_reliable_stream(reliable_in, sizeof(reliable_in));
	Topic topic;
	Request request;
	session.set_topic_callback(on_topic, &topic);
	session.set_request_callback(on_request, &request);
	// Only the difference is checked, so drops counted during the set-up would not matter.
	const uint32_t before = session.dropped();

	uint8_t framed[64];
	const Bytes good = message(0x81, 0x01, 0, {Sub{0x09, {0x00, 0x01, 0x80, 0x06, 0x01}}});
	const int n = SerialFraming(0, 1).encode(good.data(), good.size(), framed, sizeof(framed));
	Bytes bad_crc(framed, framed + n);
	// Inverting the last byte of the frame spoils its checksum. The message inside is valid and
	// would reach on_topic if the frame were accepted.
	bad_crc[n - 1] ^= 0xFF;
	send_raw(bad_crc);

	const Bytes cases[] = {
		message(0x81, 0x01, 1, {Sub{0x33, {0x00}}}),                                  // unknown submessage
		message(0x81, 0x01, 2, {Sub{0x09, {0x00, 0x01, 0x80, 0x05, 0x01}}}),          // DATA for a writer
		message(0x81, 0x01, 3, {Sub{0x09, {0x00, 0x01, 0x80}}}),                      // DATA shorter than its request
		message(0x81, 0x01, 4, {Sub{0x09, {0x00, 0x01, 0x00, 0x08, 0x01, 0x02}}}),    // request without its identity
		Bytes{0x81, 0x01, 0x05, 0x00, 0x09, 0x01, 0x10, 0x00, 0x00},                  // submessage past the end
		message(0x42, 0x01, 6, {Sub{0x09, {0x00, 0x01, 0x80, 0x06, 0x01}}}),          // another session
		message(0x81, 0x85, 0, {Sub{0x09, {0x00, 0x01, 0x80, 0x06, 0x01}}}),          // no such stream
		message(0x81, 0x00, 0, {Sub{0x05, {0x00, 0x01}}}),                            // short STATUS
	};

	for (const Bytes &c : cases) {
		send(c);
	}

	// Returns true with nothing but bad input: dropped messages are counted and do not make the
	// run fail.
	ASSERT_TRUE(session.run_session_timeout(0));
	EXPECT_TRUE(topic.data.empty());
	EXPECT_EQ(request.count, 0);
	// One for the damaged frame and one for each table entry, 1 + 8 = 9, so a message counted
	// twice fails as well.
	EXPECT_EQ(session.dropped() - before, 1u + sizeof(cases) / sizeof(cases[0]));
}

TEST_F(ScriptedAgent, PingTimeSyncAndDelete)
{
	// INFO answers the ping (outside any session)
	send(message(0x80, 0x00, 0, {Sub{0x06, {0x00, 0x01, 0xFF, 0xFD, 0x00, 0x00, 0x00, 0x01, 0x0D, 0x00, 0x01, 0x00,
					   0, 0, 0, 0}}}));
	// No session exists yet; a ping must work without one, which is why both directions use
	// session 0x80.
	EXPECT_TRUE(session.ping_agent_attempts(1000, 1));
	EXPECT_EQ(sent()[0], message(0x80, 0x00, 0, {Sub{0x02, {0x00, 0x01, 0xFF, 0xFD, 0x02, 0x00, 0x00, 0x00}}}));
	EXPECT_FALSE(session.ping_agent_attempts(100, 2)); // no answer
	// Each of the two attempts sends a ping of its own.
	EXPECT_EQ(sent().size(), 2u);

	// without a time callback: the offset from the reply, the round trip split evenly
	create_session();
	const int64_t agent_ns = 1'000'000'000'000;
	// Writes a time as two little-endian 32-bit numbers, whole seconds and the nanoseconds left
	// over: 1500000000 ns becomes 1 and 500000000.
	auto time_s = [](int64_t ns) {
		Bytes b;

		for (uint32_t v : {uint32_t(ns / 1000000000), uint32_t(ns % 1000000000)}) {
			for (int i = 0; i < 4; i++) {
				b.push_back(uint8_t(v >> (8 * i)));
			}
		}

		return b;
	};
	const int64_t now_ns = int64_t(hrt_absolute_time()) * 1000;
	// The reply holds three times in this order: the agent's sending time, its receiving time and
	// the client's original time. Both agent times are the same, as if it had answered instantly.
	Bytes reply = time_s(agent_ns + now_ns);
	const Bytes rx = time_s(agent_ns + now_ns);
	const Bytes org = time_s(now_ns);
	reply.insert(reply.end(), rx.begin(), rx.end());
	reply.insert(reply.end(), org.begin(), org.end());
	send(message(0x81, 0x00, 0, {Sub{0x0F, reply}}));
	ASSERT_TRUE(session.sync_session(1000));
	// The reply was written before the call, so the time until the client reads it looks like
	// round trip, and half of it goes into the offset: 100 us gives an error of 50 us. The limit
	// of 1e6 ns leaves room for about 2 ms.
	EXPECT_NEAR(double(session.time_offset_ns()), double(agent_ns), 1e6);
	const std::vector<Bytes> out = sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0][4], 0x0E); // TIMESTAMP

	// DELETE of the client object, answered by STATUS
	send(message(0x81, 0x00, 0, {status(4, 0xFFFE, 0x00)})); // three pings took 1..3
	// With no retries the request is still sent once, and the waiting STATUS for request 4 answers
	// it. The number shows that create() does not restart the request count after the pings.
	EXPECT_TRUE(session.delete_session_retries(0));
	EXPECT_EQ(sent()[0], message(0x81, 0x00, 0, {Sub{0x03, {0x00, 0x04, 0xFF, 0xFE}}}));
	EXPECT_FALSE(session.created());
}
