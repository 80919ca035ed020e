// The sync thread of the host file back-end.

#include "vfs_sync.h"

#include "immortal.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <kav_host/file_syncs.h>

#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{

struct Job {
	int fd;   // a duplicate, closed when synced
	kav::host::SyncState *state;
};

struct SyncQueue {
	std::mutex lock;
	std::condition_variable queued;
	std::condition_variable done;
	std::deque<Job> jobs;
	bool running{false};   // the thread started
	bool forked{false};    // a child forked after it: it syncs on its own thread, without one
};

KAV_EARLY kav::host::Immortal<SyncQueue> g_queue;   // files may be synced during static destruction

SyncQueue &queue()
{
	return g_queue.value;
}

void sync_thread()
{
	SyncQueue &q = queue();
	std::unique_lock<std::mutex> g(q.lock);

	for (;;) {
		q.queued.wait(g, [&q] { return !q.jobs.empty(); });
		const Job job = q.jobs.front();
		g.unlock();
		const int r = ::fsync(job.fd) == 0 ? 0 : errno;
		::close(job.fd);
		g.lock();
		q.jobs.pop_front();

		if (r != 0 && job.state->error == 0) {
			job.state->error = r;
		}

		job.state->pending--;
		q.done.notify_all();
	}
}

void before_fork()
{
	queue().lock.lock();
}

void after_fork_in_parent()
{
	queue().lock.unlock();
}

// A forked child has no sync thread (and starts none: not every tool follows threads made after a
// fork): the syncs queued are the parent's, and the child syncs its files itself.
void after_fork_in_child()
{
	SyncQueue &q = queue();

	for (const Job &job : q.jobs) {
		::close(job.fd);
		job.state->pending--;
	}

	q.jobs.~deque();
	new (&q) SyncQueue();   // the lock the parent's thread held, and the conditions, made again
	q.forked = true;
}

void drain()
{
	kav::host::file_syncs_wait();
}

int take_error(kav::host::SyncState &state)
{
	const int error = state.error;
	state.error = 0;
	return -error;
}

} // namespace

namespace kav::host
{

int sync_later(int fd, SyncState &state)
{
	SyncQueue &q = queue();

	{
		std::lock_guard<std::mutex> g(q.lock);
		const int copy = q.forked ? -1 : ::dup(fd);

		if (copy >= 0) {
			if (!q.running) {
				static const bool registered = [] {
					pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
					std::atexit(drain);
					return true;
				}();
				(void)registered;
				std::thread(sync_thread).detach();
				q.running = true;
			}

			q.jobs.push_back(Job{copy, &state});
			state.pending++;
			q.queued.notify_one();
			return take_error(state);
		}
	}

	// no descriptor to spare, or a forked child: synced here
	return ::fsync(fd) == 0 ? 0 : -errno;
}

void file_syncs_wait()
{
	SyncQueue &q = queue();
	std::unique_lock<std::mutex> g(q.lock);
	q.done.wait(g, [&q] { return q.jobs.empty(); });
}

int sync_wait(SyncState &state)
{
	SyncQueue &q = queue();
	std::unique_lock<std::mutex> g(q.lock);
	q.done.wait(g, [&state] { return state.pending == 0; });
	return take_error(state);
}

} // namespace kav::host
