/*
 * Simulates ESCs that decode DShot from the timers' compare values and answer on the same wire or
 * on a telemetry serial line. on_compare gathers bits per output, and frame_locked checks the
 * frame and sorts it into programming data, command or throttle. Answers are prepared at once but
 * delivered later by host events: one per ESC for the wire, one shared by all for the serial line.
 * State is guarded by the big lock, which the methods ending in _locked and the callbacks expect
 * to be held already.
 */
#include <kav_devices/sim_dshot_esc.h>

#include <kav_chip/timer_model.h>
#include <world/world.h>

#include <cmath>
#include <cstring>

namespace kav::devices
{

namespace
{

constexpr uint32_t kTicksOne = 14;
constexpr uint32_t kTicksZero = 7;
constexpr uint32_t kBitTicks = 21;

// A settings block as an AM32 ESC keeps it: layout version, firmware version and name, then its
// settings (spin direction normal, no 3D mode, 14 poles).
void default_settings(uint8_t *b)
{
	std::memset(b, 0, SimDshotEscs::kSettingsSize);
	b[0] = 1;
	b[1] = 2;    // layout version
	b[2] = 12;   // boot loader version
	b[3] = 2;    // firmware 2.16
	b[4] = 16;
	std::memcpy(b + 5, "SIM ESC", 7);
	b[23] = 2;    // timing advance
	b[24] = 24;   // PWM frequency, kHz
	b[25] = 5;    // startup power
	b[27] = 14;   // motor poles
	b[30] = 5;    // beep volume
}

// CRC-8 with polynomial 0x07 from zero, used for both the telemetry frame and the settings block;
// not the polynomial of crc8_d5.
uint8_t crc8(const uint8_t *buf, size_t len)
{
	uint8_t crc = 0;

	for (size_t i = 0; i < len; i++) {
		crc ^= buf[i];

		for (int b = 0; b < 8; b++) {
			crc = uint8_t((crc & 0x80u) ? (crc << 1) ^ 0x07u : crc << 1);
		}
	}

	return crc;
}

uint32_t gcr_encode(uint32_t nibble)
{
	static const uint8_t table[16] = {0x19, 0x1b, 0x12, 0x13, 0x1d, 0x15, 0x16, 0x17,
					  0x1a, 0x09, 0x0a, 0x0b, 0x1e, 0x0d, 0x0e, 0x0f
					 };
	return table[nibble & 0xfu];
}

} // namespace

// The low four bits are the inverted XOR of the payload's three nibbles: 0xfff gives 0, so the
// word sent is 0xfff0.
uint32_t dshot_answer_levels(uint16_t payload)
{
	const uint32_t crc = (~(payload ^ (payload >> 4) ^ (payload >> 8))) & 0xfu;
	return dshot_gcr_levels(uint16_t((payload & 0xfffu) << 4 | crc));
}

// Takes the word's nibbles from the top, five code bits each, and returns 21 line levels with the
// first in bit 20.
uint32_t dshot_gcr_levels(uint16_t value)
{
	uint32_t gcr = 0;

	for (int n = 3; n >= 0; n--) {
		gcr = gcr << 5 | gcr_encode(value >> (4 * n));
	}

	// Each 1 of the code is a level change; the answer starts with one from the idle level.
	uint32_t levels = 1u << 20;

	// A 1 flips the level before it and a 0 repeats it: after the leading 1, code bits 1, 1, 0
	// give levels 0, 1, 1.
	for (int i = 19; i >= 0; i--) {
		levels |= (((gcr >> i) & 1u) ^ ((levels >> (i + 1)) & 1u)) << i;
	}

	return levels;
}

// Packs the period in microseconds as a 3-bit exponent and a 9-bit mantissa: 10000 eRPM is 6000
// us, halved four times to 375, which gives 0x977. Written as a negated comparison so that NaN
// also ends up as 0xfff, the value for a standstill; periods above 65535 us give it too.
uint16_t dshot_erpm_payload(double erpm)
{
	if (!(erpm >= 1.0)) {
		return 0xfff;
	}

	uint32_t period = uint32_t(std::lround(60000000.0 / erpm));
	uint32_t exponent = 0;

	while (period > 511 && exponent < 7) {
		period >>= 1;
		exponent++;
	}

	if (period > 511) {
		return 0xfff;
	}

	return uint16_t(exponent << 9 | period);
}

SimDshotEscs &SimDshotEscs::instance()
{
	static SimDshotEscs escs;
	return escs;
}

SimDshotEscs::SimDshotEscs()
{
	const int timers[kOutputs] = {1, 1, 1, 1, 4, 4};
	const int channels[kOutputs] = {4, 3, 2, 1, 2, 3};

	// The events keep pointers to the array's elements and to this object, so neither may move
	// afterwards.
	for (int i = 0; i < kOutputs; i++) {
		_escs[i] = Esc{};
		_escs[i].index = i;
		_escs[i].self = this;
		default_settings(_escs[i].working);
		std::memcpy(_escs[i].saved, _escs[i].working, kSettingsSize);
		_escs[i].timer = timers[i];
		_escs[i].channel = channels[i];
		_escs[i].answer.callback = on_answer;
		_escs[i].answer.arg = &_escs[i];
	}

	_telemetry_event.callback = on_telemetry;
	_telemetry_event.arg = this;
	_ctx[0] = {this, 1};
	_ctx[1] = {this, 4};
}

int SimDshotEscs::attach()
{
	kav::chip::timer_set_compare_listener(1, on_compare, &_ctx[0]);
	kav::chip::timer_set_compare_listener(4, on_compare, &_ctx[1]);
	return 0;
}

int SimDshotEscs::attach_telemetry(const char *port)
{
	if (port == nullptr) {
		if (_telemetry_port != nullptr) {
			kav::chip::serial_unbind(_telemetry_port);
		}

		_telemetry_port = nullptr;
		return 0;
	}

	const int ret = kav::chip::serial_bind_peer(port, &_line);
	// Only the pointer is kept, so the string must outlive the attachment. After a failed bind
	// there is no port, and telemetry and settings requests go unanswered.
	_telemetry_port = ret == 0 ? port : nullptr;
	return ret;
}

void SimDshotEscs::set_command_log(FILE *file)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_command_log = file;
}

