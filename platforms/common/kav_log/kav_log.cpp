#include <kav_platform_common/log.h>

#include <kav_os/task.h>

#include <atomic>
#include <stdio.h>
#include <string.h>

const char *__kav_log_level_str[5] = {"DEBUG", "INFO", "WARN", "ERROR", "PANIC"};

namespace
{
constexpr int kBufferSize = 128;
constexpr size_t kMirrorTextSize = 127;   // log_message text
std::atomic<kav_log_mirror_t> g_mirror{nullptr};

// Appends formatted text within the space left of 127 characters; returns the new length.
int append_v(char *buf, int len, const char *fmt, va_list ap)
{
	if (len >= kBufferSize - 1) {
		return len;
	}

	const int n = vsnprintf(buf + len, size_t(kBufferSize - len), fmt, ap);
	return n < 0 ? len : (len + n > kBufferSize - 1 ? kBufferSize - 1 : len + n);
}

int append(char *buf, int len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int append(char *buf, int len, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	len = append_v(buf, len, fmt, ap);
	va_end(ap);
	return len;
}

// Ends the text with a newline, at position 126 when the text filled the buffer.
int terminate_line(char *buf, int len)
{
	if (len >= kBufferSize - 1) {
		len = kBufferSize - 2;
	}

	buf[len++] = '\n';
	buf[len] = '\0';
	return len;
}

// "[module] message" for the mirror, at most 126 characters.
void mirror_text(char (&text)[kMirrorTextSize], const char *module_name, const char *fmt, va_list ap)
{
	const int n = snprintf(text, sizeof(text), "[%s] ", module_name);

	if (n >= 0 && size_t(n) < sizeof(text) - 1) {
		vsnprintf(text + n, sizeof(text) - size_t(n), fmt, ap);
	}
}
} // namespace

extern "C" {

uint8_t kav_log_severity(int level)
{
	static constexpr uint8_t kSeverity[] = {7, 6, 4, 3, 0};
	return level >= 0 && level <= _KAV_LOG_LEVEL_PANIC ? kSeverity[level] : 6;
}

void kav_log_set_mirror(kav_log_mirror_t mirror)
{
	g_mirror = mirror;
}

void kav_log_modulename(int level, const char *module_name, const char *fmt, ...)
{
	if (level <= _KAV_LOG_LEVEL_DEBUG || level > _KAV_LOG_LEVEL_PANIC) {
		return;
	}

	char buf[kBufferSize];
	buf[0] = '\0';
	int len = append(buf, 0, "%-5s ", __kav_log_level_str[level]);
	len = append(buf, len, "[%s] ", module_name);
	va_list ap;
	va_start(ap, fmt);
	va_list mirror_ap;
	va_copy(mirror_ap, ap);
	len = append_v(buf, len, fmt, ap);
	va_end(ap);
	len = terminate_line(buf, len);
	kav_task_stdout_write(buf, size_t(len));

	const kav_log_mirror_t mirror = g_mirror.load();

	if (mirror) {
		char text[kMirrorTextSize];
		mirror_text(text, module_name, fmt, mirror_ap);
		mirror(kav_log_severity(level), text);
	}

	va_end(mirror_ap);
}

void kav_log_raw(int level, const char *fmt, ...)
{
	if (level <= _KAV_LOG_LEVEL_DEBUG) {
		return;
	}

	char buf[kBufferSize];
	va_list ap;
	va_start(ap, fmt);
	const int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);

	if (n < 0) {
		return;
	}

	int len = n;

	if (n >= kBufferSize) {
		len = kBufferSize - 1;
		const size_t fl = strlen(fmt);

		if (fl > 0 && fmt[fl - 1] == '\n') {
			buf[kBufferSize - 2] = '\n';
		}
	}

	kav_task_stdout_write(buf, size_t(len));
}

} // extern "C"
