// Pipes: a byte ring with a read end and a write end, as character-driver files. Reads block until
// data or the end of the writer; writes block while the ring is full and fail once the reader is gone;
// poll and FIONREAD as on a serial port.

#include <kav_host/lockstep.h>
#include <kav_os/fs.h>
#include <kav_os/termios.h>

#include "sem_internal.h"
#include "thread_ctx.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

namespace
{

constexpr size_t kPipeSize = 1024;

// The two semaphores start at 0 and serve as wait queues; the state itself is in count, readers
// and writers, all guarded by the big lock. The last close frees the pipe.
struct Pipe {
	uint8_t data[kPipeSize];
	size_t head{0};   // next byte to read
	size_t count{0};
	int readers{0};
	int writers{0};
	kav_sem_t readable;
	kav_sem_t writable;
	std::vector<kav_pollfd *> pollers;
};

Pipe *pipe_of(struct file *filep)
{
	return static_cast<Pipe *>(filep->f_inode->i_private);
}

// A negative count means threads are waiting. Posting stops at 0, so no spare count is left that
// would let a later wait return at once.
void wake_all_locked(kav_sem_t *sem)
{
	while (sem->count < 0) {
		kav::host::sem_post_locked(sem);
	}
}

// Without a writer the pipe counts as readable even when empty, because a read then returns 0 at
// once instead of blocking.
pollevent_t ready_locked(const Pipe *p)
{
	return (p->count > 0 || p->writers == 0 ? KAV_POLLIN : 0) | (p->count < kPipeSize ? KAV_POLLOUT : 0)
	       | (p->writers == 0 ? KAV_POLLHUP : 0);
}

void notify_locked(Pipe *p)
{
	const pollevent_t ready = ready_locked(p);

	for (kav_pollfd *fds : p->pollers) {
		// A hangup is reported even if the poller did not ask for it.
		const pollevent_t e = ready & (fds->events | KAV_POLLHUP);

		if (e && fds->sem) {
			fds->revents |= e;
			kav::host::sem_post_locked(fds->sem);
		}
	}
}

int op_open(struct file *filep)
{
	Pipe *p = pipe_of(filep);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	((filep->f_oflags & KAV_O_ACCMODE) == KAV_O_RDONLY ? p->readers : p->writers)++;
	return 0;
}

int op_close(struct file *filep)
{
	Pipe *p = pipe_of(filep);
	bool last;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		((filep->f_oflags & KAV_O_ACCMODE) == KAV_O_RDONLY ? p->readers : p->writers)--;
		// the other end learns of it: end of data, or a broken pipe
		wake_all_locked(&p->readable);
		wake_all_locked(&p->writable);
		notify_locked(p);
		// Decided under the lock, so just one closer sees both counts at zero; the pipe is deleted
		// after the guard has released the lock.
		last = p->readers == 0 && p->writers == 0;
	}

	if (last) {
		kav_sem_destroy(&p->readable);
		kav_sem_destroy(&p->writable);
		delete p;
	}

	return 0;
}

kav_ssize_t op_read(struct file *filep, char *buffer, size_t len)
{
	Pipe *p = pipe_of(filep);
	kav::host::IrqYield yield;
	kav::host::BigLockGuard lk(kav::host::big_lock());

	// Checked again after each wait: all readers are woken together and another may have emptied
	// the ring, or the last writer may have closed. A read of length 0 skips the loop and returns
	// 0.
	while (p->count == 0 && len > 0) {
		if (p->writers == 0) {
			return 0;   // end of data
		}

		if (filep->f_oflags & KAV_O_NONBLOCK) {
			return -EAGAIN;
		}

		const int r = kav::host::sem_wait_locked(lk, &p->readable, kav::host::kNoDeadline);

		if (r < 0) {
			return r;
		}
	}

	const size_t n = std::min(len, p->count);

	for (size_t i = 0; i < n; ++i) {
		// The index wraps: with head 1020 and n 10, bytes 1020 to 1023 come first, then 0 to 5.
		buffer[i] = char(p->data[(p->head + i) % kPipeSize]);
	}

	p->head = (p->head + n) % kPipeSize;
	p->count -= n;

	if (n > 0) {
		wake_all_locked(&p->writable);
		notify_locked(p);
	}

	return kav_ssize_t(n);
}

