/*
 * Validates an image in one pass over an open file: the 16-byte header first, then the code in
 * blocks of up to 256 bytes with a running CRC. The first failure sets ret, which skips the later
 * checks, while the rewind at the end runs in every case.
 */
#include "kavio_image.h"
#include "kavio_crc.h"

#include <kav_os/fs.h>

#include <errno.h>
#include <string.h>

namespace
{
// Least significant byte first, whatever the host's byte order: 4b 56 49 4f gives 0x4f49564b.
uint32_t le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

int kavio_image_check(int fd, size_t file_size)
{
	uint8_t raw[sizeof(KavioImageHeader)];
	int ret = 0;

	if (file_size < sizeof(raw) || kav_read(fd, raw, sizeof(raw)) != kav_ssize_t(sizeof(raw))) {
		ret = -EINVAL;
	}

	const KavioImageHeader header{le32(raw), le32(raw + 4), le32(raw + 8), le32(raw + 12)};

	// The sizes must agree exactly: a 1024-byte file needs code_size 1008.
	if (ret == 0 && (header.magic != KAVIO_IMAGE_MAGIC || header.version != KAVIO_IMAGE_VERSION
			 || header.code_size != file_size - sizeof(raw))) {
		ret = -EINVAL;
	}

	uint32_t crc = 0;

	for (size_t done = 0; ret == 0 && done < header.code_size;) {
		uint8_t block[256];
		const size_t want = header.code_size - done < sizeof(block) ? header.code_size - done : sizeof(block);
		const kav_ssize_t n = kav_read(fd, block, want);

		if (n <= 0) {
			// A file that ends early is -EINVAL; a negative read result is passed on.
			ret = n < 0 ? int(n) : -EINVAL;
			break;
		}

		crc = kavio_crc32(block, size_t(n), crc);
		done += size_t(n);
	}

	if (ret == 0 && crc != header.code_crc) {
		ret = -EINVAL;
	}

	kav_lseek(fd, 0, KAV_SEEK_SET);
	return ret;
}
