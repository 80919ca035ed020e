#include <kav_platform_common/log.h>

#include <kav_os/task.h>

#include <stdio.h>
#include <string.h>

const char *__kav_log_level_str[5] = {"DEBUG", "INFO", "WARN", "ERROR", "PANIC"};

namespace
{
constexpr int kBufferSize = 128;
kav_log_mirror_t g_mirror = nullptr;

// Appends formatted text within the space left of 127 characters; returns the new length.
int append(char *buf, int len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int append(char *buf, int len, const char *fmt, ...)
{
	if (len >= kBufferSize - 1) {
		return len;
	}

	va_list ap;
	va_start(ap, fmt);
	const int n = vsnprintf(buf + len, size_t(kBufferSize - len), fmt, ap);
	va_end(ap);
	return n < 0 ? len : (len + n > kBufferSize - 1 ? kBufferSize - 1 : len + n);
}

int append_v(char *buf, int len, const char *fmt, va_list ap)
{
	if (len >= kBufferSize - 1) {
		return len;
	}

	const int n = vsnprintf(buf + len, size_t(kBufferSize - len), fmt, ap);
	return n < 0 ? len : (len + n > kBufferSize - 1 ? kBufferSize - 1 : len + n);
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
} // namespace

extern "C" {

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
	const int text_start = len;
	va_list ap;
	va_start(ap, fmt);
	len = append_v(buf, len, fmt, ap);
	va_end(ap);

	if (g_mirror) {
		char message[kBufferSize];
		snprintf(message, sizeof(message), "%.*s", len - text_start, buf + text_start);
		g_mirror(level, module_name, message);
	}

	len = terminate_line(buf, len);
	buf[kBufferSize - 1] = '\0';
	kav_task_stdout_write(buf, size_t(len));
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
