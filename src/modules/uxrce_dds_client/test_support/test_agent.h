#pragma once
// A small agent on a simulated serial port for the client's tests: it answers pings, session
// creation, every CREATE, READ_DATA and DELETE (with OK, or a chosen refusal), time requests (the
// agent clock is the client's plus a fixed offset) and heartbeats, and records what it was sent.

#include "../SerialFraming.h"

#include <kav_chip/serial_model.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uxrce_dds_test
{

using Bytes = std::vector<uint8_t>;

struct Created {
	uint16_t object_id; // raw: (number << 4) | kind
	std::string text;   // the participant's XML or profile, the topic's or endpoint's topic name
	std::string type;   // a topic's type name, a replier's request type
};

struct Written {
	uint16_t object_id;
	uint8_t stream_id;
	Bytes data;
};

class TestAgent : public kav::chip::SerialPeer
{
public:
	static constexpr int64_t CLOCK_OFFSET_NS = 1'000'000'000'000'000'000;

	explicit TestAgent(const char *port);
	~TestAgent() override;

	void on_tx(const uint8_t *data, size_t len) override;

	// Sends DATA for a reader or replier (object id raw) on the best-effort (0x01) or reliable
	// (0x80) stream.
	void send_data(uint8_t stream, uint16_t object_id, uint16_t request_id, const Bytes &payload);

	// What was written to an object since index from.
	std::vector<Written> written_to(uint16_t object_id, size_t from = 0) const;

	bool answering{true};
	bool answer_pings{true};
	uint8_t refuse_kind{0xFF}; // CREATE of this object kind is answered ERR_DDS_ERROR

	std::vector<Created> created;
	std::vector<uint16_t> read_requests; // object ids of READ_DATA
	std::vector<Written> written;
	unsigned pings{0};
	unsigned sessions{0};
	unsigned deletes{0};
	unsigned timestamps{0};

private:
	void handle(const Bytes &msg);
	void send(uint8_t session, uint8_t stream, uint16_t seq, uint8_t id, const Bytes &payload);
	void status(uint16_t request, uint16_t object, uint8_t result);

	std::string _port;
	uxrce_dds::SerialFraming _rx{0, 1};
	uxrce_dds::SerialFraming _tx{0, 1};
	uint16_t _reliable_seq{0};
	uint16_t _best_effort_seq{0};
};

} // namespace uxrce_dds_test
