#include <kav_platform_common/mavlink_log.h>

#include <drivers/drv_hrt.h>
#include <vidi/topics/mavlink_log.h>

#include <stdarg.h>
#include <stdio.h>

extern "C" void mavlink_vasprintf(int severity, orb_advert_t *mavlink_log_pub, const char *fmt, ...)
{
	if (mavlink_log_pub == nullptr || fmt == nullptr) {
		return;
	}

	mavlink_log_s log_msg{};
	log_msg.timestamp = hrt_absolute_time();
	log_msg.severity = uint8_t(severity);
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(log_msg.text, sizeof(log_msg.text), fmt, ap);
	va_end(ap);

	if (*mavlink_log_pub != nullptr) {
		orb_publish(ORB_ID(mavlink_log), *mavlink_log_pub, &log_msg);

	} else {
		*mavlink_log_pub = orb_advertise(ORB_ID(mavlink_log), &log_msg);
	}
}
