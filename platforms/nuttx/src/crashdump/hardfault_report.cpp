// The crash record as a text report, in the file layout or the console layout.

#include <kav_platform_common/hardfault.h>

#include <kav_os/fs.h>
#include <kav_os/task.h>
#include <lib/version/version.h>

#include <errno.h>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{

// Turns the stored crash record into text. hardfault_write checks the descriptor, loads the fixed
// part of the record and then the stack copies its flags announce, and closes the file before
// printing. write_report puts the sections in the order the format asks for, and Report prints
// them line by line. Errors travel as negative values, and the first one stops the remaining
// output. Only a report written in full may re-arm the log.
constexpr uint32_t kStackColor = 0xDEADBEEFu;
constexpr uint32_t kRamBegin = 0x20000000u;
constexpr uint32_t kRamEnd = 0x20FFFFFFu;
constexpr size_t kReadPiece = 128;

// bounds points into the loaded fullcontext_s, which therefore has to outlive this object.
struct StackCopy {
	const char *summary_name;   // "IRQ" or "User"
	const char *dump_name;      // "Interrupt sp" or "User sp"
	const stack_word_s *bounds;
	bool invalid_sp;
	uint32_t words[HARDFAULT_STACK_WORDS];
};

// Keeps references to the record and the time string, so both must stay alive while it prints. A
// negative fd sends the output to the task's stdout.
class Report
{
public:
	Report(const char *caller, int fd, const fullcontext_s &info, const char *when) :
		_caller(caller), _fd(fd), _info(info), _when(when) {}

	// Returns 0 or a negative error; a short write counts as -EIO.
	int line(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		char buf[256];
		va_list ap;
		va_start(ap, fmt);
		int n = vsnprintf(buf, sizeof(buf) - 1, fmt, ap);
		va_end(ap);

		if (n < 0) {
			return -EINVAL;
		}

		// vsnprintf returns the wanted length and stores at most 254 characters here. A text of
		// 300 is cut to 254, the newline replaces the terminator at index 254, and 255 bytes are
		// written.
		if (n > int(sizeof(buf)) - 2) {
			n = int(sizeof(buf)) - 2;
		}

		buf[n++] = '\n';
		const kav_ssize_t w = _fd >= 0 ? kav_write(_fd, buf, size_t(n)) : kav_task_stdout_write(buf, size_t(n));
		return w == n ? 0 : (w < 0 ? int(w) : -EIO);
	}

	int banner(const char *what)
	{
		return line("[%s] -- %s %s Fault Log --", _caller, _when, what);
	}

	int summary()
	{
		// Follows how the record was built: a saved register pointer means the crash came through
		// an interrupt context. Crashes of pid 0 are reported as hard faults too.
		const bool hard_fault = _info.current_regs != 0 || _info.pid == 0;
		int r = line("System fault Occurred on: %s", _when);

		if (r == 0) { r = line(hard_fault ? " Type:Hard Fault" : " Type:Assertion failed"); }

		if (r == 0) { r = line(" in file:%s at line: %d running task: %s", _info.filename, int(_info.lineno), _info.name); }

		if (r == 0) { r = line(" FW git-hash: %s", kav_firmware_version_string()); }

		if (r == 0) { r = line(" Build datetime: %s %s", kav_build_date(), kav_build_time()); }

		if (r == 0) { r = line(" Build url: %s ", kav_build_uri()); }

		return r;
	}

	int registers()
	{
		int r = 0;

		// Without this flag the register array holds only zeros, so the section is left out.
		if (_info.flags & eRegsPresent) {
			const uint32_t *g = _info.regs;
			r = line(" Processor registers: from 0x%08x", unsigned(_info.current_regs));

			if (r == 0) {
				r = line(" r0:0x%08lx r1:0x%08lx  r2:0x%08lx  r3:0x%08lx  r4:0x%08lx  r5:0x%08lx r6:0x%08lx r7:0x%08lx",
					 ul(g[CTX_R0]), ul(g[CTX_R1]), ul(g[CTX_R2]), ul(g[CTX_R3]), ul(g[CTX_R4]), ul(g[CTX_R5]),
					 ul(g[CTX_R6]), ul(g[CTX_R7]));
			}

			if (r == 0) {
				r = line(" r8:0x%08lx r9:0x%08lx r10:0x%08lx r11:0x%08lx r12:0x%08lx  sp:0x%08lx lr:0x%08lx pc:0x%08lx",
					 ul(g[CTX_R8]), ul(g[CTX_R9]), ul(g[CTX_R10]), ul(g[CTX_R11]), ul(g[CTX_R12]), ul(g[CTX_SP]),
					 ul(g[CTX_LR]), ul(g[CTX_PC]));
			}

			// CONTROL is read now: the stand-in has no such register and reads 0.
			if (r == 0) { r = line(" xpsr:0x%08lx basepri:0x%08lx control:0x%08lx", ul(g[CTX_XPSR]), ul(g[CTX_BASEPRI]), 0ul); }

			if (r == 0) { r = line(" exe return:0x%08lx", ul(g[CTX_EXC_RETURN])); }
		}

		if (r == 0 && (_info.flags & eFaultRegPresent)) {
			const fault_regs_s &f = _info.fault_regs;
			r = line(" Fault status registers: from NVIC");

			if (r == 0) {
				r = line(" cfsr:0x%08lx hfsr:0x%08lx  dfsr:0x%08lx  mmfsr:0x%08lx  bfsr:0x%08lx afsr:0x%08lx abfsr:0x%08lx ",
					 ul(f.cfsr), ul(f.hfsr), ul(f.dfsr), ul(f.mmfsr), ul(f.bfsr), ul(f.afsr), ul(f.abfsr));
			}
		}

		return r;
	}

