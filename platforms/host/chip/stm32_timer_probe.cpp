// Pin probes of the timer outputs, the probe recorder and injected capture edges.

#include "stm32_timer_probe.h"

#include "stm32_timer.h"

#include "../os/immortal.h"

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_chip/timer_model.h>
#include <kav_host/lockstep.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kav::chip
{

namespace
{

// Keeps the period, high time and count of the pulses seen on each GPIO pin, and can log them to a
// text file. Pulses arrive directly through probe_pulse_locked, or as GPIO level changes that are
// first paired into pulses; both end in the same per-pin slot, which pin_probe_locked copies out.
// A table of candidate pins links timer channels to pins, and the current GPIO configuration
// decides which candidate counts. The same table routes a pin edge back to the timer inputs. The
// shared state sits in one Probes object under the big lock, which functions ending in _locked
// expect to be held.
struct ChannelPins {
	int timer;
	int af;
	uint32_t pins[4][3];   // candidate pins per channel, 0 = none
};

// Bit 31 keeps a used entry nonzero even where port and pin encode to 0, because 0 marks an empty
// slot. It has to be masked off before the value is used as a pin.
constexpr uint32_t P(uint32_t port, uint32_t pin) { return GPIO_PORT(port) | GPIO_PIN(pin) | 0x80000000u; }

// The STM32H7 pins of the channels of the modelled timers.
const ChannelPins kChannelPins[] = {
	{1, 1, {{P(0, 8), P(4, 9)}, {P(0, 9), P(4, 11)}, {P(0, 10), P(4, 13)}, {P(0, 11), P(4, 14)}}},
	{2, 1, {{P(0, 0), P(0, 5), P(0, 15)}, {P(0, 1), P(1, 3)}, {P(0, 2), P(1, 10)}, {P(0, 3), P(1, 11)}}},
	{3, 2, {{P(0, 6), P(1, 4), P(2, 6)}, {P(0, 7), P(1, 5), P(2, 7)}, {P(1, 0), P(2, 8)}, {P(1, 1), P(2, 9)}}},
	{4, 2, {{P(3, 12), P(1, 6)}, {P(3, 13), P(1, 7)}, {P(3, 14), P(1, 8)}, {P(3, 15), P(1, 9)}}},
	{5, 2, {{P(0, 0)}, {P(0, 1)}, {P(0, 2)}, {P(0, 3)}}},
	{8, 3, {{P(2, 6), P(8, 5)}, {P(2, 7), P(8, 6)}, {P(2, 8), P(8, 7)}, {P(2, 9), P(8, 2)}}},
};

constexpr int kPins = GPIO_NPORTS * 16;

// A channel's pin as of a GPIO configuration generation (0: not worked out yet).
struct ChannelPin {
	uint32_t generation{0};
	uint32_t pin{kNoPin};
};

// Highest timer number in kChannelPins. It sizes the channel pin cache, so a timer with a higher
// number needs it raised.
constexpr int kMaxTimer = 8;

// A slot is free while name is null. Only the pointer to the name is kept, so the string must live
// as long as the registration.
struct ExternalSource {
	const char *name{nullptr};
	int count{0};
	ExternalProbe read{nullptr};
	void *ctx{nullptr};
};

constexpr int kMaxExternal = 4;

struct Probes {
	ExternalSource external[kMaxExternal];
	PinProbe pins[kPins];
	// Each pin's values as last written because of a change. New pulses are compared with these
	// and not with the previous pulse, so a slow drift is still logged once it adds up.
	PinProbe recorded[kPins];
	FILE *file{nullptr};
	uint32_t interval_us{0};
	kav::host::ClockEvent event;
	ChannelPin channel_pins[kMaxTimer + 1][4];   // by timer number and channel
	uint64_t gpio_rise_us[kPins] {};             // rise of a GPIO output's pulse, 0: low
};

KAV_EARLY kav::host::Immortal<Probes> g_probes;   // the world reads the outputs at every step

inline Probes &probes()
{
	return g_probes.value;
}

// Port and pin become one index, 16 pins a port: port 2 pin 6 gives 38, which the log prints as
// PC6. A port outside the model gives -1, which callers must check before indexing.
int index_of(uint32_t pin)
{
	const int port = int((pin & GPIO_PORT_MASK) >> GPIO_PORT_SHIFT);
	return port < GPIO_NPORTS ? port * 16 + int(pin & GPIO_PIN_MASK) : -1;
}

void write_line_locked(uint64_t t, int idx, const PinProbe &p)
{
	std::fprintf(probes().file, "%llu P%c%d %.3f %.3f %u\n", (unsigned long long)t, 'A' + idx / 16, idx % 16,
		     p.period_us, p.high_us, p.pulses);
}

// Clock event callback that writes the current values of the pulsed pins and external channels,
// then arms itself again. One schedule call therefore keeps the snapshots coming.
void record_snapshot(void *)
{
	Probes &pr = probes();

	if (pr.file == nullptr) {
		return;
	}

	for (int i = 0; i < kPins; i++) {
		if (pr.pins[i].pulses > 0) {
			write_line_locked(kav::host::now(), i, pr.pins[i]);
		}
	}

	for (const ExternalSource &e : pr.external) {
		// Empty slots have a null read and are skipped here. External channels count from 1,
		// unlike the timer channels in this table, which count from 0.
		for (int ch = 1; e.read != nullptr && ch <= e.count; ch++) {
			PinProbe p;

			if (e.read(e.ctx, ch, kav::host::now(), p)) {
				std::fprintf(pr.file, "%llu %s%d %.3f %.3f %u\n", (unsigned long long)kav::host::now(), e.name, ch,
					     p.period_us, p.high_us, p.pulses);
			}
		}
	}

	std::fflush(pr.file);
	kav::host::event_schedule_locked(&pr.event, kav::host::now() + pr.interval_us);
}

bool changed(double a, double b) { return std::fabs(a - b) > 0.05; }

} // namespace

namespace
{

__attribute__((noinline)) uint32_t find_channel_pin_locked(int timer, int ch)
{
	for (const ChannelPins &t : kChannelPins) {
		if (t.timer != timer) {
			continue;
		}

		// The first candidate in table order that is in the timer's alternate function wins. For
		// timer 3 channel 0, with PA6 a plain GPIO and PB4 in function 2, the result is PB4.
		for (uint32_t candidate : t.pins[ch]) {
			if (candidate == 0) {
				continue;
			}

			const uint32_t pin = candidate & (GPIO_PORT_MASK | GPIO_PIN_MASK);
			const uint32_t cfg = gpio_configuration_locked(pin);

			if ((cfg & GPIO_MODE_MASK) == GPIO_ALT && ((cfg & GPIO_AF_MASK) >> GPIO_AF_SHIFT) == uint32_t(t.af)) {
				return pin;
			}
		}
	}

	return kNoPin;
}

} // namespace

uint32_t timer_channel_pin_locked(int timer, int ch)
{
	if (timer < 0 || timer > kMaxTimer || ch < 0 || ch > 3) {
		return find_channel_pin_locked(timer, ch);
	}

	// the outputs ask at every period; the answer changes only with a pin's configuration
	ChannelPin &c = probes().channel_pins[timer][ch];
	const uint32_t generation = gpio_configuration_generation_locked();

	if (c.generation != generation) {
		// A kNoPin answer is cached too, so a channel without a configured pin costs one table
		// search per configuration generation, not one per period.
		c.pin = find_channel_pin_locked(timer, ch);
		c.generation = generation;
	}

	return c.pin;
}

void probe_pulse_locked(uint32_t pin, uint64_t rise_us, double high_us)
{
	const int idx = index_of(pin);

	if (idx < 0) {
		return;
	}

	Probes &pr = probes();
	PinProbe &p = pr.pins[idx];

	// The period is the distance between two rises, so the first pulse leaves it unset. A rise
	// earlier than the last one keeps the old period, as the unsigned difference would wrap.
	if (p.pulses > 0 && rise_us >= p.last_rise_us) {
		p.period_us = double(rise_us - p.last_rise_us);
	}

	p.last_rise_us = rise_us;
	p.high_us = high_us;
	p.pulses++;

	PinProbe &r = pr.recorded[idx];

	// Logging starts with the second pulse, the first that can have a period. After a logged
	// period of 2500 us, 2500.04 writes nothing and 2500.06 writes a line.
	if (pr.file != nullptr && p.pulses > 1 && (changed(p.period_us, r.period_us) || changed(p.high_us, r.high_us))) {
		r = p;
		write_line_locked(rise_us, idx, p);
	}
}

// Whether a pin can carry a timer channel (the pins the probes watch as GPIO outputs too).
bool is_timer_pin(int idx)
{
	static bool table[kPins];
	static bool built = false;

	// Filled on the first call from all candidates, whatever function the pins have at that time;
	// kChannelPins is constant, so the table never needs rebuilding.
	if (!built) {
		for (const ChannelPins &t : kChannelPins) {
			for (const auto &candidates : t.pins) {
				for (uint32_t c : candidates) {
					const int i = c != 0 ? index_of(c & (GPIO_PORT_MASK | GPIO_PIN_MASK)) : -1;

					if (i >= 0) {
						table[i] = true;
					}
				}
			}
		}

		built = true;
	}

	return table[idx];
}

void probe_gpio_level_locked(uint32_t pin, bool level)
{
	const int idx = index_of(pin);

	if (idx < 0 || !is_timer_pin(idx)) {
		return;
	}

	uint64_t &rise = probes().gpio_rise_us[idx];
	const uint64_t now = kav::host::now();

	if (level) {
		// 0 stands for low in this array, so a rise at time 0 is stored as 1.
		rise = now > 0 ? now : 1;

	} else if (rise != 0) {
		// The high time is known only at the fall, so the pulse is reported then but dated at its
		// rise: up at 1000 and down at 2500 gives a pulse at 1000 of 1500 us.
		probe_pulse_locked(pin, rise, double(now - rise));
		rise = 0;
	}
}

bool pin_probe(uint32_t pin, PinProbe &out)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return pin_probe_locked(pin, out);
}

