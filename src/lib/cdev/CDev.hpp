#pragma once
// An object registered as a character device: counts opens, keeps the poll waiters and forwards the
// file operations to virtual methods.

#include <kav_os/fs.h>
#include <kav_os/sem.h>

#include <stdint.h>

namespace cdev
{

using file_t = struct file;
using kav_ssize_t = ::kav_ssize_t;
using kav_off_t = ::kav_off_t;

class CDev
{
public:
	explicit CDev(const char *devname);
	CDev(const CDev &) = delete;
	CDev &operator=(const CDev &) = delete;
	virtual ~CDev();

	// Registers the device at its path; -ENODEV without a path, -EEXIST when the path is taken.
	virtual int init();

	virtual int open(file_t *filep);
	virtual int close(file_t *filep);
	virtual kav_ssize_t read(file_t *filep, char *buffer, size_t buflen);
	virtual kav_ssize_t write(file_t *filep, const char *buffer, size_t buflen);
	virtual kav_off_t seek(file_t *filep, kav_off_t offset, int whence);
	virtual int ioctl(file_t *filep, int cmd, unsigned long arg);

	// Sets up (setup true) or tears down a poll waiter.
	int poll(file_t *filep, kav_pollfd *fds, bool setup);

	const char *get_devname() const { return _devname; }

protected:
	// Notifies every poll waiter of the events (interrupts masked).
	void poll_notify(pollevent_t events);

	virtual pollevent_t poll_state(file_t *filep);
	virtual void poll_notify_one(kav_pollfd *fds, pollevent_t events);
	virtual int open_first(file_t *filep);
	virtual int close_last(file_t *filep);

	void lock()
	{
		while (kav_sem_wait(&_lock) != 0) {}
	}

	void unlock() { kav_sem_post(&_lock); }

	uint16_t open_count() const { return _open_count; }
	uint8_t max_pollwaiters() const { return _max_pollwaiters; }

	kav_sem_t _lock;

private:
	int store_poll_waiter(kav_pollfd *fds);
	int remove_poll_waiter(kav_pollfd *fds);

	const char *_devname{nullptr};
	kav_pollfd **_pollset{nullptr};
	bool _registered{false};
	uint8_t _max_pollwaiters{0};
	uint16_t _open_count{0};
};

} // namespace cdev
