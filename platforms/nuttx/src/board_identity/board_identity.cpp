#include <kav_platform_common/board_identity.h>

#include <chip/regs.h>

#include <stdio.h>
#include <string.h>

#define STM32_UNIQUE_ID_BASE 0x1ff1e800u
#define STM32_DBGMCU_IDCODE  0x5c001000u

#define DEVID_MASK 0x00000fffu
#define REVID_SHIFT 16

extern "C" {

void board_get_uuid32(uuid_uint32_t uuid_words)
{
	for (int i = 0; i < KAV_CPU_UUID_WORD32_LENGTH; i++) {
		uuid_words[i] = getreg32(STM32_UNIQUE_ID_BASE + 4u * unsigned(i));
	}
}

int board_get_mfguid(mfguid_t mfgid)
{
	uuid_uint32_t words;
	board_get_uuid32(words);

	// words in reverse order, each big-endian
	for (int w = 0; w < KAV_CPU_UUID_WORD32_LENGTH; w++) {
		const uint32_t v = words[KAV_CPU_UUID_WORD32_LENGTH - 1 - w];
		mfgid[4 * w + 0] = uint8_t(v >> 24);
		mfgid[4 * w + 1] = uint8_t(v >> 16);
		mfgid[4 * w + 2] = uint8_t(v >> 8);
		mfgid[4 * w + 3] = uint8_t(v);
	}

	return KAV_CPU_MFGUID_BYTE_LENGTH;
}

int board_get_kav_guid(kav_guid_t kav_guid)
{
	memset(kav_guid, 0, KAV_GUID_BYTE_LENGTH);
	kav_guid[1] = 6;
	board_get_mfguid(&kav_guid[KAV_GUID_BYTE_LENGTH - KAV_CPU_MFGUID_BYTE_LENGTH]);
	return KAV_GUID_BYTE_LENGTH;
}

int board_get_kav_guid_formated(char *format_buffer, int size)
{
	if (format_buffer == nullptr || size <= 0) {
		return 0;
	}

	kav_guid_t guid;
	board_get_kav_guid(guid);

	if ((size & 1) == 0) {
		size--;
	}

	int first = KAV_GUID_BYTE_LENGTH - size / 2;

	if (first < 0) {
		first = 0;
	}

	int offset = 0;

	for (int i = first; i < KAV_GUID_BYTE_LENGTH; i++) {
		offset += snprintf(&format_buffer[offset], size_t(size - offset), "%02x", guid[i]);
	}

	format_buffer[offset] = '\0';
	return offset;
}

int board_mcu_version(char *rev, const char **revstr, const char **errata)
{
	const uint32_t idcode = getreg32(STM32_DBGMCU_IDCODE);
	const uint32_t devid = idcode & DEVID_MASK;
	const uint32_t revid = idcode >> REVID_SHIFT;
	const char *chip = "STM32F???";
	const char *err = nullptr;

	switch (devid) {
	case 0x410: chip = "STM32F1xx Med"; break;
	case 0x412: chip = "STM32F1xx Low"; break;
	case 0x413: chip = "STM32F40x"; break;
	case 0x414: chip = "STM32F1xx Hi"; break;
	case 0x418: chip = "STM32F1xx Con"; break;
	case 0x419: chip = "STM32F42x"; err = "This device can only utilize a maximum of 1MB flash safely!"; break;
	case 0x430: chip = "STM32F1xx XL"; break;
	case 0x449: chip = "STM32F74xxx"; break;
	case 0x450: chip = "STM32H7[4|5]xxx"; break;
	case 0x451: chip = "STM32F76xxx"; break;
	default: break;
	}

	char letter = '?';
	int result = int(revid);

	switch (revid) {
	case 0x1000: letter = 'A'; break;
	case 0x1001: letter = 'Z'; break;
	case 0x1003: letter = 'Y'; break;
	case 0x1007: letter = '1'; break;
	case 0x2001: letter = devid == 0x450 ? 'X' : '3'; break;
	case 0x2003: letter = devid == 0x450 ? 'V' : '5'; break;
	default: result = -1; break;
	}

	if (rev) { *rev = letter; }
	if (revstr) { *revstr = chip; }
	if (errata) { *errata = err; }

	return result;
}

} // extern "C"
