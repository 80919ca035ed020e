#pragma once
// Firmware, operating-system and toolchain versions, and the board's name.

#include <stdint.h>

#define KAV_BOARD_NAME "VELUNORIA_QUORIX_P1"
#define KAV_BOARD_HW_TYPE ""
#define KAV_BOARD_VERSION 4118

enum FIRMWARE_TYPE {
	FIRMWARE_TYPE_DEV = 0,
	FIRMWARE_TYPE_ALPHA = 64,
	FIRMWARE_TYPE_BETA = 128,
	FIRMWARE_TYPE_RC = 192,
	FIRMWARE_TYPE_RELEASE = 255,
};

// major << 24 | minor << 16 | patch << 8 | type; 0 when the tag does not hold three numbers.
uint32_t version_tag_to_number(const char *tag);
// fourth << 24 | fifth << 16 | sixth << 8 | type of a vendor tag; the type alone with three numbers.
uint32_t version_tag_to_vendor_version_number(const char *tag);

const char *kav_firmware_version_string();
const char *kav_firmware_git_tag();
uint32_t kav_firmware_version();
uint32_t kav_firmware_vendor_version();
uint64_t kav_firmware_version_binary();
const char *kav_firmware_git_branch();
const char *kav_firmware_oem_version_string();
uint64_t kav_mavlink_lib_version_binary();

const char *kav_os_name();
uint32_t kav_os_version();
const char *kav_os_version_string();
uint64_t kav_os_version_binary();

const char *kav_toolchain_name();
const char *kav_toolchain_version();
const char *kav_build_uri();
const char *kav_build_variant();
const char *kav_build_date();
const char *kav_build_time();

const char *kav_board_name();
const char *kav_board_sub_type();
uint32_t kav_board_version();
