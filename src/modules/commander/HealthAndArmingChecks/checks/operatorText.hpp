#pragma once
// Operator texts of the checks: sent only on the reporting pass, and printed on the console then.

#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#define CHECK_TEXT_CRITICAL(reporter, ...) do { \
		if ((reporter).mavlink_log_pub() != nullptr) { \
			mavlink_log_critical((reporter).mavlink_log_pub(), __VA_ARGS__); \
			KAV_WARN(__VA_ARGS__); \
		} \
	} while (0)

// A sample is fresh when it is no older than max_age (a time stamp later than now counts as fresh).
inline bool isFresh(hrt_abstime timestamp, hrt_abstime now, hrt_abstime max_age)
{
	return timestamp >= now || now - timestamp <= max_age;
}

// Operator texts of edges (fusion started or stopped, spoofing, jamming): sent on whichever pass sees them.
#define CHECK_EDGE_TEXT(pub, level, ...) do { \
		mavlink_log_##level(pub, __VA_ARGS__); \
		KAV_WARN(__VA_ARGS__); \
	} while (0)

#define CHECK_TEXT_WARNING(reporter, ...) do { \
		if ((reporter).mavlink_log_pub() != nullptr) { \
			mavlink_log_warning((reporter).mavlink_log_pub(), __VA_ARGS__); \
			KAV_WARN(__VA_ARGS__); \
		} \
	} while (0)

// Emergency texts: sent at emergency severity, printed at error level.
#define CHECK_TEXT_EMERGENCY(reporter, ...) do { \
		if ((reporter).mavlink_log_pub() != nullptr) { \
			mavlink_log_emergency((reporter).mavlink_log_pub(), __VA_ARGS__); \
			KAV_ERR(__VA_ARGS__); \
		} \
	} while (0)
