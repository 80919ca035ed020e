// Virtual file system: character drivers in an in-process tree, regular files through the mount table.

#include <kav_host/vfs_hooks.h>
#include <kav_os/fs.h>
#include <kav_os/sem.h>

#include "immortal.h"
#include "vfs_card.h"
#include "vfs_path.h"
#include "vfs_sync.h"
#include "thread_ctx.h"

#include <kav_host/lockstep.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace
{

// Gives drivers and host files one descriptor interface. kav_open looks for the canonical path
// among the registered drivers and otherwise lets open_host resolve it through the mount table.
// Later calls find the file by its descriptor and branch on f_inode: null means a host file whose
// f_priv is a HostFile, otherwise the driver's operations do the work. Drivers, mounts and
// descriptors share one FsState and its lock, which is released before a driver is called. Calls
// that take a path for a host file reach it through host_ref, which also enforces read-only
// mounts.
struct HostFile {
	int fd;
	kav::host::Card *card;   // the simulated card of the file's mount, or null
	bool sdcard;   // under /fs/microsd: a power cut can tear its writes
	kav::host::SyncState sync{};
};

constexpr uint64_t kSectorSize = 512;

// Writes to the SD card left until the power cut (0: none armed).
std::atomic<uint64_t> &power_cut_countdown()
{
	// Set up once, on first use, from the environment; kav_fs_power_cut_after can replace the
	// value later. The counter is never freed, so writes during static destruction still find it.
	static std::atomic<uint64_t> *c = [] {
		const char *env = getenv("KAV_POWER_CUT_WRITE");
		return new std::atomic<uint64_t>(env ? strtoull(env, nullptr, 10) : 0);
	}();
	return *c;
}

// A write to the card that the power cut interrupts: the bytes up to the next sector boundary land.
kav_ssize_t cut_write(int hfd, const void *buf, size_t count)
{
	const off_t pos = ::lseek(hfd, 0, SEEK_CUR);
	size_t n = count;

	if (pos >= 0) {
		// At position 700 the sector has 512 - 188 = 324 bytes left, so a write of 1000 lands 324
		// bytes and one of 100 lands whole. On a boundary, up to a full sector lands.
		const size_t to_boundary = size_t(kSectorSize - uint64_t(pos) % kSectorSize);
		n = count < to_boundary ? count : to_boundary;
	}

	if (::write(hfd, buf, n) < 0) {
		// the card is gone either way
	}

	// Ends the process at once, without destructors or exit handlers, so no cleanup code can write
	// after the cut. The caller never gets a result.
	_exit(KAV_POWER_CUT_EXIT_STATUS);
}

struct MountEntry {
	std::string target;
	std::string host;
	bool readonly;
};

// A descriptor is the index into both fds and owner. Closing clears only the fds slot, so an owner
// entry means something only while its slot is filled. fds_end never goes down; it just bounds the
// scan in open_files_of.
struct FsState {
	kav::host::AsymmetricLock lock;   // short sections only; never held across a driver call or a switch
	std::map<std::string, inode *> drivers;
	std::vector<MountEntry> mounts;
	file *fds[KAV_NFILE_DESCRIPTORS] {};
	int owner[KAV_NFILE_DESCRIPTORS] {};   // task that opened the descriptor
	int fds_end{0};                        // above every descriptor ever given out
};

KAV_EARLY kav::host::Immortal<FsState> g_fs;   // tasks and host threads may use files during static destruction

inline FsState &fs()
{
	return g_fs.value;
}

// Takes a positive error number: fail(ENOENT) sets errno to ENOENT and returns -ENOENT. Results
// that are already negative must be negated first, as in fail(-r).
int fail(int err)
{
	errno = err;
	return -err;
}

// The canonical form of a target path, or empty for a relative or null path.
std::string normalise(const char *path)
{
	std::string out;
	return kav::host::canonical_path(path, out) ? out : std::string();
}

// Compares whole path components: "/fs/microsd" covers itself and "/fs/microsd/log" but not
// "/fs/microsd2", because the character after the prefix must be a slash. Both arguments must be
// canonical.
bool under(const std::string &path, const std::string &prefix)
{
	if (prefix == "/") {
		return true;
	}

	return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0
				  && path[prefix.size()] == '/');
}