bool pin_probe_locked(uint32_t pin, PinProbe &out)
{
	const int idx = index_of(pin);

	if (idx < 0) {
		return false;
	}

	// out is overwritten even when the pin has had no pulse and the result is false; only an
	// invalid pin leaves it untouched.
	out = probes().pins[idx];
	return out.pulses > 0;
}

void pin_probe_reset()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	for (PinProbe &p : probes().pins) {
		p = PinProbe{};
	}

	for (PinProbe &p : probes().recorded) {
		p = PinProbe{};
	}

	// A pulse that is high during the reset is dropped, since its fall then finds no rise. The
	// recording and the external sources stay in place.
	for (uint64_t &r : probes().gpio_rise_us) {
		r = 0;
	}
}

void pin_probe_external_locked(const char *name, int count, ExternalProbe read, void *ctx)
{
	ExternalSource *free_slot = nullptr;

	for (ExternalSource &e : probes().external) {
		// Registering a known name replaces its entry, and a null read frees the slot.
		if (e.name != nullptr && std::strcmp(e.name, name) == 0) {
			e = read != nullptr ? ExternalSource{name, count, read, ctx} : ExternalSource{};
			return;
		}

		// The free slot is only remembered here, because the name may still turn up in a later
		// slot. With all slots taken, a new name is not stored.
		if (e.name == nullptr && free_slot == nullptr) {
			free_slot = &e;
		}
	}

	if (free_slot != nullptr && read != nullptr) {
		*free_slot = ExternalSource{name, count, read, ctx};
	}
}

