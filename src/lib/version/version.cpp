/*
 * Turns release tags such as v3.7.2-rc1 into packed 32-bit numbers and hands out constants fixed
 * at build time. Both parsers take the low byte from the tag_type() scan of the letters and then
 * walk the digit runs themselves, so a tag is read twice. The accessors at the end return a
 * constant or feed a tag through one of the parsers, and nothing here keeps state between calls.
 */
#include "version.h"

#include <build_git_version.h>

#include <ctype.h>
#include <string.h>

namespace
{

constexpr const char *kOsName = "NuttX";
constexpr const char *kOsVersionTag = "v11.0.0";
// The operating system is the stand-in built from this tree: it carries the firmware's hash.
constexpr const char *kOsGitHash = KAV_GIT_VERSION_STR;
constexpr uint64_t kOsGitBinary = KAV_GIT_VERSION_BINARY;
constexpr uint64_t kMavlinkLibBinary = 0;   // the wire definitions are this tree's own data
constexpr const char *kToolchainName = "GNU GCC";
constexpr const char *kToolchainVersion = "10.2.1 20201103 (release)";
constexpr const char *kBuildUri = "localhost";
constexpr const char *kBuildVariant = "default";

// Type of a tag by its letters and its count of dashes and dots.
uint8_t tag_type(const char *tag, int &dashes, int &dots)
{
	uint8_t type = FIRMWARE_TYPE_RELEASE;
	dashes = 0;
	dots = 0;

	// A later match overrides an earlier one, and single letters stand for whole words: the p of
	// alpha, the t of beta. In v3.7.2-alpha2-58-g1f2e3d4c5b the p gives ALPHA, and the hex digits
	// of the hash cannot match a letter tested here.
	for (int i = 0; tag[i] != '\0'; i++) {
		const char c = tag[i];

		if (c == 'p') {
			type = FIRMWARE_TYPE_ALPHA;

		} else if (c == 'r' && tag[i + 1] == 'c') {
			type = FIRMWARE_TYPE_RC;

		} else if (c == 't') {
			type = tag[i + 1] == 'y' ? FIRMWARE_TYPE_DEV : FIRMWARE_TYPE_BETA;

		} else if (c == 'v' && i > 0) {
			// The leading v of the tag is skipped; a later one, as in dev, marks a development
			// build.
			type = FIRMWARE_TYPE_DEV;

		} else if (c == '-') {
			dashes++;

		} else if (c == '.') {
			dots++;
		}
	}

	// Commits after a plain tag add dashes: v3.7.2-1-gabc has two dashes and two dots, so it is
	// DEV, while v1.2.3-4.5.6 has one dash and four dots and stays RELEASE.
	const bool dev = (dashes == 1 && dots == 2 && type == FIRMWARE_TYPE_RELEASE) || (dashes == 2 && dots == 2)
			 || ((dashes == 3 || dashes == 4) && dots == 4);
	return dev ? uint8_t(FIRMWARE_TYPE_DEV) : type;
}

} // namespace

uint32_t version_tag_to_number(const char *tag)
{
	if (tag == nullptr) {
		return 0;
	}

	int dashes, dots;
	const uint8_t type = tag_type(tag, dashes, dots);
	uint16_t numbers[3] {};
	int count = 0;
	uint16_t value = 0;
	bool pending = false;

	// No end test here: the terminator has to pass through the body once to store a number that
	// ends the tag, such as the 2 of v3.7.2.
	for (int i = 0;; i++) {
		const char c = tag[i];

		if (c != '\0' && isdigit(static_cast<unsigned char>(c))) {
			value = uint16_t(value * 10 + (c - '0'));
			pending = true;

		} else {
			if (pending && count < 3) {
				numbers[count++] = value;
			}

			value = 0;
			pending = false;
		}

		if (c == '\0' || count >= 3) {
			break;
		}
	}

	if (count != 3) {
		return 0;
	}

	return (uint32_t(numbers[0] & 0xff) << 24) | (uint32_t(numbers[1] & 0xff) << 16)
	       | (uint32_t(numbers[2] & 0xff) << 8) | type;
}

uint32_t version_tag_to_vendor_version_number(const char *tag)
{
	if (tag == nullptr) {
		return 0;
	}

	int dashes, dots;
	const uint8_t type = tag_type(tag, dashes, dots);
	uint16_t numbers[6] {};
	int count = 0;
	uint16_t value = 0;
	bool pending = false;

	for (int i = 0; tag[i] != '\0'; i++) {
		const char c = tag[i];

		if (isdigit(static_cast<unsigned char>(c))) {
			value = uint16_t(value * 10 + (c - '0'));
			pending = true;
			continue;
		}

		if (pending) {
			// A fourth number closed by a dash belongs to a suffix, not to a vendor version: the 2
			// of alpha2 in v3.7.2-alpha2-58 ends the parse here and leaves the type alone.
			if (c == '-' && count == 3) {
				return type;
			}

			if (count < 6) {
				numbers[count++] = value;
			}
		}

		value = 0;
		pending = false;
	}

	// The last number has no character after it and is stored only if it completes a group of
	// three; with v1.2.3-4 the 4 is dropped and the count stays 3.
	if (pending && (count == 2 || count == 5)) {
		numbers[count++] = value;
	}

	if (count == 6) {
		return (uint32_t(numbers[3] & 0xff) << 24) | (uint32_t(numbers[4] & 0xff) << 16)
		       | (uint32_t(numbers[5] & 0xff) << 8) | type;
	}

	return count == 3 ? type : 0;
}

const char *kav_firmware_version_string() { return KAV_GIT_VERSION_STR; }
const char *kav_firmware_git_tag() { return KAV_GIT_TAG_STR; }
uint32_t kav_firmware_version() { return version_tag_to_number(KAV_GIT_TAG_STR); }
uint32_t kav_firmware_vendor_version() { return version_tag_to_vendor_version_number(KAV_GIT_TAG_STR); }
uint64_t kav_firmware_version_binary() { return KAV_GIT_VERSION_BINARY; }
const char *kav_firmware_git_branch() { return KAV_GIT_BRANCH_NAME; }
const char *kav_firmware_oem_version_string() { return ""; }
uint64_t kav_mavlink_lib_version_binary() { return kMavlinkLibBinary; }

const char *kav_os_name() { return kOsName; }
uint32_t kav_os_version() { return version_tag_to_number(kOsVersionTag); }
const char *kav_os_version_string() { return kOsGitHash; }
uint64_t kav_os_version_binary() { return kOsGitBinary; }

const char *kav_toolchain_name() { return kToolchainName; }
const char *kav_toolchain_version() { return kToolchainVersion; }
const char *kav_build_uri() { return kBuildUri; }
const char *kav_build_variant() { return kBuildVariant; }
// Date and time are those of compiling this source file, so they stay old when only other files
// are rebuilt.
const char *kav_build_date() { return __DATE__; }
const char *kav_build_time() { return __TIME__; }

const char *kav_board_name() { return KAV_BOARD_NAME; }
const char *kav_board_sub_type() { return KAV_BOARD_HW_TYPE; }
uint32_t kav_board_version() { return KAV_BOARD_VERSION; }
