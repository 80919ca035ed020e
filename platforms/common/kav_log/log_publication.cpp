// The log_message mirror of the console log.

#include <kav_platform_common/log.h>

#include <drivers/drv_hrt.h>
#include <vidi/topics/log_message.h>
#include <vidi/vIDI.h>

#include <string.h>

namespace
{
orb_advert_t log_message_pub = nullptr;

void fill(log_message_s &record, uint8_t severity, const char *text)
{
	record.timestamp = hrt_absolute_time();
	record.severity = severity;
	strncpy(record.text, text, sizeof(record.text) - 1);
	record.text[sizeof(record.text) - 1] = '\0';
}

void publish(uint8_t severity, const char *text)
{
	log_message_s record{};
	fill(record, severity, text);
	orb_publish(ORB_ID(log_message), log_message_pub, &record);
}
} // namespace

extern "C" void kav_log_initialize(void)
{
	if (log_message_pub != nullptr) {
		return;
	}

	log_message_s record{};
	fill(record, 6, "initialized vIDI logging");
	log_message_pub = orb_advertise(ORB_ID(log_message), &record);

	if (log_message_pub != nullptr) {
		kav_log_set_mirror(publish);
	}
}
