// Firmware version checker and app descriptors (see firmware_version_checker.hpp).

#include "firmware_version_checker.hpp"

#include <kav_os/fs.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace
{

// Decides whether a node should be offered new firmware by finding and checking an image file for
// its board. shouldRequestFirmwareUpdate() builds the file name from the hardware version and runs
// validImage() on it under the base directory, then under the alternative one. validImage() has
// getFileInfo() search the file for the descriptor and passes the offset found to checkImage(),
// which compares size and CRC over the whole file. make_base_dir() also serves the allocation
// store.
uint64_t crc64we(uint64_t crc, const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		crc ^= uint64_t(p[i]) << 56;

		for (int b = 0; b < 8; b++) {
			crc = (crc & (1ull << 63)) ? (crc << 1) ^ 0x42F0E1EBA9EA3693ull : crc << 1;
		}
	}

	return crc;
}

uint64_t le64(const uint8_t *p)
{
	uint64_t v = 0;

	// Starts at the last byte because the value is little-endian: bytes 01 02 followed by zeros
	// give 0x0201.
	for (int i = 7; i >= 0; i--) {
		v = (v << 8) | p[i];
	}

	return v;
}

void parse(const uint8_t *p, AppDescriptor &d)
{
	d.signature = le64(p);
	d.image_crc = le64(p + 8);
	d.image_size = uint32_t(p[16] | (p[17] << 8) | (p[18] << 16) | (uint32_t(p[19]) << 24));
	d.vcs_commit = uint32_t(p[20] | (p[21] << 8) | (p[22] << 16) | (uint32_t(p[23]) << 24));
	d.major_version = p[24];
	d.minor_version = p[25];
	d.board_id = uint16_t(p[26] | (p[27] << 8));
	memcpy(d.reserved, p + 28, 8);
}

} // namespace

int make_base_dir(const char *path, char *out, size_t size)
{
	size_t n = path != nullptr ? strlen(path) : 0;

	// Trailing slashes go, since one is added back at the end; n > 1 keeps a path that is only
	// "/".
	while (n > 1 && path[n - 1] == '/') {
		n--;
	}

	if (n == 0) {
		return -2;
	}

	// Leaves room for the slash and the terminator: a 97-byte buffer takes 95 characters.
	if (n + 2 > size) {
		return -13;
	}

	// repeated slashes as one
	size_t k = 0;

	// "/a//b/" is already cut to "/a//b" here and becomes "/a/b".
	for (size_t i = 0; i < n; i++) {
		if (!(path[i] == '/' && k > 0 && out[k - 1] == '/')) {
			out[k++] = path[i];
		}
	}

	out[k] = '\0';
	kav_statbuf st{};

	if (kav_stat(out, &st) < 0) {
		const int ret = kav_mkdir(out, 0755);

		if (ret < 0) {
			return ret;
		}

	} else if (!(st.st_mode & KAV_S_IFDIR)) {
		return -ENOTDIR;
	}

	out[k] = '/';
	out[k + 1] = '\0';
	return 0;
}

int FirmwareVersionChecker::init(const char *base_path, const char *alt_base_path)
{
	snprintf(_alt_base_path, sizeof(_alt_base_path), "%s", alt_base_path != nullptr ? alt_base_path : "");
	return make_base_dir(base_path, _base_path, sizeof(_base_path));
}

int FirmwareVersionChecker::getFileInfo(const char *path, AppDescriptor &descriptor, size_t limit, uint64_t *offset)
{
	const int fd = kav_open(path, KAV_O_RDONLY);

	if (fd < 0) {
		return -2;
	}

	// 512-byte reads; the last bytes stay for a descriptor that straddles two reads
	static uint8_t chunk[512 + AppDescriptor::Bytes];
	size_t have = 0;
	uint64_t base = 0;   // file offset of chunk[0], a multiple of 8
	// Doubles as "not found yet" in the loop condition and as the result when the file ends
	// without a descriptor.
	int ret = -2;

	while (ret == -2) {
		const kav_ssize_t n = kav_read(fd, chunk + have, 512);

		if (n < 0) {
			ret = int(n);
			break;
		}

		if (n == 0) {
			break;
		}

		have += size_t(n);
		size_t p = 0;

		// Descriptors are looked for at multiples of 8 only. With the 36 bytes that parse() reads,
		// a first read of 512 bytes is searched up to offset 472 and the loop leaves p at 480.
		for (; p + AppDescriptor::Bytes <= have; p += 8) {
			if (le64(chunk + p) == AppDescriptor::Signature) {
				parse(chunk + p, descriptor);

				if (offset != nullptr) {
					*offset = base + p;
				}

				ret = 0;
				break;
			}
		}

		// A limit of 0 searches the whole file. The limit is checked after a full read, so a
		// descriptor slightly beyond it can still be found.
		if (ret == 0 || (limit != 0 && base + have >= limit)) {
			break;
		}

		// Carries the unsearched tail, shorter than one descriptor, to the front; this is why the
		// buffer is larger than one read. p is a multiple of 8, so base stays one too.
		memmove(chunk, chunk + p, have - p);
		base += p;
		have -= p;
	}

	kav_close(fd);
	return ret;
}

