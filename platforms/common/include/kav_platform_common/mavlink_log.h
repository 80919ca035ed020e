#pragma once
// Operator text: mavlink_log records with a MAVLink severity, sent as status texts and logged.
// A text ends with a tab when the same condition is also sent as an event.

#include <vidi/vIDI.h>

#define _MSG_PRIO_EMERGENCY 0
#define _MSG_PRIO_CRITICAL  2
#define _MSG_PRIO_WARNING   4
#define _MSG_PRIO_INFO      6

#ifdef __cplusplus
extern "C" {
#endif

// Publishes the formatted text (at most 126 characters) through *mavlink_log_pub, advertising the topic
// and storing the handle there when it is null. Nothing when mavlink_log_pub or fmt is null.
void mavlink_vasprintf(int severity, orb_advert_t *mavlink_log_pub, const char *fmt, ...)
__attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#define mavlink_log_emergency(_pub, ...) mavlink_vasprintf(_MSG_PRIO_EMERGENCY, _pub, __VA_ARGS__)
#define mavlink_log_critical(_pub, ...)  mavlink_vasprintf(_MSG_PRIO_CRITICAL, _pub, __VA_ARGS__)
#define mavlink_log_warning(_pub, ...)   mavlink_vasprintf(_MSG_PRIO_WARNING, _pub, __VA_ARGS__)
#define mavlink_log_info(_pub, ...)      mavlink_vasprintf(_MSG_PRIO_INFO, _pub, __VA_ARGS__)
