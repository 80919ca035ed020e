#pragma once
// Console log: "<LEVEL> [<module>] <text>" on the calling task's standard output.

#include <stdarg.h>
#include <stdint.h>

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

// Advertises log_message with a first record and mirrors every printed line onto it from then on.
// Called once by platform start-up after the topic bus (library kav_log_publication).
void kav_log_initialize(void);

// The log_message severity of a console level: DEBUG 7, INFO 6, WARN 4, ERROR 3, PANIC 0.
uint8_t kav_log_severity(int level);

// Called after each printed line with its severity and text "[module] message" (no level, no newline,
// at most 126 characters): the log_message mirror. Null until the topic bus is up.
typedef void (*kav_log_mirror_t)(uint8_t severity, const char *text);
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
