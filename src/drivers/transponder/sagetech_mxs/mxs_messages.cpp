/*
 * Translates between host-side records and the transponder's byte frames. Encoders build a frame
 * in the caller's buffer through Writer, which lays down the header, zeroes the payload and, as
 * its last step, appends the checksum. Decoders first match type and length with frame_of(), then
 * read fixed offsets through Reader; the two traffic reports continue with Fields, which walks the
 * optional part. The functions keep no state between calls, and offsets count from the start byte,
 * so the payload begins at 4.
 */
#include "mxs_messages.h"

#include <math.h>
#include <string.h>

namespace mxs
{

namespace
{

// Builds one frame in place. It does no bounds checks: the buffer must hold the payload plus 5
// bytes, and offsets must stay inside the payload.
class Writer
{
public:
	Writer(uint8_t *buf, uint8_t type, uint8_t id, uint8_t payload) : _buf(buf)
	{
		_buf[0] = kStartByte;
		_buf[1] = type;
		_buf[2] = id;
		_buf[3] = payload;
		// Bytes no encoder sets, such as 14 and 15 of the installation message, go out as zero and
		// not as leftovers of the caller's buffer.
		memset(_buf + kHeaderSize, 0, payload);
	}

	void u8(size_t at, uint8_t v) { _buf[at] = v; }
	void u16(size_t at, uint16_t v) { _buf[at] = uint8_t(v >> 8); _buf[at + 1] = uint8_t(v); }
	void u24(size_t at, uint32_t v) { _buf[at] = uint8_t(v >> 16); u16(at + 1, uint16_t(v)); }
	void u32(size_t at, uint32_t v) { u16(at, uint16_t(v >> 16)); u16(at + 2, uint16_t(v)); }

	// a text field of n characters, upper-cased, space padded where the text is shorter
	void text(size_t at, const char *s, size_t n)
	{
		size_t i = 0;

		for (; i < n && s[i] != '\0'; i++) {
			const char c = s[i];
			_buf[at + i] = uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
		}

		for (; i < n; i++) {
			_buf[at + i] = ' ';
		}
	}

	// little-endian IEEE-754
	void f32le(size_t at, float f)
	{
		uint32_t v;
		// Copying the bits avoids an aliasing violation. 1.0f is 0x3F800000 and goes out as 00 00
		// 80 3F.
		memcpy(&v, &f, sizeof(v));

		for (int i = 0; i < 4; i++) {
			_buf[at + i] = uint8_t(v >> (8 * i));
		}
	}

	// Must come last, because the sum covers the header and the whole payload. A 12-byte payload
	// gives n = 16, the checksum at offset 16 and a returned length of 17.
	size_t finish()
	{
		const size_t n = kHeaderSize + _buf[3];
		_buf[n] = checksum(_buf, n);
		return n + 1;
	}

private:
	uint8_t *_buf;
};

// Big-endian access to a received frame. The getters do not check the length, so callers must have
// established it beforehand.
class Reader
{
public:
	Reader(const uint8_t *frame, size_t len) : _f(frame), _len(len) {}

	bool has(size_t at, size_t n) const { return at + n <= _len; }
	uint8_t u8(size_t at) const { return _f[at]; }
	uint16_t u16(size_t at) const { return uint16_t((_f[at] << 8) | _f[at + 1]); }
	uint32_t u24(size_t at) const { return (uint32_t(_f[at]) << 16) | u16(at + 1); }
	// Moves the 24-bit sign into bit 31 and shifts back arithmetically, which copies it into the
	// top byte: 0xFFFFFF becomes -1, 0x800000 becomes -8388608.
	int32_t s24(size_t at) const { return int32_t(u24(at) << 8) >> 8; }
	uint32_t u32(size_t at) const { return (uint32_t(u16(at)) << 16) | u16(at + 2); }

