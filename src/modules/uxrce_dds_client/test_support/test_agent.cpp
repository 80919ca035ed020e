/*
 * Plays the agent's side of the XRCE protocol on a simulated serial port. Bytes from the client
 * enter at on_tx, are collected into frames and go to handle, which records each submessage and
 * answers it at once through send. Tests push data of their own with send_data, which shares the
 * sequence counters with those answers.
 */
#include "test_agent.h"

#include <drivers/drv_hrt.h>
#include <kav_host/lockstep.h>

#include <cstring>

namespace uxrce_dds_test
{

namespace
{

// Object and request ids are read high byte first; lengths, sequence numbers and CDR values low
// byte first.
uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)); }

// A CDR string at *pos (aligned to 4 from base): its text; *pos moves past it.
std::string cdr_string(const uint8_t *base, size_t len, size_t *pos)
{
	*pos = (*pos + 3) & ~size_t(3);

	if (*pos + 4 > len) {
		return {};
	}

	const uint32_t n = le32(base + *pos);
	*pos += 4;

	if (n == 0 || *pos + n > len) {
		return {};
	}

	// The CDR length counts the terminator, so "abc" has n = 4 and gives 3 characters.
	std::string s(reinterpret_cast<const char *>(base + *pos), n - 1);
	*pos += n;
	return s;
}

void put_time(Bytes &b, int64_t ns)
{
	const uint32_t s = uint32_t(ns / 1000000000), f = uint32_t(ns % 1000000000);

	for (uint32_t v : {s, f}) {
		for (int i = 0; i < 4; i++) {
			b.push_back(uint8_t(v >> (8 * i)));
		}
	}
}

} // namespace

TestAgent::TestAgent(const char *port) : _port(port)
{
	kav::chip::serial_bind_peer(port, this);
}

TestAgent::~TestAgent()
{
	// Unbinds, so that the port does not keep a pointer to a destroyed agent.
	kav::chip::serial_bind_peer(_port.c_str(), nullptr);
}

void TestAgent::on_tx(const uint8_t *data, size_t len)
{
	// A frame may be split over several calls or share one with others; _rx keeps the partial
	// frame in between.
	for (size_t i = 0; i < len; i++) {
		if (_rx.push(data[i])) {
			handle(Bytes(_rx.payload(), _rx.payload() + _rx.payload_length()));
		}
	}
}

// Takes no lock itself: send_data does so first, while answers from handle go out inside on_tx. A
// message that cannot be encoded is dropped silently.
void TestAgent::send(uint8_t session, uint8_t stream, uint16_t seq, uint8_t id, const Bytes &payload)
{
	Bytes m{session, stream, uint8_t(seq), uint8_t(seq >> 8), id, 0x01, uint8_t(payload.size()),
		uint8_t(payload.size() >> 8)};
	m.insert(m.end(), payload.begin(), payload.end());
	uint8_t out[1200];
	const int n = _tx.encode(m.data(), m.size(), out, sizeof(out));

	if (n > 0) {
		kav::chip::serial_inject_locked(_port.c_str(), out, size_t(n));
	}
}

void TestAgent::status(uint16_t request, uint16_t object, uint8_t result)
{
	send(0x81, 0x80, _reliable_seq++, 0x05,
	     {uint8_t(request >> 8), uint8_t(request), uint8_t(object >> 8), uint8_t(object), result, 0});
}

void TestAgent::send_data(uint8_t stream, uint16_t object_id, uint16_t request_id, const Bytes &payload)
{
	Bytes p{uint8_t(request_id >> 8), uint8_t(request_id), uint8_t(object_id >> 8), uint8_t(object_id)};
	p.insert(p.end(), payload.begin(), payload.end());
	// Taken before the sequence number is drawn, because answers to the client use the same
	// reliable counter.
	kav::host::BigLockGuard lk(kav::host::big_lock());
	send(0x81, stream, stream == 0x80 ? _reliable_seq++ : _best_effort_seq++, 0x09, p);
}

std::vector<Written> TestAgent::written_to(uint16_t object_id, size_t from) const
{
	std::vector<Written> out;

	for (size_t i = from; i < written.size(); i++) {
		if (written[i].object_id == object_id) {
			out.push_back(written[i]);
		}
	}

	return out;
}