void SimDshotEscs::detach()
{
	// Listeners go before the events are cancelled; otherwise a further frame could schedule an
	// answer again. The telemetry port stays bound until attach_telemetry(nullptr).
	kav::chip::timer_set_compare_listener(1, nullptr, nullptr);
	kav::chip::timer_set_compare_listener(4, nullptr, nullptr);
	kav::host::BigLockGuard lk(kav::host::big_lock());

	for (Esc &e : _escs) {
		kav::host::event_cancel_locked(&e.answer);
	}

	kav::host::event_cancel_locked(&_telemetry_event);
}

// Returns the ESCs to their starting state, saved settings included, but keeps listeners,
// telemetry port and command log. A command run still open is dropped without being logged.
void SimDshotEscs::reset()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	for (Esc &e : _escs) {
		kav::host::event_cancel_locked(&e.answer);
		e.shift = 0;
		e.bits = 0;
		e.last_frame_us = 0;
		e.throttle = 0.0;
		e.silent = false;
		e.bad_crc = false;
		e.stats = Stats{};
		e.answer_count = 0;
		e.run_value = 0;
		e.run_length = 0;
		e.programming = Programming::Off;
		default_settings(e.working);
		std::memcpy(e.saved, e.working, kSettingsSize);
	}

	kav::host::event_cancel_locked(&_telemetry_event);
	_telemetry_len = 0;
}

SimDshotEscs::Esc *SimDshotEscs::esc_of(int timer, int ch)
{
	for (Esc &e : _escs) {
		// The listener counts channels from 0, the table from 1: timer 1 with ch 3 is output 0.
		if (e.timer == timer && e.channel == ch + 1) {
			return &e;
		}
	}

	return nullptr;
}

