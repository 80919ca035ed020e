// Fatal signals as the target's hard faults: the handler saves a register context in the target's
// layout and calls the board's crash hook on the faulting thread.

#include <kav_os/crash.h>

#include <kav_host/lockstep.h>
#include "thread_ctx.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ucontext.h>

namespace
{

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<kav_crash_hook_t> g_hook{nullptr};
// Set by the first crash and never cleared, so a fault or failed assertion inside the hook skips
// the hook and ends the process.
std::atomic<bool> g_crashing{false};
uint32_t g_regs[KAV_XCPTCONTEXT_WORDS];
std::atomic<const uint32_t *> g_current_regs{nullptr};
uintptr_t g_int_top{0};
size_t g_int_size{0};

// Context word indices of the target's layout.
enum : unsigned { kSp = 0, kR4 = 2, kR0 = 27, kR12 = 31, kLr = 32, kPc = 33, kXpsr = 34 };

// Host registers by role: argument registers as r0-r3, callee-saved ones as r4-r11.
void save_context(const ucontext_t *uc)
{
	memset(g_regs, 0, sizeof(g_regs));
#if defined(__x86_64__)
	const greg_t *g = uc->uc_mcontext.gregs;
	const int args[4] = {REG_RDI, REG_RSI, REG_RDX, REG_RCX};
	// The System V ABI preserves six of these across calls; r8 and r9 fill the last two slots.
	const int saved[8] = {REG_RBX, REG_RBP, REG_R12, REG_R13, REG_R14, REG_R15, REG_R8, REG_R9};

	for (unsigned i = 0; i < 4; ++i) { g_regs[kR0 + i] = uint32_t(g[args[i]]); }

	for (unsigned i = 0; i < 8; ++i) { g_regs[kR4 + i] = uint32_t(g[saved[i]]); }

	// Each slot keeps the low 32 bits: 0x7ffe12345678 is stored as 0x12345678.
	g_regs[kSp] = uint32_t(g[REG_RSP]);
	g_regs[kR12] = uint32_t(g[REG_R10]);
	g_regs[kLr] = uint32_t(g[REG_R11]);
	g_regs[kPc] = uint32_t(g[REG_RIP]);
	g_regs[kXpsr] = uint32_t(g[REG_EFL]);
#elif defined(__aarch64__)
	const auto &m = uc->uc_mcontext;

	for (unsigned i = 0; i < 4; ++i) { g_regs[kR0 + i] = uint32_t(m.regs[i]); }

	for (unsigned i = 0; i < 8; ++i) { g_regs[kR4 + i] = uint32_t(m.regs[19 + i]); }

	g_regs[kSp] = uint32_t(m.sp);
	g_regs[kR12] = uint32_t(m.regs[12]);
	g_regs[kLr] = uint32_t(m.regs[30]);
	g_regs[kPc] = uint32_t(m.pc);
	g_regs[kXpsr] = uint32_t(m.pstate);
#else
	(void)uc;
#endif
}

// Looks the thread up without attaching it. A thread with no context leaves the block zeroed, and
// the interrupt stack is then reported as top 0, size 0.
void describe_running_task(kav_tcb_s &tcb)
{
	memset(&tcb, 0, sizeof(tcb));
	const kav::host::ThreadCtx *me = kav::host::current_thread_if_any();

	if (me != nullptr) {
		tcb.pid = me->pid;
		memcpy(tcb.name, me->name, sizeof(tcb.name));
		tcb.stack_base = me->stack_lo;
		tcb.stack_size = me->stack_hi - me->stack_lo;
	}

	g_int_top = tcb.stack_base + tcb.stack_size;
	g_int_size = tcb.stack_size;
}

// The signal is blocked while its handler runs, so from there the raise stays pending and takes
// its default effect when the handler returns.
void default_action(int sig)
{
	signal(sig, SIG_DFL);
	raise(sig);
}

void on_fatal_signal(int sig, siginfo_t *, void *context)
{
	const kav_crash_hook_t hook = g_hook.load();

	// The null test comes first, so a signal without a hook leaves g_crashing clear.
	if (hook == nullptr || g_crashing.exchange(true)) {
		default_action(sig);
		return;
	}

	save_context(static_cast<const ucontext_t *>(context));
	// Published before the hook runs, so that the hook can read the registers through
	// kav_current_regs().
	g_current_regs = g_regs;
	kav_tcb_s tcb;
	describe_running_task(tcb);
	// Its address tells the hook where the stack in use currently stands.
	volatile uint32_t here = 0;
	hook(uintptr_t(&here), &tcb, nullptr, 0);
	default_action(sig);
}

} // namespace

extern "C" {

int kav_crash_set_hook(kav_crash_hook_t hook)
{
	// Stored before the handlers are installed, so a signal arriving in between finds the hook.
	g_hook = hook;
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sigemptyset(&sa.sa_mask);

	if (hook != nullptr) {
		sa.sa_sigaction = on_fatal_signal;
		sa.sa_flags = SA_SIGINFO | SA_ONSTACK;   // an overflowed stack cannot take the handler

	} else {
		sa.sa_handler = SIG_DFL;
	}

	for (int sig : kFatalSignals) {
		if (sigaction(sig, &sa, nullptr) != 0) {
			return -errno;
		}
	}

	return 0;
}

// Null until a fatal signal has saved its context; a failed assertion saves none.
const uint32_t *kav_current_regs(void)
{
	return g_current_regs.load();
}

void kav_interrupt_stack(uintptr_t *top, size_t *size)
{
	if (top) { *top = g_int_top; }

	if (size) { *size = g_int_size; }
}

// Does not return. SIGABRT is not among kFatalSignals, so abort() does not run the hook a second
// time.
void kav_assert_failed(const char *filename, int lineno)
{
	const kav_crash_hook_t hook = g_hook.load();

	if (hook != nullptr && !g_crashing.exchange(true)) {
		kav_tcb_s tcb;
		describe_running_task(tcb);
		volatile uint32_t here = 0;
		hook(uintptr_t(&here), &tcb, filename, lineno);
	}

	abort();
}

} // extern "C"
