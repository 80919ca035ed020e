#pragma once
// Interrupts: masking, attaching handlers, priorities. Handlers run in vector priority order before
// any task, with interrupts masked.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t irqstate_t;
typedef int (*kav_xcpt_t)(int irq, void *context, void *arg);

// True in the processor's own context (a task or an interrupt handler). Always true on the board; on
// the stand-in false on its outside host threads (input readers, a test's helper threads).
bool kav_on_processor(void);

irqstate_t kav_enter_critical_section(void);
void kav_leave_critical_section(irqstate_t flags);
bool up_interrupt_context(void);

#define KAV_NR_IRQS 256

int kav_irq_attach(int irq, kav_xcpt_t handler, void *arg);
int kav_irq_detach(int irq);
void up_enable_irq(int irq);
void up_disable_irq(int irq);
// Lower values are more urgent, as on the NVIC.
int up_prioritize_irq(int irq, int priority);
// Marks an interrupt pending (what a peripheral does); safe from any thread.
void kav_irq_raise(int irq);

#ifdef __cplusplus
}
#endif
