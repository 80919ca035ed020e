#pragma once
// The card's firmware directory: images taken over from other places and the database FW.db, one
// line "<image name>=<name of the file it was taken from>" per image.

namespace uavcan_fw
{

// Drops the lines whose image is no longer a file in sd_path; rewrites FW.db only when one went.
void validateFwDatabase(const char *sd_path);
// Moves the images (names with ".bin", at most 10) found in sd_root_path whose descriptor is valid to
// sd_path/<board id>.bin, recording each in FW.db.
void migrateFWFromRoot(const char *sd_path, const char *sd_root_path);
// 0 or the negated errno.
int copyFw(const char *dst, const char *src);
// Sets the line of the image (the last element of image_path) to the source name.
void updateFwDatabase(const char *sd_path, const char *image_path, const char *src_name);

} // namespace uavcan_fw
