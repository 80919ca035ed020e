/*
 * Implements the read, write and sync callbacks through which the store reaches a file or a RAM
 * buffer. Each callback gets its medium object back through ctx, so open() must have succeeded
 * before the first call. The file may be shorter than the full image and then gives short reads,
 * while the RAM buffer has its full size from the start and refuses a range that crosses its end.
 */
#include "dataman_media.h"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

#include <new>
#include <string.h>

namespace dataman
{

int FileMedium::open(const char *path, uint32_t size, bool &existed)
{
	kav_statbuf st{};
	// Has to come before the open, which creates a missing file and would make the answer true
	// every time.
	existed = kav_stat(path, &st) == 0;
	_fd = kav_open(path, KAV_O_RDWR | KAV_O_CREAT | KAV_O_BINARY, 0666);

	if (_fd < 0) {
		KAV_WARN("Could not open data manager file %s", path);
		_fd = -1;
		return -1;
	}

	// Only probes that the position can be reached. Seeking does not lengthen the file, so a new
	// one stays empty until records are written.
	if (kav_lseek(_fd, size, KAV_SEEK_SET) != kav_off_t(size)) {
		close();
		KAV_WARN("Could not seek data manager file %s", path);
		return -1;
	}

	return 0;
}

void FileMedium::close()
{
	if (_fd >= 0) {
		kav_close(_fd);
		_fd = -1;
	}
}

int FileMedium::write(void *ctx, uint32_t offset, const uint8_t *buf, uint32_t len)
{
	FileMedium &self = *static_cast<FileMedium *>(ctx);

	// One retry of the whole attempt.
	for (int attempt = 0; attempt < 2; ++attempt) {
		// Seeks again on each attempt, since a failed or partial write may have moved the file
		// position.
		const kav_off_t pos = kav_lseek(self._fd, offset, KAV_SEEK_SET);

		if (pos < 0) {
			KAV_ERR("file write lseek failed %d", int(pos));
			continue;
		}

		if (pos != kav_off_t(offset)) {
			KAV_ERR("file write lseek failed, incorrect offset %d vs %d", int(pos), int(offset));
			continue;
		}

		const kav_ssize_t n = kav_write(self._fd, buf, len);

		if (n < 0) {
			KAV_ERR("file write failed %d", int(n));
			continue;
		}

		if (size_t(n) != len) {
			KAV_ERR("file write failed, wrote %d bytes, expected %zu", int(n), size_t(len));
			continue;
		}

		return int(n);
	}

	return -1;
}

int FileMedium::read(void *ctx, uint32_t offset, uint8_t *buf, uint32_t len, bool quiet)
{
	FileMedium &self = *static_cast<FileMedium *>(ctx);

	for (int attempt = 0; attempt < 2; ++attempt) {
		const kav_off_t pos = kav_lseek(self._fd, offset, KAV_SEEK_SET);

		if (pos < 0) {
			if (!quiet) { KAV_ERR("file read lseek failed %d", int(pos)); }

			continue;
		}

		if (pos != kav_off_t(offset)) {
			if (!quiet) { KAV_ERR("file read lseek failed, incorrect offset %d vs %d", int(pos), int(offset)); }

			continue;
		}

		const kav_ssize_t n = kav_read(self._fd, buf, len);

		if (n < 0) {
			if (!quiet) { KAV_ERR("file read failed %d", int(n)); }

			continue;
		}

		// A short count is no error here: 0 means the offset lies at or beyond the end of the
		// file.
		return int(n);
	}

	return -1;
}

int FileMedium::sync(void *ctx)
{
	return kav_fsync(static_cast<FileMedium *>(ctx)->_fd) == 0 ? 0 : -1;
}

int RamMedium::open(uint32_t size)
{
	_data = new (std::nothrow) uint8_t[size];

	if (_data == nullptr) {
		KAV_WARN("Could not allocate %u bytes of memory", unsigned(size));
		return -1;
	}

	// Zeroed length bytes make every record read as empty.
	memset(_data, 0, size);
	_size = size;
	return 0;
}

void RamMedium::close()
{
	delete[] _data;
	_data = nullptr;
	_size = 0;
}

int RamMedium::read(void *ctx, uint32_t offset, uint8_t *buf, uint32_t len, bool)
{
	RamMedium &self = *static_cast<RamMedium *>(ctx);

	// Subtracting after the first test avoids the wrap that offset + len could have. With size
	// 100, offset 90 and len 20, 20 > 10 is refused.
	if (offset > self._size || len > self._size - offset) {
		return -1;
	}

	memcpy(buf, self._data + offset, len);
	return int(len);
}

int RamMedium::write(void *ctx, uint32_t offset, const uint8_t *buf, uint32_t len)
{
	RamMedium &self = *static_cast<RamMedium *>(ctx);

	if (offset > self._size || len > self._size - offset) {
		return -1;
	}

	memcpy(self._data + offset, buf, len);
	return int(len);
}

} // namespace dataman
