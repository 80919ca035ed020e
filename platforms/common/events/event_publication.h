#pragma once
// Puts an event record on the event topic; called with the publish mutex held.

#include <vidi/topics/event.h>

namespace events
{
void publish_event(const event_s &event);
}
