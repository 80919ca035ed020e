#pragma once
// Raising an interrupt from a device model that already holds the big lock.

namespace kav::host
{
void irq_raise_locked(int irq);
} // namespace kav::host