int pin_probe_record(const char *path, uint32_t interval_us)
{
	// The new file is opened before the old one is touched, so a failed open leaves a running
	// recording as it was.
	FILE *f = std::fopen(path, "w");

	if (f == nullptr) {
		return -errno;
	}

	// Whole lines only: the image may end without closing the file.
	std::setvbuf(f, nullptr, _IOLBF, 0);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	Probes &pr = probes();

	if (pr.file != nullptr) {
		std::fclose(pr.file);
	}

	pr.file = f;
	// An interval of 0 selects 100000 us, ten snapshots a second; used as it is, it would schedule
	// the next snapshot at the current time.
	pr.interval_us = interval_us > 0 ? interval_us : 100000;
	pr.event.callback = record_snapshot;
	pr.event.arg = nullptr;
	kav::host::event_schedule_locked(&pr.event, kav::host::now() + pr.interval_us);
	return 0;
}

void timer_set_compare_listener(int timer, CompareListener listener, void *ctx)
{
	for (const TimerInstance &t : kTimerInstances) {
		if (t.number == timer) {
			timer_model(timer).set_compare_listener(listener, ctx);
		}
	}
}

int timer_inject_capture_locked(int timer, int channel, bool rising, uint32_t ago_ticks)
{
	for (const TimerInstance &t : kTimerInstances) {
		if (t.number == timer) {
			// Callers count channels from 1, the timer model from 0.
			return timer_model(timer).inject_capture_locked(channel - 1, rising, ago_ticks);
		}
	}

	return -EINVAL;
}

void timer_pin_edge_locked(uint32_t pin, bool rising)
{
	pin &= GPIO_PORT_MASK | GPIO_PIN_MASK;

	for (const ChannelPins &t : kChannelPins) {
		for (int ch = 0; ch < 4; ch++) {
			// The search goes on after a match. A pin may be listed for several timers, as port 2
			// pin 6 is for timers 3 and 8, and its alternate function decides which of them gets
			// the edge.
			if (timer_channel_pin_locked(t.timer, ch) == pin) {
				timer_model(t.timer).input_edge_locked(ch, rising);
			}
		}
	}
}

double timer_ticks_per_us_locked(int timer)
{
	return timer_model(timer).ticks_per_us_locked();
}

int timer_inject_capture(int timer, int channel, bool rising, uint32_t ago_ticks)
{
	for (const TimerInstance &t : kTimerInstances) {
		if (t.number == timer) {
			return timer_model(timer).inject_capture(channel - 1, rising, ago_ticks);
		}
	}

	return -EINVAL;
}

} // namespace kav::chip
