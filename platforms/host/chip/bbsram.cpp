// Battery-backed SRAM files on the host: regular files whose host paths are fixed at initialisation,
// so that the fault handler can write one without the stand-in's locks.

#include <chip/bbsram.h>

#include <kav_host/vfs_hooks.h>
#include <kav_os/fs.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct SramFile {
	char target[KAV_PATH_MAX];
	char host[KAV_PATH_MAX];
	int size;
};

SramFile g_files[BBSRAM_MAX_FILES];
std::atomic<int> g_count{0};

int find(const char *path)
{
	for (int i = 0; i < g_count.load(); ++i) {
		if (strcmp(g_files[i].target, path) == 0) {
			return i;
		}
	}

	return -1;
}

// A file of the given size: a missing one is created zero-filled, a short one is filled up with zeros.
int create_zeroed(const char *host, int size)
{
	struct stat st;

	if (::stat(host, &st) == 0 && st.st_size >= size) {
		return 0;
	}

	const int fd = ::open(host, O_WRONLY | O_CREAT, 0644);

	if (fd < 0) {
		return -errno;
	}

	const int r = ::ftruncate(fd, size) == 0 ? 0 : -errno;
	::close(fd);
	return r;
}

} // namespace

extern "C" {

int stm32_bbsraminitialize(const char *devpath, int *sizes)
{
	if (devpath == nullptr || sizes == nullptr) {
		return -EINVAL;
	}

	int n = 0;
	int used = 0;
	g_count = 0;

	for (; n < BBSRAM_MAX_FILES && sizes[n] != 0; ++n) {
		SramFile &f = g_files[n];
		f.size = sizes[n] < 0 ? STM32_BBSRAM_SIZE - used : sizes[n];

		if (f.size <= 0 || used + f.size > STM32_BBSRAM_SIZE) {
			return -ENOSPC;
		}

		used += f.size;
		snprintf(f.target, sizeof(f.target), "%s%d", devpath, n);

		if (kav_host_path(f.target, f.host, sizeof(f.host)) != 0) {
			return -ENODEV;
		}
	}

	// every file but the last (the crash record) exists from the start
	for (int i = 0; i + 1 < n; ++i) {
		const int r = create_zeroed(g_files[i].host, g_files[i].size);

		if (r < 0) {
			return r;
		}
	}

	g_count = n;
	return n;
}

int stm32_bbsram_getdesc(const char *path, struct bbsramd_s *desc)
{
	const int i = find(path);

	if (i < 0 || desc == nullptr) {
		return -ENOENT;
	}

	struct kav_statbuf st;
	const int r = kav_stat(path, &st);

	if (r < 0) {
		return r;
	}

	memset(desc, 0, sizeof(*desc));
	desc->fileno = uint8_t(i);
	desc->len = uint16_t(st.st_size);

	if (st.st_size > 0) {
		desc->lastwrite.tv_sec = time_t(st.mtime);
	}

	return 0;
}

int stm32_bbsram_savepanic(int fileno, const uint8_t *context, int length)
{
	if (fileno < 0 || fileno >= g_count.load()) {
		return -ENXIO;
	}

	const SramFile &f = g_files[fileno];

	if (length > f.size) {
		return -ENOSPC;
	}

	const int fd = ::open(f.host, O_WRONLY | O_CREAT | O_TRUNC, 0644);

	if (fd < 0) {
		return -ENXIO;
	}

	int done = 0;

	while (done < length) {
		const ssize_t w = ::write(fd, context + done, size_t(length - done));

		if (w <= 0) {
			break;
		}

		done += int(w);
	}

	::fsync(fd);
	::close(fd);
	return done == length ? length : -EIO;
}

} // extern "C"
