#pragma once
// Raising an interrupt from a device model that already holds the big lock; delivering them on the idle fiber.

namespace kav::host
{
void irq_raise_locked(int irq);
// Runs the handlers of interrupts that clock events raised on the idle fiber (the idle fiber, before it
// runs any task).
void irq_run_on_idle_locked();
} // namespace kav::host
