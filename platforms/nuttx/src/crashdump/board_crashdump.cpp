// The crash hook: the record of the crashed task and its stacks, saved in the battery-backed SRAM.

#include <kav_platform_common/hardfault.h>

#include <chip/bbsram.h>
#include <chip/regs.h>
#include <kav_os/boardctl.h>
#include <kav_os/task.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Cortex-M7 system control block: fault status and address registers.
constexpr uintptr_t kCfsr = 0xE000ED28;
constexpr uintptr_t kHfsr = 0xE000ED2C;
constexpr uintptr_t kDfsr = 0xE000ED30;
constexpr uintptr_t kMmfar = 0xE000ED34;
constexpr uintptr_t kBfar = 0xE000ED38;
constexpr uintptr_t kAfsr = 0xE000ED3C;
constexpr uintptr_t kAbfsr = 0xE000EFA8;

// Replaces the TCB's stack_size for the task with pid 0.
constexpr size_t kIdleStackSize = 750;
constexpr int kWordsAboveSp = HARDFAULT_STACK_WORDS / 2;

// A recorded 32-bit stack pointer as the address at or below the stack's top with those low bits (a host
// stack may cross a 4 GiB boundary).
uintptr_t widen(uint32_t addr, uintptr_t top)
{
	if constexpr (sizeof(uintptr_t) <= sizeof(uint32_t)) {
		return addr;

	} else {
		// Example: top 0x100001000 and addr 0xFFFFF000 first combine to 0x1FFFFF000, which is
		// above top, so one span is taken off and 0xFFFFF000 results. The a >= span test keeps the
		// subtraction from wrapping when top lies in the first 4 GiB.
		const uintptr_t span = uintptr_t(0xFFFFFFFFu) + 1;
		const uintptr_t a = (top & ~uintptr_t(0xFFFFFFFFu)) | addr;
		return (a > top && a >= span) ? a - span : a;
	}
}

// Copies the words around sp, from 175 above it downwards; words outside [top - size, top) are 0,
// so that a corrupt stack pointer cannot fault again here.
__attribute__((no_sanitize_address)) void copy_stack(uint32_t *dst, uintptr_t sp, uintptr_t top, size_t size)
{
	const uintptr_t bottom = top - size;

	for (int i = 0; i < HARDFAULT_STACK_WORDS; ++i) {
		// The offset is signed and turns negative once i passes kWordsAboveSp, so
		// dst[kWordsAboveSp] is the word at sp and higher indexes lie below it. The stack dump in
		// the report relies on this order to label addresses.
		const uintptr_t addr = sp + uintptr_t(intptr_t(kWordsAboveSp - i) * 4);
		dst[i] = (addr >= bottom && addr + 4 <= top) ? *reinterpret_cast<const volatile uint32_t *>(addr) : 0;
	}
}

// An sp equal to top is an empty stack and valid, while one equal to the bottom is not: with top
// 0x20001000 and size 0x400, 0x20001000 passes and 0x20000C00 fails.
bool sp_valid(uintptr_t sp, uintptr_t top, size_t size)
{
	return sp > top - size && sp <= top;
}

// Static, so that building the record needs no room for it on the stack of the crashing context.
fullcontext_s g_scratch;

} // namespace

// With current_regs set, currentsp belongs to the interrupt stack and the task's sp comes from the
// saved registers. With it null, currentsp is the task's own sp, and the registers and interrupt
// words stay 0 without their flags. tcb must not be null.
void hardfault_build_record(fullcontext_s *record, uintptr_t currentsp, const kav_tcb_s *tcb, const char *filename,
			    int lineno, const uint32_t *current_regs, uintptr_t int_stack_top, size_t int_stack_size)
{
	memset(record, 0, sizeof(*record));
	record->lineno = lineno;

	if (filename != nullptr) {
		// A long path keeps its end, which names the file: with room for 8 characters,
		// "src/main.cpp" becomes "main.cpp". The terminator is already there from the memset.
		const size_t len = strlen(filename);
		const size_t keep = HARDFAULT_FILENAME_LEN - 1;
		memcpy(record->filename, len > keep ? filename + len - keep : filename, len > keep ? keep : len);
	}

	record->current_regs = uint32_t(uintptr_t(current_regs));
	// Copies a fixed length, so the name array in the TCB has to be at least that long.
	memcpy(record->name, tcb->name, HARDFAULT_NAME_LEN);
	record->pid = tcb->pid;

	record->fault_regs.cfsr = getreg32(kCfsr);
	record->fault_regs.hfsr = getreg32(kHfsr);
	record->fault_regs.dfsr = getreg32(kDfsr);
	record->fault_regs.mmfsr = getreg32(kMmfar);
	record->fault_regs.bfsr = getreg32(kBfar);
	record->fault_regs.afsr = getreg32(kAfsr);
	record->fault_regs.abfsr = getreg32(kAbfsr);
	record->flags = eFaultRegPresent;

	uintptr_t user_sp;
	uintptr_t int_sp = 0;

	if (current_regs != nullptr) {
		int_sp = currentsp;
		memcpy(record->regs, current_regs, sizeof(record->regs));
		user_sp = widen(current_regs[CTX_SP], tcb->stack_base + tcb->stack_size);
		record->flags = eRegsPresent | eUserStackPresent | eIntStackPresent | eFaultRegPresent;

	} else {
		user_sp = currentsp;
		record->flags = eUserStackPresent | eFaultRegPresent;
	}

	const uintptr_t user_top = tcb->stack_base + tcb->stack_size;
	const size_t user_size = tcb->pid == 0 ? kIdleStackSize : tcb->stack_size;
	record->stacks.user.sp = uint32_t(user_sp);
	record->stacks.user.top = uint32_t(user_top);
	record->stacks.user.size = uint32_t(user_size);
	record->stacks.interrupt.top = uint32_t(int_stack_top);
	record->stacks.interrupt.size = uint32_t(int_stack_size);

	if (record->flags & eIntStackPresent) {
		record->stacks.interrupt.sp = uint32_t(int_sp);
		copy_stack(record->istack, int_sp, int_stack_top, int_stack_size);

		if (!sp_valid(int_sp, int_stack_top, int_stack_size)) {
			record->flags |= eInvalidIntStackPrt;
		}
	}

	// Done even for an sp that fails the check below: words of the window that still fall inside
	// the stack are kept, the others are 0.
	copy_stack(record->ustack, user_sp, user_top, user_size);

	if (!sp_valid(user_sp, user_top, user_size)) {
		record->flags |= eInvalidUserStackPtr;
	}
}

// Does not return: it ends in the reset or in abort(). The record is saved before either message
// is written, so console output cannot cost the dump.
void board_crashdump(uintptr_t currentsp, const kav_tcb_s *tcb, const char *filename, int lineno)
{
	uintptr_t int_top = 0;
	size_t int_size = 0;
	kav_interrupt_stack(&int_top, &int_size);
	hardfault_build_record(&g_scratch, currentsp, tcb, filename, lineno, kav_current_regs(), int_top, int_size);

	const int r = stm32_bbsram_savepanic(HARDFAULT_FILENO, reinterpret_cast<const uint8_t *>(&g_scratch),
					     int(sizeof(g_scratch)));

	if (r == -ENXIO) {
		static const char wiped[] = "Memory wiped - dump not saved!\n";
		kav_task_stdout_write(wiped, sizeof(wiped) - 1);

	} else if (r == -ENOSPC) {
		kav_task_stdout_write("!", 1);
	}

	boardctl(BOARDIOC_RESET, 0);
	abort();   // the reset did not happen
}