	// Writes n + 1 bytes, so out needs room for the terminator.
	void text(size_t at, size_t n, char *out) const
	{
		memcpy(out, _f + at, n);
		out[n] = '\0';
	}

private:
	const uint8_t *_f;
	size_t _len;
};

// The payload's end: the checksum byte.
size_t payload_end(const uint8_t *frame, size_t len)
{
	return len >= kHeaderSize + 1 ? kHeaderSize + frame[3] : 0;
}

// The length test comes first so that frame[3] is not read from a shorter buffer. Requiring the
// exact length lets decoders derive offsets from the payload length. The checksum is not tested
// here.
bool frame_of(const uint8_t *frame, size_t len, uint8_t type)
{
	return len >= kHeaderSize + 1 && frame[0] == kStartByte && frame[1] == type
	       && len == size_t(kHeaderSize + frame[3] + 1);
}

constexpr double kDegreesPerRadian = 57.295779513082321;

constexpr uint8_t bit(bool b, int n) { return b ? uint8_t(1u << n) : 0; }

// Shared by the encoder and the decoder, whose offsets mirror each other; a field moved in one
// must move in the other.
constexpr size_t kInstallPayload = 36;

// Optional fields of a report, taken in order; each only when its presence bit is set.
class Fields
{
public:
	Fields(size_t at, size_t end) : _at(at), _end(end) {}

	// true and the field's offset in at when present and within the payload; a present field that
	// does not fit spoils the report
	bool take(bool present, size_t n, size_t &at)
	{
		if (!present) {
			return false;
		}

		if (_at + n > _end) {
			// The flag stays set for the rest of the report. The position does not advance, so a
			// later, smaller field may still be taken, but the decoder returns false in the end.
			_short = true;
			return false;
		}

		at = _at;
		_at += n;
		return true;
	}

