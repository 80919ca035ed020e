// File server back end (see basic_file_server_backend.hpp).

#include "basic_file_server_backend.hpp"

#include <kav_os/fs.h>

#include <errno.h>
#include <new>
#include <stdio.h>
#include <string.h>

namespace
{

// root + path into out; false when the path may not be served.
bool join(const char *root, const char *path, char *out, size_t size)
{
	// snprintf returns the full length it needed, so a result equal to the buffer size was cut and
	// is refused.
	return BasicFileServerBackend::checkPath(root, path) == 0 && snprintf(out, size, "%s%s", root, path) < int(size);
}

} // namespace

FDCache::FDCache(const char *root_path, const char *alt_root_path) : root_path_(root_path), alt_root_path_(alt_root_path)
{
}

// Closes every descriptor still cached, including those whose read never reached its end.
FDCache::~FDCache()
{
	while (head_ != nullptr) {
		FDCacheItem *next = head_->next_;
		kav_close(head_->fd_);
		delete head_;
		head_ = next;
	}
}

// Looks for an open descriptor with the same path and flags before opening the file. The cache
// keeps the path as requested, without a root, so a hit does not tell which root the file came
// from. The descriptor's position is wherever the last user left it, so callers must seek first.
int FDCache::open(const char *path, int oflags, uint64_t now)
{
	for (FDCacheItem *i = head_; i != nullptr; i = i->next_) {
		if (i->oflags_ == oflags && strcmp(i->path_, path) == 0) {
			i->last_access_ = now;
			return i->fd_;
		}
	}

	char file[MaxPath + 1];
	int fd = join(root_path_, path, file, sizeof(file)) ? kav_open(file, oflags) : -ENOENT;

	if (fd < 0 && join(alt_root_path_, path, file, sizeof(file))) {
		fd = kav_open(file, oflags);
	}

	if (fd < 0) {
		return fd;
	}

	// Without memory for an entry the descriptor is still handed out; close() then does not find
	// it in the list and closes it directly.
	FDCacheItem *item = new (std::nothrow) FDCacheItem{head_, now, fd, oflags, {}};

	if (item != nullptr) {
		snprintf(item->path_, sizeof(item->path_), "%s", path);
		head_ = item;
	}

	return fd;
}

// Does not close a cached descriptor unless done is set or it has expired; otherwise it stays open
// for the next read of the same file.
void FDCache::close(int fd, bool done, uint64_t now)
{
	for (FDCacheItem *i = head_; i != nullptr; i = i->next_) {
		if (i->fd_ == fd) {
			if (done) {
				// Zero makes removeExpired() take the entry regardless of its age.
				i->last_access_ = 0;
			}

			removeExpired(now);
			return;
		}
	}

	kav_close(fd);
}

void FDCache::removeExpired(uint64_t now)
{
	// p points at the link that leads to the entry, so removing the head needs no special case.
	// After a removal p stays put, as that link already leads to the next entry.
	for (FDCacheItem **p = &head_; *p != nullptr;) {
		FDCacheItem *i = *p;

		if (i->last_access_ == 0 || now > i->last_access_ + MaxAgeUsec) {
			*p = i->next_;
			kav_close(i->fd_);
			delete i;

		} else {
			p = &i->next_;
		}
	}
}

void FDCache::update(uint64_t now)
{
	// next_gc_ starts at 0, so the first call always sweeps.
	if (now >= next_gc_) {
		next_gc_ = now + GcIntervalUsec;
		removeExpired(now);
	}
}

unsigned FDCache::size() const
{
	unsigned n = 0;

	for (const FDCacheItem *i = head_; i != nullptr; i = i->next_) {
		n++;
	}

	return n;
}

BasicFileServerBackend::~BasicFileServerBackend()
{
	delete fdcache_;
}

int BasicFileServerBackend::init(const char *root_path, const char *alt_root_path)
{
	// The slash is added here so that join() can simply append the path. A root of 96 characters
	// still fits: with slash and terminator it fills the 98 bytes.
	if (root_path == nullptr || alt_root_path == nullptr
	    || snprintf(root_path_, sizeof(root_path_), "%s/", root_path) >= int(sizeof(root_path_))
	    || snprintf(alt_root_path_, sizeof(alt_root_path_), "%s/", alt_root_path) >= int(sizeof(alt_root_path_))) {
		return -EINVAL;
	}

	return 0;
}