void SimDshotEscs::on_compare(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool idle_high)
{
	TimerCtx *c = static_cast<TimerCtx *>(ctx);
	Esc *e = c->self->esc_of(c->timer, ch);

	if (e == nullptr) {
		return;
	}

	// Anything that is not a DShot bit restarts the count, so a frame needs 16 bits in a row.
	if (period_ticks != kBitTicks) {
		e->bits = 0;   // not a DShot bit period
		return;
	}

	if (ccr != kTicksOne && ccr != kTicksZero) {
		e->bits = 0;   // idle between frames
		return;
	}

	e->shift = uint16_t(e->shift << 1 | (ccr == kTicksOne ? 1 : 0));

	if (++e->bits == 16) {
		// The timer may leave DShot right after the last bit (a bidirectional capture): take the frame now.
		e->bits = 0;
		const double bit_us = double(kBitTicks) / kav::chip::timer_ticks_per_us_locked(c->timer);
		c->self->frame_locked(*e, e->shift, idle_high, bit_us);
	}
}

void SimDshotEscs::frame_locked(Esc &e, uint16_t frame, bool idle_high, double bit_us)
{
	const uint16_t packet = frame >> 4;
	uint16_t crc = (packet ^ (packet >> 4) ^ (packet >> 8)) & 0xfu;

	// An idle-high line marks bidirectional DShot, whose checksum is inverted. Value 48 without
	// telemetry is packet 0x060: the checksum is 6 on a normal line and 9 on a bidirectional one.
	if (idle_high) {
		crc ^= 0xfu;
	}

	if (crc != (frame & 0xfu)) {
		e.stats.bad_frames++;
		return;
	}

	const uint16_t value = packet >> 1;
	const bool telemetry = packet & 1u;
	e.stats.frames++;
	e.stats.last_value = value;
	e.stats.bidirectional = idle_high;

	// A run is logged when a different value ends it, so the latest one is not in the log yet.
	if (value != e.run_value || e.run_length == 0) {
		log_run_locked(e);
		e.run_value = value;
		e.run_length = 0;
		e.run_start_us = kav::host::now();
	}

	e.run_length++;

	// Handled before the commands, so that an address or value from 1 to 47 is not carried out as
	// one. One frame is enough for each, and an address beyond the settings is dropped while the
	// sequence still moves on.
	if (e.programming == Programming::Address || e.programming == Programming::Value) {
		// programming mode: the frame's value is the address, then the value
		if (e.programming == Programming::Address) {
			e.programming_address = uint8_t(value);
			e.programming = Programming::Value;

		} else {
			if (e.programming_address < kSettingsSize) {
				e.working[e.programming_address] = uint8_t(value);
			}

			e.programming = Programming::Exit;
		}

		return;
	}

	if (value >= 1 && value <= 47) {
		e.stats.command_repeats = e.stats.command == value ? e.stats.command_repeats + 1 : 1;
		e.stats.command = value;

		// Compared for equality, so a longer run of the same command acts once; a throttle frame
		// or another command in between starts the count anew.
		if (!silent_locked(e) && e.stats.command_repeats == kCommandsToAct) {
			command_locked(e, value);
		}

		if (value == 37 && e.programming == Programming::Exit) {
			e.programming = Programming::Off;
		}

		return;
	}

	e.stats.command = 0;
	e.stats.command_repeats = 0;
	e.stats.telemetry_requests += telemetry ? 1 : 0;

	// A silent ESC leaves last_frame_us alone, so its throttle expires in the query by output just
	// as if frames had stopped.
	if (silent_locked(e)) {
		return;
	}

	// 48 gives 0.0 and 2047 gives 1.0; 0 is the stop value and would otherwise come out negative.
	e.throttle = value == 0 ? 0.0 : double(value - 48) / 1999.0;
	e.last_frame_us = kav::host::now();

	if (telemetry) {
		send_telemetry_locked(e);
	}

	if (idle_high) {
		double current = 0.0;
		uint16_t payload = dshot_erpm_payload(erpm_locked(e, current));

		// extended telemetry: every seventh answer temperature, voltage or current in turn (seven: a
		// capture that takes every n-th answer still sees each kind)
		if (e.stats.edt && ++e.answer_count % 7 == 0) {
			const kav::world::Truth t = kav::world::World::instance().truth(kav::host::now());
			// Answer 7 carries voltage, 14 current, 21 temperature; 16 V is sent as 64, payload
			// 0x440. These payloads leave bit 8 clear, while an eRPM payload with a nonzero
			// exponent has it set, as its halving stops between 256 and 511.
			const uint32_t kind = (e.answer_count / 7) % 3;

			if (kind == 0) {
				payload = uint16_t(0x200 | uint16_t(std::lround(std::fmax(0.0, std::fmin(255.0, t.air_temperature_c)))));

			} else if (kind == 1) {
				payload = uint16_t(0x400 | uint16_t(std::lround(std::fmin(255.0, t.battery_voltage_v / 0.25))));

			} else {
				payload = uint16_t(0x600 | uint16_t(std::lround(std::fmin(255.0, current / 0.5))));
			}
		}

		e.answer_levels = dshot_answer_levels(payload);
		e.bit_us = bit_us * 4.0 / 5.0;   // answers at 5/4 of the bit rate
		// The whole answer is latched at its end (the capture keeps each edge's time).
		kav::host::event_schedule_locked(&e.answer, kav::host::now() + kAnswerDelayUs + uint64_t(std::ceil(21 * e.bit_us)));
	}
}