// Finds the mount serving a canonical path (longest target first); fills the part below its target.
const MountEntry *resolve_locked(const std::string &path, std::string &rest)
{
	// The result points into the mounts vector, so it holds only while the lock is held; callers
	// copy what they need before letting go.
	const MountEntry *best = nullptr;

	if (path.empty()) {
		return nullptr;
	}

	for (const MountEntry &m : fs().mounts) {
		if (under(path, m.target) && (best == nullptr || m.target.size() > best->target.size())) {
			best = &m;
		}
	}

	if (best) {
		// With mounts "/" and "/fs/microsd", the path "/fs/microsd/log/a" goes to the longer one
		// and leaves "log/a". The mount point itself leaves an empty rest.
		rest = path.substr(best->target == "/" ? 0 : best->target.size());

		if (!rest.empty() && rest[0] == '/') {
			rest.erase(0, 1);
		}
	}

	return best;
}

// The simulated card of the mount serving a target path, or null.
kav::host::Card *card_of_path(const char *path)
{
	std::string rest;
	std::lock_guard g(fs().lock);
	const MountEntry *m = resolve_locked(normalise(path), rest);
	return m ? kav::host::card_of_mount(m->target, m->host) : nullptr;
}

// The host file of a target path, reached without leaving the mount's folder.
int host_ref(const char *path, bool write, kav::host::HostRef &ref)
{
	// The host folder is copied under the lock and walked after its release, so slow host calls
	// don't hold up other users of the table. A path that no mount serves gives -ENOENT, and a
	// write through a read-only mount -EROFS, before the host is touched.
	std::string root, rest;
	{
		std::lock_guard g(fs().lock);
		const MountEntry *m = resolve_locked(normalise(path), rest);

		if (m == nullptr) {
			return -ENOENT;
		}

		if (write && m->readonly) {
			return -EROFS;
		}

		root = m->host;
	}

	return ref.walk(root, rest);
}

// The driver table holds one reference and each open file another. A driver unregistered while
// open therefore keeps its inode until the last kav_close.
void release_inode_locked(inode *node)
{
	if (--node->i_crefs <= 0) {
		delete node;
	}
}

// Hands out the lowest free descriptor and records the opening task, or -1 for a thread without a
// context. When the table is full the file still belongs to the caller, which must undo the open.
int alloc_fd_locked(file *f)
{
	for (int i = 0; i < KAV_NFILE_DESCRIPTORS; ++i) {
		if (fs().fds[i] == nullptr) {
			const kav::host::ThreadCtx *me = kav::host::current_thread_if_any();
			fs().fds[i] = f;
			fs().owner[i] = me ? me->pid : -1;

			if (i >= fs().fds_end) {
				fs().fds_end = i + 1;
			}

			return i;
		}
	}

	return -EMFILE;
}

file *get_file(int fd)
{
	if (fd < 0 || fd >= KAV_NFILE_DESCRIPTORS) {
		return nullptr;
	}

	std::lock_guard g(fs().lock);
	return fs().fds[fd];
}

// The KAV_O_ flags are translated one by one instead of being passed on. O_CLOEXEC is added so
// that a program started by exec does not inherit the host descriptor.
int host_flags(int oflags)
{
	int f = 0;

	switch (oflags & KAV_O_ACCMODE) {
	case KAV_O_WRONLY: f = O_WRONLY; break;
	case KAV_O_RDWR: f = O_RDWR; break;
	default: f = O_RDONLY; break;
	}

	if (oflags & KAV_O_CREAT) { f |= O_CREAT; }
	if (oflags & KAV_O_EXCL) { f |= O_EXCL; }
	if (oflags & KAV_O_APPEND) { f |= O_APPEND; }
	if (oflags & KAV_O_TRUNC) { f |= O_TRUNC; }

	return f | O_CLOEXEC;
}

