#include "event_publication.h"

#include <vidi/vIDI.h>

namespace events
{

namespace
{
orb_advert_t event_pub = nullptr;
}

void publish_event(const event_s &event)
{
	if (event_pub != nullptr) {
		orb_publish(ORB_ID(event), event_pub, &event);

	} else {
		// The first event advertises the topic; after a failure the next one tries again.
		event_pub = orb_advertise(ORB_ID(event), &event);
	}
}

} // namespace events
