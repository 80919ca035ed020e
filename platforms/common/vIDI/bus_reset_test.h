#pragma once
// Test helper of the topic bus: the state one case leaves on it for the next.
//
// Nodes live as long as the process (subscribers hold them), so a case that runs after another in
// the same process finds the other's topic instances: their last records (a reader that subscribes
// takes the newest record as new) and, for those still advertised (a queued topic's publication
// stays advertised when destroyed; a module or publication the earlier case left running), their
// instance numbers, which push a new multi-instance advertiser to the next instance.

#include <string>
#include <vector>

namespace vidi_test
{

// Drops every record on the bus, so that a reader subscribing from now on sees only what is
// published later; the node paths of the instances still advertised ("/obj/sensor_gyro1"), in
// path order. A fixture calls it in SetUp and expects none of its own instances among them.
std::vector<std::string> reset_bus();

} // namespace vidi_test
