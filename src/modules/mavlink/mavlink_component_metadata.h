#pragma once
// Where ground stations fetch this vehicle's component metadata, and the checksum of a file as the file
// transfer server computes it.

#include <cstdint>

namespace mavlink_metadata
{
// The general metadata file in the ROM file system and its location for the file transfer protocol.
constexpr const char *GENERAL_FILE = "/etc/extras/component_general.json.xz";
constexpr const char *GENERAL_URI = "mftp://etc/extras/component_general.json.xz";

// The CRC-32 (crc32part from 0) of a file's bytes: 0, or a negative errno when it cannot be read.
int file_crc32(const char *path, uint32_t &crc);
}
