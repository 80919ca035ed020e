/*
 * Sends one operator message to both the vehicle's mavlink log and the console, and defines the
 * pairs of external and internal levels that events are sent with.
 */
#pragma once
// Operator texts of the navigator: a mavlink_log text and the console line.

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

// The arguments are expanded twice, so keep side effects out of them. The do/while makes the macro
// one statement, usable in an unbraced if.
#define nav_info(_nav, ...) do { mavlink_log_info((_nav)->mavlink_log_pub(), __VA_ARGS__); KAV_INFO(__VA_ARGS__); } while (0)
#define nav_warning(_nav, ...) do { mavlink_log_warning((_nav)->mavlink_log_pub(), __VA_ARGS__); KAV_WARN(__VA_ARGS__); } while (0)
#define nav_critical(_nav, ...) do { mavlink_log_critical((_nav)->mavlink_log_pub(), __VA_ARGS__); KAV_WARN(__VA_ARGS__); } while (0)

constexpr events::LogLevels kNavInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
constexpr events::LogLevels kNavWarning{events::LogLevel::Warning, events::LogLevelInternal::Warning};
constexpr events::LogLevels kNavCritical{events::LogLevel::Critical, events::LogLevelInternal::Warning};
constexpr events::LogLevels kNavError{events::LogLevel::Error, events::LogLevelInternal::Info};
