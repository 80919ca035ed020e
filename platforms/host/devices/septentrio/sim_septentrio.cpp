/*
 * Plays a Septentrio GNSS receiver on a serial port: it answers text commands and streams binary
 * blocks. on_tx gathers bytes into lines, and handle_command_locked answers them and sets the
 * stream interval, the next baud rate or the restart time. on_time_locked runs on each tick: it
 * builds an epoch from the world's truth when one is due, then lets out what the line can carry.
 * Answers and blocks share one queue, _out, so they leave in the order they were made, and a new
 * baud rate waits until that queue is empty.
 */
#include <kav_devices/sim_septentrio.h>

#include <kav_chip/serial_model.h>
#include <kav_devices/sim_ublox.h>
#include <world/world.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kav::devices
{
namespace
{
constexpr uint64_t kTickUs = 5000;          // answers and bytes go out on this tick
constexpr size_t kChunk = 64;               // bytes per tick at most
constexpr size_t kSentKept = 1 << 16;
constexpr float kDoNotUse = -2e10f;
constexpr int64_t kLeapSeconds = 18;
constexpr int64_t kGpsEpochUnix = 315964800;

// The type of v sets how many bytes are written, so callers cast to the field's width. Offset 16
// lands at body index 2; an offset below 14 would fall before the body.
template<typename T>
void put(std::vector<uint8_t> &b, size_t block_off, T v)
{
	// offsets as in the block, which has 14 bytes of header before the body
	std::memcpy(b.data() + block_off - 14, &v, sizeof(T));
}

uint16_t crc_xmodem(const uint8_t *data, size_t len)
{
	uint16_t crc = 0;

	for (size_t i = 0; i < len; ++i) {
		for (int bit = 7; bit >= 0; --bit) {
			const bool top = ((crc >> 15) ^ (data[i] >> bit)) & 1;
			crc = uint16_t(crc << 1);

			if (top) { crc ^= 0x1021; }
		}
	}

	return crc;
}

// "msec100", "sec1": the interval in us, 0 when not one
uint64_t interval_us(const std::string &s)
{
	if (s.rfind("msec", 0) == 0) { return uint64_t(std::strtoul(s.c_str() + 4, nullptr, 10)) * 1000; }

	if (s.rfind("sec", 0) == 0) { return uint64_t(std::strtoul(s.c_str() + 3, nullptr, 10)) * 1000000; }

	return 0;
}

// Keeps empty parts and trims nothing: "a,,b" gives three. An empty string gives one empty part,
// so args[0] exists for any line.
std::vector<std::string> split(const std::string &s)
{
	std::vector<std::string> parts;
	size_t start = 0;

	for (size_t i = 0; i <= s.size(); ++i) {
		if (i == s.size() || s[i] == ',') {
			parts.push_back(s.substr(start, i - start));
			start = i + 1;
		}
	}

	return parts;
}

const char *const kCommands[] = {"gecm", "sso", "scs", "sdio", "sto", "srd", "sga", "ssu", "erst"};
} // namespace

SimSeptentrio::SimSeptentrio(const char *path) : ScheduledPeer(path, kTickUs)
{
}

std::vector<uint8_t> SimSeptentrio::block(uint16_t id, uint32_t tow_ms, uint16_t wnc, const std::vector<uint8_t> &body)
{
	std::vector<uint8_t> b(14, 0);
	b[0] = '$';
	b[1] = '@';
	b[4] = uint8_t(id);
	b[5] = uint8_t(id >> 8);
	std::memcpy(&b[8], &tow_ms, 4);
	std::memcpy(&b[12], &wnc, 2);
	b.insert(b.end(), body.begin(), body.end());
	// Pads with zeros to a multiple of 4: an empty body makes 14 bytes, sent as 16. The length
	// counts the padding and must be in place before the CRC, which covers everything from byte 4
	// on.
	b.resize((b.size() + 3) / 4 * 4, 0);
	const uint16_t length = uint16_t(b.size());
	std::memcpy(&b[6], &length, 2);
	const uint16_t crc = crc_xmodem(b.data() + 4, b.size() - 4);
	std::memcpy(&b[2], &crc, 2);
	return b;
}

void SimSeptentrio::on_tx(const uint8_t *data, size_t len)
{
	kav::chip::SerialLine line{};

	// Bytes at the wrong rate are neither recorded nor parsed. Clearing the partial line keeps its
	// start from being joined to text that comes after the rates agree again.
	if (!kav::chip::serial_line_locked(path(), &line) || line.baudrate != _baud) {
		_line.clear();   // framing errors only
		return;
	}

	record_locked(data, len);

	for (size_t i = 0; i < len; ++i) {
		const char c = char(data[i]);

		// Either character ends a line, so "\r\n" runs the command and then hands over an empty
		// line, which earns a second prompt.
		if (c == '\n' || c == '\r') {
			handle_command_locked(_line);
			_line.clear();

		} else if (_line.size() < 512) {
			_line.push_back(c);
		}
	}
}

void SimSeptentrio::handle_command_locked(const std::string &line)
{
	const std::string prompt = std::string("\r\n") + kPortName + ">";

	if (line.empty()) {
		send_text_locked(prompt);
		return;
	}

	if (line.find_first_not_of('S') == std::string::npos) {
		return;   // leaves any input mode: no answer
	}

	const std::vector<std::string> args = split(line);
	bool known = false;

	for (const char *c : kCommands) {
		known = known || args[0] == c;
	}

	if (!known) {
		send_text_locked("$R? " + line + ": Invalid command!" + prompt);
		return;
	}

	_commands.push_back(line);
	send_text_locked("$R: " + line + prompt);

	if (args[0] == "scs" && args.size() >= 3 && args[2].rfind("baud", 0) == 0) {
		// Only noted here: the answer just queued must still leave at the old rate, so
		// on_time_locked makes the switch. "baud115200" gives 115200.
		_next_baud = uint32_t(std::strtoul(args[2].c_str() + 4, nullptr, 10));

	} else if (args[0] == "sso" && args.size() >= 5 && args[2] == kPortName) {
		// a stream to this port; one to its disk (DSK1) logs and sends nothing here
		_interval_us = args[3] == "none" ? 0 : interval_us(args[4]);
		// An epoch time of 0 has already passed, so the new stream starts on the next tick.
		_next_epoch_us = 0;

	} else if (args[0] == "erst") {
		// Restarts the waits for time and fix: epoch_locked reports no time for the first second
		// and no fix until SimUblox::kTimeToFixUs has gone by.
		_power_on_us = kav::host::now();
	}
}

void SimSeptentrio::send_text_locked(const std::string &text)
{
	send_locked(std::vector<uint8_t>(text.begin(), text.end()));
}

void SimSeptentrio::send_block_locked(uint16_t id, uint32_t tow_ms, uint16_t wnc, const std::vector<uint8_t> &body)
{
	// The low 13 bits are the block number and the rest the revision, so a dropped block is held
	// back in any revision.
	if ((id & 0x1FFF) != _dropped) {
		send_locked(block(id, tow_ms, wnc, body));
	}
}

void SimSeptentrio::send_locked(const std::vector<uint8_t> &bytes)
{
	_out.insert(_out.end(), bytes.begin(), bytes.end());

	if (_sent.size() < kSentKept) {
		_sent.insert(_sent.end(), bytes.begin(), bytes.end());
	}
}

void SimSeptentrio::on_time_locked()
{
	const uint64_t now = kav::host::now();

	if (_interval_us != 0 && now >= _next_epoch_us) {
		epoch_locked(now);
		// Later epochs sit on multiples of the interval: at 1234000 us with 200000 the next is
		// 1400000. Missed ones are skipped, not caught up.
		_next_epoch_us = (now / _interval_us + 1) * _interval_us;
	}

	kav::chip::SerialLine line{};
	const bool wired = kav::chip::serial_line_locked(path(), &line);
	// what a line at this baud rate carries in a tick
	const size_t per_tick = size_t(uint64_t(_baud) * kTickUs / 10000000ULL);
	// With ten bit times to a byte, 115200 baud gives 57 bytes in 5 ms; 230400 would give 115 and
	// is held to 64.
	const size_t n = std::min(_out.size(), std::min(per_tick, kChunk));

	if (n > 0) {
		std::vector<uint8_t> chunk(_out.begin(), _out.begin() + long(n));
		// Taken off the queue even when there is no line to carry it, so such bytes are lost
		// instead of piling up.
		_out.erase(_out.begin(), _out.begin() + long(n));

		if (wired && line.baudrate != _baud) {
			for (auto &b : chunk) { b = uint8_t(_errors.random()()); }
		}

		if (wired) {
			kav::chip::serial_inject_locked(path(), chunk.data(), chunk.size());
		}
	}

	if (_out.empty() && _next_baud != 0) {
		_baud = _next_baud;
		_next_baud = 0;
	}

	schedule_locked(kTickUs);
}

void SimSeptentrio::epoch_locked(uint64_t now)
{
	++_epoch_count;
	const kav::world::Truth t = kav::world::World::instance().truth(now);
	const bool lost = kav::world::World::instance().fault_active(kav::world::FaultKind::Gnss);
	const bool fix = !lost && now - _power_on_us >= SimUblox::kTimeToFixUs;

	const GnssErrorModel::Solution sol = _errors.sample(now, t, 1.0, false, false);
	const double h_acc = GnssErrorModel::horizontal_accuracy(1.0);

	// receiver time: GPS time, the leap seconds ahead of UTC
	const uint64_t utc_us = uint64_t(kGnssUtcStart) * 1000000ULL + now;
	// Subtracting an epoch moved back by the leap seconds adds 18 s to UTC. Divided by the
	// 604800000 ms of a week, the quotient is the week number and the remainder the time of week.
	const int64_t gps_ms = int64_t(utc_us / 1000) - (kGpsEpochUnix - kLeapSeconds) * 1000;
	const uint16_t wnc = uint16_t(gps_ms / 604800000);
	const uint32_t tow = uint32_t(gps_ms % 604800000);
	const bool time_set = now - _power_on_us >= 1000000;

	// PVTGeodetic, revision 2
	std::vector<uint8_t> pvt(82, 0);
	const float vn = float(sol.vel_n);
	const float ve = float(sol.vel_e);
	const float vu = float(-sol.vel_d);
	pvt[0] = fix ? 1 : 0;                 // stand-alone PVT
	pvt[1] = fix ? 0 : 1;                 // error: not enough measurements
	put(pvt, 16, fix ? sol.latitude_deg * M_PI / 180.0 : double(kDoNotUse));
	put(pvt, 24, fix ? sol.longitude_deg * M_PI / 180.0 : double(kDoNotUse));
	put(pvt, 32, fix ? sol.altitude_msl_m + kGnssGeoidSeparationM : double(kDoNotUse));
	put(pvt, 40, fix ? float(kGnssGeoidSeparationM) : kDoNotUse);
	put(pvt, 44, fix ? vn : kDoNotUse);
	put(pvt, 48, fix ? ve : kDoNotUse);
	put(pvt, 52, fix ? vu : kDoNotUse);
	const float cog = float(std::atan2(ve, vn) * 180.0 / M_PI);
	// Course needs motion: at 0.1 m/s or less it is marked do-not-use. atan2 gives -180 to 180, so
	// due west comes out as -90 and is sent as 270.
	put(pvt, 56, fix && std::hypot(vn, ve) > 0.1f ? (cog < 0.f ? cog + 360.f : cog) : kDoNotUse);
	pvt[74 - 14] = fix ? 14 : 255;         // NrSV
	// HAccuracy, VAccuracy: 2DRMS in cm
	put(pvt, 90, fix ? uint16_t(std::lround(h_acc * 200.0)) : uint16_t(65535));
	put(pvt, 92, fix ? uint16_t(std::lround(h_acc * GnssErrorModel::kVertical * 200.0)) : uint16_t(65535));

	std::vector<uint8_t> cov(42, 0);
	const float var = float(GnssErrorModel::kVelNoise * GnssErrorModel::kVelNoise);
	put(cov, 16, fix ? var : kDoNotUse);
	put(cov, 20, fix ? var : kDoNotUse);
	put(cov, 24, fix ? float(var * GnssErrorModel::kVertical * GnssErrorModel::kVertical) : kDoNotUse);

	std::vector<uint8_t> dop(18, 0);
	dop[0] = fix ? 14 : 0;
	put(dop, 16, uint16_t(fix ? 150 : 0));
	put(dop, 20, uint16_t(fix ? 90 : 0));
	put(dop, 22, uint16_t(fix ? 120 : 0));

	// a single antenna: attitude "not requested", all do-not-use
	std::vector<uint8_t> att(30, 0);
	att[15 - 14] = 0x80;
	put(att, 20, kDoNotUse);
	std::vector<uint8_t> att_cov(26, 0);
	att_cov[15 - 14] = 0x80;
	put(att_cov, 16, kDoNotUse);

	// The revision goes in the top three bits: 4007 becomes 4007 + 16384 = 20391.
	const uint16_t rev2 = 2 << 13;
	const uint32_t block_tow = time_set ? tow : 0xFFFFFFFFu;
	const uint16_t block_wnc = time_set ? wnc : 0xFFFF;
	send_block_locked(4007 | rev2, block_tow, block_wnc, pvt);
	send_block_locked(5908, block_tow, block_wnc, cov);
	send_block_locked(4001, block_tow, block_wnc, dop);
	send_block_locked(5938, block_tow, block_wnc, att);
	send_block_locked(5939, block_tow, block_wnc, att_cov);
	send_block_locked(5921, block_tow, block_wnc, {});

	// The interval is not zero here, as on_time_locked makes epochs only then. 200000 us gives 5,
	// so the blocks below go out every fifth epoch; an interval over a second gives 0 and sends
	// them each time.
	const unsigned per_second = unsigned(1000000 / _interval_us);

	if (per_second == 0 || _epoch_count % per_second == 0) {
		std::vector<uint8_t> status(18, 0);
		// RxState: WN and TOW set once the time is known
		put(status, 20, uint32_t(time_set ? (1u << 4) | (1u << 5) : 0));
		send_block_locked(4014 | rev2, block_tow, block_wnc, status);
		// QualityInd: overall receiver, GNSS signals
		const std::vector<uint8_t> quality{2, 0, 0x00, uint8_t(fix ? 8 : 0), 0x01, uint8_t(fix ? 9 : 0)};
		send_block_locked(4082, block_tow, block_wnc, quality);
		// RFStatus: one band, no interference
		std::vector<uint8_t> rf{1, 8, 0, 0, 0, 0};
		rf.insert(rf.end(), 8, 0);
		send_block_locked(4092, block_tow, block_wnc, rf);
		// GALAuthStatus: OSNMA disabled
		send_block_locked(4245, block_tow, block_wnc, std::vector<uint8_t>(46, 0));
	}
}

} // namespace kav::devices
