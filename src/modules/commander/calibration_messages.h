#pragma once
// The "[cal]" texts of the calibration procedures: sent at their severity, printed on the console, then a
// pause of 10 ms so that the link can carry them.

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#define CAL_QGC_STARTED_MSG            "[cal] calibration started: 2 %s"
#define CAL_QGC_DONE_MSG               "[cal] calibration done: %s"
#define CAL_QGC_FAILED_MSG             "[cal] calibration failed: %s"
#define CAL_QGC_CANCELLED_MSG          "[cal] calibration cancelled"
#define CAL_QGC_PROGRESS_MSG           "[cal] progress <%u>"
#define CAL_QGC_ORIENTATION_DETECTED_MSG "[cal] %s orientation detected"
#define CAL_QGC_SIDE_DONE_MSG          "[cal] %s side done, rotate to a different side"

#define CAL_ERROR_SENSOR_MSG           "[cal] calibration failed: reading sensor"

#define calibration_log_info(_pub, ...) do { mavlink_log_info(_pub, __VA_ARGS__); KAV_INFO(__VA_ARGS__); \
		kav_usleep(10000); } while (0)
#define calibration_log_critical(_pub, ...) do { mavlink_log_critical(_pub, __VA_ARGS__); KAV_WARN(__VA_ARGS__); \
		kav_usleep(10000); } while (0)
#define calibration_log_emergency(_pub, ...) do { mavlink_log_emergency(_pub, __VA_ARGS__); KAV_ERR(__VA_ARGS__); \
		kav_usleep(10000); } while (0)
