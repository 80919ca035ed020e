/*
 * Checks the tag parsers against hand-worked numbers and the build accessors against the values
 * this board's build must carry.
 */
#include <gtest/gtest.h>

#include <lib/version/version.h>

namespace
{

TEST(Version, TagToNumber)
{
	struct Case {
		const char *tag;
		uint32_t number;
	};
	const Case cases[] = {
		{"v3.7.2-alpha2-58-g1f2e3d4c5b", 0x03070240},
		{"v3.7.2", 0x030702ff},
		{"v3.7.2-rc1", 0x030702c0},
		{"v3.7.2-beta2", 0x03070280},
		{"v3.7.2-1", 0x03070200},
		{"v3.7.2-1-gabc", 0x03070200},
		{"v3.7", 0},
		{"", 0},
		{"v11.0.0", 0x0b0000ff},
		{"v300.1.2", 0x2c0102ff},   // each number kept to 8 bits
	};

	for (const Case &c : cases) {
		EXPECT_EQ(version_tag_to_number(c.tag), c.number) << c.tag;
	}

	EXPECT_EQ(version_tag_to_number(nullptr), 0u);
}

TEST(Version, VendorNumber)
{
	// The type alone, ALPHA = 64, because the fourth number is closed by a dash.
	EXPECT_EQ(version_tag_to_vendor_version_number("v3.7.2-alpha2-58-g1f2e3d4c5b"), 64u);
	EXPECT_EQ(version_tag_to_vendor_version_number("v1.2.3-4.5.6"), (4u << 24) | (5u << 16) | (6u << 8) | 255u);
	EXPECT_EQ(version_tag_to_vendor_version_number("v1.2.3"), 255u);
	EXPECT_EQ(version_tag_to_vendor_version_number("v1.2"), 0u);
}

TEST(Version, BuildValues)
{
	EXPECT_STREQ(kav_board_name(), "VELUNORIA_QUORIX_P1");
	EXPECT_EQ(kav_board_version(), 4118u);
	// A full SHA-1 commit hash has 40 hex digits.
	EXPECT_EQ(strlen(kav_firmware_version_string()), 40u);
	EXPECT_EQ(kav_os_version(), 0x0b0000ffu);
	EXPECT_STREQ(kav_os_name(), "NuttX");
	EXPECT_STREQ(kav_firmware_git_branch(), "board/quorix-p1");
	// The shift drops the type byte; the rest can be nonzero only if the build's tag held three
	// numbers.
	EXPECT_NE(kav_firmware_version() >> 8, 0u);
}

} // namespace
