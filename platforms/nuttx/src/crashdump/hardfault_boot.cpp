// Boot-time check of the crash record, with the console menu to review or clear it.

#include <kav_platform_common/hardfault.h>

#include <chip/bbsram.h>
#include <kav_os/fs.h>
#include <kav_os/task.h>

#include <errno.h>

namespace
{

// Decides at boot what to do about a stored crash record. board_hardfault_init sets up the
// battery-backed SRAM files first, since the check reads the record and the reboot counter from
// them. hardfault_boot_check then counts the boot and may print the report, and it enters the
// blocking menu only if a key is waiting and prompting is allowed.
constexpr const char *kCaller = "boot";
constexpr const char *kConsole = "/dev/console";

void print(int out, const char *text, size_t len)
{
	if (out >= 0) {
		kav_write(out, text, len);

	} else {
		kav_task_stdout_write(text, len);
	}
}

void print_prompt(int out)
{
	static const char prompt[] = "Enter B - Continue booting\nEnter C - Clear the fault log\nEnter D - Dump fault log\n\n?>";
	print(out, prompt, sizeof(prompt) - 1);
}

// The zero timeout makes this a glance at pending input, so the boot is not held up. Any key
// counts, and it stays unread for the menu.
bool key_waiting(int in)
{
	if (in < 0) {
		return false;
	}

	kav_pollfd fds{};
	fds.fd = in;
	fds.events = KAV_POLLIN;
	return kav_poll(&fds, 1, 0) > 0 && (fds.revents & KAV_POLLIN);
}

// The menu: B continues the boot, C clears the record and the counter, D shows the record again.
int menu(int in, int out)
{
	print_prompt(out);

	for (;;) {
		char c = 0;
		const kav_ssize_t n = kav_read(in, &c, 1);

		if (n <= 0) {
			return 1;   // the console went away: continue booting
		}

		// Also swallows the spaces left over from holding the space bar, which would otherwise
		// each print the prompt again.
		if (c == '\n' || c == '\r' || c == ' ') {
			continue;
		}

		const char echo[2] = {c, '\n'};
		print(out, echo, sizeof(echo));

		switch (c) {
		case 'B':
		case 'b':
			return 1;

		case 'C':
		case 'c':
			// The record and the counter are separate files, so both are reset; the menu then goes
			// on until B.
			hardfault_rearm(kCaller);
			hardfault_increment_reboot(kCaller, true);
			break;

		case 'D':
		case 'd':
			hardfault_write(kCaller, out, HARDFAULT_DISPLAY_FORMAT, false);
			break;

		default:
			break;
		}

		print_prompt(out);
	}
}

} // namespace

// Returns 0 without a readable record, 1 to continue booting, and a negative error when counting
// fails or the limit is passed.
int hardfault_boot_check(int display_to_console, bool allow_prompt, int console_in, int console_out)
{
	if (hardfault_check_status(kCaller) != 0) {
		return 0;
	}

	hardfault_log_line(kCaller, "There is a hard fault logged. Hold down the SPACE BAR, while booting to review!");
	int count = hardfault_increment_reboot(kCaller, false);

	if (count < 0) {
		return -EIO;
	}

	// The counter restarts here, so the following boots are counted from 1 again instead of
	// failing each time.
	if (count > HARDFAULT_REBOOT_LIMIT) {
		hardfault_increment_reboot(kCaller, true);
		return -ENOSPC;
	}

	const bool key = key_waiting(console_in);

	// With display_to_console 2, the first and second boots pass quietly and the third prints the
	// report; a waiting key prints it at once.
	if (count <= display_to_console && !key) {
		return 1;
	}

	hardfault_write(kCaller, console_out, HARDFAULT_DISPLAY_FORMAT, false);
	hardfault_log_line(kCaller, "There were %d reboots with Hard fault that were not committed to disk%s", count,
			   key ? " - Boot halted Due to Key Press" : "");

	if (!key || !allow_prompt) {
		return 1;
	}

	return menu(console_in, console_out);
}

int board_hardfault_init(int display_to_console, bool allow_prompt)
{
	int sizes[] = {4, 384, 384, 64, -1, 0};
	const int n = stm32_bbsraminitialize(HARDFAULT_BBSRAM_BASE, sizes);

	if (n < 0) {
		return n;
	}

	// Without a console driver the input is -1, which reads as no key waiting, so the menu cannot
	// be reached.
	const int in = kav_driver_exists(kConsole) ? kav_open(kConsole, KAV_O_RDONLY) : -1;
	const int r = hardfault_boot_check(display_to_console, allow_prompt, in, kav_task_get_stdout());

	if (in >= 0) {
		kav_close(in);
	}

	return r;
}
