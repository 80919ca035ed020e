// The stored crash record: its status, deletion (re-arming) and the reboot counter.

#include <kav_platform_common/hardfault.h>

#include <chip/bbsram.h>
#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

// Manages the life cycle of the stored crash record through its file: no file means armed, a file
// with a zero last-write time holds no crash, and a nonzero time marks a record.
// hardfault_check_status reads the descriptor, sorts out these cases and removes an unwritten
// file; hardfault_rearm deletes the file so that the state is armed again. The reboot counter
// lives in a file of its own, and clearing one does not clear the other. Messages go to the log
// under the caller's name.
void hardfault_log_line(const char *caller, const char *fmt, ...)
{
	char text[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	kav_log_raw(_KAV_LOG_LEVEL_INFO, "[%s] %s\n", caller, text);
}

// Formats in UTC. strftime leaves the buffer contents undefined when the text does not fit, so out
// is made an empty string then.
void hardfault_format_time(const struct timespec *ts, const char *format, char *out, size_t len)
{
	struct tm tm_buf {};
	const time_t t = ts->tv_sec;
	gmtime_r(&t, &tm_buf);

	if (strftime(out, len, format, &tm_buf) == 0 && len > 0) {
		out[0] = '\0';
	}
}

// Returns -ENOENT for the armed state, so a negative result is not necessarily a failure. The open
// only tests that the file exists; the descriptor is fetched by path.
int hardfault_read_descriptor(const char *caller, bbsramd_s *desc)
{
	const int fd = kav_open(HARDFAULT_PATH, KAV_O_RDONLY);

	if (fd < 0) {
		if (fd == -ENOENT) {
			hardfault_log_line(caller, "Fault Log is Armed");

		} else {
			hardfault_log_line(caller, "Failed to open Fault Log file [%s] (%d)", HARDFAULT_PATH, fd);
		}

		return fd;
	}

	int r = stm32_bbsram_getdesc(HARDFAULT_PATH, desc);

	if (r < 0) {
		hardfault_log_line(caller, "Failed to get Fault Log descriptor (%d)", r);
		hardfault_log_line(caller, "Failed to open Fault Log file [%s] (%d)", HARDFAULT_PATH, r);
		kav_close(fd);
		return -EIO;
	}

	r = kav_close(fd);

	if (r < 0) {
		hardfault_log_line(caller, "Failed to Close Fault Log (%d)", r);
		return r;
	}

	return 0;
}

bool hardfault_was_written(const bbsramd_s *desc)
{
	return desc->lastwrite.tv_sec != 0 || desc->lastwrite.tv_nsec != 0;
}

// Returns 0 only for a written record, 1 after removing an unwritten file, and a negative error
// otherwise, armed included.
int hardfault_check_status(const char *caller)
{
	bbsramd_s desc;
	const int r = hardfault_read_descriptor(caller, &desc);

	if (r < 0) {
		return r;
	}

	const bool written = hardfault_was_written(&desc);
	hardfault_log_line(caller, "Fault Log info File No %u Length %u flags:0x%02x state:%d",
			   unsigned(desc.fileno), unsigned(desc.len), unsigned(desc.flags), written ? 0 : 1);

	if (written) {
		char when[32];
		hardfault_format_time(&desc.lastwrite, HARDFAULT_TIME_FORMAT, when, sizeof(when));
		hardfault_log_line(caller, "Fault Logged on %s - Valid", when);
		return 0;
	}

	kav_unlink(HARDFAULT_PATH);
	return 1;
}

int hardfault_rearm(const char *caller)
{
	const int r = kav_unlink(HARDFAULT_PATH);

	if (r < 0) {
		hardfault_log_line(caller, "Failed to re arming Fault Log (%d)", r);
		return -EIO;
	}

	hardfault_log_line(caller, "Fault Log is Armed");
	return 0;
}

// Returns the new count or -EIO. A reset skips the read, so it can also rewrite a counter that
// cannot be read.
int hardfault_increment_reboot(const char *caller, bool reset)
{
	const int fd = kav_open(HARDFAULT_REBOOT_PATH, KAV_O_RDWR);

	if (fd < 0) {
		hardfault_log_line(caller, "Failed to open Fault reboot count file [%s] (%d)", HARDFAULT_REBOOT_PATH, fd);
		return -EIO;
	}

	int32_t count = 0;
	int r = 0;

	if (!reset && kav_read(fd, &count, sizeof(count)) != kav_ssize_t(sizeof(count))) {
		r = -EIO;
	}

	if (r == 0) {
		count = reset ? 0 : count + 1;

		// The read moved the file offset past the counter; without the seek the new value would
		// land behind the old one.
		if (kav_lseek(fd, 0, KAV_SEEK_SET) != 0
		    || kav_write(fd, &count, sizeof(count)) != kav_ssize_t(sizeof(count))) {
			r = -EIO;
		}
	}

	kav_close(fd);
	return r < 0 ? r : count;
}
