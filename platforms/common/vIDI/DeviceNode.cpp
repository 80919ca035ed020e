/*
 * Implements one instance of a topic as a device file with a ring of records and a generation
 * counter. Publishing ends in write_record(), which stores the record in slot generation modulo
 * queue length, runs the registered callbacks and then wakes pollers. Each reader keeps its own
 * generation, the number of the next record it wants, and copy() brings it back into the window
 * still retained. Ring contents, generation, validity and callback list change inside a critical
 * section, because publications may come from interrupts; the semaphore behind lock() covers ring
 * allocation and the subscriber count. Advertising is tracked apart from the data: an unadvertised
 * node keeps its records but hides them from readers.
 */
#include <vidi/DeviceNode.hpp>

#include <vidi/Manager.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>

#include <kav_os/irq.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <new>
#include <stdio.h>

namespace vIDI
{

namespace
{

// A ring starts a cache line: a record of up to 64 bytes of a single-record topic is one line.
constexpr size_t kRingAlignment = 64;

SubscriptionInterval *file_subscription(cdev::file_t *filep)
{
	return filep ? static_cast<SubscriptionInterval *>(filep->f_priv) : nullptr;
}

} // namespace

// buf must hold NODE_PATH_MAX bytes. Topic sensor_accel with instance 3 gives /obj/sensor_accel3.
// snprintf returns the length it needed, so a result of NODE_PATH_MAX or more means the path was
// cut off.
int node_mkpath(char *buf, const char *topic_name, int instance)
{
	const int len = snprintf(buf, NODE_PATH_MAX, "/%s/%s%d", "obj", topic_name, instance);
	return (len < 0 || len >= int(NODE_PATH_MAX)) ? -ENAMETOOLONG : 0;
}

DeviceNode::DeviceNode(const orb_metadata *meta, uint8_t instance, const char *path) :
	cdev::CDev(_path), _size(meta->o_size), _queue(meta->o_queue), _slots(meta->o_queue), _meta(meta),
	_instance(instance)
{
	// The base class was given the address of _path before the text was there; it must be filled
	// here, before init() registers the node.
	snprintf(_path, sizeof(_path), "%s", path);
}

DeviceNode::~DeviceNode()
{
	uint8_t *data = _data.load();

	if (data != nullptr) {
		// Memory from the aligned operator new[] must go back through the aligned form with the
		// same alignment.
		operator delete[](data, std::align_val_t(kRingAlignment));
	}
}

// A read-only file owns a subscription in f_priv, a write-only file counts as an advertiser, and a
// file with flags 0 is neither. Other combinations, read-write included, are refused.
int DeviceNode::open(cdev::file_t *filep)
{
	if (filep->f_oflags == KAV_O_WRONLY) {
		// every advertisement opens the node for writing once
		add_advertiser();
		return CDev::open(filep);
	}

	if (filep->f_oflags == KAV_O_RDONLY) {
		SubscriptionInterval *sub = new (std::nothrow) SubscriptionInterval(_meta, 0, _instance);

		if (sub == nullptr) {
			return -ENOMEM;
		}

		filep->f_priv = sub;
		const int ret = CDev::open(filep);

		if (ret != 0) {
			KAV_ERR("CDev::open failed");
			filep->f_priv = nullptr;
			delete sub;

		} else {
			_poll_capable_files.fetch_add(1);
		}

		return ret;
	}

	if (filep->f_oflags == 0) {
		return CDev::open(filep);
	}

	return -EINVAL;
}

// Closing a writer's file does not withdraw its advertisement; that takes unadvertise().
int DeviceNode::close(cdev::file_t *filep)
{
	if (filep->f_oflags == KAV_O_RDONLY && filep->f_priv != nullptr) {
		delete file_subscription(filep);
		filep->f_priv = nullptr;
		_poll_capable_files.fetch_sub(1);
	}

	return CDev::close(filep);
}

int DeviceNode::write_record(const void *buffer, size_t length)
{
	// A record of the wrong length changes nothing, not even the ring allocation.
	if (length != _size) {
		return -EIO;
	}

	uint8_t *data = _data.load();

	if (data == nullptr) {
		// The first publication of a topic must come from a thread: it allocates.
		if (up_interrupt_context() || !allocate_ring()) {
			return -ENOMEM;
		}

		data = _data.load();
	}

	const irqstate_t flags = kav_enter_critical_section();
	// every writer holds the interrupt lock: a plain increment suffices
	const uint32_t generation = _generation.load(std::memory_order_relaxed);
	_generation.store(generation + 1, std::memory_order_release);
	// With a queue of 4, generation 5 goes to slot 1 and overwrites generation 1. The counter is
	// already ahead at this point, but copy() reads the ring in a critical section too and so
	// never meets a half-written record.
	memcpy(data + _slots.of(generation) * _size, buffer, _size);
	_data_valid = true;

	// Callbacks run inside the critical section and must be short. They must not unregister
	// themselves from call(): that clears _callback_next, and the walk would end early.
	for (SubscriptionCallback *cb = _callbacks; cb != nullptr; cb = cb->_callback_next) {
		if (cb->_kind == SubscriptionCallback::Kind::WorkItem) {
			static_cast<SubscriptionCallbackWorkItem *>(cb)->schedule_if_due();

		} else {
			cb->call();
		}
	}

	kav_leave_critical_section(flags);

	// A poller sets itself up after opening its file and then looks at the generation, so a
	// publication that sees no such file has no waiter to wake.
	if (_poll_capable_files.load() != 0) {
		poll_notify(KAV_POLLIN);
	}

	return _size;
}

kav_ssize_t DeviceNode::read(cdev::file_t *filep, char *buffer, size_t buflen)
{
	SubscriptionInterval *sub = file_subscription(filep);

	if (sub == nullptr) {
		return -EBADF;
	}

	if (buflen != _size) {
		return -EIO;
	}

	return sub->copy(buffer) ? _size : 0;
}

kav_ssize_t DeviceNode::write(cdev::file_t *, const char *buffer, size_t buflen)
{
	return write_record(buffer, buflen);
}

bool DeviceNode::allocate_ring()
{
	lock();

	// Checked again under the lock, since two threads may both have found no ring. The pointer is
	// stored after the memset, so whoever loads it without the lock sees a cleared ring.
	if (_data.load() == nullptr) {
		const size_t size = size_t(_size) * _queue;
		uint8_t *ring = static_cast<uint8_t *>(operator new[](size, std::align_val_t(kRingAlignment), std::nothrow));

		if (ring != nullptr) {
			memset(ring, 0, size);
			_data.store(ring);
		}
	}

	unlock();
	return _data.load() != nullptr;
}

// Returns 0, or -1 with errno set. Other metadata with the same topic id is accepted, but then its
// size counts, and write_record() rejects a size that differs from the node's with EIO.
int DeviceNode::publish(const orb_metadata *meta, orb_advert_t handle, const void *data)
{
	if (meta == nullptr || handle == nullptr || data == nullptr) {
		errno = EFAULT;
		return -1;
	}

	DeviceNode *node = static_cast<DeviceNode *>(handle);

	// the node's own metadata (the usual case) needs no look at the caller's
	if (node->_meta != meta && node->_meta->o_id != meta->o_id) {
		errno = EINVAL;
		return -1;
	}

	return node->publish_sized(data, (node->_meta == meta) ? node->_size : meta->o_size);
}

int DeviceNode::publish(orb_advert_t handle, const void *data)
{
	if (handle == nullptr || data == nullptr) {
		errno = EFAULT;
		return -1;
	}

	DeviceNode *node = static_cast<DeviceNode *>(handle);
	return node->publish_sized(data, node->_size);
}

int DeviceNode::publish_sized(const void *data, uint16_t size)
{
	const int ret = write_record(data, size);

	if (ret < 0) {
		errno = -ret;
		return -1;
	}

	if (ret != size) {
		errno = EIO;
		return -1;
	}

	return 0;
}

int DeviceNode::unadvertise(orb_advert_t handle)
{
	if (handle == nullptr) {
		return -EINVAL;
	}

	static_cast<DeviceNode *>(handle)->remove_advertiser();
	return 0;
}

void DeviceNode::add_advertiser()
{
	const irqstate_t flags = kav_enter_critical_section();

	// The count stops at its maximum; wrapping to 0 would make the next removal treat the topic as
	// having no advertisers.
	if (_advertisers < UINT16_MAX) {
		_advertisers++;
	}

	_advertised.store(true);
	Manager::advertisement_changed();
	kav_leave_critical_section(flags);
}

// Sets only the flag. The registry calls it under its lock so that other multi-instance
// advertisers see the instance as taken; the advertiser is counted when it opens the node for
// writing.
void DeviceNode::mark_as_advertised()
{
	_advertised.store(true);
	Manager::advertisement_changed();
}

void DeviceNode::remove_advertiser()
{
	const irqstate_t flags = kav_enter_critical_section();

	if (_advertisers > 0) {
		_advertisers--;
	}

	if (_advertisers == 0) {
		_advertised.store(false);
	}

	Manager::advertisement_changed();
	kav_leave_critical_section(flags);
}

// Only the validity flag falls. The generation goes on from its old value, so readers keep their
// positions and get data again with the next publication.
void DeviceNode::drop_record()
{
	const irqstate_t flags = kav_enter_critical_section();
	_data_valid = false;
	kav_leave_critical_section(flags);
}

// G is the generation the next publication will get, so the ring holds G - q to G - 1. With G 20
// and q 4, a reader at 10 gets 16. With G 2 the window wraps to 0xFFFFFFFE..1, hence the second
// form of the test. q must be above 1: with a single slot both ends coincide and every g would
// pass as inside.
uint32_t DeviceNode::read_position(uint32_t G, uint8_t q, uint32_t g)
{
	if (g == G) {
		g = G - 1;   // nothing new: the newest record again
	}

	const uint32_t oldest = G - q;
	const uint32_t newest = G - 1;
	const bool inside = (oldest < newest) ? (g >= oldest && g <= newest) : (g <= newest || g >= oldest);
	return inside ? g : oldest;
}

// On success generation becomes the number after the copied record; on failure it is unchanged.
// Without only_if_updated a reader that is up to date gets the newest record again.
bool DeviceNode::copy(void *dst, uint32_t &generation, bool only_if_updated, SubscriptionInterval *stamped)
{
	if (!is_advertised() || (only_if_updated && generation == _generation.load())) {
		return false;
	}

	const uint8_t *data = _data.load();

	if (dst == nullptr || data == nullptr) {
		return false;
	}

	const uint8_t queue = _queue;
	const irqstate_t flags = kav_enter_critical_section();

	if (!_data_valid) {   // no record since the node was (re)created or its record dropped
		kav_leave_critical_section(flags);
		return false;
	}

	// A single slot holds just the newest record, so the reader jumps to the current generation
	// and skips what it missed.
	if (queue == 1) {
		memcpy(dst, data, _size);
		generation = _generation.load();

	} else {
		const uint32_t g = read_position(_generation.load(), queue, generation);
		memcpy(dst, data + _slots.of(g) * _size, _size);
		generation = g + 1;
	}

	if (stamped != nullptr) {
		stamped->note_copy();
	}

	kav_leave_critical_section(flags);
	return true;
}

uint32_t DeviceNode::add_internal_subscriber()
{
	lock();
	_subscriber_count++;
	unlock();

	const irqstate_t flags = kav_enter_critical_section();
	// One less than the counter when there is a record, so a new subscriber gets the newest record
	// once: after 3 publications it starts at 2. Without a valid record it waits for the next
	// publication.
	const uint32_t generation = _generation.load() - (_data_valid ? 1 : 0);
	kav_leave_critical_section(flags);
	return generation;
}

void DeviceNode::remove_internal_subscriber()
{
	lock();
	_subscriber_count--;
	unlock();
}

int8_t DeviceNode::subscriber_count()
{
	lock();
	const int8_t count = _subscriber_count;
	unlock();
	return count;
}

bool DeviceNode::register_callback(SubscriptionCallback *callback)
{
	if (callback == nullptr) {
		return false;
	}

	const irqstate_t flags = kav_enter_critical_section();
	SubscriptionCallback **link = &_callbacks;

	// The walk stops at the callback itself or at the end, so a second registration adds nothing
	// and still returns true. Callbacks run in the order they were registered.
	while (*link != nullptr && *link != callback) {
		link = &(*link)->_callback_next;
	}

	if (*link == nullptr) {
		callback->_callback_next = nullptr;
		*link = callback;
	}

	kav_leave_critical_section(flags);
	return true;
}

void DeviceNode::unregister_callback(SubscriptionCallback *callback)
{
	// write_record() walks the list in a critical section as well, so after this block it no
	// longer reaches the callback. One that is not in the list is ignored.
	const irqstate_t flags = kav_enter_critical_section();

	for (SubscriptionCallback **link = &_callbacks; *link != nullptr; link = &(*link)->_callback_next) {
		if (*link == callback) {
			*link = callback->_callback_next;
			callback->_callback_next = nullptr;
			break;
		}
	}

	kav_leave_critical_section(flags);
}

pollevent_t DeviceNode::poll_state(cdev::file_t *filep)
{
	SubscriptionInterval *sub = file_subscription(filep);
	return (sub != nullptr && sub->updated()) ? KAV_POLLIN : 0;
}

void DeviceNode::poll_notify_one(kav_pollfd *fds, pollevent_t events)
{
	// Only waiters whose subscription has an update (after its interval) are woken.
	SubscriptionInterval *sub = file_subscription(static_cast<cdev::file_t *>(fds->priv));

	if (sub != nullptr && sub->updated()) {
		CDev::poll_notify_one(fds, events);
	}
}

int DeviceNode::ioctl(cdev::file_t *filep, int cmd, unsigned long arg)
{
	SubscriptionInterval *sub = file_subscription(filep);

	// The command and the kind of file are checked before the argument: an unknown command gives
	// -ENOTTY even when the argument is 0.
	switch (cmd) {
	case ORBIOCUPDATED:
	case ORBIOCSETINTERVAL:
	case ORBIOCGETINTERVAL:
		if (sub == nullptr) {
			return -EINVAL;   // not a subscriber's file
		}

		break;

	case ORBIOCGADVERTISER:
	case ORBIOCISADVERTISED:
		break;

	default:
		return -ENOTTY;
	}

	// The interval is passed by value, so 0 is valid there; for the other commands the argument is
	// the address of the result.
	if (cmd != ORBIOCSETINTERVAL && arg == 0) {
		return -EFAULT;
	}

	switch (cmd) {
	case ORBIOCUPDATED: {
			const irqstate_t flags = kav_enter_critical_section();
			*reinterpret_cast<bool *>(arg) = sub->updated();
			kav_leave_critical_section(flags);
			return 0;
		}

	case ORBIOCSETINTERVAL:
		sub->set_interval_us(uint32_t(arg));
		return 0;

	case ORBIOCGADVERTISER:
		*reinterpret_cast<void **>(arg) = this;
		return 0;

	case ORBIOCGETINTERVAL:
		*reinterpret_cast<uint32_t *>(arg) = sub->get_interval_us();
		return 0;

	default: // ORBIOCISADVERTISED
		*reinterpret_cast<int *>(arg) = is_advertised() ? 1 : 0;
		return 0;
	}
}

} // namespace vIDI
