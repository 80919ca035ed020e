// The simulated card behind a mount (see vfs_card.h).

#include "vfs_card.h"

#include <kav_os/fs.h>

#include <cerrno>
#include <cstring>
#include <ftw.h>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace kav::host
{

// The functions below touch these fields only with cards().lock held. A pointer handed out stays
// valid because cards are reset in place and not erased.
struct Card {
	std::string host_root;
	uint64_t capacity{0};        // bytes; 0: the host's file system
	uint64_t used{0};            // bytes in files, counted at the last look plus what was written since
	bool used_known{false};
	int write_err{0};            // every write fails with it
	bool removed{false};
};

namespace
{

struct Cards {
	std::mutex lock;
	std::map<std::string, std::unique_ptr<Card>> by_target;   // cards live until the process ends
};

Cards &cards()
{
	// Allocated and never deleted, so that no static destructor ends it while files are still
	// being written at exit.
	static Cards *c = new Cards();
	return *c;
}

// nftw passes its callback no user pointer, so the sum has to be a global; cards().lock keeps two
// walks from mixing.
uint64_t g_walk_sum = 0;

int add_file(const char *, const struct stat *st, int type, struct FTW *)
{
	if (type == FTW_F) { g_walk_sum += uint64_t(st->st_size); }

	return 0;
}

// Bytes in the files below root (links are not followed); with cards().lock held.
uint64_t count_usage(const std::string &root)
{
	g_walk_sum = 0;
	nftw(root.c_str(), add_file, 16, FTW_PHYS);
	return g_walk_sum;
}

} // namespace

Card *card_of_mount(const std::string &target, const std::string &host_root)
{
	std::lock_guard<std::mutex> g(cards().lock);
	std::unique_ptr<Card> &c = cards().by_target[target];

	if (!c) {
		c.reset(new Card());
	}

	if (c->host_root != host_root) {   // mounted again on another folder: a new card
		*c = Card{};
		c->host_root = host_root;
	}

	return c.get();
}

int card_open_fault(const Card *card, bool writes)
{
	if (card == nullptr) { return 0; }

	std::lock_guard<std::mutex> g(cards().lock);

	if (card->removed) { return -ENODEV; }

	return writes && card->write_err ? -card->write_err : 0;
}

long card_write(Card *card, int host_fd, const void *buf, size_t count)
{
	size_t allowed = count;
	{
		// The lock covers the checks but not the write itself, so a slow disk does not hold up the
		// other cards.
		std::lock_guard<std::mutex> g(cards().lock);

		if (card->removed) { return -ENODEV; }

		if (card->write_err) { return -card->write_err; }

		if (card->capacity) {
			if (!card->used_known) {
				card->used = count_usage(card->host_root);
				card->used_known = true;
			}

			// The comparison comes first because the unsigned subtraction would wrap when the
			// files exceed the capacity.
			const uint64_t room = card->used < card->capacity ? card->capacity - card->used : 0;

			if (room == 0 && count > 0) { return -ENOSPC; }

			// With a capacity of 1024 and 600 bytes used, a write of 600 is cut to 424.
			if (room < count) { allowed = size_t(room); }
		}
	}

	const ssize_t n = ::write(host_fd, buf, allowed);

	if (n < 0) { return -errno; }

	std::lock_guard<std::mutex> g(cards().lock);
	// The host may write less than allowed, so the usage grows by what it reports.
	card->used += uint64_t(n);
	return long(n);
}

int card_sync_fault(const Card *card)
{
	if (card == nullptr) { return 0; }

	std::lock_guard<std::mutex> g(cards().lock);
	return card->removed ? -ENODEV : (card->write_err ? -card->write_err : 0);
}

void card_changed(Card *card)
{
	if (card == nullptr) { return; }

	std::lock_guard<std::mutex> g(cards().lock);
	card->used_known = false;
}

bool card_space(Card *card, uint64_t *free_bytes, uint64_t *total_bytes, int *err)
{
	*err = 0;

	if (card == nullptr) { return false; }

	std::lock_guard<std::mutex> g(cards().lock);

	if (card->removed) {
		*err = -ENODEV;
		return true;
	}

	if (card->capacity == 0) { return false; }

	// Counted afresh even when used_known is set, so that changes made directly in the host folder
	// show up.
	card->used = count_usage(card->host_root);
	card->used_known = true;
	*total_bytes = card->capacity;
	*free_bytes = card->used < card->capacity ? card->capacity - card->used : 0;
	return true;
}

void card_configure(const std::string &target, const std::string &host_root, uint64_t capacity, int write_err,
		    bool removed)
{
	Card *c = card_of_mount(target, host_root);
	// Taken only after card_of_mount has returned: that locks the same mutex, which is not
	// recursive.
	std::lock_guard<std::mutex> g(cards().lock);
	c->capacity = capacity;
	// Makes the next limited write count the folder again before it compares against the new
	// capacity.
	c->used_known = false;
	c->write_err = write_err;
	c->removed = removed;
}

} // namespace kav::host
