// Allocation store and event trace in files (see file_storage_backend.hpp).

#include "file_storage_backend.hpp"

#include "firmware_version_checker.hpp"

#include <kav_os/fs.h>
#include <kav_os/time.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Keeps small values as one file per key and appends events to a trace file. init() prepares the
// directory through make_base_dir(), and get() and set() both turn a key into a file name with
// path(). No descriptor stays open between calls in either class.
int FileStorageBackend::init(const char *base_path)
{
	if (base_path == nullptr || base_path[0] == '\0') {
		return -2;
	}

	if (strlen(base_path) > MaxPath) {
		return -13;
	}

	return make_base_dir(base_path, _base_path, sizeof(_base_path));
}

bool FileStorageBackend::path(const char *key, char *out, size_t size) const
{
	const size_t n = key != nullptr ? strlen(key) : 0;

	// An empty base path means init() has not run. Refusing slashes and a leading dot keeps every
	// key a plain file in the directory, so ".." cannot occur.
	if (_base_path[0] == '\0' || n == 0 || n > MaxKey || strchr(key, '/') != nullptr || key[0] == '.') {
		return false;
	}

	return snprintf(out, size, "%s%s", _base_path, key) < int(size);
}

void FileStorageBackend::get(const char *key, char *out, size_t size)
{
	if (size == 0) {
		return;
	}

	// Set before anything can fail, so a missing or unreadable key gives an empty string.
	out[0] = '\0';
	char file[MaxPath + MaxKey + 2];
	const int fd = path(key, file, sizeof(file)) ? kav_open(file, KAV_O_RDONLY) : -ENOENT;

	if (fd < 0) {
		return;
	}

	char buf[MaxValue + 1] {};
	const kav_ssize_t n = kav_read(fd, buf, MaxValue);
	kav_close(fd);

	if (n <= 0) {
		return;
	}

	buf[n] = '\0';
	// The value ends at the first line break or space: a file holding "42" and a newline gives
	// "42".
	buf[strcspn(buf, "\n\r ")] = '\0';
	snprintf(out, size, "%s", buf);
}

int FileStorageBackend::set(const char *key, const char *value)
{
	char file[MaxPath + MaxKey + 2];
	const size_t len = value != nullptr ? strlen(value) : 0;

	if (!path(key, file, sizeof(file)) || len > MaxValue) {
		return -EINVAL;
	}

	const int fd = kav_open(file, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0644);

	if (fd < 0) {
		return fd;
	}

	const kav_ssize_t n = kav_write(fd, value, len);
	// Flushes the value before success is reported; a failed flush is returned as the error.
	const int sync = kav_fsync(fd);
	kav_close(fd);

	if (n < 0) {
		return int(n);
	}

	return size_t(n) == len ? (sync < 0 ? sync : 0) : -EIO;
}

int FileEventTracer::init(const char *path)
{
	if (path == nullptr || path[0] == '\0') {
		return -2;
	}

	if (snprintf(_path, sizeof(_path), "%s", path) >= int(sizeof(_path))) {
		return -13;
	}

	// Opened once here to empty the file and to find out early whether it can be written.
	const int fd = kav_open(_path, KAV_O_RDWR | KAV_O_CREAT | KAV_O_TRUNC, 0644);

	if (fd < 0) {
		return fd;
	}

	kav_close(fd);
	_initialized = true;
	return 0;
}

void FileEventTracer::onEvent(uint16_t code, int64_t argument)
{
	if (!_initialized) {
		return;
	}

	struct timespec ts {};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &ts);
	char line[64];
	// The padding to six digits matters: 12 s and 5000000 ns must read 12.005000, not 12.5000.
	const int n = snprintf(line, sizeof(line), "%ld.%06ld\t%d\t%lld\n", long(ts.tv_sec), long(ts.tv_nsec / 1000), int(code),
			       (long long)argument);
	const int fd = kav_open(_path, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_APPEND, 0644);

	if (fd < 0 || n <= 0) {
		if (fd >= 0) {
			kav_close(fd);
		}

		return;
	}

	// snprintf may return more than it stored, so the count is capped at the 63 characters the
	// buffer can hold.
	kav_write(fd, line, size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1);
	kav_close(fd);
}
