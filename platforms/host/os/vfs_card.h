#pragma once
// The simulated card behind a mount: an optional capacity (statfs reports it, writes beyond it fail
// with ENOSPC) and injected faults (every write failing, a removed card).

#include <cstddef>
#include <cstdint>
#include <string>

namespace kav::host
{

struct Card;

// Sets the card of the mount at target (host_root: the mount's host folder).
void card_configure(const std::string &target, const std::string &host_root, uint64_t capacity, int write_err,
		    bool removed);

// The card of the mount at target (a canonical path; created on first use, without capacity or
// faults, and kept until the process ends).
Card *card_of_mount(const std::string &target, const std::string &host_root);

// 0, or the negative errno that an open (writes: for writing) of a file on the card fails with.
int card_open_fault(const Card *card, bool writes);

// Writes count bytes to a host descriptor on the card: a write fault fails, a full card writes what
// fits and then fails with ENOSPC. The count or a negative errno.
long card_write(Card *card, int host_fd, const void *buf, size_t count);

// 0, or the negative errno a sync fails with.
int card_sync_fault(const Card *card);

// A file was removed or truncated: the usage is counted again at the next look.
void card_changed(Card *card);

// Free and total bytes of a card with a capacity; false when the card has none (host sizes apply).
// A removed card fails with ENODEV (returned negative in err).
bool card_space(Card *card, uint64_t *free_bytes, uint64_t *total_bytes, int *err);

} // namespace kav::host
