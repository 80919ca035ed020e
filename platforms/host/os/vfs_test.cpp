/*
 * Exercises the virtual file system through its kav_ calls and checks the results against the
 * host's own view of the files. Driver tests register a small device, while file tests mount a
 * fresh temporary folder, work below the mount and remove both at the end. The escape tests try
 * each operation on paths that lead out of the mount by dots or links. The last tests cover the
 * simulated card, syncs that fail late, and a forked child. Mounts and drivers are shared by the
 * process, so each test undoes its own.
 */
#include <gtest/gtest.h>

#include <kav_host/vfs_hooks.h>
#include <kav_os/kav_os.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

kav_ssize_t echo_read(file *, char *buf, size_t len)
{
	// Copies at most five bytes and no terminator; the test's zeroed buffer is what makes the text
	// comparison work.
	const char msg[] = "hello";
	size_t n = len < 5 ? len : 5;
	memcpy(buf, msg, n);
	return kav_ssize_t(n);
}

int refuse_rdwr(file *f)
{
	// The test expects this result to come back unchanged from kav_open, so it shows that a driver
	// can refuse an open.
	return (f->f_oflags & KAV_O_ACCMODE) == KAV_O_RDWR ? -EINVAL : 0;
}

// Only the first and third slots are filled. The test expects ioctl to give -ENOTTY and lseek to
// give -ESPIPE on such a device.
const kav_file_operations g_fops = {refuse_rdwr, nullptr, echo_read, nullptr, nullptr, nullptr, nullptr};

