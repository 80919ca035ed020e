#include <kav_devices/sim_dshot_esc.h>

#include <kav_chip/timer_model.h>

#include <cmath>

namespace kav::devices
{

namespace
{

constexpr uint32_t kTicksOne = 14;
constexpr uint32_t kTicksZero = 7;
constexpr uint32_t kBitTicks = 21;

uint32_t gcr_encode(uint32_t nibble)
{
	static const uint8_t table[16] = {0x19, 0x1b, 0x12, 0x13, 0x1d, 0x15, 0x16, 0x17,
					  0x1a, 0x09, 0x0a, 0x0b, 0x1e, 0x0d, 0x0e, 0x0f
					 };
	return table[nibble & 0xfu];
}

} // namespace

uint32_t dshot_answer_levels(uint16_t payload)
{
	const uint32_t crc = (~(payload ^ (payload >> 4) ^ (payload >> 8))) & 0xfu;
	return dshot_gcr_levels(uint16_t((payload & 0xfffu) << 4 | crc));
}

uint32_t dshot_gcr_levels(uint16_t value)
{
	uint32_t gcr = 0;

	for (int n = 3; n >= 0; n--) {
		gcr = gcr << 5 | gcr_encode(value >> (4 * n));
	}

	// Each 1 of the code is a level change; the answer starts with one from the idle level.
	uint32_t levels = 1u << 20;

	for (int i = 19; i >= 0; i--) {
		levels |= (((gcr >> i) & 1u) ^ ((levels >> (i + 1)) & 1u)) << i;
	}

	return levels;
}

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

	for (int i = 0; i < kOutputs; i++) {
		_escs[i] = Esc{};
		_escs[i].timer = timers[i];
		_escs[i].channel = channels[i];
		_escs[i].answer.callback = on_answer;
		_escs[i].answer.arg = &_escs[i];
	}

	_ctx[0] = {this, 1};
	_ctx[1] = {this, 4};
}

int SimDshotEscs::attach()
{
	kav::chip::timer_set_compare_listener(1, on_compare, &_ctx[0]);
	kav::chip::timer_set_compare_listener(4, on_compare, &_ctx[1]);
	return 0;
}

void SimDshotEscs::detach()
{
	kav::chip::timer_set_compare_listener(1, nullptr, nullptr);
	kav::chip::timer_set_compare_listener(4, nullptr, nullptr);
	kav::host::BigLockGuard lk(kav::host::big_lock());

	for (Esc &e : _escs) {
		kav::host::event_cancel_locked(&e.answer);
	}
}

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
		e.stats = Stats{};
	}
}

SimDshotEscs::Esc *SimDshotEscs::esc_of(int timer, int ch)
{
	for (Esc &e : _escs) {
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

	if (idle_high) {
		crc ^= 0xfu;
	}

	if (crc != (frame & 0xfu)) {
		e.stats.bad_frames++;
		return;
	}

	const uint16_t value = packet >> 1;
	e.stats.frames++;
	e.stats.last_value = value;
	e.stats.bidirectional = idle_high;

	if (value >= 1 && value <= 47) {
		e.stats.command_repeats = e.stats.command == value ? e.stats.command_repeats + 1 : 1;
		e.stats.command = value;
		return;
	}

	e.stats.command = 0;
	e.stats.command_repeats = 0;

	if (e.silent) {
		return;
	}

	e.throttle = value == 0 ? 0.0 : double(value - 48) / 1999.0;
	e.last_frame_us = kav::host::now();

	if (idle_high) {
		e.answer_levels = dshot_answer_levels(dshot_erpm_payload(e.throttle * kFullThrottleErpm));
		e.bit_us = bit_us * 4.0 / 5.0;   // answers at 5/4 of the bit rate
		// The whole answer is latched at its end (the capture keeps each edge's time).
		kav::host::event_schedule_locked(&e.answer, kav::host::now() + kAnswerDelayUs + uint64_t(std::ceil(21 * e.bit_us)));
	}
}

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

void SimDshotEscs::set_silent(int output, bool silent)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (output >= 0 && output < kOutputs) {
		_escs[output].silent = silent;
	}
}

} // namespace kav::devices