int open_host(const std::string &target, int oflags, unsigned mode)
{
	// Creating, truncating or appending counts as writing even with read access alone, so
	// read-only mounts and card faults refuse such opens too.
	const bool writes = (oflags & KAV_O_WRONLY) || (oflags & (KAV_O_CREAT | KAV_O_TRUNC | KAV_O_APPEND));

	kav::host::HostRef ref;
	const int r = host_ref(target.c_str(), writes, ref);

	if (r < 0) {
		return fail(-r);
	}

	// Read access is a bit of its own here, which kav_read tests, so flags without an access bit
	// would give a file that can be neither read nor written.
	if ((oflags & KAV_O_ACCMODE) == 0) {
		return fail(EINVAL);
	}

	kav::host::Card *card = card_of_path(target.c_str());
	const int fault = kav::host::card_open_fault(card, writes);

	if (fault < 0) {
		return fail(-fault);
	}

	if (oflags & KAV_O_TRUNC) {
		kav::host::card_changed(card);
	}

	// Opens relative to the folder the walk ended in, so the path is not resolved a second time. A
	// mode of 0 becomes 0666, which the host's umask still narrows.
	int hfd = ::openat(ref.dir(), ref.name(), host_flags(oflags) | ref.nofollow_open(), mode ? mode : 0666);

	if (hfd < 0) {
		return fail(errno);
	}

	struct stat st {};

	// The host lets a directory be opened for reading, so that case has to be caught after the
	// open.
	if (fstat(hfd, &st) == 0 && S_ISDIR(st.st_mode)) {
		::close(hfd);
		return fail(EISDIR);
	}

	file *f = new file{};
	f->f_oflags = oflags;
	f->f_inode = nullptr;   // host files have no inode
	f->f_priv = new HostFile{hfd, card, under(target, "/fs/microsd")};
	std::lock_guard g(fs().lock);
	int fd = alloc_fd_locked(f);

	if (fd < 0) {
		::close(hfd);
		delete static_cast<HostFile *>(f->f_priv);
		delete f;
		return fail(-fd);
	}

	return fd;
}

int host_fd(const file *f)
{
	return static_cast<const HostFile *>(f->f_priv)->fd;
}

} // namespace

namespace kav::host
{

int open_files_of(int pid)
{
	FsState &f = fs();
	std::lock_guard g(f.lock);
	int n = 0;

	for (int i = 0; i < f.fds_end; ++i) {
		n += f.fds[i] != nullptr && f.owner[i] == pid;
	}

	return n;
}

} // namespace kav::host

