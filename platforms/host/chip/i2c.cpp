// I2C master model: counted openings, one transaction at a time per bus, chips found by address,
// NACK, held-bus and garbage faults, bus reset, and a transfer log.

#include <chip/i2c.h>
#include <kav_chip/i2c_model.h>

#include <kav_host/lockstep.h>
#include <kav_os/sem.h>

#include "bus_log.h"

#include <cerrno>

namespace kav::chip
{

namespace
{

// Runs I2C transfers against device objects attached by address, with injected faults in between.
// A driver gets a bus handle from stm32_i2cbus_initialize() and calls through its operations
// table; op_transfer() and op_reset() hold the bus semaphore, then the big lock, and record what
// happened in a log shared by all buses. Test code attaches devices, injects faults and reads the
// log through the i2c_ functions under the same big lock.
struct Attached {
	uint16_t addr;
	I2cDevice *device;
};

// A positive count is the number of addressings still to fail; a negative one never wears off.
struct Fault {
	uint16_t addr;
	I2cFault fault;
	int count;
};

struct I2cBus : i2c_master_s {
	int number{0};
	int openings{0};
	kav_sem_t lock_sem;
	// Resets still needed to free a held bus; until it reaches 0 each transfer times out.
	int stuck_resets{0};
	std::vector<Attached> devices;
	std::vector<Fault> faults;
	uint32_t garbage{0x9e3779b9u};
};

struct I2cModel {
	I2cBus buses[KAV_I2C_NBUSES];
	BoundedLog<I2cLogEntry> log;
};

I2cModel &model();

I2cDevice *find_locked(I2cBus &b, uint16_t addr)
{
	for (const Attached &a : b.devices) {
		if (a.addr == addr) {
			return a.device;
		}
	}

	return nullptr;
}

// The fault at an address for one transfer (counted faults wear off).
I2cFault take_fault_locked(I2cBus &b, uint16_t addr)
{
	for (auto it = b.faults.begin(); it != b.faults.end(); ++it) {
		if (it->addr == addr) {
			// Copied out because erasing the entry ends its life. With a count of 2, two
			// addressings meet the fault and the third is clean.
			const I2cFault f = it->fault;

			if (it->count > 0 && --it->count == 0) {
				b.faults.erase(it);
			}

			return f;
		}
	}

	return I2cFault::None;
}

// Runs the messages in order until one fails. Each is checked only when its turn comes, so earlier
// ones have already reached their devices when a later one proves invalid.
int run_locked(I2cBus &b, struct i2c_msg_s *msgs, int count, I2cLogEntry &entry)
{
	if (b.stuck_resets > 0) {
		return -ETIMEDOUT;
	}

	std::vector<I2cDevice *> touched;
	I2cDevice *dev = nullptr;
	I2cFault fault = I2cFault::None;
	int result = 0;

	for (int i = 0; i < count && result == 0; ++i) {
		struct i2c_msg_s &m = msgs[i];

		if (m.length < 0 || (m.length > 0 && m.buffer == nullptr) || (m.flags & I2C_M_TEN)) {
			result = -EINVAL;
			break;
		}

		// The first message starts a transfer whatever its flags say. A later no-start message
		// keeps the current device and fault, so it neither looks up its address nor uses up a
		// counted fault.
		if (i == 0 || (m.flags & I2C_M_NOSTART) == 0) {
			dev = find_locked(b, m.addr);
			fault = take_fault_locked(b, m.addr);

			// An address without a device answers just like an injected NACK.
			if (dev == nullptr || fault == I2cFault::Nack) {
				result = -ENXIO;
				break;
			}

			touched.push_back(dev);
		}

		if (m.flags & I2C_M_READ) {
			// The device is read even when garbage replaces its data, so its own state moves on as
			// in a good read. The log then holds the garbage, which is what the caller received.
			dev->read(m.buffer, size_t(m.length));

			if (fault == I2cFault::Garbage) {
				fill_garbage(b.garbage, m.buffer, size_t(m.length));
			}

			entry.read.insert(entry.read.end(), m.buffer, m.buffer + m.length);

		} else {
			entry.written.insert(entry.written.end(), m.buffer, m.buffer + m.length);

			if (!dev->write(m.buffer, size_t(m.length))) {
				result = -EIO;
			}
		}
	}

	// Also reached after an error, so devices addressed before the failure still see the end of
	// the transfer.
	for (I2cDevice *d : touched) {
		d->stop();
	}

	return result;
}

int op_transfer(struct i2c_master_s *dev, struct i2c_msg_s *msgs, int count)
{
	I2cBus &b = *static_cast<I2cBus *>(dev);

	if (msgs == nullptr || count <= 0) {
		return -EINVAL;
	}

	// An interrupted wait is retried. The semaphore is taken before the big lock, so a thread
	// waiting for a busy bus does not hold up the rest of the simulation.
	while (kav_sem_wait(&b.lock_sem) != 0) {}

	int result;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		I2cLogEntry entry{I2cLogEntry::Transfer, b.number, msgs[0].addr, msgs[0].frequency, count, {}, {}, 0};
		result = run_locked(b, msgs, count, entry);
		// The result must be filled in before the entry is moved into the log.
		entry.result = result;
		model().log.add(std::move(entry));
	}
	kav_sem_post(&b.lock_sem);
	return result;
}

// Counts one step towards freeing a held bus: after i2c_stick() with 2, transfers work again from
// the second reset.
int op_reset(struct i2c_master_s *dev)
{
	I2cBus &b = *static_cast<I2cBus *>(dev);

	while (kav_sem_wait(&b.lock_sem) != 0) {}

	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		if (b.stuck_resets > 0) {
			b.stuck_resets--;
		}

		model().log.add({I2cLogEntry::Reset, b.number, 0, 0, 0, {}, {}, 0});
	}
	kav_sem_post(&b.lock_sem);
	return 0;
}

