#pragma once
// The operating system's crash path: a fatal fault or a failed assertion calls the board's crash hook
// with the stack pointer, the running task and, for assertions, the source position.

#include <stddef.h>
#include <stdint.h>

#include <kav_os/task.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the crash hook learns of the running task.
struct kav_tcb_s {
	int pid;
	char name[KAV_TASK_NAME_MAX];
	uintptr_t stack_base;     // lowest address of the task's stack
	size_t stack_size;
};

// Words of a saved register context (the target's exception frame with the callee-saved registers).
#define KAV_XCPTCONTEXT_WORDS 53

typedef void (*kav_crash_hook_t)(uintptr_t currentsp, const struct kav_tcb_s *tcb, const char *filename, int lineno);

// Sets the board's crash hook for the fatal faults (memory and bus faults, illegal instructions,
// arithmetic faults; on the stand-in the signals that stand for them); null removes it.
int kav_crash_set_hook(kav_crash_hook_t hook);

// Saved register context while a fault is handled (the exception context), null otherwise.
const uint32_t *kav_current_regs(void);

// The stack the fault handler runs on (on the stand-in: the faulting task's own stack).
void kav_interrupt_stack(uintptr_t *top, size_t *size);

// A failed assertion: calls the crash hook from the task's context; ends the process if it returns.
void kav_assert_failed(const char *filename, int lineno) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
