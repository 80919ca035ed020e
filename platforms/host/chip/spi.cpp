// SPI master model: bus lock, frequency, mode and word size, chip selects seen on the GPIO pins,
// full-duplex exchange with the selected chip, fault injection and a transfer log.

#include <chip/spi.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_chip/spi_model.h>

#include <kav_host/lockstep.h>
#include <kav_os/irq.h>
#include <kav_os/sem.h>
#include <kav_os/task.h>

#include "../os/tasks_internal.h"
#include "bus_log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#pragma weak stm32_spi1select
#pragma weak stm32_spi2select
#pragma weak stm32_spi3select
#pragma weak stm32_spi4select
#pragma weak stm32_spi5select
#pragma weak stm32_spi6select
#pragma weak stm32_spi1status
#pragma weak stm32_spi2status
#pragma weak stm32_spi3status
#pragma weak stm32_spi4status
#pragma weak stm32_spi5status
#pragma weak stm32_spi6status

namespace kav::chip
{

namespace
{

using SelectHook = void (*)(struct spi_dev_s *, uint32_t, bool);
using StatusHook = uint8_t (*)(struct spi_dev_s *, uint32_t);

struct SpiBus;

// A chip on a bus; its chip-select pin's listener gets it as its argument.
struct Attached {
	uint32_t pin;
	SpiDevice *device;
	SpiBus *bus;
	SpiFault fault{SpiFault::None};
	// Exchanges the fault still affects. Zero or a negative value keeps it until spi_inject()
	// changes it.
	int fault_count{-1};
	bool active{false};
};

// Derives from the driver's device struct, so the pointer given to drivers converts back to the
// bus in bus_of().
struct SpiBus : spi_dev_s {
	int number{0};
	kav_sem_t lock_sem;
	// -1 while the bus is free. Compared with the calling task to mark logged exchanges made under
	// the lock.
	int holder{-1};       // task holding the bus lock
	// set by the bus's user without the big lock (every transfer sets them again), read at each exchange
	std::atomic<uint32_t> frequency{1000000};
	std::atomic<int> mode{0};
	std::atomic<int> bits{8};