	int stack_summary(const StackCopy &s)
	{
		const uint32_t top = s.bounds->top;
		const uint32_t size = s.bounds->size;
		// Unsigned arithmetic: a corrupt size larger than top wraps to a high address, which the
		// range test below rejects. Top 0x20001000 with size 0x30000000 gives 0xF0001000.
		const uint32_t bottom = top - size;
		int r = line(" %s stack: ", s.summary_name);

		if (r == 0) { r = line("  top:    0x%08lx", ul(top)); }

		if (r == 0) { r = line("  sp:     0x%08lx %s", ul(s.bounds->sp), s.invalid_sp ? "Invalid" : "Valid"); }

		if (r == 0) { r = line("  bottom: 0x%08lx", ul(bottom)); }

		if (r == 0) { r = line("  size:   0x%08lx", ul(size)); }

		if (r == 0) {
			// Added in 64 bits, because in 32 bits the sum would wrap back to top and hide a
			// corrupt size.
			const uint64_t end = uint64_t(bottom) + size;

			if (bottom >= kRamBegin && bottom <= kRamEnd && end >= kRamBegin && end <= kRamEnd) {
				r = line("  used:   0x%08zx", used_bytes(s));

			} else {
				r = line("Invalid Stack! (Corrupted TCB)  Stack base:  0x%08lx Stack size:  0x%08lx", ul(bottom), ul(size));
			}
		}

		return r;
	}

	int stack_dump(const StackCopy &s)
	{
		const uint32_t top = s.bounds->top;
		const uint32_t sp = s.bounds->sp;
		const uint32_t bottom = top - s.bounds->size;
		int r = line("%s memory region, stack pointer lies %s stack", s.dump_name, s.invalid_sp ? "outside of" : "within");
		// Must match the window copy_stack saved: words[0] is the highest address, and each
		// further word lies 4 bytes lower. A different start would put wrong addresses beside the
		// values.
		uint32_t addr = sp + 4u * (HARDFAULT_STACK_WORDS / 2);

		for (int i = 0; r == 0 && i < HARDFAULT_STACK_WORDS; ++i, addr -= 4) {
			char marker[40] = "";

			// When sp equals top or bottom only one marker fits the line: top wins over sp, and sp
			// over bottom.
			if (addr == top) {
				snprintf(marker, sizeof(marker), "<-- %s top", s.dump_name);

			} else if (addr == sp) {
				snprintf(marker, sizeof(marker), "<-- %s", s.dump_name);

			} else if (addr == bottom) {
				snprintf(marker, sizeof(marker), "<-- %s bottom", s.dump_name);
			}

			r = line("0x%08lx 0x%08lx%s", ul(addr), ul(s.words[i]), marker);
		}

		return r;
	}

private:
	// Gives the %lx formats an unsigned long whatever type uint32_t is on the platform.
	static unsigned long ul(uint32_t v) { return v; }

	// Bytes of the copied window in use: the painted words at its low end were never touched.
	static size_t used_bytes(const StackCopy &s)
	{
		int unused = 0;

		// Starts at the last word, the lowest address, and stops at the first value that is not
		// paint. Paint above that point counts as used: with 10 painted words at the low end, the
		// result is the window size less 40 bytes.
		for (int i = HARDFAULT_STACK_WORDS - 1; i >= 0 && s.words[i] == kStackColor; --i) {
			unused++;
		}

		return size_t(HARDFAULT_STACK_WORDS - unused) * 4;
	}

	const char *_caller;
	int _fd;
	const fullcontext_s &_info;
	const char *_when;
};

// Reads in pieces of at most kReadPiece, so 300 bytes arrive as 128, 128 and 44. A piece that
// comes back short is an error, so success means dst is filled completely.
int read_at(int fd, size_t offset, void *dst, size_t len)
{
	if (kav_lseek(fd, kav_off_t(offset), KAV_SEEK_SET) != kav_off_t(offset)) {
		return -EIO;
	}

	uint8_t *p = static_cast<uint8_t *>(dst);

	for (size_t done = 0; done < len;) {
		const size_t piece = len - done < kReadPiece ? len - done : kReadPiece;
		const kav_ssize_t n = kav_read(fd, p + done, piece);

		if (n != kav_ssize_t(piece)) {
			return n < 0 ? int(n) : -EIO;
		}

		done += piece;
	}

	return 0;
}