const struct i2c_ops_s kOps = {op_transfer, op_reset};

I2cModel &model()
{
	// Built on first use and never freed, so bus handles stay valid to the end of the program.
	static I2cModel *m = [] {
		I2cModel *nm = new I2cModel();

		for (int i = 0; i < KAV_I2C_NBUSES; ++i) {
			nm->buses[i].ops = &kOps;
			nm->buses[i].number = i + 1;
			kav_sem_init(&nm->buses[i].lock_sem, 0, 1);
		}

		return nm;
	}();
	return *m;
}

// Buses are numbered from 1; a number out of range gives a null pointer, which callers must test.
I2cBus *bus(int number)
{
	return number >= 1 && number <= KAV_I2C_NBUSES ? &model().buses[number - 1] : nullptr;
}

} // namespace

// Takes 7-bit addresses, one device to each address on a bus. Only the pointer is stored, so the
// device must be detached before it is destroyed.
int i2c_attach(int bus_number, uint16_t addr, I2cDevice *device)
{
	I2cBus *b = bus(bus_number);

	if (b == nullptr || device == nullptr || addr > 0x7f) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (find_locked(*b, addr)) {
		return -EEXIST;
	}

	b->devices.push_back({addr, device});
	return 0;
}

void i2c_detach(I2cDevice *device)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());

	for (I2cBus &b : model().buses) {
		for (auto it = b.devices.begin(); it != b.devices.end();) {
			// The search goes on after a match, since a device may sit at several addresses or on
			// several buses.
			it = it->device == device ? b.devices.erase(it) : it + 1;
		}
	}
}

// Replaces any earlier fault at the address, so there is at most one. A count of 0 or the fault
// None just removes it.
void i2c_inject(int bus_number, uint16_t addr, I2cFault fault, int count)
{
	I2cBus *b = bus(bus_number);

	if (b == nullptr) {
		return;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());

	for (auto it = b->faults.begin(); it != b->faults.end(); ++it) {
		if (it->addr == addr) {
			b->faults.erase(it);
			break;
		}
	}

	if (fault != I2cFault::None && count != 0) {
		b->faults.push_back({addr, fault, count});
	}
}

void i2c_stick(int bus_number, int resets)
{
	I2cBus *b = bus(bus_number);

	if (b) {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		b->stuck_resets = resets;
	}
}

std::vector<I2cLogEntry> i2c_log()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return model().log.copy();
}

void i2c_log_clear()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	model().log.clear();
}

} // namespace kav::chip

using namespace kav::chip;

extern "C" {

struct i2c_master_s *stm32_i2cbus_initialize(int bus_number)
{
	I2cBus *b = bus(bus_number);

	if (b) {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		b->openings++;
	}

	// Each opening of a bus returns the same handle; only the count tells them apart.
	return b;
}

int stm32_i2cbus_uninitialize(struct i2c_master_s *dev)
{
	if (dev == nullptr) {
		return -EINVAL;
	}

	I2cBus *b = static_cast<I2cBus *>(dev);
	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (b->openings <= 0) {
		return -EINVAL;
	}

	b->openings--;
	return 0;
}

} // extern "C"