	SpiSettings settings() const
	{
		return {frequency.load(std::memory_order_relaxed), mode.load(std::memory_order_relaxed),
			bits.load(std::memory_order_relaxed)};
	}
	std::vector<Attached *> devices;
	// State of the garbage generator, kept per bus and started from a fixed value, so runs are
	// repeatable.
	uint32_t garbage{0x2545f491u};
	std::vector<uint8_t> scratch_tx, scratch_rx;   // exchanges that are not logged
};

struct SpiModel {
	SpiBus buses[KAV_SPI_NBUSES];
	BoundedLog<SpiLogEntry> log;
};

bool g_logging = true;   // big lock held

SpiModel &model();

SpiBus *bus_of(struct spi_dev_s *dev)
{
	return static_cast<SpiBus *>(dev);
}

// Logs an entry without data (big lock held).
void log_event(SpiLogEntry::Kind kind, int bus, uint32_t pin, bool level)
{
	if (!g_logging) {
		return;
	}

	// All fields are set here, so the entry does not depend on what add() returns in it.
	SpiLogEntry &e = model().log.add();
	e.kind = kind;
	e.bus = bus;
	e.pin = pin;
	e.level = level;
	e.settings = {};
	e.tx.clear();
	e.rx.clear();
	e.irq_masked = false;
	e.bus_locked = false;
}

int op_lock(struct spi_dev_s *dev, bool lock)
{
	SpiBus *b = bus_of(dev);

	if (lock) {
		// Retried until it succeeds: going on after a failed wait would let two tasks use the bus.
		// The big lock is taken afterwards, so a task waiting for the bus does not hold up the
		// model.
		while (kav_sem_wait(&b->lock_sem) != 0) {}

		kav::host::BigLockGuard lk(kav::host::big_lock());
		b->holder = kav_getpid();
		log_event(SpiLogEntry::Lock, b->number, 0, false);

	} else {
		{
			// Done before the post. Otherwise the next task could take the bus first, its holder
			// entry would be overwritten with -1, and the log would show its Lock ahead of this
			// Unlock.
			kav::host::BigLockGuard lk(kav::host::big_lock());
			b->holder = -1;
			log_event(SpiLogEntry::Unlock, b->number, 0, false);
		}
		kav_sem_post(&b->lock_sem);
	}

	return 0;
}

// The hooks are weak symbols: an entry is null when the program defines no function for that bus,
// so callers test it. Bus numbers start at 1.
SelectHook select_hook(int bus)
{
	static const SelectHook hooks[KAV_SPI_NBUSES] = {stm32_spi1select, stm32_spi2select, stm32_spi3select,
							 stm32_spi4select, stm32_spi5select, stm32_spi6select
							};
	return hooks[bus - 1];
}

StatusHook status_hook(int bus)
{
	static const StatusHook hooks[KAV_SPI_NBUSES] = {stm32_spi1status, stm32_spi2status, stm32_spi3status,
							 stm32_spi4status, stm32_spi5status, stm32_spi6status
							};
	return hooks[bus - 1];
}

// Does not mark a chip as selected itself. That happens in on_cs(), when the level of the
// chip-select pin changes.
void op_select(struct spi_dev_s *dev, uint32_t devid, bool selected)
{
	SelectHook hook = select_hook(bus_of(dev)->number);

	if (hook) {
		hook(dev, devid, selected);
	}
}

uint8_t op_status(struct spi_dev_s *dev, uint32_t devid)
{
	StatusHook hook = status_hook(bus_of(dev)->number);
	return hook ? hook(dev, devid) : 0;
}

uint32_t op_setfrequency(struct spi_dev_s *dev, uint32_t frequency)
{
	bus_of(dev)->frequency.store(frequency, std::memory_order_relaxed);
	return frequency;
}

void op_setmode(struct spi_dev_s *dev, enum spi_mode_e mode)
{
	bus_of(dev)->mode.store(int(mode), std::memory_order_relaxed);
}

void op_setbits(struct spi_dev_s *dev, int nbits)
{
	bus_of(dev)->bits.store(nbits, std::memory_order_relaxed);
}

// The selected chip answers in rx (0xff where it does not drive MISO); big lock held.
void transfer_locked(SpiBus *b, const SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t nwords)
{
	for (Attached *a : b->devices) {
		if (!a->active) {
			continue;
		}

		// A silent chip never sees the exchange, and rx keeps the 0xff the caller filled in.
		if (a->fault != SpiFault::Silent) {
			a->device->transfer(settings, tx, rx, nwords);
		}

		// The chip has processed the exchange by now, so its state advances as usual and just the
		// answer is replaced.
		if (a->fault == SpiFault::Garbage) {
			fill_garbage(b->garbage, rx, nwords);
		}

		// A count of 2 affects this exchange and the next: 2 becomes 1, then 0, and the fault
		// clears. Exchanges with other chips do not use it up.
		if (a->fault != SpiFault::None && a->fault_count > 0 && --a->fault_count == 0) {
			a->fault = SpiFault::None;
		}

		break;   // one chip drives MISO
	}
}

// A buffer of at least n bytes (it only grows).
uint8_t *scratch(std::vector<uint8_t> &v, size_t n)
{
	// At least one byte is allocated, so the pointer can be used even for a zero-length exchange.
	if (v.size() < n || v.empty()) {
		v.resize(n > 0 ? n : 1);
	}

	return v.data();
}

// Without the log: in the caller's buffers, in scratch ones where it passes none or the same one twice.
void exchange_unlogged_locked(SpiBus *b, const SpiSettings &settings, const void *txbuffer, void *rxbuffer,
			      size_t nwords)
{
	const uint8_t *tx = static_cast<const uint8_t *>(txbuffer);
	uint8_t *rx = static_cast<uint8_t *>(rxbuffer);

	if (rx == nullptr) {
		rx = scratch(b->scratch_rx, nwords);
	}

	if (tx == nullptr) {
		uint8_t *zeros = scratch(b->scratch_tx, nwords);
		memset(zeros, 0, nwords);
		tx = zeros;

	} else if (uintptr_t(tx) < uintptr_t(rx) + nwords && uintptr_t(rx) < uintptr_t(tx) + nwords) {
		// The buffers overlap, and filling rx with 0xff below would destroy data the chip has yet
		// to read. Eight bytes with rx 4 past tx overlap; with rx 8 past tx they do not, and tx is
		// used in place.
		tx = static_cast<const uint8_t *>(memcpy(scratch(b->scratch_tx, nwords), tx, nwords));
	}

	// The level read where no chip drives the line; it stays in place when none is selected.
	memset(rx, 0xff, nwords);
	transfer_locked(b, settings, tx, rx, nwords);
}

// In the log entry's own buffers (what was sent, what came back).
__attribute__((noinline)) void exchange_logged_locked(SpiBus *b, const SpiSettings &settings, const void *txbuffer,
		void *rxbuffer, size_t nwords)
{
	// True when the caller has interrupts masked or runs in an interrupt handler.
	const bool masked = kav::host::irq_depth() > 0 || up_interrupt_context();
	const int me = kav_getpid();

	SpiLogEntry &e = model().log.add();
	e.kind = SpiLogEntry::Exchange;
	e.bus = b->number;
	e.pin = 0;
	e.level = false;

	if (txbuffer) {
		const uint8_t *tx = static_cast<const uint8_t *>(txbuffer);
		// Copied before anything is written back, so the caller may pass the same buffer for both
		// directions.
		e.tx.assign(tx, tx + nwords);

	} else {
		e.tx.assign(nwords, 0);
	}

	e.rx.assign(nwords, 0xff);
	transfer_locked(b, settings, e.tx.data(), e.rx.data(), nwords);

	if (rxbuffer) {
		memcpy(rxbuffer, e.rx.data(), nwords);
	}

	e.settings = settings;
	e.irq_masked = masked;
	// True if the calling task itself holds the bus; a lock held by another task does not count.
	e.bus_locked = b->holder == me;
}

void op_exchange(struct spi_dev_s *dev, const void *txbuffer, void *rxbuffer, size_t nwords)
{
	SpiBus *b = bus_of(dev);
	// One snapshot, so the chip and the log entry see the same settings throughout this exchange.
	const SpiSettings settings = b->settings();
	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (g_logging) {
		exchange_logged_locked(b, settings, txbuffer, rxbuffer, nwords);

	} else {
		exchange_unlogged_locked(b, settings, txbuffer, rxbuffer, nwords);
	}
}

const struct spi_ops_s kOps = {op_lock, op_select, op_setfrequency, op_setmode, op_setbits, op_status, op_exchange};

// Built on first use and never freed, so device pointers given to drivers stay valid until the
// process ends.
SpiModel &model()
{
	static SpiModel *m = [] {
		SpiModel *nm = new SpiModel();

		for (int i = 0; i < KAV_SPI_NBUSES; ++i) {
			nm->buses[i].ops = &kOps;
			nm->buses[i].number = i + 1;
			// Starts at 1: the bus is free, and the first lock succeeds without waiting.
			kav_sem_init(&nm->buses[i].lock_sem, 0, 1);
		}

		return nm;
	}();
	return *m;
}

// Listener on a chip-select pin. The big lock is held, as log_event() requires.
void on_cs(void *arg, uint32_t pin, bool level)
{
	Attached *a = static_cast<Attached *>(arg);

	// The two are equal just when the state must flip: inactive with a low level, or active with a
	// high one. A repeated level does not call the device again but is still logged.
	if (a->active == level) {   // low selects
		a->active = !level;
		a->device->select(a->active);
	}

	log_event(SpiLogEntry::ChipSelect, a->bus->number, pin, level);
}

} // namespace

// Puts a device on a bus, numbered from 1, behind a chip-select pin. The device is not owned and
// must stay alive until spi_detach().
int spi_attach(int bus, uint32_t cs_pin, SpiDevice *device)
{
	if (bus < 1 || bus > KAV_SPI_NBUSES || device == nullptr) {
		return -EINVAL;
	}

	SpiBus &b = model().buses[bus - 1];
	Attached *attached = nullptr;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		for (const Attached *a : b.devices) {
			// Compares port and pin alone, so other configuration bits in the value do not hide a
			// duplicate.
			if (GPIO_PORTPIN(a->pin) == GPIO_PORTPIN(cs_pin)) {
				return -EEXIST;
			}
		}

		attached = new (std::nothrow) Attached{GPIO_PORTPIN(cs_pin), device, &b};

		if (attached == nullptr) {
			return -ENOMEM;
		}

		b.devices.push_back(attached);
	}

