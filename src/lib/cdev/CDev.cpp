/*
 * Connects the system's table of file operations to a device object. Registration hands over the
 * object's pointer, and each callback fetches it back from the inode and calls the matching
 * method, unless the inode is gone. Opens and closes are counted under the semaphore, so that
 * open_first and close_last run at the edges of use. Poll waiters live in a growing table guarded
 * by masked interrupts instead, which lets poll_notify walk it without taking the semaphore.
 */
#include <lib/cdev/CDev.hpp>

#include <kav_os/irq.h>

#include <errno.h>
#include <new>
#include <string.h>

namespace cdev
{

namespace
{

// Sizes double from 1, and 128 is the largest that fits the uint8_t size field: the next step,
// 256, would be stored as 0.
constexpr unsigned kMaxPollWaiters = 128;

CDev *device_of(file_t *filep)
{
	return static_cast<CDev *>(filep->f_inode->i_private);
}

// Has to be asked before device_of, because once the destructor has unregistered the driver the
// inode's pointer would lead to a destroyed object.
bool unlinked(file_t *filep)
{
	return filep->f_inode == nullptr || filep->f_inode->i_unlinked;
}

int cdev_open(file_t *filep)
{
	return unlinked(filep) ? -ENODEV : device_of(filep)->open(filep);
}

int cdev_close(file_t *filep)
{
	return unlinked(filep) ? -ENODEV : device_of(filep)->close(filep);
}

kav_ssize_t cdev_read(file_t *filep, char *buffer, size_t len)
{
	return unlinked(filep) ? -ENODEV : device_of(filep)->read(filep, buffer, len);
}

kav_ssize_t cdev_write(file_t *filep, const char *buffer, size_t len)
{
	return unlinked(filep) ? -ENODEV : device_of(filep)->write(filep, buffer, len);
}

kav_off_t cdev_seek(file_t *filep, kav_off_t offset, int whence)
{
	return unlinked(filep) ? -ENODEV : device_of(filep)->seek(filep, offset, whence);
}

int cdev_ioctl(file_t *filep, int cmd, unsigned long arg)
{
	return unlinked(filep) ? -ENODEV : device_of(filep)->ioctl(filep, cmd, arg);
}

int cdev_poll(file_t *filep, kav_pollfd *fds, bool setup)
{
	return unlinked(filep) ? -ENODEV : device_of(filep)->poll(filep, fds, setup);
}

// The entries are matched by position, so their order has to follow the members of
// kav_file_operations.
const kav_file_operations fops = {cdev_open, cdev_close, cdev_read, cdev_write, cdev_seek, cdev_ioctl, cdev_poll};

} // namespace

CDev::CDev(const char *devname) : _devname(devname)
{
	kav_sem_init(&_lock, 0, 1);
}

CDev::~CDev()
{
	// An object whose init failed must not unregister: if the path was already taken, that would
	// remove the other object's device.
	if (_registered) {
		kav_unregister_driver(_devname);
	}

	// Frees the table alone; the kav_pollfd entries belong to the callers.
	delete[] _pollset;
	kav_sem_destroy(&_lock);
}

int CDev::init()
{
	if (_devname == nullptr) {
		return -ENODEV;
	}

	int ret = kav_register_driver(_devname, &fops, 0666, this);

	if (ret == 0) {
		_registered = true;
	}

	return ret;
}

int CDev::open(file_t *filep)
{
	int ret = 0;
	lock();
	_open_count++;

	// A failed first open takes its count back, so the next open calls open_first again.
	if (_open_count == 1) {
		ret = open_first(filep);

		if (ret != 0) {
			_open_count--;
		}
	}

	unlock();
	return ret;
}

int CDev::close(file_t *filep)
{
	int ret = 0;
	lock();

	if (_open_count > 0) {
		_open_count--;

		if (_open_count == 0) {
			ret = close_last(filep);
		}

	} else {
		// Without this branch the unsigned count would wrap from 0 to 65535.
		ret = -EBADF;
	}

	unlock();
	return ret;
}

kav_ssize_t CDev::read(file_t *, char *, size_t) { return -ENOSYS; }
kav_ssize_t CDev::write(file_t *, const char *, size_t) { return -ENOSYS; }
kav_off_t CDev::seek(file_t *, kav_off_t, int) { return -ENOSYS; }
int CDev::ioctl(file_t *, int, unsigned long) { return -ENOTTY; }

int CDev::poll(file_t *filep, kav_pollfd *fds, bool setup)
{
	// The waiter is stored before the state is looked at: an event arriving between the two steps
	// finds it in the table, whereas the reverse order could lose the event.
	if (setup) {
		fds->priv = filep;
		int ret = store_poll_waiter(fds);

		if (ret == 0) {
			const irqstate_t flags = kav_enter_critical_section();
			fds->revents |= fds->events & poll_state(filep);

			if (fds->revents != 0 && fds->sem != nullptr) {
				kav_sem_post(fds->sem);
			}

			kav_leave_critical_section(flags);
		}

		return ret;
	}

	return remove_poll_waiter(fds);
}

void CDev::poll_notify(pollevent_t events)
{
	const irqstate_t flags = kav_enter_critical_section();

	for (unsigned i = 0; i < _max_pollwaiters; i++) {
		if (_pollset[i] != nullptr) {
			poll_notify_one(_pollset[i], events);
		}
	}

	kav_leave_critical_section(flags);
}

void CDev::poll_notify_one(kav_pollfd *fds, pollevent_t events)
{
	fds->revents |= fds->events & events;

	if (fds->revents != 0 && fds->sem != nullptr) {
		kav_sem_post(fds->sem);
	}
}

pollevent_t CDev::poll_state(file_t *) { return 0; }
int CDev::open_first(file_t *) { return 0; }
int CDev::close_last(file_t *) { return 0; }

int CDev::store_poll_waiter(kav_pollfd *fds)
{
	for (;;) {
		irqstate_t flags = kav_enter_critical_section();

		for (unsigned i = 0; i < _max_pollwaiters; i++) {
			if (_pollset[i] == nullptr) {
				_pollset[i] = fds;
				kav_leave_critical_section(flags);
				return 0;
			}
		}

		if (_max_pollwaiters >= kMaxPollWaiters) {
			kav_leave_critical_section(flags);
			return -ENOMEM;
		}

		// Remembers the table, then unmasks interrupts for the allocation. The pointer is compared
		// afterwards to see whether the table was replaced in between.
		kav_pollfd **old = _pollset;
		const uint8_t old_size = _max_pollwaiters;
		kav_leave_critical_section(flags);

		const unsigned new_size = old_size == 0 ? 1 : old_size * 2u;
		kav_pollfd **grown = new (std::nothrow) kav_pollfd *[new_size];

		if (grown == nullptr) {
			return -ENOMEM;
		}

		flags = kav_enter_critical_section();

		if (_pollset != old) {
			// Another waiter grew the table meanwhile: start over.
			kav_leave_critical_section(flags);
			delete[] grown;
			continue;
		}

		for (unsigned i = 0; i < new_size; i++) {
			grown[i] = i < old_size ? old[i] : nullptr;
		}

		// The first new slot takes the waiter, for example index 4 when growing from 4 to 8. The
		// old table is freed after the swap, when poll_notify already finds the new one.
		grown[old_size] = fds;
		_pollset = grown;
		_max_pollwaiters = uint8_t(new_size);
		kav_leave_critical_section(flags);
		delete[] old;
		return 0;
	}
}

int CDev::remove_poll_waiter(kav_pollfd *fds)
{
	const irqstate_t flags = kav_enter_critical_section();

	// Removal leaves a hole that store_poll_waiter fills again; the table does not shrink.
	for (unsigned i = 0; i < _max_pollwaiters; i++) {
		if (fds == _pollset[i]) {
			_pollset[i] = nullptr;
			kav_leave_critical_section(flags);
			return 0;
		}
	}

	kav_leave_critical_section(flags);
	return -EINVAL;
}

} // namespace cdev
