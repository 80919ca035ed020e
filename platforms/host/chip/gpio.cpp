// GPIO model: pin configuration, output and input levels, pins driven from outside, edge
// interrupts on the external interrupt lines.

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>

#include <kav_host/lockstep.h>

#include "../os/immortal.h"
#include "../os/irq_internal.h"
#include "stm32_timer_probe.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <vector>

namespace kav::chip
{

namespace
{

// Each pin's level is worked out from its configuration, its output bit and any outside drive.
// Configuring, writing, driving or releasing a pin updates that state and, if the level changed,
// set_level_locked() stores it, then tells the timer probe, the interrupt line and the listeners
// in that order. Matching edges mark a line pending and raise its vector, and exti_isr() later
// calls the handler. The _locked functions need the big lock held; the others take it themselves.
constexpr int kPins = GPIO_NPORTS * 16;

struct Watch {
	GpioListener listener;
	void *arg;
};

struct Pin {
	uint32_t cfg{0};
	bool configured{false};
	bool odr{false};
	bool driven{false};
	bool drive_level{false};
	bool level{false};
	bool follows_odr{false};   // a push-pull output: the level is the output register's bit
	std::vector<Watch> watches;
};

// One external interrupt line serves the same pin number on every port, so only one port's pin can
// own it at a time.
struct Line {
	int pin{-1};          // pin index with the handler, -1 none
	bool rising{false};
	bool falling{false};
	kav_xcpt_t func{nullptr};
	void *arg{nullptr};
	// Atomic because exti_isr() takes it without holding the big lock.
	std::atomic<bool> pending{false};
	// Edges since the handler was set, including those merged into one handler call.
	uint32_t count{0};
};

struct Gpio {
	Pin pins[kPins];
	Line lines[16];
	bool vector_attached[3] {};
	uint32_t configuration_generation{1};   // changes with every pin's configuration
};

KAV_EARLY kav::host::Immortal<Gpio> g_gpio;   // chips may drive pins during static destruction

inline Gpio &gpio()
{
	return g_gpio.value;
}

int index_of(uint32_t pin)
{
	const int port = int((pin & GPIO_PORT_MASK) >> GPIO_PORT_SHIFT);
	const int n = int(pin & GPIO_PIN_MASK);
	return port < GPIO_NPORTS ? port * 16 + n : -1;
}

int vector_of_line(int line)
{
	if (line <= 4) {
		return STM32_IRQ_EXTI0 + line;
	}

	return line <= 9 ? STM32_IRQ_EXTI95 : STM32_IRQ_EXTI1510;
}

int vector_slot(int line)
{
	return line <= 4 ? 0 : (line <= 9 ? 1 : 2);
}

// A push-pull output, or an open-drain one set low, decides the level itself. An open-drain output
// set high lets go, so the outside drive counts, and failing that the pull-up. With neither, the
// pin reads low.
bool compute_level(const Pin &p)
{
	const bool pulled = (p.cfg & GPIO_PUPD_MASK) == GPIO_PULLUP;

	if (p.configured && (p.cfg & GPIO_MODE_MASK) == GPIO_OUTPUT) {
		if ((p.cfg & GPIO_OPENDRAIN) == 0 || !p.odr) {
			return p.odr;
		}
	}

	return p.driven ? p.drive_level : pulled;
}

// A level change on the line's interrupt pin: the line's interrupt when the edge is one it waits for.
__attribute__((noinline)) void edge_locked(Line &line, int n, bool level)
{
	if (line.func && ((level && line.rising) || (!level && line.falling))) {
		line.count++;
		// Set before the interrupt is raised, so the handler finds it. It is a flag and not a
		// count: two edges before exti_isr() runs give one call but add 2 to count.
		line.pending.store(true);
		kav::host::irq_raise_locked(vector_of_line(n));
	}
}

void set_level_locked(int idx, Pin &p, bool level);

void update_locked(int idx)
{
	Pin &p = gpio().pins[idx];
	const bool level = compute_level(p);

	// Setting the level a pin already has makes no edge and calls no listener.
	if (level != p.level) {
		set_level_locked(idx, p, level);
	}
}

// A new level: the line's interrupt and the pin's listeners.
void set_level_locked(int idx, Pin &p, bool level)
{
	// Stored first, so a listener that reads the pin back sees the new level.
	p.level = level;

	if (p.configured && (p.cfg & GPIO_MODE_MASK) == GPIO_OUTPUT) {
		probe_gpio_level_locked(uint32_t(idx / 16) << GPIO_PORT_SHIFT | uint32_t(idx % 16), level);
	}

	Line &line = gpio().lines[idx % 16];

	// The line may belong to the same pin number on another port, whose handler must not see this
	// edge.
	if (line.pin == idx) {
		edge_locked(line, idx % 16, level);
	}

	// watches change only under the big lock, which the listeners run under: the list stays as it is
	const uint32_t pin = uint32_t(idx / 16) << GPIO_PORT_SHIFT | uint32_t(idx % 16);
	const std::vector<Watch> &watches = p.watches;

	for (size_t i = 0; i < watches.size(); i++) {
		const Watch w = watches[i];
		w.listener(w.arg, pin, level);
	}
}

// Serves every pending line of the vector that fired, since one vector can stand for several
// lines.
int exti_isr(int irq, void *context, void *)
{
	Gpio &g = gpio();

	for (int line = 0; line < 16; ++line) {
		// The vector is compared first, because the exchange clears the flag: the other way round,
		// another vector's pending edge would be lost.
		if (vector_of_line(line) != irq || !g.lines[line].pending.exchange(false)) {
			continue;
		}

		kav_xcpt_t func;
		void *arg;
		{
			// Handler and argument are read together under the lock, so they belong to the same
			// registration. The call comes after the lock is released.
			kav::host::BigLockGuard lk(kav::host::big_lock());
			func = g.lines[line].func;
			arg = g.lines[line].arg;
		}

		if (func) {
			func(irq, context, arg);
		}
	}

	return 0;
}

void configuration_changed_locked()
{
	uint32_t &g = gpio().configuration_generation;
	// After 0xffffffff the sum wraps to 0 and is replaced by 1.
	g = g + 1 != 0 ? g + 1 : 1;   // 0 stands for "not worked out" in the users' caches
}

} // namespace

void gpio_drive_locked(uint32_t pin, bool level)
{
	const int idx = index_of(pin);

	if (idx >= 0) {
		gpio().pins[idx].driven = true;
		gpio().pins[idx].drive_level = level;
		update_locked(idx);
	}
}

void gpio_drive(uint32_t pin, bool level)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	gpio_drive_locked(pin, level);
}

