// Commit of the crash record: the text report on the SD card and its copy in the last flight log.

#include "hardfault_log.h"

#include <kav_platform_common/hardfault.h>
#include <kav_platform_common/log.h>
#include <kav_os/fs.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace
{

constexpr size_t kReportNameLen = 29;   // "fault_YYYY_MM_DD_HH_MM_SS.log"
constexpr size_t kMaxPiece = 65436;     // data bytes of one information message
constexpr size_t kCopyChunk = 256;

constexpr uint8_t kRuziMagic[7] = {'R', 'U', 'z', 'i', 0x01, 0x12, 0x35};
constexpr kav_off_t kIncompatFlagsOffset = 27;
constexpr kav_off_t kAppendedOffsets[3] = {35, 43, 51};

int pread_at(int fd, kav_off_t offset, void *dst, size_t len)
{
	if (kav_lseek(fd, offset, KAV_SEEK_SET) != offset) {
		return -EIO;
	}

	const kav_ssize_t n = kav_read(fd, dst, len);
	return n == kav_ssize_t(len) ? 0 : (n < 0 ? int(n) : -EIO);
}

int pwrite_at(int fd, kav_off_t offset, const void *src, size_t len)
{
	if (kav_lseek(fd, offset, KAV_SEEK_SET) != offset) {
		return -EIO;
	}

	const kav_ssize_t n = kav_write(fd, src, len);
	return n == kav_ssize_t(len) ? 0 : (n < 0 ? int(n) : -EIO);
}

int write_all(int fd, const void *src, size_t len)
{
	const kav_ssize_t n = kav_write(fd, src, len);
	return n == kav_ssize_t(len) ? 0 : (n < 0 ? int(n) : -EIO);
}

// Marks the log as carrying appended data and stores where it begins.
int mark_appended(int ruzi_fd)
{
	uint8_t flags = 0;
	int r = pread_at(ruzi_fd, kIncompatFlagsOffset, &flags, 1);

	if (r < 0) {
		return r;
	}

	flags |= 1u;
	r = pwrite_at(ruzi_fd, kIncompatFlagsOffset, &flags, 1);

	if (r < 0) {
		return r;
	}

	for (kav_off_t at : kAppendedOffsets) {
		uint64_t offset = 0;
		r = pread_at(ruzi_fd, at, &offset, sizeof(offset));

		if (r < 0) {
			return r;
		}

		if (offset == 0) {
			const kav_off_t size = kav_lseek(ruzi_fd, 0, KAV_SEEK_END);

			if (size < 0) {
				return int(size);
			}

			offset = uint64_t(size);
			return pwrite_at(ruzi_fd, at, &offset, sizeof(offset));
		}
	}

	KAV_ERR("Cannot append more data to RUzi (no offsets left)");
	return -EINVAL;
}

// The report as information messages "char[n] hardfault_plain" at the end of the log.
int append_messages(int ruzi_fd, int report_fd)
{
	const kav_off_t total = kav_lseek(report_fd, 0, KAV_SEEK_END);

	if (total < 0 || kav_lseek(report_fd, 0, KAV_SEEK_SET) != 0 || kav_lseek(ruzi_fd, 0, KAV_SEEK_END) < 0) {
		return -EIO;
	}

	size_t left = size_t(total);
	uint8_t is_continued = 0;
	char chunk[kCopyChunk];

	while (left > 0) {
		const size_t piece = left < kMaxPiece ? left : kMaxPiece;
		char key[32];
		const int key_len = snprintf(key, sizeof(key), "char[%i] hardfault_plain", int(piece));
		const uint16_t msg_size = uint16_t(key_len + piece + 2);
		uint8_t header[5];
		memcpy(header, &msg_size, 2);
		header[2] = 'M';
		header[3] = is_continued;
		header[4] = uint8_t(key_len);
		int r = write_all(ruzi_fd, header, sizeof(header));

		if (r == 0) { r = write_all(ruzi_fd, key, size_t(key_len)); }

		for (size_t done = 0; r == 0 && done < piece;) {
			const size_t want = piece - done < kCopyChunk ? piece - done : kCopyChunk;
			const kav_ssize_t n = kav_read(report_fd, chunk, want);

			if (n != kav_ssize_t(want)) {
				KAV_ERR("read() failed: %i, %i", int(n), int(want));
				return n < 0 ? int(n) : -EIO;
			}

			r = write_all(ruzi_fd, chunk, want);
			done += want;
		}

		if (r < 0) {
			return r;
		}

		left -= piece;
		is_continued = 1;
	}

	return 0;
}

} // namespace

int hardfault_append_to_ruzi(const char *caller, int report_fd)
{
	char name[HARDFAULT_MAX_RUZI_FILE_LEN] {};
	const int nfd = kav_open(HARDFAULT_RUZI_PATH, KAV_O_RDONLY);

	if (nfd < 0) {
		return nfd;
	}

	const kav_ssize_t n = kav_read(nfd, name, sizeof(name));
	kav_close(nfd);

	if (n < 0) {
		return int(n);
	}

	name[sizeof(name) - 1] = '\0';

	if (name[0] == '\0') {
		return -ENOENT;
	}

	hardfault_log_line(caller, "Appending to RUzi %s", name);
	const int ruzi_fd = kav_open(name, KAV_O_RDWR);

	if (ruzi_fd < 0) {
		return ruzi_fd;
	}

	uint8_t header[8];
	int r = pread_at(ruzi_fd, 0, header, sizeof(header));

	if (r < 0) {
		hardfault_log_line(caller, "Reading RUzi header failed");

	} else if (memcmp(header, kRuziMagic, sizeof(kRuziMagic)) != 0) {
		r = -EINVAL;

	} else {
		r = mark_appended(ruzi_fd);

		if (r == 0) {
			r = append_messages(ruzi_fd, report_fd);
		}
	}

	kav_close(ruzi_fd);
	return r;
}

int hardfault_commit(const char *caller)
{
	bbsramd_s desc{};
	int r = hardfault_read_descriptor(caller, &desc);

	if (r < 0) {
		return r;
	}

	if (!hardfault_was_written(&desc)) {
		hardfault_log_line(caller, "Nothing to save");
		return -ENOENT;
	}

	char when[32];
	hardfault_format_time(&desc.lastwrite, "%Y_%m_%d_%H_%M_%S", when, sizeof(when));
	char name[48];
	snprintf(name, sizeof(name), "fault_%s.log", when);

	if (strlen(name) != kReportNameLen) {
		return -ENOMEM;
	}

	char path[80];
	snprintf(path, sizeof(path), HARDFAULT_REPORT_DIR "/%s", name);
	const int fd = kav_open(path, KAV_O_RDWR | KAV_O_CREAT | KAV_O_TRUNC, 0666);

	if (fd < 0) {
		return fd;   // the record stays stored
	}

	hardfault_log_line(caller, "Saving Fault Log file %s", path);
	r = hardfault_write(caller, fd, HARDFAULT_FILE_FORMAT, false);
	hardfault_log_line(caller, "Done saving Fault Log file");

	if (r < 0) {
		// The record stays stored, so that the next start can try again.
		kav_close(fd);
		return r;
	}

	const int a = hardfault_append_to_ruzi(caller, fd);

	if (a == 0) {
		hardfault_log_line(caller, "Successfully appended to RUzi");

	} else if (a == -ENOENT) {
		hardfault_log_line(caller, "No RUzi to append to");

	} else {
		hardfault_log_line(caller, "Failed to append to RUzi (%i)", a);
	}

	r = hardfault_rearm(caller);
	kav_close(fd);
	return r;
}
