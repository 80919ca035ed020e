/*
 * Serves small reads from one 8192-byte block of the file, refilling it at the requested offset
 * whenever the wanted range is not wholly inside.
 */
#include "mavlink_file_reader.h"

#include <cstdlib>
#include <cstring>

kav_ssize_t MavlinkFileReader::read(int fd, uint32_t offset, void *dst, size_t len)
{
	_failure = Failure::None;

	// Compared by subtraction, so no sum of offset and length can overflow.
	if (_len > 0 && offset >= _start && offset - _start <= _len && len <= _len - (offset - _start)) {
		memcpy(dst, _block + (offset - _start), len);
		return kav_ssize_t(len);
	}

	if (_block == nullptr && len <= kBlockSize) {
		_block = static_cast<uint8_t *>(malloc(kBlockSize));
	}

	if (_block == nullptr || len > kBlockSize) {
		return fill(fd, offset, dst, len);
	}

	// Marked empty before the fill, which may overwrite the block and then fail; old offsets must
	// not match new bytes.
	_len = 0;
	const kav_ssize_t n = fill(fd, offset, _block, kBlockSize);

	if (n <= 0) {
		return n;
	}

	_start = offset;
	_len = size_t(n);
	const size_t out = len < _len ? len : _len;
	memcpy(dst, _block, out);
	return kav_ssize_t(out);
}

kav_ssize_t MavlinkFileReader::fill(int fd, uint32_t offset, void *dst, size_t len)
{
	const kav_off_t pos = kav_lseek(fd, kav_off_t(offset), KAV_SEEK_SET);

	if (pos < 0) {
		_failure = Failure::Seek;
		return kav_ssize_t(pos);
	}

	const kav_ssize_t n = kav_read(fd, dst, len);

	if (n < 0) {
		_failure = Failure::Read;
	}

	return n;
}

void MavlinkFileReader::release()
{
	free(_block);
	_block = nullptr;
	_len = 0;
}
