#pragma once
// Console log: "<LEVEL> [<module>] <text>" on the calling task's standard output.

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
	_KAV_LOG_LEVEL_DEBUG = 0,
	_KAV_LOG_LEVEL_INFO = 1,
	_KAV_LOG_LEVEL_WARN = 2,
	_KAV_LOG_LEVEL_ERROR = 3,
	_KAV_LOG_LEVEL_PANIC = 4,
};

extern const char *__kav_log_level_str[5];

void kav_log_modulename(int level, const char *module_name, const char *fmt, ...)
__attribute__((format(printf, 3, 4)));
void kav_log_raw(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Called with each printed line's level, module and message (no prefix, no newline), for the
// log_message mirror; null until the topic bus sets it.
typedef void (*kav_log_mirror_t)(int level, const char *module_name, const char *message);
void kav_log_set_mirror(kav_log_mirror_t mirror);

#ifdef __cplusplus
}
#endif

#ifndef MODULE_NAME
#define MODULE_NAME "Unknown"
#endif

#define KAV_DEBUG(...) kav_log_modulename(_KAV_LOG_LEVEL_DEBUG, MODULE_NAME, __VA_ARGS__)
#define KAV_INFO(...)  kav_log_modulename(_KAV_LOG_LEVEL_INFO, MODULE_NAME, __VA_ARGS__)
#define KAV_WARN(...)  kav_log_modulename(_KAV_LOG_LEVEL_WARN, MODULE_NAME, __VA_ARGS__)
#define KAV_ERR(...)   kav_log_modulename(_KAV_LOG_LEVEL_ERROR, MODULE_NAME, __VA_ARGS__)
#define KAV_PANIC(...) kav_log_modulename(_KAV_LOG_LEVEL_PANIC, MODULE_NAME, __VA_ARGS__)
#define KAV_INFO_RAW(...) kav_log_raw(_KAV_LOG_LEVEL_INFO, __VA_ARGS__)