bool SimDshotEscs::silent_locked(const Esc &e) const
{
	return e.silent || kav::world::World::instance().esc_silent(e.index);
}

// Prefers the world's rotor, which also supplies the current; without one the speed is
// proportional to throttle and the current is 0.
double SimDshotEscs::erpm_locked(const Esc &e, double &current_a) const
{
	double rpm = 0.0;

	if (kav::world::World::instance().rotor(e.index, rpm, current_a)) {
		return rpm * kPolePairs;
	}

	current_a = 0.0;
	return e.throttle * kFullThrottleErpm;
}

// Setting changes touch the working copy only. Command 12 copies it to the saved one, which is
// what command 6 sends, so an unsaved change does not show there.
void SimDshotEscs::command_locked(Esc &e, uint16_t value)
{
	switch (value) {
	case 6: send_settings_locked(e); break;

	case 7: e.working[kSettingDirection] = 0; break;

	case 8: e.working[kSettingDirection] = 1; break;

	case 9: e.working[kSetting3d] = 0; break;

	case 10: e.working[kSetting3d] = 1; break;

	case 12: std::memcpy(e.saved, e.working, kSettingsSize); break;

	case 13: e.stats.edt = true; break;

	case 36: e.programming = Programming::Address; break;

	default: break;
	}
}

void SimDshotEscs::log_run_locked(Esc &e)
{
	if (_command_log != nullptr && e.run_length > 0 && e.run_value >= 1 && e.run_value <= 47) {
		std::fprintf(_command_log, "%llu %d %u %u\n", (unsigned long long)e.run_start_us, e.index, unsigned(e.run_value),
			     unsigned(e.run_length));
		std::fflush(_command_log);
	}
}

// Fills a ten-byte frame with big-endian fields, clamped to 16 bits: 16.8 V becomes 1680, bytes
// 0x06 0x90. The ESCs share one buffer, so a newer answer overwrites one still waiting.
void SimDshotEscs::send_telemetry_locked(Esc &e)
{
	if (_telemetry_port == nullptr) {
		return;
	}

	const kav::world::Truth t = kav::world::World::instance().truth(kav::host::now());
	double current = 0.0;
	const double erpm = erpm_locked(e, current);
	const auto be16 = [](uint8_t *p, double v) {
		const long x = std::lround(v < 0.0 ? 0.0 : (v > 65535.0 ? 65535.0 : v));
		p[0] = uint8_t(x >> 8);
		p[1] = uint8_t(x);
	};
	uint8_t *f = _telemetry_bytes;
	f[0] = uint8_t(std::lround(std::fmax(0.0, std::fmin(255.0, t.air_temperature_c))));
	be16(f + 1, t.battery_voltage_v * 100.0);
	be16(f + 3, current * 100.0);
	be16(f + 5, 0.0);   // consumption
	be16(f + 7, erpm / 100.0);
	// XOR with a nonzero constant makes the CRC wrong every time while bad_crc is set.
	f[9] = uint8_t(crc8(f, 9) ^ (e.bad_crc ? 0x5a : 0x00));
	_telemetry_len = 10;
	e.stats.telemetry_answers++;
	kav::host::event_schedule_locked(&_telemetry_event, kav::host::now() + kTelemetryDelayUs);
}