	// Passes over a field whose value is not used. Leaving one out would shift every field after
	// it.
	bool skip(bool present, size_t n) { size_t at; return take(present, n, at); }
	bool short_payload() const { return _short; }

private:
	size_t _at;
	size_t _end;
	bool _short{false};
};

// The first n characters of a text field without its trailing blanks.
void trimmed(const Reader &r, size_t at, size_t n, char *out)
{
	r.text(at, n, out);
	size_t len = 0;

	// Stops at an embedded NUL, so blanks are removed from the end of the actual text: "N123"
	// padded to eight characters comes out as "N123".
	while (len < n && out[len] != '\0') {
		len++;
	}

	while (len > 0 && out[len - 1] == ' ') {
		out[--len] = '\0';
	}
}

} // namespace

uint8_t checksum(const uint8_t *data, size_t n)
{
	uint8_t s = 0;

	for (size_t i = 0; i < n; i++) {
		// The cast keeps the sum modulo 256: 0xFF + 0x02 gives 0x01.
		s = uint8_t(s + data[i]);
	}

	return s;
}

size_t encode_installation(uint8_t *buf, const Installation &in, uint8_t id)
{
	Writer w(buf, kInstallation, id, kInstallPayload);
	w.u24(4, in.icao);
	w.text(7, in.reg, 7);
	w.u8(16, in.com0);
	w.u8(17, in.com1);
	w.u32(18, in.eth_addr);
	w.u32(22, in.eth_mask);
	w.u16(26, in.eth_port);
	w.u8(28, uint8_t((in.sil << 4) | (in.sda & 0x0F)));
	// Splits the emitter code into set and remainder, with the set capped at 3. 0x21 gives set 2,
	// code 1; 0x45 gives set 3, code 21, and the decoder's 3 * 16 + 21 yields 0x45 again.
	uint8_t set = in.emitter >> 4;
	set = set > 3 ? 3 : set;
	w.u8(29, set);
	w.u8(30, uint8_t(in.emitter - 16 * set));
	w.u8(31, in.size);
	w.u8(32, in.max_speed);
	w.u16(33, uint16_t(in.alt_offset));
	// Bit 2 is left at zero; the decoder reads the same masks back.
	w.u8(37, uint8_t((in.antenna & 0x03) | bit(in.alt_res_100, 3) | bit(in.hdg_true_north, 4) | bit(in.airspeed_true, 5)
			 | bit(in.heater, 6) | bit(in.wow_connected, 7)));
	return w.finish();
}

size_t encode_flight_id(uint8_t *buf, const FlightId &in, uint8_t id)
{
	Writer w(buf, kFlightId, id, 12);
	w.text(4, in.id, 8);
	return w.finish();
}

size_t encode_operating(uint8_t *buf, const Operating &in, uint8_t id)
{
	Writer w(buf, kOperating, id, 12);
	w.u16(4, in.squawk);
	w.u8(6, uint8_t((in.op_mode & 0x03) | bit(in.save_power_up, 2) | bit(in.enable_sqt, 3) | bit(in.x_bit, 4)
			| bit(in.mil_emergency, 5)));
	w.u8(7, uint8_t((in.emergency & 0x07) | bit(in.ident, 3)));
	w.u16(8, 0x8000);   // the transponder's own altitude
	// the division truncates toward zero
	w.u16(10, in.climb_valid ? uint16_t(int16_t(in.climb_rate / 64)) : 0x8000);
	// 15 bits cover the full circle: 90 degrees gives 8192 (0x2000), and 360 gives 32768, which
	// the mask folds to 0. The top bit is then free for the validity flag, so a valid 90 is sent
	// as 0xA000.
	const uint16_t heading = uint16_t(uint32_t(in.heading * 32768.0 / 360.0) & 0x7FFF);
	w.u16(12, uint16_t(heading | (in.heading_valid ? 0x8000 : 0)));
	// Capped at 15 bits so that a large airspeed cannot spill into the validity bit.
	w.u16(14, uint16_t((in.airspeed > 0x7FFF ? 0x7FFF : in.airspeed) | (in.airspeed_valid ? 0x8000 : 0)));
	return w.finish();
}

size_t encode_gps(uint8_t *buf, const Gps &in, uint8_t id)
{
	Writer w(buf, kGps, id, 63);
	w.text(4, in.lon, 11);
	w.text(15, in.lat, 10);
	w.text(25, in.speed, 6);
	w.text(31, in.track, 8);
	w.u8(39, uint8_t(bit(in.lat_north, 0) | bit(in.lon_east, 1) | bit(in.fde_fail, 6) | bit(in.gps_invalid, 7)));
	w.text(40, in.time_of_fix, 10);
	w.f32le(50, in.height);
	w.f32le(54, in.hpl);
	w.f32le(58, in.hfom);
	w.f32le(62, in.vfom);
	w.u8(66, uint8_t(in.nacv << 4));
	return w.finish();
}

size_t encode_data_request(uint8_t *buf, uint8_t request, uint8_t id)
{
	Writer w(buf, kDataRequest, id, 4);
	w.u8(4, request);
	return w.finish();
}

size_t encode_target_request(uint8_t *buf, const TargetRequest &in, uint8_t id)
{
	Writer w(buf, kTargetRequest, id, 7);
	// The report type keeps the low six bits, leaving the top two for the port: type 0 on port 1
	// gives 0x40.
	w.u8(4, uint8_t((in.report_type & 0x3F) | (in.transmit_port << 6)));
	w.u16(5, in.max_targets);
	w.u24(7, in.icao);
	w.u8(10, uint8_t(bit(in.state_vector, 0) | bit(in.mode_status, 1) | bit(in.target_state, 2) | bit(in.air_ref_vel, 3)
			 | bit(in.tisb, 4) | bit(in.military, 5) | bit(in.comm_a, 6) | bit(in.ownship, 7)));
	return w.finish();
}

bool decode_ack(const uint8_t *frame, size_t len, Ack &out)
{
	if (!frame_of(frame, len, kAck) || frame[3] != 6) {
		return false;
	}

	const Reader r(frame, len);
	out.ack_type = r.u8(4);
	out.ack_id = r.u8(5);
	const uint8_t s = r.u8(6);
	out.fail_xpdr = s & 0x01;
	out.fail_system = s & 0x02;
	out.fail_crypto = s & 0x04;
	out.wow = s & 0x08;
	out.maintenance = s & 0x10;
	out.host_alt = s & 0x20;
	out.op_mode = uint8_t(s >> 6);
	// 0x800000, the most negative 24-bit value, marks an altitude that is not available; it is
	// reported as 0 with alt_valid false.
	out.alt_valid = r.u24(7) != 0x800000;
	out.altitude = out.alt_valid ? r.s24(7) : 0;
	return true;
}

bool decode_installation(const uint8_t *frame, size_t len, Installation &out)
{
	if (!frame_of(frame, len, kInstallResponse) || frame[3] != kInstallPayload) {
		return false;
	}

	const Reader r(frame, len);
	out.icao = r.u24(4);
	r.text(7, 7, out.reg);
	out.com0 = r.u8(16);
	out.com1 = r.u8(17);
	out.eth_addr = r.u32(18);
	out.eth_mask = r.u32(22);
	out.eth_port = r.u16(26);
	out.sil = uint8_t(r.u8(28) >> 4);
	out.sda = uint8_t(r.u8(28) & 0x0F);
	out.emitter = uint8_t(r.u8(29) * 16 + r.u8(30));
	out.size = r.u8(31);
	out.max_speed = r.u8(32);
	out.alt_offset = int16_t(r.u16(33));
	const uint8_t f = r.u8(37);
	out.antenna = f & 0x03;
	out.alt_res_100 = f & 0x08;
	out.hdg_true_north = f & 0x10;
	out.airspeed_true = f & 0x20;
	out.heater = f & 0x40;
	out.wow_connected = f & 0x80;
	return true;
}

bool decode_flight_id(const uint8_t *frame, size_t len, FlightId &out)
{
	// A longer payload is accepted. The id keeps its padding blanks, unlike the callsign of a mode
	// status report.
	if (!frame_of(frame, len, kFlightIdResponse) || frame[3] < 8) {
		return false;
	}

	Reader(frame, len).text(4, 8, out.id);
	return true;
}

bool decode_state_vector(const uint8_t *frame, size_t len, StateVector &out)
{
	// Nine payload bytes cover the fixed part, offsets 4 to 12; the optional fields start at 13.
	// From here on out is overwritten, so after a false return it may hold a partly filled report.
	if (!frame_of(frame, len, kStateVector) || frame[3] < 9) {
		return false;
	}

	const Reader r(frame, len);
	const uint8_t p0 = r.u8(4), p1 = r.u8(5), p2 = r.u8(6);
	out = StateVector{};
	// The low four bits of this byte are also presence bits, and 0x1F has them all set: an
	// airborne report must therefore carry the three times and the position.
	out.type = p0 == 0x1F ? StateVector::kAirborne : StateVector::kSurface;
	out.validity = r.u8(7);
	out.address = r.u24(9);
	out.address_type = r.u8(12);

	Fields f(13, payload_end(frame, len));
	size_t at = 0;

	f.skip(p0 & 0x08, 2);   // times of applicability
	f.skip(p0 & 0x04, 2);
	f.skip(p0 & 0x02, 2);

	// take() stands before the validity test so that the six bytes are consumed even when the
	// position is invalid; otherwise the later fields would be read from the wrong place.
	if (f.take(p0 & 0x01, 6, at) && (out.validity & kSvrPosition)) {
		// A full 24-bit range spans -180 to 180 degrees: 0x400000 gives 90. Latitude uses the same
		// scale.
		out.lat = r.s24(at) * 180.0 / 8388608.0;
		out.lon = r.s24(at + 3) * 180.0 / 8388608.0;
	}

	if (out.type == StateVector::kAirborne) {
		if (f.take(p1 & 0x80, 3, at)) {
			out.geo_alt = r.s24(at) / 64.0;
		}

		if (f.take(p1 & 0x40, 4, at)) {
			// Steps of 0.125 knots, cut to whole knots before speed and heading are computed: a
			// raw 801 is 100.125 and counts as 100.
			const double north = trunc(int16_t(r.u16(at)) * 0.125);
			const double east = trunc(int16_t(r.u16(at + 2)) * 0.125);
			out.speed = sqrt(north * north + east * east);
			// to the nearest whole degree in 0..360
			double heading = 90.0 - atan2(north, east) * kDegreesPerRadian;
			// atan2 measures from east, counter-clockwise, so 90 minus it is a compass heading
			// between -90 and 270, and one added turn is enough. Rounding can reach 360 (359.6
			// does), which the line below turns into 0.
			heading = heading < 0.0 ? heading + 360.0 : heading;
			heading = floor(heading + 0.5);
			out.heading = heading >= 360.0 ? heading - 360.0 : heading;
		}

		if (f.take(p1 & 0x08, 3, at)) {
			out.baro_alt = r.s24(at) / 64.0;
		}

		if (f.take(p1 & 0x04, 2, at)) {
			out.vrate = int16_t(r.u16(at));
		}

	} else {
		if (f.take(p1 & 0x20, 1, at)) {
			out.surface_speed = surface_speed_knots(r.u8(at));
		}

		if (f.take(p1 & 0x10, 1, at)) {
			// 360 / 256 degrees per step: 64 gives 90, and 255 stays below 360.
			out.surface_heading = r.u8(at) * 1.40625;
		}
	}

	f.skip(p1 & 0x02, 1);   // NIC
	f.skip(p1 & 0x01, 3);   // estimated latitude and longitude (not used)
	f.skip(p2 & 0x80, 3);
	f.skip(p2 & 0x10, 1);   // surveillance status
	f.skip(p2 & 0x08, 1);   // mode
	return !f.short_payload();
}

bool decode_mode_status(const uint8_t *frame, size_t len, ModeStatus &out)
{
	if (!frame_of(frame, len, kModeStatus) || frame[3] < 8) {
		return false;
	}

	const Reader r(frame, len);
	const uint8_t p0 = r.u8(4), p1 = r.u8(5), p2 = r.u8(6);
	out = ModeStatus{};
	out.address = r.u24(8);
	out.address_type = r.u8(11);

	Fields f(12, payload_end(frame, len));
	size_t at = 0;
	f.skip(p0 & 0x08, 2);   // time of applicability
	f.skip(p0 & 0x04, 1);   // version

	// The callsign is the only optional field kept; has_callsign tells a blank one from an absent
	// one.
	if (f.take(p0 & 0x02, 8, at)) {
		trimmed(r, at, 8, out.callsign);
		out.has_callsign = true;
	}

	static constexpr struct {
		uint8_t byte;
		uint8_t mask;
		uint8_t size;
	} kRest[] {{0, 0x01, 1}, {1, 0x80, 1}, {1, 0x40, 1}, {1, 0x20, 3}, {1, 0x10, 2}, {1, 0x08, 1}, {1, 0x04, 1},
		{1, 0x02, 1}, {1, 0x01, 1}, {2, 0x80, 1}, {2, 0x40, 1}, {2, 0x20, 1}};
	const uint8_t presence[3] {p0, p1, p2};

	// Nothing is read after these fields. They are walked so that a report announcing more than
	// its payload holds is rejected.
	for (const auto &field : kRest) {
		f.skip(presence[field.byte] & field.mask, field.size);
	}

	return !f.short_payload();
}

// The code is piecewise linear with steps that widen as speed grows. 12 gives 1.75 and returns 1,
// 38 gives 14.5 and returns 14, 94 gives 70, 109 gives 100 and 123 gives 170; from 124 up the
// result stays at 176.
double surface_speed_knots(uint8_t code)
{
	double kt;

	if (code <= 1) {
		kt = 0.0;

	} else if (code <= 8) {
		kt = 1.0;

	} else if (code <= 12) {
		kt = 1.0 + (code - 9) * 0.25;

	} else if (code <= 38) {
		kt = 2.0 + (code - 13) * 0.5;

	} else if (code <= 93) {
		kt = code - 24.0;

	} else if (code <= 108) {
		kt = 70.0 + 2.0 * (code - 94);

	} else if (code <= 123) {
		kt = 100.0 + 5.0 * (code - 109);

	} else {
		kt = 176.0;
	}

	return floor(kt);
}

} // namespace mxs