int16_t BasicFileServerBackend::checkPath(const char *root, const char *path)
{
	if (path == nullptr || path[0] == '\0') {
		return EINVAL;
	}

	// The root counts too: with "/a/" as root, 197 characters remain for the path.
	if (strlen(root) + strlen(path) > FDCache::MaxPath) {
		return ENAMETOOLONG;
	}

	// relative, and no element ".." (nothing outside the root)
	if (path[0] == '/') {
		return EACCES;
	}

	for (const char *p = path; *p != '\0';) {
		// n is the length of the element up to the next slash. "a/../b" is refused at its second
		// element, while "..x" has length 3 and passes.
		const size_t n = strcspn(p, "/");

		if (n == 2 && p[0] == '.' && p[1] == '.') {
			return EACCES;
		}

		p += n;
		p += *p == '/' ? 1 : 0;
	}

	return 0;
}

int16_t BasicFileServerBackend::getInfo(const char *path, uint64_t &size, uint8_t &entry_type)
{
	size = 0;
	entry_type = 0;
	const int16_t bad = checkPath(root_path_, path);

	if (bad != 0) {
		return bad;
	}

	char file[FDCache::MaxPath + 1];
	kav_statbuf st{};
	// The alternative root is tried after any failure under the first, so a file on the card hides
	// one of the same name there.
	int ret = join(root_path_, path, file, sizeof(file)) ? kav_stat(file, &st) : -ENOENT;

	if (ret < 0 && join(alt_root_path_, path, file, sizeof(file))) {
		ret = kav_stat(file, &st);
	}

	if (ret < 0) {
		return int16_t(-ret);
	}

	size = st.st_size;
	entry_type = uavcan::FileGetInfoResponse::FlagReadable;
	entry_type |= (st.st_mode & KAV_S_IFREG) ? uavcan::FileGetInfoResponse::FlagFile :
		      (st.st_mode & KAV_S_IFDIR) ? uavcan::FileGetInfoResponse::FlagDirectory : 0;
	return 0;
}

int16_t BasicFileServerBackend::read(const char *path, uint64_t offset, uint8_t *buffer, uint16_t &size)
{
	// size is the wanted count on entry and the count read on return; it is cleared first so that
	// every error path reports 0 bytes.
	const uint16_t want = size;
	size = 0;
	const int16_t bad = checkPath(root_path_, path);

	if (bad != 0 || want == 0) {
		return bad != 0 ? bad : int16_t(EINVAL);
	}

	const uint64_t now = node_.getMonotonic().usec;

	// The cache is made on the first read. If that fails, fallback_ stops later reads from trying
	// again.
	if (fdcache_ == nullptr && !fallback_) {
		fdcache_ = new (std::nothrow) FDCache(root_path_, alt_root_path_);
		fallback_ = fdcache_ == nullptr;
	}

	// In the fallback, its destructor closes whatever close() below leaves open.
	FDCache plain(root_path_, alt_root_path_);   // nothing cached: its entry goes at the close
	FDCache &cache = fdcache_ != nullptr ? *fdcache_ : plain;
	const int fd = cache.open(path, KAV_O_RDONLY, now);

	if (fd < 0) {
		return int16_t(-fd);
	}

	int16_t err = 0;

	// Needed on every read, because a cached descriptor is shared by all readers of that file.
	if (kav_lseek(fd, kav_off_t(offset), KAV_SEEK_SET) < 0) {
		err = EINVAL;
	}

	// A read may return fewer bytes than asked, so it repeats until the request is filled or the
	// file ends.
	while (err == 0 && size < want) {
		const kav_ssize_t n = kav_read(fd, buffer + size, want - size);

		if (n < 0) {
			err = int16_t(-n);

		} else if (n == 0) {
			break;

		} else {
			size = uint16_t(size + n);
		}
	}

	// A short result means the end of the file, so the descriptor is released. A file whose length
	// is an exact multiple of the request size is released by the following read, which returns 0
	// bytes.
	cache.close(fd, err != 0 || size < want, now);
	return err;
}

void BasicFileServerBackend::update()
{
	if (fdcache_ != nullptr) {
		fdcache_->update(node_.getMonotonic().usec);
	}
}
