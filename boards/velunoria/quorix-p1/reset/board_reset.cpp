#include <kav_platform_common/board_reset.h>

#include <chip/regs.h>
#include <chip/stm32h7_rtc.h>
#include <kav_os/reset.h>
#include <kav_os/time.h>

namespace
{
constexpr uint32_t kResetWords[] = {0x00000000u, 0xb007b007u, 0xb0070002u, 0xb0080000u, 0xb0093a26u};
} // namespace

extern "C" {

int board_configure_reset(reset_mode_e mode, uint32_t arg)
{
	if (unsigned(mode) > BOARD_RESET_MODE_RTC_BOOT_FWOK) {
		return -1;
	}

	uint32_t word = kResetWords[mode];

	if (mode == BOARD_RESET_MODE_CAN_BL) {
		word |= arg & ~0xffu;
	}

	modifyreg32(STM32_PWR_CR1, 0, PWR_CR1_DBP);
	putreg32(word, STM32_RTC_BKR(0));
	modifyreg32(STM32_PWR_CR1, PWR_CR1_DBP, 0);
	return 0;
}

void board_on_reset(int status)
{
	// The PWM output pins become pulled-up inputs once the output timers are configured by the
	// timer layer; until then there is nothing that could drive a motor.
	if (status >= 0) {
		kav_usleep(100000);
	}
}

int board_reset(int status)
{
	if (status == 1) {
		board_configure_reset(BOARD_RESET_MODE_BOOT_TO_BL, 0);
	}

	board_on_reset(status);
	return kav_up_systemreset(status);
}

} // extern "C"
