/*
 * Checks the word that board_configure_reset leaves in backup register 0 for each mode, the write
 * protection around it, and that the word outlasts a simulated restart through a file.
 */
#include <gtest/gtest.h>

#include <kav_platform_common/board_reset.h>

#include <chip/regs.h>
#include <chip/sim_rtc.h>
#include <chip/stm32h7_rtc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

TEST(BoardReset, ModeWords)
{
	struct Case {
		reset_mode_e mode;
		uint32_t arg;
		uint32_t word;
	};
	// Only the CAN mode merges its argument, without the low byte: 0x12345678 becomes 0x12345600,
	// and OR with 0xb0080000 gives 0xb23c5600.
	const Case cases[] = {
		{BOARD_RESET_MODE_BOOT_TO_BL, 0, 0xb007b007u},
		{BOARD_RESET_MODE_BOOT_TO_VALID_APP, 0, 0xb0070002u},
		{BOARD_RESET_MODE_CAN_BL, 0x12345678u, 0xb0080000u | 0x12345600u},
		{BOARD_RESET_MODE_RTC_BOOT_FWOK, 0, 0xb0093a26u},
		{BOARD_RESET_MODE_CLEAR, 0, 0},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(board_configure_reset(c.mode, c.arg), 0);
		EXPECT_EQ(getreg32(STM32_RTC_BKR(0)), c.word) << c.mode;
		EXPECT_EQ(getreg32(STM32_PWR_CR1) & PWR_CR1_DBP, 0u);   // locked again
	}

	// The last case left the register at 0, so a nonzero word is stored first to make an unwanted
	// write visible.
	board_configure_reset(BOARD_RESET_MODE_BOOT_TO_BL, 0);
	// 5 is one past the last mode; it is rejected before the register is unlocked.
	EXPECT_EQ(board_configure_reset(reset_mode_e(5), 0), -1);
	EXPECT_EQ(getreg32(STM32_RTC_BKR(0)), 0xb007b007u);   // unchanged

	putreg32(0x1234, STM32_RTC_BKR(0));                     // write-protected
	EXPECT_EQ(getreg32(STM32_RTC_BKR(0)), 0xb007b007u);
}

TEST(BoardReset, WordSurvivesARestart)
{
	char dir[] = "/tmp/kav_bkp_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string file = std::string(dir) + "/backup_registers";
	kav::chip::set_backup_register_file(file.c_str());
	board_configure_reset(BOARD_RESET_MODE_BOOT_TO_BL, 0);
	kav::chip::set_backup_register_file(nullptr);            // a new process starts empty ...
	EXPECT_EQ(getreg32(STM32_RTC_BKR(0)), 0u);
	kav::chip::set_backup_register_file(file.c_str());       // ... and finds the word in its root
	EXPECT_EQ(kav::chip::backup_register(0), 0xb007b007u);
	kav::chip::set_backup_register_file(nullptr);
	// The file goes first because rmdir removes only an empty folder.
	unlink(file.c_str());
	rmdir(dir);
}

} // namespace
