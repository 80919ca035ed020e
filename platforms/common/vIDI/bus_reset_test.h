#pragma once
// Test helper of the topic bus: the state one case leaves on it for the next.
//
// Nodes live as long as the process (subscribers hold them), so a case that runs after another in
// the same process finds the other's topic instances. reset_bus() makes every instance that no one
// advertises any more look new again to the next advertiser that adopts it (no stale record for
// a reader that subscribes before its first publication) and names those that are still
// advertised: a publication or a module the earlier case left behind, which pushes a new
// multi-instance advertiser to the next instance.

#include <string>
#include <vector>

namespace vidi_test
{

// Drops the record of every instance that no one advertises; the node paths of those still
// advertised ("/obj/sensor_gyro1"), in path order.
// A fixture calls it in SetUp (or TearDown) and expects no instance of its own topics among them.
std::vector<std::string> reset_bus();

} // namespace vidi_test
