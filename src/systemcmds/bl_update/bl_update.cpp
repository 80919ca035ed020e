// bl_update: writes a new boot loader into the first flash sector; setopt unlocks the flash.

#include <chip/regs.h>
#include <chip/stm32_flash.h>
#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <inttypes.h>
#include <new>
#include <stdint.h>
#include <string.h>

namespace
{

constexpr uint32_t kSectorBase = STM32_FLASH_SECTOR0_BASE;
constexpr uint32_t kSectorSize = STM32_FLASH_SECTOR0_SIZE;
constexpr uint32_t kRamBase = 0x24000000u;

int usage()
{
	PRINT_MODULE_USAGE_NAME("bl_update", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("setopt", "Set option bits to unlock the FLASH (only needed if in locked state)");
	PRINT_MODULE_USAGE_ARG("<file>", "Bootloader bin file", false);
	return 1;
}

uint32_t word_at(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Initial stack pointer in RAM and reset address in the boot-loader sector, both ends included.
bool is_bootloader_image(const uint8_t *image)
{
	const uint32_t sp = word_at(image);
	const uint32_t reset = word_at(image + 4);
	return sp >= kRamBase && sp <= kRamBase + kSectorSize && reset >= kSectorBase && reset <= kSectorBase + kSectorSize;
}

int setopt()
{
	const uint32_t optcr = getreg32(STM32_FLASH_OPTCR);

	if ((optcr & FLASH_OPTCR_BOR_LEV_MASK) == 0) {
		KAV_INFO("option bits are already set as required");
		return 0;
	}

	if (optcr & FLASH_OPTCR_OPTLOCK) {
		putreg32(FLASH_OPTKEY1, STM32_FLASH_OPTKEYR);
		putreg32(FLASH_OPTKEY2, STM32_FLASH_OPTKEYR);

		if (getreg32(STM32_FLASH_OPTCR) & FLASH_OPTCR_OPTLOCK) {
			KAV_ERR("option control register unlock failed");
			return 1;
		}
	}

	putreg32((optcr & ~(FLASH_OPTCR_OPTSTRT | FLASH_OPTCR_BOR_LEV_MASK)) | FLASH_OPTCR_OPTSTRT, STM32_FLASH_OPTCR);
	kav_usleep(1000);
	const uint32_t readback = getreg32(STM32_FLASH_OPTCR);

	if ((readback & FLASH_OPTCR_BOR_LEV_MASK) == 0) {
		KAV_INFO("option bits set");
		return 0;
	}

	KAV_ERR("option bits setting failed; readback 0x%04lx", (unsigned long)readback);
	return 1;
}

// Erase, program, lock and verify; 0 only when the sector holds the image afterwards.
int flash_image(const uint8_t *image, size_t size)
{
	KAV_INFO("image validated, erasing bootloader...");
	kav_usleep(10000);
	// The stand-in has no scheduler lock; nothing else touches this sector.

	if (up_progmem_eraseblock(0) != kav_ssize_t(kSectorSize)) {
		KAV_ERR("erase error at %p", reinterpret_cast<void *>(uintptr_t(kSectorBase)));
		return 1;
	}

	KAV_INFO("flashing...");
	const kav_ssize_t written = up_progmem_write(kSectorBase, image, size);
	stm32h7_flash_lock(kSectorBase);

	if (written != kav_ssize_t(size)) {
		KAV_ERR("program error at %p", reinterpret_cast<void *>(uintptr_t(kSectorBase + (written > 0 ? written : 0))));
		return 1;
	}

	KAV_INFO("verifying...");

	for (size_t i = 0; i < size; i += 4) {
		const uint32_t word = getreg32(kSectorBase + i);

		for (size_t b = 0; b < 4 && i + b < size; b++) {
			if (uint8_t(word >> (8 * b)) != image[i + b]) {
				KAV_WARN("verify failed at %i - retry update, DO NOT reboot", int(i + b));
				return 1;
			}
		}
	}

	KAV_INFO("bootloader update complete");
	return 0;
}

int update(const char *path)
{
	const int fd = kav_open(path, KAV_O_RDONLY);

	if (fd < 0) {
		KAV_ERR("open %s failed", path);
		return 1;
	}

	struct kav_statbuf st {};

	if (kav_stat(path, &st) != 0) {
		KAV_ERR("stat %s failed", path);
		kav_close(fd);
		return 1;
	}

	if (st.st_size > kSectorSize) {
		KAV_ERR("%s: file too large (limit: %u, actual: %jd)", path, unsigned(kSectorSize), intmax_t(st.st_size));
		kav_close(fd);
		return 1;
	}

	const size_t page = up_progmem_pagesize(0);
	const size_t size = (size_t(st.st_size) + page - 1) / page * page;
	uint8_t *buffer = new (std::nothrow) uint8_t[size < 8 ? 8 : size];

	if (buffer == nullptr) {
		KAV_ERR("failed to allocate %jd bytes for firmware buffer", intmax_t(size));
		kav_close(fd);
		return 1;
	}

	memset(buffer, 0xff, size < 8 ? 8 : size);
	const kav_ssize_t got = kav_read(fd, buffer, size_t(st.st_size));
	kav_close(fd);
	int ret = 1;

	if (got != kav_ssize_t(st.st_size)) {
		KAV_ERR("firmware read error");

	} else if (!is_bootloader_image(buffer)) {
		KAV_ERR("not a bootloader image");

	} else {
		ret = flash_image(buffer, size);
	}

	delete[] buffer;
	return ret;
}

} // namespace

extern "C" int bl_update_main(int argc, char *argv[])
{
	if (argc != 2) {
		KAV_ERR("missing firmware filename or command");
		return usage();
	}

	if (strcmp(argv[1], "setopt") == 0) {
		return setopt();
	}

	return update(argv[1]);
}
