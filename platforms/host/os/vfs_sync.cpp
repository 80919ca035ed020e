// The sync thread of the host file back-end.

#include "vfs_sync.h"

#include "immortal.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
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

// At a clean exit, every sync asked for is done.
void drain()
{
	SyncQueue &q = queue();
	std::unique_lock<std::mutex> g(q.lock);
	q.done.wait(g, [&q] { return q.jobs.empty(); });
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
	const int copy = ::dup(fd);

	if (copy < 0) {
		// no descriptor to spare: this one is synced here
		return ::fsync(fd) == 0 ? 0 : -errno;
	}

	SyncQueue &q = queue();
	std::lock_guard<std::mutex> g(q.lock);

	if (!q.running) {
		std::thread(sync_thread).detach();
		std::atexit(drain);
		q.running = true;
	}

	q.jobs.push_back(Job{copy, &state});
	state.pending++;
	q.queued.notify_one();
	return take_error(state);
}

int sync_wait(SyncState &state)
{
	SyncQueue &q = queue();
	std::unique_lock<std::mutex> g(q.lock);
	q.done.wait(g, [&state] { return state.pending == 0; });
	return take_error(state);
}

} // namespace kav::host
