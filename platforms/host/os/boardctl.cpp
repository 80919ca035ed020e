// Board control: reset requests and the external-reset lockout of the host board.

#include <kav_os/boardctl.h>

#include <kav_platform_common/external_reset_lockout.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace
{

// Ends the process with an exit code chosen by the reset status, unless another handler is
// installed for boardctl to call. The lockout mask separately keeps one bit per component, so
// component 3 sets 0x8.
int host_reset(int status)
{
	// _exit does not flush stdio, so buffered output would be lost.
	fflush(stdout);
	fflush(stderr);

	switch (status) {
	case 1: _exit(KAV_RESET_EXIT_BOOTLOADER);

	case 2: _exit(KAV_RESET_EXIT_ISP);

	default: _exit(KAV_RESET_EXIT_NORMAL);
	}
}

std::atomic<kav_board_reset_t> g_reset{host_reset};
std::atomic<uint32_t> g_lockout{0};

} // namespace

extern "C" int boardctl(unsigned int cmd, uintptr_t arg)
{
	switch (cmd) {
	case BOARDIOC_RESET:
		return g_reset.load()(int(arg));

	default:
		return -ENOTTY;
	}
}

extern "C" void kav_board_set_reset(kav_board_reset_t reset)
{
	// Null restores the default handler.
	g_reset = reset ? reset : host_reset;
}

extern "C" uint32_t kav_board_reset_lockout_mask(void)
{
	return g_lockout.load();
}

void kav_indicate_external_reset_lockout(LockoutComponent component, bool enabled)
{
	const uint32_t bit = 1u << unsigned(component);

	if (enabled) {
		g_lockout |= bit;

	} else {
		g_lockout &= ~bit;
	}
}