void gpio_release(uint32_t pin)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	const int idx = index_of(pin);

	if (idx >= 0) {
		// The stored drive level stays but no longer counts; the pin falls back to its own output
		// or its pull.
		gpio().pins[idx].driven = false;
		update_locked(idx);
	}
}

bool gpio_level_locked(uint32_t pin)
{
	const int idx = index_of(pin);
	return idx >= 0 && gpio().pins[idx].level;
}

bool gpio_level(uint32_t pin)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return gpio_level_locked(pin);
}

// Returns 0 for a pin never configured as well as for an invalid one.
uint32_t gpio_configuration_locked(uint32_t pin)
{
	const int idx = index_of(pin);
	return idx >= 0 && gpio().pins[idx].configured ? gpio().pins[idx].cfg : 0;
}

// Compare this with a remembered value to learn whether anything derived from pin configurations
// is stale. It moves on each configuration call, even one that repeats the old setting.
uint32_t gpio_configuration_generation_locked()
{
	return gpio().configuration_generation;
}

uint32_t gpio_configuration(uint32_t pin)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return gpio_configuration_locked(pin);
}

uint32_t gpio_edge_count(uint32_t pin)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	const int idx = index_of(pin);
	// Zero unless this very pin owns the line, so the count is gone once the handler is removed or
	// another port takes the line.
	return idx >= 0 && gpio().lines[idx % 16].pin == idx ? gpio().lines[idx % 16].count : 0;
}