extern "C" {

// Only the pointer to fops is kept, so the table must outlive the registration and the files still
// open on the driver.
int kav_register_driver(const char *path, const struct kav_file_operations *fops, unsigned mode, void *priv)
{
	if (path == nullptr || fops == nullptr || path[0] != '/' || strlen(path) >= KAV_PATH_MAX) {
		return fail(EINVAL);
	}

	std::string p = normalise(path);
	std::lock_guard g(fs().lock);

	if (fs().drivers.count(p)) {
		return fail(EEXIST);
	}

	inode *node = new inode{};
	node->i_ops = fops;
	node->i_private = priv;
	node->i_mode = mode;
	// This first reference belongs to the driver table; kav_unregister_driver gives it back.
	node->i_crefs = 1;
	// The inode was zeroed, so leaving out the last byte keeps even a cut path terminated.
	strncpy(node->i_path, p.c_str(), sizeof(node->i_path) - 1);
	fs().drivers[p] = node;
	return 0;
}

int kav_unregister_driver(const char *path)
{
	if (path == nullptr) {
		return fail(EINVAL);
	}

	std::lock_guard g(fs().lock);
	auto it = fs().drivers.find(normalise(path));

	if (it == fs().drivers.end()) {
		return fail(ENOENT);
	}

	inode *node = it->second;
	fs().drivers.erase(it);
	// Files still open on the driver keep this inode after its path is gone; the flag shows them
	// that it was removed.
	node->i_unlinked = true;
	release_inode_locked(node);
	return 0;
}

bool kav_driver_exists(const char *path)
{
	if (path == nullptr) {
		return false;
	}

	std::lock_guard g(fs().lock);
	return fs().drivers.count(normalise(path)) != 0;
}

int kav_open(const char *path, int oflags, ...)
{
	if (path == nullptr || path[0] != '/') {
		return fail(path ? ENOENT : EINVAL);
	}

	unsigned mode = 0;

	// The third argument may be read only when the caller passed one, which the create flag
	// signals.
	if (oflags & KAV_O_CREAT) {
		va_list ap;
		va_start(ap, oflags);
		mode = va_arg(ap, unsigned);
		va_end(ap);
	}

	std::string p = normalise(path);
	inode *node = nullptr;
	{
		std::lock_guard g(fs().lock);
		auto it = fs().drivers.find(p);

		if (it != fs().drivers.end()) {
			node = it->second;
			// Taken under the same lock as the lookup, so an unregister that runs during the
			// driver's open cannot free the inode.
			node->i_crefs++;
		}
	}

	if (node == nullptr) {
		return open_host(p, oflags, mode);
	}

	file *f = new file{};
	f->f_oflags = oflags;
	f->f_inode = node;

	// A driver without an open operation accepts the open. The call runs unlocked, as it may block
	// or use files itself.
	int r = node->i_ops->open ? node->i_ops->open(f) : 0;

	std::lock_guard g(fs().lock);
	int fd = r < 0 ? r : alloc_fd_locked(f);

	if (fd < 0) {
		if (r >= 0 && node->i_ops->close) {
			// out of descriptors after a successful open: undo it
			fs().lock.unlock();
			node->i_ops->close(f);
			// Retaken because the inode count below needs it and the guard releases it on return.
			fs().lock.lock();
		}

		release_inode_locked(node);
		delete f;
		return fail(-fd);
	}

	return fd;
}

int kav_close(int fd)
{
	file *f = nullptr;
	{
		std::lock_guard g(fs().lock);

		if (fd >= 0 && fd < KAV_NFILE_DESCRIPTORS) {
			f = fs().fds[fd];
			// The slot is emptied before anything is closed, so a second close of the same
			// descriptor gets EBADF instead of deleting the file twice. The number can be given
			// out again from here on.
			fs().fds[fd] = nullptr;
		}
	}

	if (f == nullptr) {
		return fail(EBADF);
	}

	int r = 0;

	if (f->f_inode == nullptr) {
		HostFile *h = static_cast<HostFile *>(f->f_priv);
		// Runs while the host descriptor that kav_fsync passed to sync_later is still open. Its
		// result is returned if the close works; otherwise the close error wins.
		const int synced = kav::host::sync_wait(h->sync);
		r = ::close(h->fd) == 0 ? synced : -errno;
		delete h;

	} else {
		inode *node = f->f_inode;

		if (node->i_ops->close) {
			// An error from the driver is reported, but the file and its descriptor are gone all
			// the same.
			r = node->i_ops->close(f);
		}

		std::lock_guard g(fs().lock);
		release_inode_locked(node);
	}

	delete f;
	return r < 0 ? fail(-r) : 0;
}

kav_ssize_t kav_read(int fd, void *buf, size_t count)
{
	file *f = get_file(fd);

	if (f == nullptr) {
		return fail(EBADF);
	}

	if ((f->f_oflags & KAV_O_RDONLY) == 0) {
		return fail(EBADF);
	}

	if (f->f_inode == nullptr) {
		kav_ssize_t n = ::read(host_fd(f), buf, count);
		return n < 0 ? fail(errno) : n;
	}

	if (f->f_inode->i_ops->read == nullptr) {
		return fail(ENOSYS);
	}

	kav_ssize_t n = f->f_inode->i_ops->read(f, static_cast<char *>(buf), count);
	return n < 0 ? fail(int(-n)) : n;
}

kav_ssize_t kav_write(int fd, const void *buf, size_t count)
{
	file *f = get_file(fd);

	if (f == nullptr || (f->f_oflags & KAV_O_WRONLY) == 0) {
		return fail(EBADF);
	}

	if (f->f_inode == nullptr) {
		// fetch_sub returns the count before the write: armed with 3, two writes pass and the
		// third finds 1 and is cut. The test against 0 keeps an unarmed counter from wrapping.
		// Writes outside /fs/microsd don't count.
		if (static_cast<const HostFile *>(f->f_priv)->sdcard && power_cut_countdown().load() != 0
		    && power_cut_countdown().fetch_sub(1) == 1) {
			cut_write(host_fd(f), buf, count);
		}

		kav::host::Card *card = static_cast<HostFile *>(f->f_priv)->card;

		if (card) {
			const long n = kav::host::card_write(card, host_fd(f), buf, count);
			return n < 0 ? fail(int(-n)) : kav_ssize_t(n);
		}

		kav_ssize_t n = ::write(host_fd(f), buf, count);
		return n < 0 ? fail(errno) : n;
	}

	if (f->f_inode->i_ops->write == nullptr) {
		return fail(ENOSYS);
	}

	kav_ssize_t n = f->f_inode->i_ops->write(f, static_cast<const char *>(buf), count);
	return n < 0 ? fail(int(-n)) : n;
}

kav_off_t kav_lseek(int fd, kav_off_t offset, int whence)
{
	file *f = get_file(fd);

	if (f == nullptr) {
		return fail(EBADF);
	}

	// The checked value goes to the host's lseek unchanged, so the KAV_SEEK_ constants have to
	// match the host's.
	if (whence < KAV_SEEK_SET || whence > KAV_SEEK_END) {
		return fail(EINVAL);
	}

	if (f->f_inode == nullptr) {
		off_t r = ::lseek(host_fd(f), offset, whence);
		return r < 0 ? fail(errno) : kav_off_t(r);
	}

	if (f->f_inode->i_ops->seek == nullptr) {
		return fail(ESPIPE);
	}

	kav_off_t r = f->f_inode->i_ops->seek(f, offset, whence);
	return r < 0 ? fail(int(-r)) : r;
}

int kav_ioctl(int fd, int cmd, unsigned long arg)
{
	file *f = get_file(fd);

	if (f == nullptr) {
		return fail(EBADF);
	}

	if (f->f_inode == nullptr || f->f_inode->i_ops->ioctl == nullptr) {
		return fail(ENOTTY);
	}

	int r = f->f_inode->i_ops->ioctl(f, cmd, arg);
	return r < 0 ? fail(-r) : r;
}

int kav_fsync(int fd)
{
	file *f = get_file(fd);

	if (f == nullptr) {
		return fail(EBADF);
	}

	if (f->f_inode == nullptr) {
		const int fault = kav::host::card_sync_fault(static_cast<HostFile *>(f->f_priv)->card);

		if (fault < 0) {
			return fail(-fault);
		}

		// Shares its SyncState with kav_close, which calls sync_wait on it before closing the
		// file.
		const int r = kav::host::sync_later(host_fd(f), static_cast<HostFile *>(f->f_priv)->sync);
		return r < 0 ? fail(-r) : 0;
	}

	// Driver files have no sync operation here, so the call succeeds without doing anything.
	return 0;
}

struct file *kav_fd_file(int fd)
{
	return get_file(fd);
}

void kav_fs_power_cut_after(uint64_t nth_write)
{
	power_cut_countdown().store(nth_write);
}

int kav_poll(struct kav_pollfd *fds, unsigned nfds, int timeout_ms)
{
	if (fds == nullptr && nfds > 0) {
		return fail(EINVAL);
	}

	// Lives on this stack while drivers hold a pointer to it, so each driver that was set up must
	// be called again with false before it is destroyed.
	kav_sem_t sem;
	kav_sem_init(&sem, 0, 0);
	// Marks the polls that a driver accepted; only these are taken down at the end.
	std::vector<bool> setup(nfds, false);
	int ready = 0;

	for (unsigned i = 0; i < nfds; ++i) {
		kav_pollfd &p = fds[i];
		p.revents = 0;
		p.sem = &sem;
		p.filep = get_file(p.fd);

		if (p.filep == nullptr) {
			// A negative descriptor is skipped, as in POSIX poll; one that is merely not open
			// reports KAV_POLLNVAL and counts as ready.
			p.revents = p.fd < 0 ? 0 : KAV_POLLNVAL;
			continue;
		}

		if (p.filep->f_inode == nullptr) {
			// Host files never block a poll: they are ready at once for whatever reading or
			// writing was asked.
			p.revents = p.events & (KAV_POLLIN | KAV_POLLOUT);
			continue;
		}

		if (p.filep->f_inode->i_ops->poll) {
			int r = p.filep->f_inode->i_ops->poll(p.filep, &p, true);

			if (r < 0) {
				p.revents |= KAV_POLLERR;

			} else {
				setup[i] = true;
			}
		}
	}

	{
		// a driver woken by a stand-in host thread sets revents under the big lock
		kav::host::BigLockGuard lk(kav::host::big_lock());

		for (unsigned i = 0; i < nfds; ++i) {
			ready += fds[i].revents != 0;
		}
	}

	// Waits only if nothing is ready yet and the timeout is not 0; a negative timeout has no
	// limit, and 5 ms becomes 5000 us. The wait's result is not needed, as readiness is counted
	// again from revents.
	if (ready == 0 && timeout_ms != 0) {
		if (timeout_ms < 0) {
			kav_sem_wait(&sem);

		} else {
			kav_sem_wait_us(&sem, uint64_t(timeout_ms) * 1000u);
		}
	}

	ready = 0;

	for (unsigned i = 0; i < nfds; ++i) {
		if (setup[i]) {
			fds[i].filep->f_inode->i_ops->poll(fds[i].filep, &fds[i], false);
		}

		fds[i].sem = nullptr;
		// Counted after the driver's last call, so events it reports while being taken down are
		// included. After a plain timeout the sum is 0.
		ready += fds[i].revents != 0;
	}

	kav_sem_destroy(&sem);
	return ready;
}

// A target can be mounted once, but mounts may nest, as resolve_locked prefers the longest. The
// host folder is not checked here; a missing one shows up when a path is used.
int kav_mount(const char *host_path, const char *target, unsigned flags)
{
	if (host_path == nullptr || target == nullptr || target[0] != '/') {
		return fail(EINVAL);
	}

	std::string t = normalise(target);
	std::lock_guard g(fs().lock);

	for (const MountEntry &m : fs().mounts) {
		if (m.target == t) {
			return fail(EBUSY);
		}
	}

	fs().mounts.push_back({t, host_path, (flags & KAV_MS_RDONLY) != 0});
	return 0;
}

// Takes the exact target only, not a path below it. Files already open are not closed, as they
// hold their own host descriptor.
int kav_umount(const char *target)
{
	if (target == nullptr) {
		return fail(EINVAL);
	}

	std::string t = normalise(target);
	std::lock_guard g(fs().lock);
	auto &v = fs().mounts;

	for (auto it = v.begin(); it != v.end(); ++it) {
		if (it->target == t) {
			v.erase(it);
			return 0;
		}
	}

	return fail(EINVAL);
}

// Builds the name as text alone, without checking that the file exists.
int kav_host_path(const char *target, char *out, size_t len)
{
	if (target == nullptr || out == nullptr) {
		return fail(EINVAL);
	}

	std::string rest;
	std::lock_guard g(fs().lock);
	const MountEntry *m = resolve_locked(normalise(target), rest);

	if (m == nullptr) {
		return fail(ENOENT);
	}

	const std::string host = rest.empty() ? m->host : m->host + "/" + rest;

	// Equality fails too, as the terminator needs a byte: a path of 10 characters needs len 11.
	// This check is what bounds the strcpy.
	if (host.size() >= len) {
		return fail(ENOENT);
	}

	strcpy(out, host.c_str());
	return 0;
}

int kav_stat(const char *path, struct kav_statbuf *st)
{
	if (path == nullptr || st == nullptr) {
		return fail(EINVAL);
	}

	memset(st, 0, sizeof(*st));
	std::string p = normalise(path);
	{
		std::lock_guard g(fs().lock);

		if (fs().drivers.count(p)) {
			// Size and time stay at the zeros set above.
			st->st_mode = KAV_S_IFCHR;
			return 0;
		}

		// A directory that only holds drivers or mount points.
		for (auto &d : fs().drivers) {
			// With a driver at "/dev/ttyS0", "/dev" is reported as a directory although no inode
			// stands for it.
			if (!p.empty() && under(d.first, p) && d.first != p) {
				st->st_mode = KAV_S_IFDIR;
				return 0;
			}
		}
	}

	kav::host::HostRef ref;
	int r = host_ref(path, false, ref);

	if (r < 0) {
		return fail(-r);
	}

	struct stat hs {};

	if (::fstatat(ref.dir(), ref.name(), &hs, ref.nofollow_at()) != 0) {
		return fail(errno);
	}

	if (S_ISLNK(hs.st_mode)) {
		return fail(ELOOP);   // links are never followed
	}

	st->st_size = uint64_t(hs.st_size);
	// Whatever is not a directory counts as a regular file, host devices and pipes included.
	st->st_mode = S_ISDIR(hs.st_mode) ? KAV_S_IFDIR : KAV_S_IFREG;
	st->mtime = hs.st_mtime;
	return 0;
}

int kav_unlink(const char *path)
{
	kav::host::Card *card = card_of_path(path);
	const int fault = kav::host::card_open_fault(card, true);

	if (fault < 0) {
		return fail(-fault);
	}

	kav::host::card_changed(card);
	kav::host::HostRef ref;
	int r = host_ref(path, true, ref);
	// With flags 0, unlinkat refuses directories; kav_rmdir handles those.
	return r < 0 ? fail(-r) : (::unlinkat(ref.dir(), ref.name(), 0) == 0 ? 0 : fail(errno));
}

int kav_rename(const char *from, const char *to)
{
	kav::host::HostRef rf, rt;
	int r = host_ref(from, true, rf);

	if (r == 0) {
		r = host_ref(to, true, rt);
	}

	if (r < 0) {
		return fail(-r);
	}

	// Either name may be the folder of a mount itself, which renaming would pull out from under
	// the mount table.
	if (rf.is_root() || rt.is_root()) {
		return fail(EBUSY);   // a mount point stays where it is
	}

	// The two paths may lie on different mounts, but the host fails with EXDEV if their folders
	// are on different file systems.
	return ::renameat(rf.dir(), rf.name(), rt.dir(), rt.name()) == 0 ? 0 : fail(errno);
}

int kav_mkdir(const char *path, unsigned mode)
{
	const int fault = kav::host::card_open_fault(card_of_path(path), true);

	if (fault < 0) {
		return fail(-fault);
	}

	kav::host::HostRef ref;
	int r = host_ref(path, true, ref);
	return r < 0 ? fail(-r) : (::mkdirat(ref.dir(), ref.name(), mode ? mode : 0777) == 0 ? 0 : fail(errno));
}

int kav_rmdir(const char *path)
{
	kav::host::HostRef ref;
	int r = host_ref(path, true, ref);

	if (r < 0) {
		return fail(-r);
	}

	// Keeps an empty mount from having its own host folder deleted.
	if (ref.is_root()) {
		return fail(EBUSY);
	}

	return ::unlinkat(ref.dir(), ref.name(), AT_REMOVEDIR) == 0 ? 0 : fail(errno);
}

int kav_statfs(const char *path, struct kav_statfs_s *st)
{
	if (path == nullptr || st == nullptr) {
		return fail(EINVAL);
	}

	uint64_t free_bytes = 0, total_bytes = 0;
	int err = 0;

	// True means the card has answered, with numbers or with an error in err; false leaves the
	// question to the host file system.
	if (kav::host::card_space(card_of_path(path), &free_bytes, &total_bytes, &err)) {
		if (err < 0) {
			return fail(-err);
		}

		st->f_bsize = 512;
		// Rounds down to whole blocks: 1000000 bytes give 1953.
		st->f_blocks = total_bytes / 512;
		st->f_bavail = free_bytes / 512;
		return 0;
	}

	kav::host::HostRef ref;
	int r = host_ref(path, false, ref);

	if (r < 0) {
		return fail(-r);
	}

	// Opened first so that fstatvfs asks about the very object the walk reached, not about a path
	// looked up again.
	const int dfd = ::openat(ref.dir(), ref.name(), O_RDONLY | O_CLOEXEC | ref.nofollow_open());

	if (dfd < 0) {
		return fail(errno);
	}

	struct statvfs hs {};
	r = ::fstatvfs(dfd, &hs);
	::close(dfd);

	if (r != 0) {
		return fail(errno);
	}

	// POSIX counts f_blocks and f_bavail in units of f_frsize, not f_bsize.
	st->f_bsize = hs.f_frsize;
	st->f_blocks = hs.f_blocks;
	st->f_bavail = hs.f_bavail;
	return 0;
}

int kav_card_set(const char *target, uint64_t capacity, int write_err, bool removed)
{
	if (target == nullptr) {
		return fail(EINVAL);
	}

	const std::string t = normalise(target);
	std::string host;
	{
		std::lock_guard g(fs().lock);

		for (const MountEntry &m : fs().mounts) {
			// Needs the mount's exact target; a path below it leaves host empty and ends in
			// ENOENT.
			if (m.target == t) {
				host = m.host;
			}
		}
	}

	if (host.empty()) {
		return fail(ENOENT);
	}

	kav::host::card_configure(t, host, capacity, write_err, removed);
	return 0;
}

} // extern "C"

