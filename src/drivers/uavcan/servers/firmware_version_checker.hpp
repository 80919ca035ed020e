#pragma once
// Decides which nodes get new firmware: the image "<board id>.bin" (board id = hardware version
// major * 256 + minor) in the card's firmware directory, else in the read-only one, whose app
// descriptor names that board and whose size and CRC match the file, when the node does not already
// run it (same non-zero image CRC).

#include "../kit/firmware_update_trigger.h"

#include <stddef.h>
#include <stdint.h>

// The 40-byte descriptor the build places in an image, little-endian, at a multiple of 8 bytes.
struct AppDescriptor {
	static constexpr uint64_t Signature = 0x06916864F1E4A240ull;
	static constexpr size_t Bytes = 40;
	static constexpr size_t CrcOffset = 8;   // of image_crc within the descriptor
	uint64_t signature;
	uint64_t image_crc;    // CRC-64-WE of the image with these 8 bytes as zeros
	uint32_t image_size;
	uint32_t vcs_commit;
	uint8_t major_version;
	uint8_t minor_version;
	uint16_t board_id;
	uint8_t reserved[8];
};

class FirmwareVersionChecker : public uavcan::IFirmwareVersionChecker
{
public:
	static constexpr size_t MaxPath = 96;

	// Sets the directories (the base one created when missing, mode 0755); 0 or a negative errno.
	int init(const char *base_path, const char *alt_base_path);

	bool shouldRequestFirmwareUpdate(uint8_t node_id, const uavcan::GetNodeInfoResponse &info, char *path,
					 size_t path_size) override;
	bool shouldRetryFirmwareUpdate(uint8_t node_id, uint8_t error) override { (void)node_id; (void)error; return true; }

	// The first descriptor at a multiple of 8 bytes within the first limit bytes (0: the whole file)
	// with its offset; 0, -2 when the file or a descriptor is missing, or the negated errno of a read.
	static int getFileInfo(const char *path, AppDescriptor &descriptor, size_t limit, uint64_t *offset = nullptr);
	// 0 when the file's size is the descriptor's and its CRC matches; -EBADMSG when not, else a negative errno.
	static int checkImage(const char *path, const AppDescriptor &descriptor, uint64_t descriptor_offset);
	// getFileInfo, then checkImage.
	static int validImage(const char *path, AppDescriptor &descriptor, size_t limit);

	const char *basePath() const { return _base_path; }

private:
	char _base_path[MaxPath + 2] {};       // with a trailing slash
	char _alt_base_path[MaxPath + 2] {};   // without one
};

// A directory path without its trailing slash, created when missing (mode 0755), then with a slash
// into out; 0 or a negative errno (-2 empty, -13 too long for out).
int make_base_dir(const char *path, char *out, size_t size);