// Listeners run under the big lock, on whichever thread changes the level. Registering the same
// pair twice gives two calls a change.
int gpio_watch(uint32_t pin, GpioListener listener, void *arg)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	const int idx = index_of(pin);

	if (idx < 0 || listener == nullptr) {
		return -EINVAL;
	}

	gpio().pins[idx].watches.push_back({listener, arg});
	return 0;
}

void gpio_unwatch(uint32_t pin, GpioListener listener, void *arg)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	gpio_unwatch_locked(pin, listener, arg);
}

void gpio_unwatch_locked(uint32_t pin, GpioListener listener, void *arg)
{
	const int idx = index_of(pin);

	if (idx < 0) {
		return;
	}

	auto &w = gpio().pins[idx].watches;

	// Removes one matching entry, so each gpio_watch() needs its own removal.
	for (auto it = w.begin(); it != w.end(); ++it) {
		if (it->listener == listener && it->arg == arg) {
			w.erase(it);
			return;
		}
	}
}

} // namespace kav::chip

using namespace kav::chip;

extern "C" {

int stm32_configgpio(uint32_t cfgset)
{
	const int idx = index_of(cfgset);

	if (idx < 0) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	Pin &p = gpio().pins[idx];
	p.cfg = cfgset;
	p.configured = true;
	configuration_changed_locked();
	p.follows_odr = (cfgset & GPIO_MODE_MASK) == GPIO_OUTPUT && (cfgset & GPIO_OPENDRAIN) == 0;

	if ((cfgset & GPIO_MODE_MASK) == GPIO_OUTPUT) {
		// The output bit is set before the level is worked out, so the pin goes straight to its
		// initial level without showing the old one.
		p.odr = (cfgset & GPIO_OUTPUT_SET) != 0;
	}

	update_locked(idx);
	return 0;
}

int stm32_unconfiggpio(uint32_t cfgset)
{
	const int idx = index_of(cfgset);

	if (idx < 0) {
		return -EINVAL;
	}

	// The handler goes first, so a level change caused by the reset below raises no interrupt for
	// it. The call takes the big lock itself and therefore comes before the guard.
	stm32_gpiosetevent(cfgset, false, false, false, nullptr, nullptr);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	Pin &p = gpio().pins[idx];
	p.cfg = GPIO_PORTPIN(cfgset);
	p.configured = true;
	configuration_changed_locked();
	p.follows_odr = false;
	update_locked(idx);
	return 0;
}

void stm32_gpiowrite(uint32_t pinset, bool value)
{
	const int idx = index_of(pinset);

	if (idx >= 0) {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		Pin &p = gpio().pins[idx];

		if (p.odr != value) {   // the level follows the pin's state only
			p.odr = value;

			// Open-drain outputs and pins in other modes need the full calculation; a push-pull
			// output takes the written value directly, which saves it.
			if (!p.follows_odr) {
				update_locked(idx);

			} else if (p.level != value) {
				set_level_locked(idx, p, value);
			}
		}
	}
}

bool stm32_gpioread(uint32_t pinset)
{
	return gpio_level(pinset);
}

int stm32_gpiosetevent(uint32_t pinset, bool risingedge, bool fallingedge, bool, kav_xcpt_t func, void *arg)
{
	const int idx = index_of(pinset);

	if (idx < 0) {
		return -EINVAL;
	}

	const int line = idx % 16;
	const int slot = vector_slot(line);
	bool attach = false;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		Line &l = gpio().lines[line];

		if (func == nullptr || (!risingedge && !fallingedge)) {
			// Only the owner can clear the line: removing a handler from port A's pin 3 leaves one
			// set by port B's pin 3 in place.
			if (l.pin == idx) {
				l.pin = -1;
				l.func = nullptr;
				l.pending.store(false);
			}

			return 0;
		}

		// A new registration takes the line over, even from another port's pin, and restarts the
		// edge count.
		l.pin = idx;
		l.rising = risingedge;
		l.falling = fallingedge;
		l.func = func;
		l.arg = arg;
		l.count = 0;
		attach = !gpio().vector_attached[slot];
		gpio().vector_attached[slot] = true;
	}

	if (attach) {
		kav_irq_attach(vector_of_line(line), exti_isr, nullptr);
		up_enable_irq(vector_of_line(line));
	}

	return 0;
}

} // extern "C"
