#pragma once
// The chip's unique id, the board's globally unique id and the microcontroller's type and revision.

#include <stddef.h>
#include <stdint.h>

#define KAV_CPU_UUID_WORD32_LENGTH 3
#define KAV_CPU_MFGUID_BYTE_LENGTH 12
#define KAV_GUID_BYTE_LENGTH 18
#define KAV_GUID_FORMAT_SIZE (2 * KAV_GUID_BYTE_LENGTH + 1)

typedef uint32_t uuid_uint32_t[KAV_CPU_UUID_WORD32_LENGTH];
typedef uint8_t mfguid_t[KAV_CPU_MFGUID_BYTE_LENGTH];
typedef uint8_t kav_guid_t[KAV_GUID_BYTE_LENGTH];

#ifdef __cplusplus
extern "C" {
#endif

void board_get_uuid32(uuid_uint32_t uuid_words);
int board_get_mfguid(mfguid_t mfgid);
int board_get_kav_guid(kav_guid_t kav_guid);
int board_get_kav_guid_formated(char *format_buffer, int size);
// Returns the revision id, or -1 when unknown; fills the letter, the chip name and an errata text (or null).
int board_mcu_version(char *rev, const char **revstr, const char **errata);

#ifdef __cplusplus
}
#endif
