#include "event_publication.h"

namespace events
{

// The topic bus is not part of the image yet: events are numbered but not published.
void publish_event(const event_s &)
{
}

} // namespace events