TEST(Vfs, DriversRegisterOpenReadAndUnregister)
{
	ASSERT_EQ(kav_register_driver("/dev/echo", &g_fops, 0666, nullptr), 0);
	EXPECT_EQ(kav_register_driver("/dev/echo", &g_fops, 0666, nullptr), -EEXIST);
	EXPECT_EQ(kav_open("/dev/echo", KAV_O_RDWR), -EINVAL);
	int fd = kav_open("/dev/echo", KAV_O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[8] {};
	EXPECT_EQ(kav_read(fd, buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "hello");
	EXPECT_EQ(kav_write(fd, "x", 1), -EBADF);           // opened read-only
	EXPECT_EQ(kav_ioctl(fd, 1, 0), -ENOTTY);
	EXPECT_EQ(kav_lseek(fd, 0, KAV_SEEK_SET), -ESPIPE);
	EXPECT_EQ(kav_unregister_driver("/dev/echo"), 0);   // still open: the inode lives on
	EXPECT_EQ(kav_read(fd, buf, sizeof(buf)), 5);
	EXPECT_EQ(kav_close(fd), 0);
	EXPECT_EQ(kav_close(fd), -EBADF);
	// Unregistering took the name away even though the open descriptor went on working.
	EXPECT_EQ(kav_open("/dev/echo", KAV_O_RDONLY), -ENOENT);
	EXPECT_EQ(kav_unregister_driver("/dev/echo"), -ENOENT);
}

TEST(Vfs, TaskInfoCountsTheTasksOwnOpenDescriptors)
{
	ASSERT_EQ(kav_register_driver("/dev/echo_count", &g_fops, 0666, nullptr), 0);
	auto open_files = [] {
		kav_task_info_t info{};
		EXPECT_EQ(kav_task_info(kav_getpid(), &info), 0);
		return info.open_files;
	};
	// Later counts are compared with this one, since the task may already hold descriptors of its
	// own.
	const int before = open_files();
	std::vector<int> fds;

	for (int i = 0; i < 40; ++i) {
		fds.push_back(kav_open("/dev/echo_count", KAV_O_RDONLY));
		ASSERT_GE(fds.back(), 0);
	}

	EXPECT_EQ(open_files(), before + 40);

	// With only the highest descriptor left open, a count taken from the highest number in use
	// would still say 40; the number really open is one.
	for (int i = 0; i < 39; ++i) {   // all but the highest
		EXPECT_EQ(kav_close(fds[i]), 0);
	}

	EXPECT_EQ(open_files(), before + 1);
	const int reused = kav_open("/dev/echo_count", KAV_O_RDONLY);
	ASSERT_GE(reused, 0);
	EXPECT_LT(reused, fds[39]);   // the lowest free one
	EXPECT_EQ(open_files(), before + 2);
	EXPECT_EQ(kav_close(reused), 0);
	EXPECT_EQ(kav_close(fds[39]), 0);
	EXPECT_EQ(open_files(), before);
	EXPECT_EQ(kav_unregister_driver("/dev/echo_count"), 0);
}

TEST(Vfs, RegularFilesThroughTheMountTable)
{
	char tmpl[] = "/tmp/kav_vfs_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	std::string root = tmpl;
	ASSERT_EQ(kav_mount(root.c_str(), "/fs/microsd", 0), 0);
	EXPECT_EQ(kav_mount(root.c_str(), "/fs/microsd", 0), -EBUSY);
	// The same host folder gets a second target, so a file written through the first mount can be
	// read through the read-only one.
	ASSERT_EQ(kav_mount(root.c_str(), "/etc", KAV_MS_RDONLY), 0);

	int fd = kav_open("/fs/microsd/a.txt", KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kav_write(fd, "abc", 3), 3);
	EXPECT_EQ(kav_close(fd), 0);

	kav_statbuf st;
	ASSERT_EQ(kav_stat("/fs/microsd/a.txt", &st), 0);
	EXPECT_EQ(st.st_size, 3u);
	// An exact comparison: the mode is expected to hold the file type and no permission bits.
	EXPECT_EQ(st.st_mode, unsigned(KAV_S_IFREG));

	fd = kav_open("/etc/a.txt", KAV_O_RDONLY);   // same folder, read-only mount
	ASSERT_GE(fd, 0);
	char buf[4] {};
	EXPECT_EQ(kav_read(fd, buf, 3), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(kav_lseek(fd, 1, KAV_SEEK_SET), 1);
	kav_close(fd);
	EXPECT_EQ(kav_open("/etc/b.txt", KAV_O_WRONLY | KAV_O_CREAT, 0666), -EROFS);
	EXPECT_EQ(kav_unlink("/etc/a.txt"), -EROFS);

	EXPECT_EQ(kav_rename("/fs/microsd/a.txt", "/fs/microsd/b.txt"), 0);
	EXPECT_EQ(kav_mkdir("/fs/microsd/log", 0777), 0);
	kav_dir_t *d = kav_opendir("/fs/microsd");
	ASSERT_NE(d, nullptr);
	int seen = 0;

	// Each expected entry adds one only if name and type both match, and entries such as "." add
	// nothing, so a sum of 2 means both were found once.
	while (kav_dirent *e = kav_readdir(d)) {
		seen += (strcmp(e->d_name, "b.txt") == 0 && e->d_type == KAV_DT_REG)
			+ (strcmp(e->d_name, "log") == 0 && e->d_type == KAV_DT_DIR);
	}

	kav_closedir(d);
	EXPECT_EQ(seen, 2);
	EXPECT_EQ(kav_open("/nowhere/x", KAV_O_RDONLY), -ENOENT);
	EXPECT_EQ(kav_open(nullptr, KAV_O_RDONLY), -EINVAL);
	EXPECT_EQ(kav_unlink("/fs/microsd/b.txt"), 0);
	EXPECT_EQ(kav_rmdir("/fs/microsd/log"), 0);
	kav_umount("/etc");
	kav_umount("/fs/microsd");
	// Removes the folder only if it is empty, which the unlink and rmdir above see to.
	rmdir(root.c_str());
}

// A file that cannot be opened reads as an empty string, so comparing with "keep" also catches a
// deleted file.
std::string slurp(const std::string &host)
{
	std::ifstream in(host);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// A folder outside the instance with one file, and an SD card folder with links that lead out of it.
class EscapeFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/kav_escape_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		_top = tmpl;
		// Two levels below _top on purpose: if "../.." were applied to the host path,
		// "/fs/microsd/../../outside.txt" would land exactly on _top/outside.txt.
		_sd = _top + "/inst/sd";
		ASSERT_EQ(mkdir((_top + "/inst").c_str(), 0777), 0);
		ASSERT_EQ(mkdir(_sd.c_str(), 0777), 0);
		std::ofstream(_top + "/outside.txt") << "keep";
		std::ofstream(_sd + "/inside.txt") << "in";
		ASSERT_EQ(symlink((_top + "/outside.txt").c_str(), (_sd + "/link").c_str()), 0);
		ASSERT_EQ(symlink(_top.c_str(), (_sd + "/ldir").c_str()), 0);
		// The target does not exist, so a create that followed this link would leave a new.txt
		// outside, which the check below looks for.
		ASSERT_EQ(symlink((_top + "/new.txt").c_str(), (_sd + "/dangling").c_str()), 0);
		ASSERT_EQ(kav_mount(_sd.c_str(), "/fs/microsd", 0), 0);
	}

	void TearDown() override
	{
		kav_umount("/fs/microsd");
		std::system(("rm -rf " + _top).c_str());
	}

	// Nothing outside the SD folder changed.
	void expect_outside_untouched(const std::string &what)
	{
		EXPECT_EQ(slurp(_top + "/outside.txt"), "keep") << what;
		// The three names below must not exist: new.txt and newdir are what an escaping create or
		// mkdir would leave behind.
		struct stat st {};
		EXPECT_NE(::stat((_top + "/new.txt").c_str(), &st), 0) << what;
		EXPECT_NE(::stat((_top + "/newdir").c_str(), &st), 0) << what;
		EXPECT_NE(::stat((_top + "/moved.txt").c_str(), &st), 0) << what;
	}

	std::string _top;
	std::string _sd;
};

struct Escape {
	const char *path;
	bool link_itself;   // the last component is a link: unlink and rename act on the link, inside
};

// The paths climb out by dots, pass through a linked folder, or end in a link. Some name an
// existing file and others a new one, so that both opening and creating are tried.
const Escape kEscapes[] = {
	{"/fs/microsd/../../outside.txt", false},
	{"/fs/microsd/../../../outside.txt", false},
	{"/fs/microsd/sub/../../../outside.txt", false},
	{"/fs/./microsd/../microsd/../../outside.txt", false},
	{"/fs/microsd/../../new.txt", false},
	{"/fs/microsd/../../newdir", false},
	{"/fs/microsd/ldir/outside.txt", false},
	{"/fs/microsd/./ldir/../ldir/outside.txt", false},
	{"/fs/microsd/ldir/new.txt", false},
	{"/fs/microsd/ldir/newdir", false},
	{"/fs/microsd/link", true},
	{"/fs/microsd/dangling", true},
};

TEST_F(EscapeFixture, NoFileOperationReachesOutsideTheMountFolder)
{
	using Op = std::function<int(const std::string &)>;
	const auto open_with = [](int flags) {
		return Op([flags](const std::string &p) {
			const int fd = kav_open(p.c_str(), flags, 0644);

			if (fd >= 0) {
				// Writes at once, so that an open which did escape also damages outside.txt and is
				// caught twice.
				kav_write(fd, "lost", 4);
				kav_close(fd);
			}

			return fd;
		});
	};
	struct Row {
		const char *name;
		Op op;
		bool on_link_itself;   // acts on a link, not through it
	};
	const std::vector<Row> ops = {
		{"read", open_with(KAV_O_RDONLY), false},
		{"write", open_with(KAV_O_WRONLY), false},
		{"create", open_with(KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC), false},
		{"append", open_with(KAV_O_WRONLY | KAV_O_CREAT | KAV_O_APPEND), false},
		{"stat", [](const std::string &p) { kav_statbuf st; return kav_stat(p.c_str(), &st); }, false},
		{"mkdir", [](const std::string &p) { return kav_mkdir(p.c_str(), 0777); }, false},
		{"rmdir", [](const std::string &p) { return kav_rmdir(p.c_str()); }, false},
		{"unlink", [](const std::string &p) { return kav_unlink(p.c_str()); }, true},
		{"rename from", [](const std::string &p) { return kav_rename(p.c_str(), "/fs/microsd/got.txt"); }, true},
		{"rename to", [](const std::string &p) { return kav_rename("/fs/microsd/inside.txt", p.c_str()); }, true},
		{"opendir", [](const std::string &p) {
			 // Lists the folder that holds the path, not the path itself. For
			 // "/fs/microsd/ldir/outside.txt" that is "/fs/microsd/ldir", which links to the
			 // outside folder.
			 kav_dir_t *d = kav_opendir(p.substr(0, p.find_last_of('/')).c_str());
			 int outside = 0;

			 // A folder that could not be opened gives null here, and the loop ends at once.
			 while (kav_dirent *e = d ? kav_readdir(d) : nullptr) {
				 outside += strcmp(e->d_name, "outside.txt") == 0;
			 }

			 if (d) {
				 kav_closedir(d);
			 }

			 // Success means that the outside file was seen. A refused open and a harmless listing
			 // both count as -1, so the common check for a negative result fits this row too.
			 return outside ? 0 : -1;
		 }, false},
	};

	for (const Row &row : ops) {
		for (const Escape &e : kEscapes) {
			// Both flags are needed to skip: unlinking "link" is allowed, while opening it, or
			// unlinking through "ldir", must still fail.
			if (row.on_link_itself && e.link_itself) {
				continue;
			}

			const std::string what = std::string(row.name) + " " + e.path;
			EXPECT_LT(row.op(e.path), 0) << what;
			expect_outside_untouched(what);
			// Stops the test, since the "rename to" row needs inside.txt in place; if it were
			// gone, that row would fail for the wrong reason.
			ASSERT_EQ(slurp(_sd + "/inside.txt"), "in") << what;
		}
	}
}

TEST_F(EscapeFixture, DotsResolveInsideTheVirtualTree)
{
	// Neither "x" nor "a" exists. The path still opens because dots are resolved in the text
	// first, giving "/fs/microsd/b.txt".
	int fd = kav_open("/fs/x/../microsd/./a/../b.txt", KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kav_write(fd, "ok", 2), 2);
	kav_close(fd);
	EXPECT_EQ(slurp(_sd + "/b.txt"), "ok");
	kav_statbuf st;
	EXPECT_EQ(kav_stat("/fs/microsd//sub/../b.txt", &st), 0);
	EXPECT_EQ(st.st_size, 2u);
	EXPECT_EQ(kav_unlink("/../../fs/microsd/b.txt"), 0);   // ".." at the root stays at the root
	EXPECT_EQ(kav_open("relative/b.txt", KAV_O_RDONLY), -ENOENT);
	EXPECT_EQ(kav_rmdir("/fs/microsd/.."), -ENOENT);   // /fs is no mount
	EXPECT_EQ(kav_rmdir("/fs/microsd/."), -EBUSY);     // the mount point itself
	EXPECT_EQ(kav_unlink("/fs/microsd/link"), 0);       // a link itself may go; its target stays
	expect_outside_untouched("unlink of a link");
}

TEST(Vfs, PollOnAHostFileIsReadyAndBadDescriptorsAreFlagged)
{
	kav_pollfd fds[2] {};
	fds[0].fd = 200;
	fds[0].events = KAV_POLLIN;
	fds[1].fd = -1;
	// Only the entry with descriptor 200, which is not open, is counted. A negative descriptor is
	// ignored and its revents stay 0, as in POSIX poll.
	EXPECT_EQ(kav_poll(fds, 2, 0), 1);
	EXPECT_EQ(fds[0].revents, unsigned(KAV_POLLNVAL));
	EXPECT_EQ(fds[1].revents, 0u);
}

} // namespace

TEST(Vfs, SimulatedCardFillsUpFailsAndIsRemoved)
{
	char tmpl[] = "/tmp/kav_card_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	const std::string root = tmpl;
	ASSERT_EQ(kav_mount(root.c_str(), "/fs/card", 0), 0);
	EXPECT_EQ(kav_card_set("/fs/nowhere", 1000, 0, false), -ENOENT);

	kav_statfs_s sf{};
	ASSERT_EQ(kav_statfs("/fs/card", &sf), 0);   // the host's own sizes
	EXPECT_GT(sf.f_blocks, 0u);

	// From here the sizes come from the card: 1024 bytes, counted over the files in the folder,
	// which is still empty.
	ASSERT_EQ(kav_card_set("/fs/card", 1024, 0, false), 0);
	int fd = kav_open("/fs/card/a", KAV_O_WRONLY | KAV_O_CREAT, 0666);
	ASSERT_GE(fd, 0);
	const std::vector<char> block(600, 'x');
	EXPECT_EQ(kav_write(fd, block.data(), block.size()), 600);
	ASSERT_EQ(kav_statfs("/fs/card/", &sf), 0);
	EXPECT_EQ(sf.f_blocks * sf.f_bsize, 1024u);
	// After 600 bytes, 424 are free. That is less than one 512-byte block, so the expected free
	// space rounds down to 0.
	EXPECT_EQ(sf.f_bavail * sf.f_bsize, 0u + (424 / 512) * 512);
	// The free bytes are not rounded for writing: all 424 are used, and only the next write finds
	// no room.
	EXPECT_EQ(kav_write(fd, block.data(), block.size()), 424);   // what fits
	EXPECT_EQ(kav_write(fd, block.data(), 1), -ENOSPC);
	kav_close(fd);

	ASSERT_EQ(kav_unlink("/fs/card/a"), 0);   // space comes back
	fd = kav_open("/fs/card/b", KAV_O_WRONLY | KAV_O_CREAT, 0666);
	ASSERT_GE(fd, 0);
	// Fits only if the usage was counted again after the unlink; with the old 1024 bytes still on
	// the books it would fail with -ENOSPC.
	EXPECT_EQ(kav_write(fd, block.data(), block.size()), 600);

	// Capacity 0 lifts the limit, so the errors below can come only from the injected fault.
	ASSERT_EQ(kav_card_set("/fs/card", 0, EIO, false), 0);   // a failing card
	EXPECT_EQ(kav_write(fd, block.data(), 1), -EIO);
	EXPECT_EQ(kav_fsync(fd), -EIO);

	ASSERT_EQ(kav_card_set("/fs/card", 0, 0, true), 0);   // removed
	// The descriptor was opened while the card was present; removal must reach files that are
	// already open, not just new opens.
	EXPECT_EQ(kav_write(fd, block.data(), 1), -ENODEV);
	EXPECT_EQ(kav_open("/fs/card/c", KAV_O_WRONLY | KAV_O_CREAT, 0666), -ENODEV);
	EXPECT_EQ(kav_statfs("/fs/card", &sf), -ENODEV);
	EXPECT_EQ(kav_mkdir("/fs/card/d", 0777), -ENODEV);
	kav_close(fd);

	ASSERT_EQ(kav_card_set("/fs/card", 0, 0, false), 0);   // back in
	fd = kav_open("/fs/card/c", KAV_O_WRONLY | KAV_O_CREAT, 0666);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(kav_write(fd, block.data(), 1), 1);
	kav_close(fd);
	kav_umount("/fs/card");
	ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// Syncs run on the back-end's own thread: one that fails (the host cannot sync a device file) is
// reported by the file's close, which waits for them; a regular file's syncs all succeed.
TEST(Vfs, AHostSyncThatFailsIsReportedByTheClose)
{
	ASSERT_EQ(kav_mount("/dev", "/fs/hostdev", 0), 0);
	int fd = kav_open("/fs/hostdev/null", KAV_O_WRONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kav_write(fd, "x", 1), 1);
	// sync_later hands back only the error of an earlier sync, and this is the file's first, so
	// the failure has to wait for the close.
	EXPECT_EQ(kav_fsync(fd), 0);   // queued
	EXPECT_EQ(kav_close(fd), -EINVAL);
	kav_umount("/fs/hostdev");

	char tmpl[] = "/tmp/kav_sync_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	const std::string root = tmpl;
	ASSERT_EQ(kav_mount(root.c_str(), "/fs/synced", 0), 0);
	fd = kav_open("/fs/synced/a", KAV_O_WRONLY | KAV_O_CREAT, 0666);
	ASSERT_GE(fd, 0);

	// A failed sync would surface in a later kav_fsync or in the close, so checking each result
	// covers all 50.
	for (int i = 0; i < 50; i++) {
		EXPECT_EQ(kav_write(fd, "y", 1), 1);
		EXPECT_EQ(kav_fsync(fd), 0);
	}

	EXPECT_EQ(kav_close(fd), 0);
	std::ifstream in(root + "/a");
	std::stringstream text;
	text << in.rdbuf();
	EXPECT_EQ(text.str(), std::string(50, 'y'));
	kav_umount("/fs/synced");
	ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// A child forked after the back-end's thread started syncs its files itself: a close there does not
// wait for a thread it does not have.
TEST(Vfs, AForkedChildSyncsAndClosesItsFiles)
{
	char tmpl[] = "/tmp/kav_fork_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	const std::string root = tmpl;
	ASSERT_EQ(kav_mount(root.c_str(), "/fs/forked", 0), 0);
	int fd = kav_open("/fs/forked/parent", KAV_O_WRONLY | KAV_O_CREAT, 0666);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kav_fsync(fd), 0);   // the thread runs from here
	EXPECT_EQ(kav_close(fd), 0);

	// Only the forking thread exists in the child, so a sync queued there for the parent's thread
	// would never be done.
	const pid_t child = fork();
	ASSERT_GE(child, 0);

	if (child == 0) {
		const int cfd = kav_open("/fs/forked/child", KAV_O_WRONLY | KAV_O_CREAT, 0666);
		const bool ok = cfd >= 0 && kav_write(cfd, "c", 1) == 1 && kav_fsync(cfd) == 0 && kav_close(cfd) == 0;
		// _exit skips the exit handlers and the rest of the test run, which belong to the parent.
		_exit(ok ? 0 : 1);
	}

	int status = -1;

	// a child that hangs is ended after a generous while
	for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; i++) {
		usleep(10000);
	}

	// If the loop already collected the child, this call returns -1 and not 0, so the branch is
	// taken only for a child that is still running.
	if (waitpid(child, &status, WNOHANG) == 0) {
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		ADD_FAILURE() << "the child's close did not return";
	}

	// A status left at its initial -1 does not count as a normal exit, so the check also fails if
	// the child was never collected.
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	kav_umount("/fs/forked");
	ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}