kav_ssize_t op_write(struct file *filep, const char *buffer, size_t len)
{
	Pipe *p = pipe_of(filep);
	kav::host::IrqYield yield;
	kav::host::BigLockGuard lk(kav::host::big_lock());
	size_t done = 0;

	// Once some bytes are in the ring, a failure returns their number instead of the error, so the
	// caller knows how much was taken. Writing 1500 bytes to an empty pipe stores 1024, wakes the
	// readers, then waits for room for the other 476.
	while (done < len) {
		if (p->readers == 0) {
			return done > 0 ? kav_ssize_t(done) : -EPIPE;
		}

		if (p->count == kPipeSize) {
			if (filep->f_oflags & KAV_O_NONBLOCK) {
				return done > 0 ? kav_ssize_t(done) : -EAGAIN;
			}

			const int r = kav::host::sem_wait_locked(lk, &p->writable, kav::host::kNoDeadline);

			if (r < 0) {
				return done > 0 ? kav_ssize_t(done) : r;
			}

			// Back to the top, since the wake may have come from the last reader closing rather
			// than from free space.
			continue;
		}

		while (done < len && p->count < kPipeSize) {
			p->data[(p->head + p->count) % kPipeSize] = uint8_t(buffer[done++]);
			p->count++;
		}

		wake_all_locked(&p->readable);
		notify_locked(p);
	}

	return kav_ssize_t(done);
}

int op_ioctl(struct file *filep, int cmd, unsigned long arg)
{
	Pipe *p = pipe_of(filep);
	kav::host::BigLockGuard lk(kav::host::big_lock());

	if ((cmd != KAV_FIONREAD && cmd != KAV_FIONSPACE) || arg == 0) {
		return arg == 0 ? -EINVAL : -ENOTTY;
	}

	*reinterpret_cast<int *>(arg) = int(cmd == KAV_FIONREAD ? p->count : kPipeSize - p->count);
	return 0;
}

int op_poll(struct file *filep, struct kav_pollfd *fds, bool setup)
{
	Pipe *p = pipe_of(filep);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	auto &list = p->pollers;

	if (!setup) {
		list.erase(std::remove(list.begin(), list.end(), fds), list.end());
		return 0;
	}

	list.push_back(fds);
	// Data or a hangup already present must be signalled here, because notify_locked runs just
	// when the pipe changes.
	const pollevent_t e = ready_locked(p) & (fds->events | KAV_POLLHUP);

	if (e) {
		fds->revents |= e;
		kav::host::sem_post_locked(fds->sem);
	}

	return 0;
}

const kav_file_operations kPipeOps = {op_open, op_close, op_read, op_write, nullptr, op_ioctl, op_poll};

} // namespace

extern "C" int kav_pipe(int fds[2])
{
	// The number gives each call its own path, so pipes being created at the same time do not
	// clash.
	static std::atomic<unsigned> counter{0};
	Pipe *p = new (std::nothrow) Pipe();

	if (p == nullptr) {
		return -ENOMEM;
	}

	kav_sem_init(&p->readable, 0, 0);
	kav_sem_init(&p->writable, 0, 0);
	// a name only while the two ends are opened
	char path[32];
	snprintf(path, sizeof(path), "/dev/pipe%u", counter++);
	int r = kav_register_driver(path, &kPipeOps, 0666, p);

	if (r < 0) {
		kav_sem_destroy(&p->readable);
		kav_sem_destroy(&p->writable);
		delete p;
		return r;
	}

	const int rd = kav_open(path, KAV_O_RDONLY);
	const int wr = rd >= 0 ? kav_open(path, KAV_O_WRONLY) : -1;
	kav_unregister_driver(path);

	if (rd < 0 || wr < 0) {
		// closing the opened end frees the pipe; without one it is freed here
		if (rd >= 0) {
			kav_close(rd);

		} else {
			kav_sem_destroy(&p->readable);
			kav_sem_destroy(&p->writable);
			delete p;
		}

		// If the read end failed, wr is just the -1 placeholder, so the error comes from rd.
		return rd < 0 ? rd : wr;
	}

	fds[0] = rd;
	fds[1] = wr;
	return 0;
}
