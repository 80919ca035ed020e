#pragma once
// The file system of the operating system: registered character drivers, regular files through the
// mount table, a descriptor table and poll. Calls return a count or 0 on success and a negative errno
// on failure (errno is set as well).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <kav_os/sem.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t kav_off_t;
typedef ptrdiff_t kav_ssize_t;

// Open flags (the target's values).
#define KAV_O_RDONLY   0x0001
#define KAV_O_WRONLY   0x0002
#define KAV_O_RDWR     0x0003
#define KAV_O_ACCMODE  0x0003
#define KAV_O_CREAT    0x0004
#define KAV_O_EXCL     0x0008
#define KAV_O_APPEND   0x0010
#define KAV_O_TRUNC    0x0020
#define KAV_O_NONBLOCK 0x0040
#define KAV_O_SYNC     0x0080
#define KAV_O_BINARY   0x0100
#define KAV_O_CLOEXEC  0x0400

#define KAV_SEEK_SET 0
#define KAV_SEEK_CUR 1
#define KAV_SEEK_END 2

// Poll events.
#define KAV_POLLIN   0x01
#define KAV_POLLPRI  0x02
#define KAV_POLLOUT  0x04
#define KAV_POLLERR  0x08
#define KAV_POLLHUP  0x10
#define KAV_POLLNVAL 0x20

#define KAV_NFILE_DESCRIPTORS 256
#define KAV_PATH_MAX 256

struct file;
struct inode;

typedef uint32_t pollevent_t;

struct kav_pollfd {
	int fd;
	pollevent_t events;
	pollevent_t revents;
	kav_sem_t *sem;        // posted by the driver when an event is ready
	void *priv;            // driver's slot for its own bookkeeping
	struct file *filep;    // set by the stand-in while polling
};

struct kav_file_operations {
	int (*open)(struct file *filep);
	int (*close)(struct file *filep);
	kav_ssize_t (*read)(struct file *filep, char *buffer, size_t buflen);
	kav_ssize_t (*write)(struct file *filep, const char *buffer, size_t buflen);
	kav_off_t (*seek)(struct file *filep, kav_off_t offset, int whence);
	int (*ioctl)(struct file *filep, int cmd, unsigned long arg);
	int (*poll)(struct file *filep, struct kav_pollfd *fds, bool setup);
};

struct inode {
	const struct kav_file_operations *i_ops;
	void *i_private;
	unsigned i_mode;
	int i_crefs;           // registration plus open files
	bool i_unlinked;       // unregistered while still open
	char i_path[KAV_PATH_MAX];
};

struct file {
	int f_oflags;
	kav_off_t f_pos;
	struct inode *f_inode;
	void *f_priv;
};

int kav_register_driver(const char *path, const struct kav_file_operations *fops, unsigned mode, void *priv);
int kav_unregister_driver(const char *path);
// True when a driver is registered at the path.
bool kav_driver_exists(const char *path);

// A pipe: fds[0] the read end, fds[1] the write end (FIONREAD and poll as on a serial port; reading
// after the writer closed gives 0, writing after the reader closed -EPIPE). 0 or a negative errno.
int kav_pipe(int fds[2]);

int kav_open(const char *path, int oflags, ...);
int kav_close(int fd);
kav_ssize_t kav_read(int fd, void *buf, size_t count);
kav_ssize_t kav_write(int fd, const void *buf, size_t count);
kav_off_t kav_lseek(int fd, kav_off_t offset, int whence);
int kav_ioctl(int fd, int cmd, unsigned long arg);
int kav_fsync(int fd);
// Waits until a descriptor is ready or timeout_ms passes (-1: forever, 0: no wait); returns the
// number of ready descriptors.
int kav_poll(struct kav_pollfd *fds, unsigned nfds, int timeout_ms);
// The open file of a descriptor, or null.
struct file *kav_fd_file(int fd);

// Mount table: mounts a source (a device or, on the stand-in, a host path) at a target path (a
// directory or a single file).
#define KAV_MS_RDONLY 0x1
int kav_mount(const char *host_path, const char *target, unsigned flags);
int kav_umount(const char *target);

struct kav_statbuf {
	uint64_t st_size;
	uint32_t st_mode;      // KAV_S_IFREG, KAV_S_IFDIR or KAV_S_IFCHR
	int64_t mtime;         // seconds
};
#define KAV_S_IFREG 0x8000
#define KAV_S_IFDIR 0x4000
#define KAV_S_IFCHR 0x2000

int kav_stat(const char *path, struct kav_statbuf *st);
int kav_unlink(const char *path);
int kav_rename(const char *from, const char *to);
int kav_mkdir(const char *path, unsigned mode);
int kav_rmdir(const char *path);

// Size and free space of the file system that holds a path.
struct kav_statfs_s {
	uint64_t f_bsize;      // bytes per block
	uint64_t f_blocks;     // blocks in all
	uint64_t f_bavail;     // free blocks
};
int kav_statfs(const char *path, struct kav_statfs_s *st);

typedef struct kav_dir kav_dir_t;
struct kav_dirent {
	char d_name[KAV_PATH_MAX];
	uint8_t d_type;        // KAV_DT_REG, KAV_DT_DIR or KAV_DT_CHR
};
#define KAV_DT_REG 1
#define KAV_DT_DIR 2
#define KAV_DT_CHR 3

kav_dir_t *kav_opendir(const char *path);
struct kav_dirent *kav_readdir(kav_dir_t *dir);
int kav_closedir(kav_dir_t *dir);

#ifdef __cplusplus
}
#endif