// A listing taken in full by kav_opendir, so files added or removed later don't show. next is the
// index of the entry to return next.
struct kav_dir {
	std::vector<kav_dirent> entries;
	size_t next{0};
};

extern "C" {

kav_dir_t *kav_opendir(const char *path)
{
	if (path == nullptr) {
		fail(EINVAL);
		return nullptr;
	}

	std::string p = normalise(path);

	if (p.empty()) {
		fail(ENOENT);
		return nullptr;
	}

	// Merges drivers, mount points and host files; the map drops duplicate names and sorts the
	// listing.
	std::map<std::string, uint8_t> names;
	bool found = false;
	{
		std::lock_guard g(fs().lock);
		const std::string prefix = p == "/" ? "/" : p + "/";

		for (auto &d : fs().drivers) {
			if (d.first.compare(0, prefix.size(), prefix) == 0) {
				std::string rest = d.first.substr(prefix.size());
				size_t slash = rest.find('/');
				// Listing "/dev", a driver at "/dev/ttyS0" gives the device "ttyS0", while one at
				// "/dev/bus/a" gives the directory "bus".
				names[rest.substr(0, slash)] = slash == std::string::npos ? KAV_DT_CHR : KAV_DT_DIR;
				found = true;
			}
		}

		for (auto &m : fs().mounts) {
			// The listed directory may be a mount point itself and must not appear as its own
			// child.
			if (m.target != p && m.target.compare(0, prefix.size(), prefix) == 0) {
				std::string rest = m.target.substr(prefix.size());
				names[rest.substr(0, rest.find('/'))] = KAV_DT_DIR;
				found = true;
			}
		}
	}

	kav::host::HostRef ref;

	// A failure here is not an error yet: a directory made up only of drivers or mount points has
	// no host folder.
	if (host_ref(path, false, ref) == 0) {
		const int dfd = ::openat(ref.dir(), ref.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | ref.nofollow_open());
		// On success the stream owns dfd and closedir closes it; only after a failure must it be
		// closed by hand.
		DIR *d = dfd >= 0 ? ::fdopendir(dfd) : nullptr;

		if (d == nullptr && dfd >= 0) {
			::close(dfd);
		}

		if (d != nullptr) {
			found = true;

			while (dirent *e = ::readdir(d)) {
				if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
					continue;
				}

				// emplace leaves existing names alone, so a driver or mount point keeps its type
				// over a host file of the same name.
				names.emplace(e->d_name, e->d_type == DT_DIR ? KAV_DT_DIR : KAV_DT_REG);
			}

			::closedir(d);
		}
	}

	// An empty host directory still counts as found and gives an empty listing.
	if (!found) {
		fail(ENOENT);
		return nullptr;
	}

	kav_dir *dir = new kav_dir();

	for (auto &n : names) {
		kav_dirent e{};
		// Longer names are cut; the zeroed entry keeps them terminated.
		strncpy(e.d_name, n.first.c_str(), sizeof(e.d_name) - 1);
		e.d_type = n.second;
		dir->entries.push_back(e);
	}

	return dir;
}

struct kav_dirent *kav_readdir(kav_dir_t *dir)
{
	if (dir == nullptr || dir->next >= dir->entries.size()) {
		return nullptr;
	}

	// Points into the listing, which does not change after kav_opendir, so the entry stays valid
	// until kav_closedir.
	return &dir->entries[dir->next++];
}

int kav_closedir(kav_dir_t *dir)
{
	if (dir == nullptr) {
		return fail(EBADF);
	}

	delete dir;
	return 0;
}

} // extern "C"
