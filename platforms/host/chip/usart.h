#pragma once
// The USART models on the register bus.

#include "peripheral.h"

namespace kav::chip
{
// The model of USART6 (the only USART the board code drives by register).
Peripheral &usart_model(int usart);
} // namespace kav::chip
