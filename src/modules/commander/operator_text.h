#pragma once
// Operator texts of the commander: sent to the ground station and printed on the console.

#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#define operator_info(_pub, ...) do { mavlink_log_info(_pub, __VA_ARGS__); KAV_INFO(__VA_ARGS__); } while (0)
#define operator_warning(_pub, ...) do { mavlink_log_warning(_pub, __VA_ARGS__); KAV_WARN(__VA_ARGS__); } while (0)
#define operator_critical(_pub, ...) do { mavlink_log_critical(_pub, __VA_ARGS__); KAV_WARN(__VA_ARGS__); } while (0)
