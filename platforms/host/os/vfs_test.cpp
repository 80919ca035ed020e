#include <gtest/gtest.h>

#include <kav_os/kav_os.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

kav_ssize_t echo_read(file *, char *buf, size_t len)
{
	const char msg[] = "hello";
	size_t n = len < 5 ? len : 5;
	memcpy(buf, msg, n);
	return kav_ssize_t(n);
}

int refuse_rdwr(file *f)
{
	return (f->f_oflags & KAV_O_ACCMODE) == KAV_O_RDWR ? -EINVAL : 0;
}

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
	EXPECT_EQ(kav_open("/dev/echo", KAV_O_RDONLY), -ENOENT);
	EXPECT_EQ(kav_unregister_driver("/dev/echo"), -ENOENT);
}

TEST(Vfs, RegularFilesThroughTheMountTable)
{
	char tmpl[] = "/tmp/kav_vfs_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	std::string root = tmpl;
	ASSERT_EQ(kav_mount(root.c_str(), "/fs/microsd", 0), 0);
	EXPECT_EQ(kav_mount(root.c_str(), "/fs/microsd", 0), -EBUSY);
	ASSERT_EQ(kav_mount(root.c_str(), "/etc", KAV_MS_RDONLY), 0);

	int fd = kav_open("/fs/microsd/a.txt", KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kav_write(fd, "abc", 3), 3);
	EXPECT_EQ(kav_close(fd), 0);

	kav_statbuf st;
	ASSERT_EQ(kav_stat("/fs/microsd/a.txt", &st), 0);
	EXPECT_EQ(st.st_size, 3u);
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
	rmdir(root.c_str());
}

TEST(Vfs, PollOnAHostFileIsReadyAndBadDescriptorsAreFlagged)
{
	kav_pollfd fds[2] {};
	fds[0].fd = 200;
	fds[0].events = KAV_POLLIN;
	fds[1].fd = -1;
	EXPECT_EQ(kav_poll(fds, 2, 0), 1);
	EXPECT_EQ(fds[0].revents, unsigned(KAV_POLLNVAL));
	EXPECT_EQ(fds[1].revents, 0u);
}

} // namespace
