#pragma once
// The log levels the checks report with (external and internal level the same).

#include <kav_platform_common/events.h>

namespace check_levels
{
constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};
constexpr events::LogLevels kError{events::LogLevel::Error, events::LogLevelInternal::Error};
constexpr events::LogLevels kWarning{events::LogLevel::Warning, events::LogLevelInternal::Warning};
} // namespace check_levels