void TestAgent::handle(const Bytes &msg)
{
	// While not answering, the agent records nothing either, like one that is not there.
	if (!answering || msg.size() < 4) {
		return;
	}

	const uint8_t stream = msg[1];
	const uint16_t seq = le16(&msg[2]);

	for (size_t pos = 4; pos + 4 <= msg.size();) {
		const uint8_t id = msg[pos];
		const size_t n = le16(&msg[pos + 2]);
		const uint8_t *p = &msg[pos + 4];

		if (pos + 4 + n > msg.size()) {
			break;
		}

		switch (id) {
		case 0x00: // CREATE_CLIENT
			sessions++;
			// A new session starts its sequence numbers at 0 again, as the client does.
			_reliable_seq = 0;
			_best_effort_seq = 0;
			send(0x80, 0x00, 0, 0x04, {0x00, 0x00, 'X', 'R', 'C', 'E', 0x01, 0x00, 0x0F, 0x0F, 0x00});
			break;

		case 0x02: // GET_INFO
			pings++;

			if (!answer_pings) {
				break;
			}

			send(0x80, 0x00, 0, 0x06, {p[0], p[1], 0xFF, 0xFD, 0x00, 0x00, 0x00, 0x01, 0x0D, 0x00, 0x01, 0x00, 0, 0, 0, 0});
			break;

		case 0x01: { // CREATE
				const uint16_t object = be16(p + 2);
				Created c{object, {}, {}};
				// Past the two ids and two more bytes; cdr_string rounds 6 up to 8 before it reads
				// the length.
				size_t at = 6;

				if ((object & 0x0F) == 0x01) {
					c.text = cdr_string(p, n, &at);

				} else if ((object & 0x0F) != 0x03 && (object & 0x0F) != 0x04) {
					// binary: a byte count, then the representation's own CDR
					const uint8_t *bin = p + 12;
					// A CREATE too short for the byte count gets length 0 and so empty strings.
					// Alignment inside the block counts from bin, not from p.
					const size_t bin_len = n >= 12 ? le32(p + 8) : 0;
					size_t b = 0;
					c.text = cdr_string(bin, bin_len, &b);
					c.type = cdr_string(bin, bin_len, &b);
				}

				created.push_back(c);
				// A refused object stays in created as well. The default refuse_kind of 0xFF never
				// equals a 4-bit kind, so nothing is refused.
				status(be16(p), object, (object & 0x0F) == refuse_kind ? 0x80 : 0x00);
				break;
			}

		case 0x08: // READ_DATA
			read_requests.push_back(be16(p + 2));
			status(be16(p), be16(p + 2), 0x00);
			break;

		case 0x03: // DELETE
			deletes++;
			send(0x81, 0x00, 0, 0x05, {p[0], p[1], p[2], p[3], 0x00, 0x00});
			break;

		case 0x07: // WRITE_DATA
			written.push_back(Written{be16(p + 2), stream, Bytes(p + 4, p + n)});
			break;

		case 0x0E: { // TIMESTAMP: the agent's clock is the client's plus the offset
				Bytes reply;
				// The request holds seconds and nanoseconds. Both agent times are set equal, as if
				// the answer took no time, and the client's own stamp is returned behind them.
				const int64_t originate = int64_t(le32(p)) * 1000000000 + le32(p + 4);
				put_time(reply, originate + CLOCK_OFFSET_NS);
				put_time(reply, originate + CLOCK_OFFSET_NS);
				reply.insert(reply.end(), p, p + 8);
				timestamps++;
				send(0x81, 0x00, 0, 0x0F, reply);
				break;
			}

		case 0x0B: // HEARTBEAT: all received
			// Acknowledges with the next number expected and no gaps: a last number of 7 is
			// answered with 8, and 65535 wraps to 0.
			send(0x81, 0x00, 0, 0x0A, {uint8_t(le16(p + 2) + 1), uint8_t((le16(p + 2) + 1) >> 8), 0, 0, 0x80});
			break;

		default:
			break;
		}

		// Submessages start at multiples of 4: one at 4 with 5 bytes of payload ends at 13, so the
		// next begins at 16.
		pos = (pos + 4 + n + 3) & ~size_t(3);
	}

	// Sent after the answers to the submessages, once for each message on the reliable stream.
	if (stream == 0x80) {
		const uint16_t next = uint16_t(seq + 1);
		send(0x81, 0x00, 0, 0x0A, {uint8_t(next), uint8_t(next >> 8), 0, 0, 0x80});
	}
}

} // namespace uxrce_dds_test
