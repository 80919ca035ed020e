/*
 * Runs the `ver` command in-process and compares its console text and exit status with what the
 * simulated board should give. The ver() helper builds argv, captures the output and returns both,
 * so a check is a single expression. The later tests go below the command: they load a chip ID or
 * ID code into the simulated chip and check the board identity functions that `ver` prints from.
 * That simulated identity is shared by the whole process, so a test that changes the ID code has
 * to put it back.
 */
#include <gtest/gtest.h>

#include <chip/sim_identity.h>
#include <kav_platform_common/board_identity.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>
#include <lib/version/version.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int ver_main(int argc, char *argv[]);

namespace
{

struct Result {
	int status;
	std::string out;
};

// Runs `ver` with the arguments, capturing what it prints.
Result ver(std::vector<std::string> args)
{
	kav_log_test::ConsoleCapture console;
	// Must come before the pointers are taken, since inserting can move the strings and leave
	// earlier pointers dangling.
	args.insert(args.begin(), "ver");
	std::vector<char *> argv;

	for (auto &a : args) {
		argv.push_back(a.data());
	}

	argv.push_back(nullptr);
	// Uses the size of args, which does not count the closing nullptr in argv.
	const int status = ver_main(int(args.size()), argv.data());
	return {status, console.text()};
}

TEST(Ver, Commands)
{
	EXPECT_EQ(ver({"hw"}).out, "HW arch: VELUNORIA_QUORIX_P1\n");
	EXPECT_EQ(ver({"gcc"}).out, "Toolchain: GNU GCC, 10.2.1 20201103 (release)\n");
	EXPECT_EQ(ver({"uri"}).out, "Build uri: localhost\n");
	EXPECT_EQ(ver({"mcu"}).out, "MCU: STM32H7[4|5]xxx, rev. V\n");

	const Result git = ver({"git"});
	EXPECT_EQ(git.status, 0);
	// Matching at position 0 requires the hash to be the first line.
	EXPECT_EQ(git.out.rfind(std::string("KAV git-hash: ") + kav_firmware_version_string() + "\n", 0), 0u);
	// The number in brackets is the packed version: 11 * 16777216 + 255 = 184549631, with the low
	// byte marking a release.
	EXPECT_NE(git.out.find("OS: NuttX\nOS version: Release 11.0.0 (184549631)\nOS git-hash: "), std::string::npos);

	const Result all = ver({"all"});
	// The branch and the build variant are looked for under "all", the one command that prints
	// them.
	EXPECT_NE(all.out.find("KAV git-branch: board/quorix-p1\n"), std::string::npos);
	EXPECT_NE(all.out.find("Build variant: default\n"), std::string::npos);
	EXPECT_LT(all.out.find("HW arch"), all.out.find("MCU:"));

	const Result none = ver({});
	EXPECT_EQ(none.status, 1);
	EXPECT_EQ(none.out.rfind("Error, not enough parameters.\nUsage: ver <command> [arguments...]\n", 0), 0u);

	const Result bad = ver({"bogus"});
	EXPECT_EQ(bad.status, 1);
	EXPECT_EQ(bad.out, "ERROR [ver] unknown command\n");
}

TEST(Ver, HardwareComparison)
{
	EXPECT_EQ(ver({"hwcmp", "VELUNORIA_QUORIX_P1"}).status, 0);
	// The second name matches, which shows that the names are combined with OR.
	EXPECT_EQ(ver({"hwcmp", "OTHER", "VELUNORIA_QUORIX_P1"}).status, 0);
	EXPECT_EQ(ver({"hwcmp", "OTHER"}).status, 1);
	EXPECT_EQ(ver({"hwcmp"}).status, 1);
	EXPECT_EQ(ver({"hwtypecmp", "V2"}).status, 1);
	EXPECT_EQ(ver({"hwtypecmp", ""}).status, 0);
	EXPECT_EQ(ver({"hwtypecmp"}).status, 1);
}

TEST(BoardIdentity, GuidForms)
{
	kav::chip::set_unique_id(0x11223344, 0x55667788, 0x99aabbcc);
	uuid_uint32_t words;
	board_get_uuid32(words);
	EXPECT_EQ(words[0], 0x11223344u);
	mfguid_t mfg;
	EXPECT_EQ(board_get_mfguid(mfg), 12);
	// The three ID words appear in reverse order, each with its most significant byte first.
	const uint8_t expected_mfg[12] = {0x99, 0xaa, 0xbb, 0xcc, 0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44};
	EXPECT_EQ(memcmp(mfg, expected_mfg, 12), 0);
	kav_guid_t guid;
	EXPECT_EQ(board_get_kav_guid(guid), 18);
	// The 18 bytes are a two-byte prefix 0, 6, then four bytes, then the 12 manufacturer bytes
	// from offset 6.
	EXPECT_EQ(guid[0], 0);
	EXPECT_EQ(guid[1], 6);
	EXPECT_EQ(memcmp(&guid[6], expected_mfg, 12), 0);

	char buf[KAV_GUID_FORMAT_SIZE];
	// Two hex digits for each of the 18 bytes give 36 characters.
	EXPECT_EQ(board_get_kav_guid_formated(buf, sizeof(buf)), 36);
	EXPECT_STREQ(buf, "00060000000099aabbcc5566778811223344");
	// Room for ten characters less the terminator leaves nine, and whole bytes need pairs, so
	// eight digits are written. They are the last four bytes of the GUID, not the first.
	char small[10];
	EXPECT_EQ(board_get_kav_guid_formated(small, sizeof(small)), 8);
	EXPECT_STREQ(small, "11223344");
}

TEST(BoardIdentity, McuTable)
{
	struct Case {
		uint32_t idcode;
		int result;
		char letter;
		const char *name;
		bool errata;
	};
	// The expected result is the upper 16 bits of the ID code: 0x20036450 gives 0x2003. The letter
	// depends on the device as well as on the revision, since 0x2001 is 'X' on one device and '3'
	// on another. The last row is an unknown device, which gives -1 but still a name and the
	// letter '?'.
	const Case cases[] = {
		{0x20036450, 0x2003, 'V', "STM32H7[4|5]xxx", false},
		{0x20016450, 0x2001, 'X', "STM32H7[4|5]xxx", false},
		{0x20016413, 0x2001, '3', "STM32F40x", false},
		{0x10006419, 0x1000, 'A', "STM32F42x", true},
		{0x12346999, -1, '?', "STM32F???", false},
	};

	for (const Case &c : cases) {
		kav::chip::set_idcode(c.idcode);
		char rev;
		const char *name;
		const char *errata;
		EXPECT_EQ(board_mcu_version(&rev, &name, &errata), c.result);
		EXPECT_EQ(rev, c.letter);
		EXPECT_STREQ(name, c.name);
		EXPECT_EQ(errata != nullptr, c.errata);
	}

	// Checks the same errata row through the command, where the warning has to follow the MCU line
	// directly.
	kav::chip::set_idcode(0x10006419);
	const std::string out = ver({"mcu"}).out;
	EXPECT_EQ(out.rfind("MCU: STM32F42x, rev. A\n\nWARNING   WARNING   WARNING!\nRevision A has a silicon errata:\n"
			    "This device can only utilize a maximum of 1MB flash safely!\n", 0), 0u);
	// Restores the ID code behind "rev. V", which the Commands test expects whatever order the
	// tests run in.
	kav::chip::set_idcode(0x20036450);
}

} // namespace
