#pragma once
// The FDCAN controllers' register blocks and message RAM on the register bus.

#include "peripheral.h"

namespace kav::chip
{

Peripheral &fdcan_model(int index);
Peripheral &fdcan_ram_model();

} // namespace kav::chip
