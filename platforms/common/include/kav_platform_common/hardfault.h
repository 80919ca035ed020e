#pragma once
// Crash record in the battery-backed SRAM, the boot-time check and the fault report.

#include <stddef.h>
#include <stdint.h>

#include <chip/bbsram.h>
#include <kav_os/crash.h>
#include <time.h>

#define HARDFAULT_BBSRAM_BASE      "/fs/bbr"
#define HARDFAULT_REBOOT_PATH      "/fs/bbr0"
#define HARDFAULT_RUZI_PATH        "/fs/bbr3"
#define HARDFAULT_PATH             "/fs/bbr4"
#define HARDFAULT_FILENO           4
#define HARDFAULT_MAX_RUZI_FILE_LEN 64
#define HARDFAULT_REBOOT_LIMIT     31999
#define HARDFAULT_DISPLAY_FORMAT   1
#define HARDFAULT_FILE_FORMAT      0
#define HARDFAULT_TIME_FORMAT      "%Y-%m-%d-%H:%M:%S"

enum fault_flags_t : uint32_t {
	eRegsPresent = 0x01,
	eUserStackPresent = 0x02,
	eIntStackPresent = 0x04,
	eFaultRegPresent = 0x08,
	eInvalidUserStackPtr = 0x20,
	eInvalidIntStackPrt = 0x40,
};

#define HARDFAULT_STACK_WORDS 351
#define HARDFAULT_CONTEXT_WORDS KAV_XCPTCONTEXT_WORDS
#define HARDFAULT_NAME_LEN 24
#define HARDFAULT_FILENAME_LEN 40

// Indices of the saved register context.
enum : unsigned {
	CTX_SP = 0, CTX_BASEPRI = 1, CTX_R4 = 2, CTX_R5, CTX_R6, CTX_R7, CTX_R8, CTX_R9, CTX_R10, CTX_R11,
	CTX_EXC_RETURN = 10, CTX_S16 = 11, CTX_R0 = 27, CTX_R1, CTX_R2, CTX_R3, CTX_R12 = 31, CTX_LR = 32,
	CTX_PC = 33, CTX_XPSR = 34,
};

struct fault_regs_s {
	uint32_t cfsr;
	uint32_t hfsr;
	uint32_t dfsr;
	uint32_t mmfsr;   // memory-fault address
	uint32_t bfsr;    // bus-fault address
	uint32_t afsr;
	uint32_t abfsr;
};

struct stack_word_s {
	uint32_t sp;
	uint32_t top;
	uint32_t size;
};

struct stacks_s {
	stack_word_s user;
	stack_word_s interrupt;
};

// The stored record: 32-bit little-endian words, 3156 bytes.
struct fullcontext_s {
	uint32_t flags;
	uint32_t current_regs;
	int32_t lineno;
	int32_t pid;
	uint32_t regs[HARDFAULT_CONTEXT_WORDS];
	fault_regs_s fault_regs;
	stacks_s stacks;
	char name[HARDFAULT_NAME_LEN + 1];
	char filename[HARDFAULT_FILENAME_LEN];
	uint32_t istack[HARDFAULT_STACK_WORDS];
	uint32_t ustack[HARDFAULT_STACK_WORDS];
};

static_assert(offsetof(fullcontext_s, regs) == 16, "record layout");
static_assert(offsetof(fullcontext_s, fault_regs) == 228, "record layout");
static_assert(offsetof(fullcontext_s, stacks) == 256, "record layout");
static_assert(offsetof(fullcontext_s, name) == 280, "record layout");
static_assert(offsetof(fullcontext_s, filename) == 305, "record layout");
static_assert(offsetof(fullcontext_s, istack) == 348, "record layout");
static_assert(offsetof(fullcontext_s, ustack) == 1752, "record layout");
static_assert(sizeof(fullcontext_s) == 3156, "record layout");

// The part of the record before the stack copies.
#define HARDFAULT_INFO_SIZE offsetof(fullcontext_s, istack)

#ifdef __cplusplus
extern "C" {
#endif

// The crash hook: stores the record and resets the board (never returns).
void board_crashdump(uintptr_t currentsp, const struct kav_tcb_s *tcb, const char *filename, int lineno);

// Builds the record of a crash; current_regs is the saved context (null outside exception context) and
// the interrupt stack is given by its top and size. Stack words outside their stack are stored as 0.
void hardfault_build_record(struct fullcontext_s *record, uintptr_t currentsp, const struct kav_tcb_s *tcb,
			    const char *filename, int lineno, const uint32_t *current_regs,
			    uintptr_t int_stack_top, size_t int_stack_size);

// Boot: creates the SRAM files and looks for a record. 0 none, 1 stored, -5 counter unreadable,
// -28 counter over its limit.
int board_hardfault_init(int display_to_console, bool allow_prompt);
// The same with the console given as descriptors (input -1: no console input).
int hardfault_boot_check(int display_to_console, bool allow_prompt, int console_in, int console_out);

int hardfault_check_status(const char *caller);
int hardfault_rearm(const char *caller);
int hardfault_increment_reboot(const char *caller, bool reset);
// Writes the record as text to fd in the file (0) or console (1) layout; rearm deletes it afterwards.
int hardfault_write(const char *caller, int fd, int format, bool rearm);

// Opens the record and reads its descriptor: 0, -ENOENT when no record is stored, another negative errno.
int hardfault_read_descriptor(const char *caller, struct bbsramd_s *desc);
bool hardfault_was_written(const struct bbsramd_s *desc);
// A time of the real-time clock in a strftime format (UTC).
void hardfault_format_time(const struct timespec *ts, const char *format, char *out, size_t len);

// System-log line "[caller] text" at INFO level.
void hardfault_log_line(const char *caller, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