	// Called after the block has released the big lock. The Attached record becomes the argument
	// on_cs() receives.
	return gpio_watch(cs_pin, on_cs, attached);
}

void spi_detach(SpiDevice *device)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	for (SpiBus &b : model().buses) {
		for (auto it = b.devices.begin(); it != b.devices.end(); ++it) {
			Attached *a = *it;

			if (a->device == device) {
				b.devices.erase(it);
				// The listener goes before the record it points to is deleted, under the same
				// lock, so on_cs() cannot run with a stale argument.
				gpio_unwatch_locked(a->pin, on_cs, a);
				delete a;
				// The erase has invalidated the iterator, so the search of this bus ends; one call
				// removes at most one attachment per bus.
				break;
			}
		}
	}
}

// Sets the fault on each attachment of the device, replacing an earlier one. SpiFault::None ends
// it, and a device that is not attached is ignored.
void spi_inject(SpiDevice *device, SpiFault fault, int count)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	for (SpiBus &b : model().buses) {
		for (Attached *a : b.devices) {
			if (a->device == device) {
				a->fault = fault;
				a->fault_count = count;
			}
		}
	}
}

// Returns a copy, so the caller can go through it while transfers continue.
std::vector<SpiLogEntry> spi_log()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return model().log.copy();
}

// Turning the log off keeps the entries recorded so far; exchanges then run in the caller's or the
// scratch buffers.
void spi_log_enable(bool on)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	g_logging = on;
}

void spi_log_clear()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	model().log.clear();
}

} // namespace kav::chip

// Repeated calls for a bus return the same device, so its drivers share one lock and one set of
// settings. A number out of range gives null.
extern "C" struct spi_dev_s *stm32_spibus_initialize(int bus)
{
	if (bus < 1 || bus > KAV_SPI_NBUSES) {
		return nullptr;
	}

	return &kav::chip::model().buses[bus - 1];
}