void SimDshotEscs::send_settings_locked(Esc &e)
{
	if (_telemetry_port == nullptr) {
		return;
	}

	std::memcpy(_telemetry_bytes, e.saved, kSettingsSize);
	_telemetry_bytes[kSettingsSize] = crc8(e.saved, kSettingsSize);
	_telemetry_len = kSettingsSize + 1;
	// 49 bytes at 115200 baud
	kav::host::event_schedule_locked(&_telemetry_event, kav::host::now() + 5000);
}

void SimDshotEscs::on_telemetry(void *arg)
{
	SimDshotEscs *self = static_cast<SimDshotEscs *>(arg);

	// The port may have been detached between scheduling and firing.
	if (self->_telemetry_port != nullptr && self->_telemetry_len > 0) {
		kav::chip::serial_inject_locked(self->_telemetry_port, self->_telemetry_bytes, self->_telemetry_len);
	}

	self->_telemetry_len = 0;
}

// Runs when the answer is over and reports its edges in order, each with its distance in ticks
// back from the end: 21 bits for the first, 0 for the return to idle. Level 1 means pulled away
// from idle high, hence the first edge is falling.
void SimDshotEscs::on_answer(void *arg)
{
	Esc &e = *static_cast<Esc *>(arg);
	const double ticks_per_bit = e.bit_us * kav::chip::timer_ticks_per_us_locked(e.timer);
	const double end = 21.0 * ticks_per_bit;
	uint32_t previous = 0;
	bool rising = false;
	int edges = 0;

	for (int i = 20; i >= -1; i--) {
		const uint32_t level = i >= 0 ? (e.answer_levels >> i) & 1u : 0u;   // back to idle after the last bit

		if (level != previous) {
			const double t = (20 - i) * ticks_per_bit;
			kav::chip::timer_inject_capture_locked(e.timer, e.channel, rising, uint32_t(std::lround(end - t)));
			rising = !rising;
			edges++;
		}

		previous = level;
	}

	e.stats.answers += edges > 0 ? 1 : 0;
}

bool SimDshotEscs::command_locked(int output, double &throttle) const
{
	if (output < 0 || output >= kOutputs) {
		return false;
	}

	const Esc &e = _escs[output];

	// Zero means no throttle frame since the reset; otherwise the last one must be recent enough.
	// On false, throttle is left untouched.
	if (e.last_frame_us == 0 || kav::host::now() > e.last_frame_us + kCommandTimeoutUs) {
		return false;
	}

	throttle = e.throttle;
	return true;
}

SimDshotEscs::Stats SimDshotEscs::stats(int output) const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return output >= 0 && output < kOutputs ? _escs[output].stats : Stats{};
}

void SimDshotEscs::set_bad_crc(int output, bool bad)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (output >= 0 && output < kOutputs) {
		_escs[output].bad_crc = bad;
	}
}

// Copies the saved settings, not the working ones. The buffer must hold kSettingsSize bytes and
// stays unchanged for an output out of range.
void SimDshotEscs::settings(int output, uint8_t *out) const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (output >= 0 && output < kOutputs) {
		std::memcpy(out, _escs[output].saved, kSettingsSize);
	}
}

void SimDshotEscs::set_silent(int output, bool silent)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (output >= 0 && output < kOutputs) {
		_escs[output].silent = silent;
	}
}

} // namespace kav::devices