// The console layout puts the long stack dumps first, which leaves the summary and registers as
// the last thing on the screen; the file layout puts them after it. A null irq or user skips that
// stack's sections.
int write_report(Report &report, int format, const StackCopy *irq, const StackCopy *user)
{
	int r = report.banner("Begin");

	if (format == HARDFAULT_DISPLAY_FORMAT) {
		if (r == 0 && irq) { r = report.stack_dump(*irq); }

		if (r == 0 && user) { r = report.stack_dump(*user); }
	}

	if (r == 0) { r = report.summary(); }

	if (r == 0) { r = report.registers(); }

	if (r == 0 && irq) { r = report.stack_summary(*irq); }

	if (r == 0 && user) { r = report.stack_summary(*user); }

	if (format == HARDFAULT_FILE_FORMAT) {
		if (r == 0 && irq) { r = report.stack_dump(*irq); }

		if (r == 0 && user) { r = report.stack_dump(*user); }
	}

	if (r == 0) { r = report.banner("END"); }

	return r;
}

} // namespace

// Returns 0 on success and a negative error otherwise, also when the log is merely armed. If rearm
// is set, a failure to re-arm is returned although the report was written.
int hardfault_write(const char *caller, int fd, int format, bool rearm)
{
	if (format != HARDFAULT_FILE_FORMAT && format != HARDFAULT_DISPLAY_FORMAT) {
		return -EINVAL;
	}

	bbsramd_s desc{};
	const int d = hardfault_read_descriptor(caller, &desc);

	if (d < 0) {
		return d;
	}

	const int rfd = kav_open(HARDFAULT_PATH, KAV_O_RDONLY);

	if (rfd < 0) {
		hardfault_log_line(caller, "Failed to read Fault Log file [%s] (%d)", HARDFAULT_PATH, rfd);
		return rfd;
	}

	struct Buffers {
		fullcontext_s info;   // only the part before the stack copies is read into it
		StackCopy stacks[2];
	};
	// On the heap because the record and two stack copies are large for a task stack. The braces
	// zero it, and nothrow turns a lack of memory into a null pointer.
	Buffers *buffers = new (std::nothrow) Buffers{};

	if (buffers == nullptr) {
		kav_close(rfd);
		return -ENOMEM;
	}

	fullcontext_s &info = buffers->info;
	StackCopy *stacks = buffers->stacks;
	// Stops before the stack arrays, which are read below straight into the StackCopy objects;
	// those inside info stay 0.
	int r = read_at(rfd, 0, &info, HARDFAULT_INFO_SIZE);

	if (r < 0) {
		hardfault_log_line(caller, "Failed to read Fault Log file [%s] (%d)", HARDFAULT_PATH, r);
		kav_close(rfd);
		delete buffers;
		return r;
	}

	StackCopy *irq = nullptr;
	StackCopy *user = nullptr;

	if (info.flags & eIntStackPresent) {
		irq = &stacks[0];
		*irq = StackCopy{"IRQ", "Interrupt sp", &info.stacks.interrupt, (info.flags & eInvalidIntStackPrt) != 0, {}};
		r = read_at(rfd, offsetof(fullcontext_s, istack), irq->words, sizeof(irq->words));
	}

	// After a failed interrupt stack read this is skipped, so r keeps the first error.
	if (r == 0 && (info.flags & eUserStackPresent)) {
		user = &stacks[1];
		*user = StackCopy{"User", "User sp", &info.stacks.user, (info.flags & eInvalidUserStackPtr) != 0, {}};
		r = read_at(rfd, offsetof(fullcontext_s, ustack), user->words, sizeof(user->words));
	}

	kav_close(rfd);

	if (r < 0) {
		hardfault_log_line(caller, "Failed to read Fault Log file [%s] (%d)", HARDFAULT_PATH, r);
		delete buffers;
		return r;
	}

	char when[32];
	hardfault_format_time(&desc.lastwrite, HARDFAULT_TIME_FORMAT, when, sizeof(when));
	Report report(caller, fd, info, when);
	r = write_report(report, format, irq, user);
	// Report still refers to the freed record from here on and must not be used again.
	delete buffers;

	if (r < 0) {
		hardfault_log_line(caller, "Failed to Write Fault Log (%d)", r);
		return r;
	}

	// Reached only after a complete write, so a failed one leaves the record in place for another
	// try.
	if (rearm) {
		r = hardfault_rearm(caller);

		if (r < 0) {
			hardfault_log_line(caller, "Failed to re-arm Fault Log (%d)", r);
		}
	}

	return r;
}
