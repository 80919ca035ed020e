#include <kav_platform_common/events.h>

#include "event_publication.h"

#include <drivers/drv_hrt.h>
#include <kav_os/pthread.h>

namespace events
{

namespace
{
kav_mutex_t publish_mutex = KAV_MUTEX_INITIALIZER;
uint16_t event_sequence = 65525;   // the first event carries 65526; the counter wraps with the eleventh
} // namespace

void send(event_s &event)
{
	event.timestamp = hrt_absolute_time();
	kav_mutex_lock(&publish_mutex);
	event.event_sequence = ++event_sequence;
	publish_event(event);
	kav_mutex_unlock(&publish_mutex);
}

} // namespace events
