#pragma once
// The host file back-end syncs files on a thread of its own; the image waits for them before it ends.

namespace kav::host
{

// Returns when every sync asked for so far is done.
void file_syncs_wait();

} // namespace kav::host
