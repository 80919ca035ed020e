#pragma once
// Syncs of host files on a thread of their own, in the order they were asked for, so that the
// scheduler's thread never waits for the disk. What a sync covers is written already: a power cut (a
// kill of the process) loses none of it, and the image waits for the syncs still queued before it
// ends (file_syncs_wait).

namespace kav::host
{

// The syncs of one open host file. Guarded by the queue.
struct SyncState {
	unsigned pending{0};   // queued, not done
	int error{0};          // errno of the first failed sync not reported yet
};

// Queues a sync of host descriptor fd (of a duplicate of it, so that the file may be closed meanwhile).
// 0, or the negated error of an earlier sync of the file, now reported.
int sync_later(int fd, SyncState &state);

// Waits until the file's queued syncs are done. 0, or the negated error of one of them not reported yet.
int sync_wait(SyncState &state);

} // namespace kav::host