int FirmwareVersionChecker::checkImage(const char *path, const AppDescriptor &descriptor, uint64_t descriptor_offset)
{
	kav_statbuf st{};

	// The cheap size checks come first, so a truncated file is refused without reading it.
	if (kav_stat(path, &st) < 0 || st.st_size != descriptor.image_size
	    || descriptor_offset + AppDescriptor::Bytes > st.st_size) {
		return -EBADMSG;
	}

	const int fd = kav_open(path, KAV_O_RDONLY);

	if (fd < 0) {
		return fd;
	}

	static uint8_t chunk[512];
	uint64_t pos = 0;
	uint64_t crc = ~0ull;
	const uint64_t crc_at = descriptor_offset + AppDescriptor::CrcOffset;
	kav_ssize_t n;

	while ((n = kav_read(fd, chunk, sizeof(chunk))) > 0) {
		// The stored CRC cannot cover itself, so its 8 bytes count as zero. Comparing file
		// positions also handles a field split between two reads.
		for (kav_ssize_t i = 0; i < n; i++) {
			if (pos + uint64_t(i) >= crc_at && pos + uint64_t(i) < crc_at + 8) {
				chunk[i] = 0;
			}
		}

		crc = crc64we(crc, chunk, size_t(n));
		pos += uint64_t(n);
	}

	kav_close(fd);

	if (n < 0) {
		return int(n);
	}

	// The CRC starts from all ones and is inverted at the end. pos confirms that the bytes read
	// add up to the stated size.
	return (crc ^ ~0ull) == descriptor.image_crc && pos == descriptor.image_size ? 0 : -EBADMSG;
}

int FirmwareVersionChecker::validImage(const char *path, AppDescriptor &descriptor, size_t limit)
{
	uint64_t offset = 0;
	const int ret = getFileInfo(path, descriptor, limit, &offset);
	return ret < 0 ? ret : checkImage(path, descriptor, offset);
}

bool FirmwareVersionChecker::shouldRequestFirmwareUpdate(uint8_t node_id, const uavcan::GetNodeInfoResponse &info,
		char *path, size_t path_size)
{
	(void)node_id;
	// Hardware 1.2 gives 1 * 256 + 2 = 258, and so the file 258.bin.
	const unsigned board_id = unsigned(info.hw_major) * 256u + info.hw_minor;
	char name[16];
	snprintf(name, sizeof(name), "%u.bin", board_id);
	char file[2 * MaxPath + 20];
	AppDescriptor d{};
	snprintf(file, sizeof(file), "%s%s", _base_path, name);
	int ret = validImage(file, d, 0);

	// Also taken when the first image is valid but made for another board. The alternative path is
	// stored as given, so the slash is added here.
	if ((ret < 0 || d.board_id != board_id) && _alt_base_path[0] != '\0') {
		snprintf(file, sizeof(file), "%s/%s", _alt_base_path, name);
		ret = validImage(file, d, 0);
	}

	if (ret < 0 || d.board_id != board_id) {
		return false;
	}

	// The update is skipped only if the node reports a version other than 0.0 and a nonzero CRC
	// equal to the file's. A node reporting 0.0 is offered the image even when the CRCs match.
	if ((info.sw_major != 0 || info.sw_minor != 0) && info.image_crc != 0 && info.image_crc == d.image_crc) {
		return false;
	}

	// Only the bare file name is returned, without the directory it was found in. A buffer too
	// small for it means no update.
	return snprintf(path, path_size, "%s", name) < int(path_size);
}
