#pragma once
// Program flash of the chip: the first 128 KiB sector (the boot loader's) and the option control
// register with its key register.

#include <stddef.h>
#include <stdint.h>

#include <kav_os/fs.h>

#define STM32_FLASH_SECTOR0_BASE 0x08000000u
#define STM32_FLASH_SECTOR0_SIZE 131072u
#define STM32_FLASH_PAGE_SIZE    32u

// Option control and key registers, at the addresses of the flash controller the boot-loader
// updater was written for.
#define STM32_FLASH_REGS_BASE    0x40023c00u
#define STM32_FLASH_OPTKEYR      (STM32_FLASH_REGS_BASE + 0x08u)
#define STM32_FLASH_OPTCR        (STM32_FLASH_REGS_BASE + 0x14u)
#define FLASH_OPTKEY1            0x08192a3bu
#define FLASH_OPTKEY2            0x4c5d6e7fu
#define FLASH_OPTCR_OPTLOCK      (1u << 0)
#define FLASH_OPTCR_OPTSTRT      (1u << 1)
#define FLASH_OPTCR_BOR_LEV_MASK (3u << 2)

#ifdef __cplusplus
extern "C" {
#endif

// Erases a block (0: the boot-loader sector); the bytes erased, or a negative errno.
kav_ssize_t up_progmem_eraseblock(size_t block);
// Programs count bytes at the address (unlocking the bank); the bytes written, or a negative errno.
kav_ssize_t up_progmem_write(size_t addr, const void *buf, size_t count);
// The programming unit at a page.
size_t up_progmem_pagesize(size_t page);
// Locks the flash bank that holds the address against programming.
void stm32h7_flash_lock(size_t addr);

#ifdef __cplusplus
}
#endif
