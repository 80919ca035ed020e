// The checksum of a file as ground stations check it after a download.

#include "mavlink_component_metadata.h"

#include <kav_os/fs.h>
#include <lib/crc/crc32.h>

#include <cerrno>

namespace mavlink_metadata
{

int file_crc32(const char *path, uint32_t &crc)
{
	const int fd = kav_open(path, KAV_O_RDONLY);

	if (fd < 0) {
		return errno > 0 ? -errno : -EIO;
	}

	uint8_t buffer[256];
	uint32_t sum = 0;
	kav_ssize_t n;

	while ((n = kav_read(fd, buffer, sizeof(buffer))) > 0) {
		sum = crc32part(buffer, size_t(n), sum);
	}

	const int read_errno = errno;
	kav_close(fd);

	if (n < 0) {
		return read_errno > 0 ? -read_errno : -EIO;
	}

	crc = sum;
	return 0;
}

} // namespace mavlink_metadata
