#pragma once
// The two FDCAN controllers as nodes of a simulated bus.

#include <kav_chip/can_wire.h>

namespace kav::chip
{

// Controller 0 (FDCAN1) or 1 (FDCAN2) as a bus node.
CanBusNode &fdcan_node(int index);
// The bus the controller's transmissions go to; null detaches it.
void fdcan_attach(int index, CanWire *wire);

} // namespace kav::chip
