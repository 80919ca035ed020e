#pragma once
// STM32H7 RTC backup registers and the backup-domain write protection.

#define STM32_RTC_BASE        0x58004000u
#define STM32_RTC_BKR_OFFSET  0x100
#define STM32_RTC_BKR(n)      (STM32_RTC_BASE + STM32_RTC_BKR_OFFSET + 4u * (n))
#define STM32_RTC_BKCOUNT     32

#define STM32_PWR_BASE        0x58024800u
#define STM32_PWR_CR1         (STM32_PWR_BASE + 0x00)
#define PWR_CR1_DBP           (1u << 8)
