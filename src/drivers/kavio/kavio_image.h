#pragma once
// The header our co-processor images start with: a magic word, the header version, the size of the
// code that follows and its CRC-32 (kavio_crc32 from 0). It tells an image built for this part from
// any other file; it carries no signature, so it proves nothing about who built the image.

#include <stddef.h>
#include <stdint.h>

struct KavioImageHeader {
	uint32_t magic;
	uint32_t version;
	uint32_t code_size;
	uint32_t code_crc;
};

static constexpr uint32_t KAVIO_IMAGE_MAGIC = 0x4f49564b;   // "KVIO" in file order
static constexpr uint32_t KAVIO_IMAGE_VERSION = 1;

// Checks the header and the code's CRC of an open image of file_size bytes, read from its start; the
// file is left at its start. 0, or -EINVAL for a file that is not one of our images, or a read error.
int kavio_image_check(int fd, size_t file_size);
